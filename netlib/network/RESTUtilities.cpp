/*
 * Turns stored request fields into one HTTP exchange and its signals. The setup calls only store
 * URL, token, body and content type and copy the proxy. The slot then invoked picks the method and
 * calls send, which writes debug lines, refuses a token over an unsafe URL, builds the request on
 * a fresh QNetworkAccessManager and arms the size limit. handleReply turns the finished reply into
 * RESTResponse or RESTError followed by finished, and failUnsent queues the same pair for a
 * request never sent. The helpers above fingerprint secret-looking JSON values and shorten text
 * before it is logged.
 */
#include "netlib/network/RESTUtilities.h"

#include "netlib/authentication/SecretFingerprint.h"
#include "netlib/controllers/ConfigurationController.h"
#include "netlib/controllers/ConfigurationCore.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>

namespace Orvane::Library::Network
{

using Authentication::fingerprint;
using Controllers::ConfigurationController;
using Controllers::LogType;

namespace
{
// Compared by exact equality: only this string selects a JSON body, and it is always the
// Content-Type of GET and DELETE; "application/json; charset=utf-8" counts as form encoding.
const QString kJsonContentType = QStringLiteral("application/json");

QString methodName(int method)
{
    // Indexed by the Method enum's value, so this order must stay Get, Post, Delete, Put.
    static const char* const names[] = {"GET", "POST", "DELETE", "PUT"};
    return QString::fromLatin1(names[method]);
}

// Case-insensitive; token, password and secret match anywhere in the key, the rest only as the
// whole key: "refresh_token" and "Code" are secret, "postcode" is not.
bool isSecretKey(const QString& key)
{
    const QString lower = key.toLower();
    return lower.contains(QLatin1String("token")) || lower.contains(QLatin1String("password")) ||
           lower.contains(QLatin1String("secret")) || lower == QLatin1String("code") ||
           lower == QLatin1String("code_verifier") || lower == QLatin1String("client_assertion");
}

QJsonValue redacted(const QJsonValue& value);

// Rebuilds the object key by key; only a string under a secret-looking key is fingerprinted, so a
// number under "password" is kept as is and an object under "token" is walked into.
QJsonObject redacted(const QJsonObject& object)
{
    QJsonObject copy;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (isSecretKey(it.key()) && it.value().isString())
            copy.insert(it.key(), fingerprint(it.value().toString()));
        else
            copy.insert(it.key(), redacted(it.value()));
    }
    return copy;
}

// Recurses through arrays and objects; numbers, booleans, null and strings outside a secret key
// come back unchanged.
QJsonValue redacted(const QJsonValue& value)
{
    if (value.isObject())
        return redacted(value.toObject());
    if (value.isArray()) {
        QJsonArray copy;
        for (const QJsonValue& item : value.toArray())
            copy.append(redacted(item));
        return copy;
    }
    return value;
}

// A text that may be long (an answer body) as it may appear in a log line: its first KiB and its length.
QString cutForLog(const QString& text)
{
    // Counts UTF-16 characters: a 3000-character body is logged as its first 1024 followed by
    // "...(3000 characters)".
    constexpr int kShown = 1024;
    if (text.size() <= kShown)
        return text;
    return text.left(kShown) + QStringLiteral("...(%0 characters)").arg(text.size());
}

// A reply body as it may appear in the log: JSON with secret-looking values fingerprinted,
// anything else as text.
QString bodyForLog(const QByteArray& body, const QJsonDocument& parsed)
{
    // Only parsed JSON is redacted; a body that is not JSON is logged as raw text, cut to 1024
    // characters.
    if (parsed.isObject())
        return cutForLog(QString::fromUtf8(QJsonDocument(redacted(parsed.object())).toJson(QJsonDocument::Compact)));
    if (parsed.isArray())
        return cutForLog(QString::fromUtf8(
            QJsonDocument(redacted(QJsonValue(parsed.array())).toArray()).toJson(QJsonDocument::Compact)));
    return cutForLog(QString::fromUtf8(body));
}

// A debug line for a request whose debug setting was already read (ConfigurationController::log would
// read it again).
void debugLine(const QString& message)
{
    Controllers::ConfigurationCore::appendLogLine(ConfigurationController::tr("DEBUG"), message);
}

// The HTTP status of the reply, or 0 when no HTTP response arrived (no connection, time-out, TLS).
int statusCodeOf(const QNetworkReply* reply)
{
    // A missing attribute is an invalid QVariant, whose toInt is 0.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Dynamic property name marking a reply that the size limit aborted; it stops a second abort and
// lets handleReply report the size instead of a cancellation.
const char* const kOversized = "skyrelay_oversized";

QString callIdOf(const QNetworkReply* reply)
{
    // Empty when the server sent no call_id header; handleReply then falls back to the network
    // error code or the server's own document.
    return QString::fromLatin1(reply->rawHeader(QByteArrayLiteral("call_id")));
}
} // namespace

// The client identifier stays empty until setClientIdentifier is called.
RESTUtilities::RESTUtilities(QObject* parent)
    : QObject(parent), m_userAgent(QStringLiteral("Orvane/Network Client/1.0"))
{
}

RESTUtilities::~RESTUtilities() = default;

void RESTUtilities::setUserAgent(const QString& userAgent)
{
    m_userAgent = userAgent;
}

void RESTUtilities::setClientIdentifier(const QString& clientIdentifier)
{
    m_clientIdentifier = clientIdentifier;
}

void RESTUtilities::setTransferTimeout(int msecs)
{
    // Read by buildRequest, so a change applies from the next send, not to one already running.
    m_transferTimeout = msecs;
}

int RESTUtilities::transferTimeout() const
{
    return m_transferTimeout;
}

void RESTUtilities::takeProxy()
{
    // Stores the value, not the pointer, so later edits to the caller's proxy object do not reach
    // a request already set up; the pointer is kept only to notice when m_proxy is aimed
    // elsewhere.
    m_proxyCopiedFrom = m_proxy;
    m_proxyCopy = m_proxy ? std::optional<QNetworkProxy>(*m_proxy) : std::nullopt;
}

void RESTUtilities::setupHttpGet(const QString& url, const QString& token)
{
    // GET and DELETE leave the stored body and content type as they were; neither is read for
    // these methods.
    takeProxy();
    m_url = url;
    m_token = token;
}

void RESTUtilities::setupHttpDelete(const QString& url, const QString& token)
{
    takeProxy();
    m_url = url;
    m_token = token;
}

void RESTUtilities::setupHttpPost(const QString& url, const QJsonObject& body, const QString& token,
                                  const QString& contentType)
{
    takeProxy();
    m_url = url;
    m_body = body;
    m_token = token;
    m_contentType = contentType;
}

void RESTUtilities::setupHttpPut(const QString& url, const QJsonObject& body, const QString& token,
                                 const QString& contentType)
{
    // Both methods store the same fields; whether POST or PUT goes out depends only on which slot
    // is invoked afterwards.
    setupHttpPost(url, body, token, contentType);
}

QString RESTUtilities::jsonToFormEncoded(const QJsonObject& object)
{
    QStringList pairs;
    // QJsonObject::keys() is sorted, which gives the ascending order: {"b":"x y","a":"1"} becomes
    // "a=1&b=x%20y". An empty object yields an empty string too.
    const QStringList keys = object.keys();
    for (const QString& key : keys) {
        const QJsonValue value = object.value(key);
        // One non-string value empties the whole result, so payload() then sends an empty body.
        if (!value.isString())
            return QString();
        pairs << QString::fromLatin1(QUrl::toPercentEncoding(key)) + QLatin1Char('=') +
                     QString::fromLatin1(QUrl::toPercentEncoding(value.toString()));
    }
    return pairs.join(QLatin1Char('&'));
}

QString RESTUtilities::translateError(QNetworkReply::NetworkError error)
{
    // Switches on the enum's integer value; a value without a case, say 500, becomes "Unknown
    // error (500)".
    switch (static_cast<int>(error)) {
    case 0:
        return tr("Unable to connect to Orvane server");
    case 1:
        return tr("The remote server refused the connection");
    case 2:
        return tr("The remote server closed the connection prematurel.");
    case 3:
        return tr("The remote host name was not found (invalid hostname)");
    case 4:
        return tr("The connection to the remote server timed out.");
    case 5:
        return tr("The operation was canceled.");
    case 6:
        return tr("The SSL/TLS handshake failed and the encrypted channel could not be established.");
    case 7:
        return tr("The connection was broken due to disconnection from the network.");
    case 8:
        return tr("The connection was broken due to disconnection from the network or failure to start the network.");
    case 9:
        return tr("the background request is not currently allowed due to platform policy.");
    case 10:
        return tr("While following redirects, the maximum limit was reached.");
    case 11:
        return tr("While following redirects, the network access API detected a redirect from a encrypted protocol "
                  "(https) to an unencrypted one (http).");
    case 99:
        return tr("An unknown network-related error was detected.");
    case 101:
        return tr("The connection to the proxy server was refused.");
    case 102:
        return tr("The proxy server closed the connection prematurely.");
    case 103:
        return tr("The proxy host name was not found (invalid proxy hostname).");
    case 104:
        return tr("The connection to the proxy timed out.");
    case 105:
        return tr("The proxy requires authentication.");
    case 199:
        return tr("An unknown proxy-related error was detected.");
    case 201:
        return tr("The access to the remote content was denied.");
    case 202:
        return tr("The operation requested on the remote content is not permitted.");
    case 203:
        return tr("The remote content was not found at the server.");
    case 204:
        return tr("The remote server requires authentication.");
    case 205:
        return tr("The request needed to be sent again, but this failed for example because the upload data could "
                  "not be read a second time.");
    case 206:
        return tr("The request could not be completed due to a conflict with the current state of the resource.");
    case 207:
        return tr("The requested resource is no longer available at the server.");
    case 299:
        return tr("An unknown error related to the remote content was detected.");
    case 301:
        return tr("The Network Access API cannot honor the request because the protocol is not known.");
    case 302:
        return tr("The requested operation is invalid for this protocol.");
    case 399:
        return tr("a breakdown in protocol was detected.");
    case 401:
        return tr("The server encountered an unexpected condition which prevented it from fulfilling the request.");
    case 402:
        return tr("The server does not support the functionality required to fulfill the request.");
    case 403:
        return tr("The server is unable to handle the request at this time.");
    case 499:
        return tr("An unknown error related to the server response was detected.");
    default:
        return tr("Unknown error (%0)").arg(static_cast<int>(error));
    }
}

void RESTUtilities::httpGet()
{
    // Each slot only fixes the method; URL, token and body come from the last setup call.
    send(Method::Get);
}

void RESTUtilities::httpPost()
{
    send(Method::Post);
}

void RESTUtilities::httpDelete()
{
    send(Method::Delete);
}

void RESTUtilities::httpPut()
{
    send(Method::Put);
}

QByteArray RESTUtilities::payload() const
{
    // JSON and form bodies go out as UTF-8, the encoding both formats are read in.
    if (m_contentType == kJsonContentType)
        return QJsonDocument(m_body).toJson(QJsonDocument::Compact);
    return jsonToFormEncoded(m_body).toUtf8();
}

QNetworkRequest RESTUtilities::buildRequest(Method method) const
{
    // TolerantMode corrects common mistakes such as unencoded spaces instead of rejecting the URL.
    QNetworkRequest request(QUrl(m_url, QUrl::TolerantMode));
    // The process's default TLS configuration, left as it is: the server's certificate is verified.
    request.setSslConfiguration(QSslConfiguration::defaultConfiguration());
    request.setTransferTimeout(m_transferTimeout);

    const bool carriesBody = method == Method::Post || method == Method::Put;
    request.setRawHeader(QByteArrayLiteral("User-Agent"), m_userAgent.toUtf8());
    // GET and DELETE always declare JSON, whatever content type an earlier POST setup left behind.
    request.setRawHeader(QByteArrayLiteral("Content-Type"),
                         carriesBody ? m_contentType.toUtf8() : kJsonContentType.toUtf8());
    // A token wins; without one only POST and PUT authenticate, with HTTP Basic over the base64 of
    // the client identifier, e.g. "a:b" becomes "Basic YTpi". A tokenless GET or DELETE carries no
    // Authorization header.
    if (!m_token.isEmpty())
        request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + m_token.toUtf8());
    else if (carriesBody)
        request.setRawHeader(QByteArrayLiteral("Authorization"),
                             QByteArrayLiteral("Basic ") + m_clientIdentifier.toUtf8().toBase64());
    // Every request names the version that ConfigurationCore reports for the log.
    request.setRawHeader(QByteArrayLiteral("SkyrelayVersion"), Controllers::ConfigurationCore::logVersion().toUtf8());
    return request;
}

