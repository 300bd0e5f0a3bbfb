# Shared loopback peers and helpers for the tests (paths relative to tests/support/).
set(SKYRELAY_TESTSUPPORT_SOURCES
    DevStack.cpp
    DevStack.h
    ProcessStatus.cpp
    ProcessStatus.h
    ScriptedHttpServer.cpp
    ScriptedHttpServer.h
    TinyProxy.cpp
    TinyProxy.h
)
