# The REST client, the request-description types and the WebSocket channel (paths relative to netlib/).
set(ORVANENET_NETWORK_SOURCES
    network/HttpStatus.cpp
    network/HttpStatus.h
    network/INetworkData.h
    network/IRequestSender.h
    network/NetworkRequestFactory.cpp
    network/NetworkRequestFactory.h
    network/RESTUtilities.cpp
    network/RESTUtilities.h
    network/Thread.cpp
    network/Thread.h
    network/WebServiceRequest.cpp
    network/WebServiceRequest.h
    network/WebSocketController.cpp
    network/WebSocketController.h
)