bool RESTUtilities::mayCarryToken(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

void RESTUtilities::failUnsent(const QString& reason, bool withBody)
{
    // Logged with an empty HTTP code and error id, in the layout handleReply uses, since no status
    // exists for a request that never went out.
    ConfigurationController::instance()->log(
        QStringLiteral("REST ERROR:\r\n HTTP_CODE: \r\n ERRORID: \r\n ERROR:%0 \r\n URL:%1").arg(reason, m_url),
        LogType::Error);
    QJsonObject error;
    // The two shapes match handleReply's documents for requests with and without a body; errorId
    // is a number in the first and the string "0" in the second, as handleReply's are.
    if (withBody) {
        error.insert(QStringLiteral("error"), reason);
        error.insert(QStringLiteral("errorId"), 0);
        error.insert(QStringLiteral("url"), m_url);
    } else {
        error.insert(QStringLiteral("http_status_code"), QString(""));
        error.insert(QStringLiteral("errorId"), QStringLiteral("0"));
        error.insert(QStringLiteral("details"), reason);
        error.insert(QStringLiteral("url"), m_url);
    }
    // After the send slot has returned, as every outcome does.
    QMetaObject::invokeMethod(
        this,
        [this, error] {
            // Status 0, as for a reply that got no HTTP answer.
            emit RESTError(0, QJsonDocument(error));
            emit finished(1);
        },
        Qt::QueuedConnection);
}

void RESTUtilities::send(Method method)
{
    const bool carriesBody = method == Method::Post || method == Method::Put;
    // The debug setting is read once per request, before anything is formatted for it: the redacted
    // body costs a JSON round trip, and the request's sent and received lines stay together.
    const bool debugLogging = Controllers::ConfigurationCore::debugLoggingEnabled();
    // The logged payload comes from a redacted copy of the body, and the token appears only as a
    // fingerprint.
    if (debugLogging && carriesBody) {
        const QString loggedPayload =
            m_contentType == kJsonContentType
                ? QString::fromUtf8(QJsonDocument(redacted(m_body)).toJson(QJsonDocument::Compact))
                : jsonToFormEncoded(redacted(m_body));
        debugLine(
            QStringLiteral("Function_Call:RESTUtilities::_post[%0][%1][%2][%3][%4]")
                .arg(m_url, loggedPayload, fingerprint(m_token), m_contentType, methodName(static_cast<int>(method))));
    } else if (debugLogging) {
        debugLine(QStringLiteral("Function_Call:RESTUtilities::_get[%0][%1][%2]")
                      .arg(m_url, fingerprint(m_token), methodName(static_cast<int>(method))));
    }

    // The bearer token never travels in clear: over https, or to this machine.
    if (!m_token.isEmpty() && !mayCarryToken(QUrl(m_url, QUrl::TolerantMode))) {
        // The URL in the message drops user info and query string; no manager is created and
        // nothing goes out.
        failUnsent(tr("The request to %0 was not sent: a signed-in request needs https (plain http only to this "
                      "computer).")
                       .arg(QUrl(m_url, QUrl::TolerantMode).toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)),
                   carriesBody);
        return;
    }

    // A proxy set after the setup call is copied now, on the sending thread.
    if (m_proxy != m_proxyCopiedFrom)
        takeProxy();
    // A new manager per send, parented to this object and scheduled for deletion in handleReply,
    // so a reused object never shares one between requests.
    auto* manager = new QNetworkAccessManager(this);
    if (m_proxyCopy)
        manager->setProxy(*m_proxyCopy);

    const QNetworkRequest request = buildRequest(method);
    // Connected before the request starts, so the finished signal cannot be missed; the lambda
    // carries the debug decision and the body flag to handleReply.
    connect(manager, &QNetworkAccessManager::finished, this,
            [this, manager, carriesBody, debugLogging](QNetworkReply* reply) {
                handleReply(manager, reply, debugLogging, carriesBody);
            });

    QNetworkReply* reply = nullptr;
    switch (method) {
    case Method::Get:
        reply = manager->get(request);
        break;
    case Method::Delete:
        reply = manager->deleteResource(request);
        break;
    case Method::Put:
        // Only PUT and POST serialize the stored body.
        reply = manager->put(request, payload());
        break;
    case Method::Post:
        reply = manager->post(request, payload());
        break;
    }
    // An answer is held in memory until it is complete: one announced or grown beyond the limit ends
    // the request at once.
    const auto limit = [reply] {
        if (reply->property(kOversized).toBool())
            return;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (announced > MaxAnswerBytes || reply->bytesAvailable() > MaxAnswerBytes) {
            reply->setProperty(kOversized, true);
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, limit);
    connect(reply, &QNetworkReply::readyRead, this, limit);
}

void RESTUtilities::handleReply(QNetworkAccessManager* manager, QNetworkReply* reply, bool debugLogging, bool withBody)
{
    // Deleted later, not at once, because this runs inside a signal the manager emits.
    manager->deleteLater();
    // A reply ended by the time-out or an abort is closed and has no body.
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    // An empty or non-JSON body gives a null document; on success RESTResponse still carries it.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (debugLogging)
        debugLine(QStringLiteral("Function_Recived:RESTUtilities::%0[%1]")
                      .arg(withBody ? QStringLiteral("_post") : QStringLiteral("_get"), bodyForLog(body, document)));
    // 0 means no HTTP answer and steers the branches below.
    const int status = statusCodeOf(reply);
    // Failures the network layer does not call errors.
    QString failure;
    // The size flag wins over a redirection status; each turns an otherwise error-free reply into
    // a failure. A 302 reads "The server answered HTTP 302 (a redirection to …)", with the
    // Location cut to 200 characters.
    if (reply->property(kOversized).toBool())
        failure = tr("The answer of the server is larger than %0 bytes.").arg(MaxAnswerBytes);
    else if (status >= 300 && status < 400)
        failure = tr("The server answered HTTP %0 (a redirection to %1), which is not followed.")
                      .arg(status)
                      .arg(QString::fromUtf8(reply->rawHeader(QByteArrayLiteral("Location"))).left(200));
    // Success needs both: no network error and no failure found above.
    if (reply->error() == QNetworkReply::NoError && failure.isEmpty()) {
        emit RESTResponse(document);
        emit finished(0);
        return;
    }

    const QString url = reply->request().url().toString();
    const QString callId = callIdOf(reply);
    QJsonObject error;
    QString logLine;
    if (withBody) {
        // Requests with a body: the service's own error document, or one of ours.
        if (status <= 0) {
            error.insert(QStringLiteral("error"), tr("Unable to connect to the server: %0").arg(reply->errorString()));
            error.insert(QStringLiteral("errorId"), static_cast<int>(reply->error()));
            error.insert(QStringLiteral("url"), url);
        } else if (!callId.isEmpty()) {
            error.insert(QStringLiteral("error"), translateError(reply->error()));
            error.insert(QStringLiteral("errorId"), callId);
        } else {
            error = document.object();
        }
        // A size or redirection failure replaces whatever error text was chosen.
        if (!failure.isEmpty())
            error.insert(QStringLiteral("error"), failure);
        logLine = QStringLiteral("REST ERROR(post):\r\n HTTP_CODE:%0 \r\n ERRORID:%1 \r\n ERROR:%2 \r\n URL:%3")
                      .arg(QString::number(status), error.value(QStringLiteral("errorId")).toString(),
                           cutForLog(error.value(QStringLiteral("error")).toString()), url);
    } else {
        // Every field is a string here: an empty status when none arrived, and the error id falls
        // back to the network error number, e.g. a 404 without call_id gives "203",
        // QNetworkReply::ContentNotFoundError.
        error.insert(QStringLiteral("http_status_code"), status > 0 ? QString::number(status) : QString(""));
        error.insert(QStringLiteral("errorId"),
                     callId.isEmpty() ? QString::number(static_cast<int>(reply->error())) : callId);
        // The raw body is the details unless a failure above explains the outcome; it is read as
        // Latin-1 up to its first zero byte.
        error.insert(QStringLiteral("details"), failure.isEmpty() ? QString::fromLatin1(body.constData()) : failure);
        error.insert(QStringLiteral("url"), url);
        logLine = QStringLiteral("REST ERROR:\r\n HTTP_CODE:%0 \r\n ERRORID:%1 \r\n ERROR:%2 \r\n URL:%3")
                      .arg(error.value(QStringLiteral("http_status_code")).toString(),
                           error.value(QStringLiteral("errorId")).toString(),
                           failure.isEmpty() ? bodyForLog(body, document) : failure, url);
    }
    // Every failure is logged as an error whatever the debug setting; finished(1) always follows
    // RESTError.
    ConfigurationController::instance()->log(logLine, LogType::Error);
    emit RESTError(status, QJsonDocument(error));
    emit finished(1);
}

} // namespace Orvane::Library::Network
