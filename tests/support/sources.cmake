# Shared loopback peers for the tests (paths relative to tests/support/).
set(SKYRELAY_TESTSUPPORT_SOURCES
    ScriptedHttpServer.cpp
    ScriptedHttpServer.h
)
