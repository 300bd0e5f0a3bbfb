# Flight-data broadcast, the user session and the version check (paths relative to relay/).
set(SKYRELAY_SESSION_SOURCES
    controllers/BroadcastController.cpp
    controllers/BroadcastController.h
    controllers/PositionSender.cpp
    controllers/PositionSender.h
    controllers/UserController.cpp
    controllers/UserController.h
    controllers/VersionController.cpp
    controllers/VersionController.h
    models/SoftwareVersion.cpp
    models/SoftwareVersion.h
    models/User.cpp
    models/User.h
    platform/OperatingSystem.h
    $<$<PLATFORM_ID:Linux>:platform/OperatingSystemLinux.cpp>
)
