/*
 * Gives the two request interfaces and the abstract request base their out-of-line destructors,
 * plus the default user agent, which subclasses may override because userAgent is virtual.
 */
#include "netlib/network/NetworkRequestFactory.h"

#include "netlib/network/INetworkData.h"
#include "netlib/network/IRequestSender.h"

namespace Orvane::Library::Models::Network
{

IRequestSender::~IRequestSender() = default;
INetworkData::~INetworkData() = default;

NetworkRequestFactory::NetworkRequestFactory(QObject* parent) : QObject(parent) {}

NetworkRequestFactory::~NetworkRequestFactory() = default;

QString NetworkRequestFactory::userAgent()
{
    return QStringLiteral("Orvane Network Client/1.0.0.0509");
}

} // namespace Orvane::Library::Models::Network
