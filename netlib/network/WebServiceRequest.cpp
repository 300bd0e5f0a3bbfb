/*
 * Concrete request holding its sender and data per object, as plain pointers the defaulted
 * destructor never deletes, while the URL is one static string shared by all instances and guarded
 * by a mutex.
 */
#include "netlib/network/WebServiceRequest.h"

#include <QMutex>
#include <QMutexLocker>

namespace Orvane::Library::Models::Network
{

namespace
{
// The class-wide URL may be set from several threads; the lock keeps the string itself intact.
QMutex s_urlMutex;
} // namespace

QString WebServiceRequest::m_url;

WebServiceRequest::WebServiceRequest(QObject* parent) : NetworkRequestFactory(parent)
{
    QMutexLocker lock(&s_urlMutex);
    // Overwrites the shared URL for every instance, so merely creating a request empties what
    // url() returns elsewhere.
    m_url = QStringLiteral("");
}

WebServiceRequest::WebServiceRequest(const QString& url, const IRequestSender* sender, INetworkData* data,
                                     QObject* parent)
    : NetworkRequestFactory(parent), m_sender(sender), m_data(data)
{
    QMutexLocker lock(&s_urlMutex);
    m_url = url;
}

WebServiceRequest::~WebServiceRequest() = default;

QString WebServiceRequest::url()
{
    QMutexLocker lock(&s_urlMutex);
    return m_url;
}

const IRequestSender* WebServiceRequest::sender() const
{
    return m_sender;
}

INetworkData* WebServiceRequest::data() const
{
    return m_data;
}

// Sender and data are per object and unlocked.
void WebServiceRequest::setSender(IRequestSender* sender)
{
    m_sender = sender;
}

void WebServiceRequest::setUrl(const QString& url)
{
    QMutexLocker lock(&s_urlMutex);
    m_url = url;
}

void WebServiceRequest::setData(INetworkData* data)
{
    m_data = data;
}

} // namespace Orvane::Library::Models::Network
