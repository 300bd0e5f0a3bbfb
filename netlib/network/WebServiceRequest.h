#pragma once

#include "netlib/OrvaneNetGlobal.h"
#include "netlib/network/NetworkRequestFactory.h"

namespace Orvane::Library::Models::Network
{

// A web request description. Sender and data are held without ownership.
//
// The URL is one value for the whole class: every constructor and every setUrl() replace it for
// all instances, so two requests built with different URLs both report the one given last.
// Callers that describe several requests at once must not rely on url() per instance.
class ORVANENET_EXPORT WebServiceRequest : public NetworkRequestFactory
{
    Q_OBJECT
    Q_DISABLE_COPY(WebServiceRequest)

public:
    explicit WebServiceRequest(QObject* parent = nullptr);
    WebServiceRequest(const QString& url, const IRequestSender* sender, INetworkData* data, QObject* parent = nullptr);
    ~WebServiceRequest() override;

    QString url() override;
    const IRequestSender* sender() const override;
    INetworkData* data() const override;
    void setSender(IRequestSender* sender) override;

    virtual void setUrl(const QString& url);
    void setData(INetworkData* data);

private:
    static QString m_url;

    const IRequestSender* m_sender = nullptr;
    INetworkData* m_data = nullptr;
};

} // namespace Orvane::Library::Models::Network
