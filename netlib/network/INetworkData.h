#pragma once

#include "netlib/OrvaneNetGlobal.h"

namespace Orvane::Library::Models::Network
{

// The payload of a described web request. The library only stores the pointer beside the request
// (`WebServiceRequest::data()`) and calls nothing on it; hosts derive their own payload types.
class ORVANENET_EXPORT INetworkData
{
public:
    virtual ~INetworkData();

protected:
    INetworkData() = default;
    INetworkData(const INetworkData&) = default;
    INetworkData& operator=(const INetworkData&) = default;
};

} // namespace Orvane::Library::Models::Network
