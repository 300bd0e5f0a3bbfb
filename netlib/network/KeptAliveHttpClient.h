#pragma once

#include "netlib/OrvaneNetGlobal.h"

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QPair>
#include <QString>
#include <atomic>
#include <optional>

namespace Orvane::Library::Network
{

// A blocking HTTP/1.1 client over libcurl that keeps one connection to its server alive from one
// request to the next. It is meant for one thread that sends request after request (the relay's
// position sender): no access manager, no thread per request.
//
// Why libcurl and not Qt's access manager: the access manager writes a request's head and body in
// two writes without TCP_NODELAY, so on a kept-alive connection every POST waits ~44 ms for the
// server's delayed ACK. libcurl sends a small POST in one write with TCP_NODELAY, verifies TLS,
// and speaks to HTTP proxies with credentials.
//
//   KeptAliveHttpClient client;                    (one thread only)
//   client.setProxy(proxy);                        null/none: no proxy, the environment's is ignored
//   auto answer = client.post(url, headers, body, 10000);
//   answer.status  > 0: the server's HTTP status    0: no answer (answer.error says why)
//
// Trust: the system's certificate store plus the CA certificates of Qt's default TLS configuration,
// so a CA that the process added for Qt is trusted here as well. Certificates and host names are
// always verified.
class ORVANENET_EXPORT KeptAliveHttpClient final
{
public:
    struct Answer
    {
        int status = 0;  // HTTP status, 0 when no HTTP answer arrived
        QByteArray body; // at most MaxAnswerBytes of the answer body
        QString error;   // why there was no answer (empty otherwise)
        bool timedOut = false;
    };

    // Larger answer bodies are read and discarded beyond this size.
    static constexpr int MaxAnswerBytes = 64 * 1024;

    KeptAliveHttpClient();
    ~KeptAliveHttpClient();
    Q_DISABLE_COPY(KeptAliveHttpClient)

    // The proxy of the following requests; nullopt or NoProxy sends directly.
    void setProxy(const std::optional<QNetworkProxy>& proxy);
    // POSTs `body` to `url` with `headers`; the whole exchange (connect, TLS, send, answer) ends
    // after `deadlineMs` at the latest, however the peer trickles its bytes.
    Answer post(const QString& url, const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body,
                int deadlineMs);
    // Ends a running post() from another thread the next time libcurl looks (within about a second).
    void abort();
    // Drops the kept-alive connection (the next request connects afresh).
    void reset();

private:
    void prepareHandle();

    void* m_handle = nullptr; // CURL*
    std::atomic<bool> m_abort{false};
    std::optional<QNetworkProxy> m_proxy;
    bool m_proxyDirty = true;
    QByteArray m_caBundle; // PEM of Qt's default CA certificates, taken when the handle is made
};

} // namespace Orvane::Library::Network
