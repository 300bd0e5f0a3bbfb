#pragma once

#include "netlib/OrvaneNetGlobal.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;
class QUrl;

namespace Orvane::Library::Network
{

// One-shot HTTP client for the JSON web services. One object per request (it may be reused after
// `finished`):
//
//   caller                     RESTUtilities (in the thread that runs the send slot)
//   ------                     ------------------------------------------------------
//   new RESTUtilities          .
//   m_proxy = ... (optional)   .
//   connect signals            .
//   setupHttpPost(url, ...) -> stores the request
//   httpPost() / started() --> new QNetworkAccessManager (child of this), request sent
//                              ... reply (or transfer time-out) ...
//        <-------------------- RESTResponse(doc), finished(0)     on success
//        <-------------------- RESTError(status, doc), finished(1) on failure (status 0: no HTTP reply)
//   deleteLater / quit thread
//
// A request with a token is refused, before anything is sent, unless it goes over https or to a
// loopback address; a redirection (3xx) is a failure, never followed; an answer over 1 MiB is a failure.
// The thread that runs the send slot needs a running event loop. Every request verifies the
// server's certificate with the process's default TLS configuration (which it never changes) and
// ends after the transfer time-out at the latest, so a hanging service cannot keep a send thread alive.
class ORVANENET_EXPORT RESTUtilities final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RESTUtilities)

public:
    // A request is given up after this long without any data moving (QNetworkRequest's transfer time-out).
    static constexpr int DefaultTransferTimeoutMs = 30000;
    // A longer answer is a failure: the request is aborted once this much has arrived.
    static constexpr qint64 MaxAnswerBytes = 1024 * 1024;

    // Whether a request to `url` may carry a bearer token: https, or plain http to a loopback address.
    static bool mayCarryToken(const QUrl& url);

    explicit RESTUtilities(QObject* parent = nullptr);
    ~RESTUtilities() override;

    void setUserAgent(const QString& userAgent);
    // Credentials for HTTP Basic authentication of a POST or PUT that carries no bearer token.
    void setClientIdentifier(const QString& clientIdentifier);
    void setTransferTimeout(int msecs);
    int transferTimeout() const;

    void setupHttpGet(const QString& url, const QString& token);
    void setupHttpDelete(const QString& url, const QString& token);
    // A content type of exactly "application/json" sends the body as compact JSON; any other sends
    // it form-encoded (jsonToFormEncoded).
    void setupHttpPost(const QString& url, const QJsonObject& body, const QString& token, const QString& contentType);
    void setupHttpPut(const QString& url, const QJsonObject& body, const QString& token, const QString& contentType);

    // "key=value&..." in ascending key order, everything but letters, digits and "-._~"
    // percent-encoded. Empty when any value is not a string.
    static QString jsonToFormEncoded(const QJsonObject& object);
    static QString translateError(QNetworkReply::NetworkError error);

    // Proxy for this object's requests, not owned; null sends without one. Set it before the setup
    // call: the setup call copies it, so a send on another thread never reads the caller's object
    // (which the configuration may replace meanwhile).
    QNetworkProxy* m_proxy = nullptr;

signals:
    void RESTResponse(const QJsonDocument& response);
    void RESTError(int httpStatusCode, const QJsonDocument& response);
    void finished(int exitcode);

public slots:
    void httpGet();
    void httpPost();
    void httpDelete();
    void httpPut();

private:
    enum class Method
    {
        Get,
        Post,
        Delete,
        Put
    };

    void send(Method method);
    void takeProxy();
    QNetworkRequest buildRequest(Method method) const;
    QByteArray payload() const;
    // debugLogging: whether the request's debug lines are written, decided once when it was sent.
    // Emits the outcome of a finished reply. Requests with a body (POST, PUT) and without (GET,
    // DELETE) build their error documents differently.
    void handleReply(QNetworkAccessManager* manager, QNetworkReply* reply, bool debugLogging, bool withBody);
    // Ends a request that was never sent, as a failure without an HTTP status, after the caller's
    // send slot has returned.
    void failUnsent(const QString& reason, bool withBody);

    QString m_userAgent;
    QString m_url;
    QString m_token;
    QString m_clientIdentifier;
    QJsonObject m_body;
    QString m_contentType;
    int m_transferTimeout = DefaultTransferTimeoutMs;
    // The copy of *m_proxy taken at setup, and which pointer it was taken from.
    std::optional<QNetworkProxy> m_proxyCopy;
    const QNetworkProxy* m_proxyCopiedFrom = nullptr;
};

} // namespace Orvane::Library::Network
