# Sign-in flow, token maintenance and the identity-token reader (paths relative to netlib/).
set(ORVANENET_AUTHENTICATION_SOURCES
    authentication/JwtTokenUtilities.cpp
    authentication/JwtTokenUtilities.h
)
