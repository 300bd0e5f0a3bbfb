# The relay's windows, panels and their resources (paths relative to relay/).
set(SKYRELAY_VIEW_SOURCES
    views/SimConnectStatusView.cpp
    views/SimConnectStatusView.h
    views/SkyRelayAppView.cpp
    views/SkyRelayAppView.h
)
