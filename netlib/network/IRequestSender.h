#pragma once

#include "netlib/OrvaneNetGlobal.h"

namespace Orvane::Library::Models::Network
{

// Whoever sends a described web request. The library only stores the pointer beside the request
// (`WebServiceRequest::sender()`) and calls nothing on it; hosts derive their own senders.
class ORVANENET_EXPORT IRequestSender
{
public:
    virtual ~IRequestSender();

protected:
    IRequestSender() = default;
    IRequestSender(const IRequestSender&) = default;
    IRequestSender& operator=(const IRequestSender&) = default;
};

} // namespace Orvane::Library::Models::Network
