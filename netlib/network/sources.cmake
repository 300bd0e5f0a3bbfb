# The REST client and the request-description types (paths relative to netlib/).
set(ORVANENET_NETWORK_SOURCES
    network/HttpStatus.cpp
    network/HttpStatus.h
    network/INetworkData.h
    network/KeptAliveHttpClient.cpp
    network/KeptAliveHttpClient.h
    network/IRequestSender.h
    network/NetworkRequestFactory.cpp
    network/NetworkRequestFactory.h
    network/RESTUtilities.cpp
    network/RESTUtilities.h
    network/WebServiceRequest.cpp
    network/WebServiceRequest.h
)
