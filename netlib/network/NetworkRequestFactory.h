#pragma once

#include "netlib/OrvaneNetGlobal.h"

#include <QObject>
#include <QString>

namespace Orvane::Library::Models::Network
{

class IRequestSender;
class INetworkData;

// Describes one web request: where it goes, who sends it and what it carries.
class ORVANENET_EXPORT NetworkRequestFactory : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(NetworkRequestFactory)

public:
    explicit NetworkRequestFactory(QObject* parent = nullptr);
    ~NetworkRequestFactory() override;

    virtual QString url() = 0;
    // Hides QObject::sender(): here it is the request's sender, not a signal's.
    virtual const IRequestSender* sender() const = 0;
    virtual INetworkData* data() const = 0;
    virtual void setSender(IRequestSender* sender) = 0;
    virtual QString userAgent();
};

} // namespace Orvane::Library::Models::Network
