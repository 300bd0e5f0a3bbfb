// The REST client against the scripted loopback server, a real HTTP proxy (tinyproxy) and a TLS
// server whose certificate comes from a throwaway CA.
#include "netlib/controllers/ConfigurationController.h"
#include "netlib/controllers/ConfigurationCore.h"
#include "netlib/network/HttpStatus.h"
#include "netlib/network/RESTUtilities.h"
#include "netlib/network/WebServiceRequest.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QProcess>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using Orvane::Library::Controllers::ConfigurationController;
using Orvane::Library::Controllers::ConfigurationCore;
using Orvane::Library::Models::Network::HttpStatus;
using Orvane::Library::Models::Network::WebServiceRequest;
using Orvane::Library::Network::RESTUtilities;
using Skyrelay::Test::RecordedRequest;
using Skyrelay::Test::ScriptedHttpServer;
using Skyrelay::Test::ScriptedReply;

namespace
{
// Every request in headers() must carry this exact value in its SkyrelayVersion header.
const QByteArray kVersion = "1.1.15.0526";

// The outcome of one request: every signal the client emitted, in order.
struct Outcome
{
    // Codes from finished, in emission order; the tests expect exactly one entry, 0 when the
    // request succeeded and 1 when it failed.
    QList<int> finished;
    // Each document delivered by RESTResponse; the failure tests require this to stay empty.
    QList<QJsonDocument> responses;
    // Status and document of each RESTError emission; the status is 0 whenever no HTTP answer came
    // back (refused, closed, timed out, TLS failure, token refused).
    QList<QPair<int, QJsonDocument>> errors;

    // Falls back to an empty object when nothing failed, so comparing against an expected document
    // fails cleanly instead of touching an empty list.
    QJsonObject errorObject() const { return errors.isEmpty() ? QJsonObject() : errors.first().second.object(); }
};

// Dispatches on the method name, with anything other than GET, DELETE or POST treated as PUT; body
// and contentType reach only POST and PUT, so for GET and DELETE rows they are ignored.
void setup(RESTUtilities& rest, const QString& method, const QString& url, const QString& token,
           const QJsonObject& body = {}, const QString& contentType = QStringLiteral("application/json"))
{
    if (method == QLatin1String("GET"))
        rest.setupHttpGet(url, token);
    else if (method == QLatin1String("DELETE"))
        rest.setupHttpDelete(url, token);
    else if (method == QLatin1String("POST"))
        rest.setupHttpPost(url, body, token, contentType);
    else
        rest.setupHttpPut(url, body, token, contentType);
}

// Must be given the same method name as setup, since setup prepares one verb and this sends
// whichever verb is named here.
void start(RESTUtilities& rest, const QString& method)
{
    if (method == QLatin1String("GET"))
        rest.httpGet();
    else if (method == QLatin1String("DELETE"))
        rest.httpDelete();
    else if (method == QLatin1String("POST"))
        rest.httpPost();
    else
        rest.httpPut();
}

// Sends on the test's thread and waits for `finished`; afterwards lingers briefly so a second,
// wrong emission would be seen.
Outcome run(RESTUtilities& rest, const QString& method, int timeoutMs = 10000)
{
    Outcome outcome;
    // The connections are tied to this local object and vanish when run returns, so a later run on
    // the same RESTUtilities never writes into an Outcome that no longer exists.
    QObject guard;
    QObject::connect(&rest, &RESTUtilities::finished, &guard, [&](int code) { outcome.finished << code; });
    QObject::connect(&rest, &RESTUtilities::RESTResponse, &guard,
                     [&](const QJsonDocument& document) { outcome.responses << document; });
    QObject::connect(&rest, &RESTUtilities::RESTError, &guard,
                     [&](int status, const QJsonDocument& document) { outcome.errors << qMakePair(status, document); });
    // Sent only after all three connections exist, so nothing emitted while the request starts can
    // be missed.
    start(rest, method);
    // The loop ends at the first finished or after timeoutMs; on time-out finished stays empty and
    // the caller's comparisons fail.
    QDeadlineTimer deadline(timeoutMs);
    while (outcome.finished.isEmpty() && !deadline.hasExpired())
        QTest::qWait(10);
    // The extra 50 ms catch a duplicate finished or a late RESTResponse or RESTError, which
    // comparisons against one-entry lists then expose.
    QTest::qWait(50);
    return outcome;
}

QJsonObject object(const QByteArray& json)
{
    // Invalid JSON or a top-level array yields an empty object.
    return QJsonDocument::fromJson(json).object();
}

// A port nobody listens on.
quint16 closedPort()
{
    // Port 0 lets the system choose a free port; after close the port is free but not reserved, so
    // it is only likely to be unused when the caller connects.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// tinyproxy with a throwaway configuration on a free loopback port, optionally with BasicAuth.
class TinyProxy
{
public:
    // Asks tinyproxy to stop first and kills it only if it has not exited within 3 s, then waits
    // again so the process does not outlive the temporary directory holding its configuration.
    ~TinyProxy()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(3000))
                m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

    // Returns true only once the proxy accepts connections; false if the configuration cannot be
    // written, the process does not start within 5 s, or the port does not answer within 10 s or
    // the process exits first.
    bool start(const QByteArray& user = {}, const QByteArray& password = {})
    {
        m_port = closedPort();
        // Listen and Allow keep the proxy on loopback and limit it to local clients.
        QByteArray config = "Port " + QByteArray::number(m_port) +
                            "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\nLogLevel Info\n";
        // The BasicAuth line is added only when a user is given; the password is appended as
        // passed, even if empty.
        if (!user.isEmpty())
            config += "BasicAuth " + user + ' ' + password + '\n';
        const QString path = m_dir.path() + QStringLiteral("/tinyproxy.conf");
        if (!Skyrelay::Test::writeFile(path, config))
            return false;
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // With -d tinyproxy stays in the foreground, so QProcess tracks the real proxy process and
        // the destructor can stop it.
        m_process.start(QStringLiteral("tinyproxy"), {QStringLiteral("-d"), QStringLiteral("-c"), path});
        if (!m_process.waitForStarted(5000))
            return false;
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            // Each attempt uses a fresh socket and waits up to 200 ms; a successful connection
            // means tinyproxy is listening.
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_port);
            if (socket.waitForConnected(200))
                return true;
            // A process that already exited will never listen, so polling stops early and its
            // output is logged below.
            if (m_process.state() == QProcess::NotRunning)
                break;
            QTest::qWait(50);
        }
        // readAll holds stdout and stderr together because the channels were merged.
        qWarning() << "tinyproxy did not start:" << m_process.readAll();
        return false;
    }

    quint16 port() const { return m_port; }

private:
    // Removed together with this object, taking the configuration file with it.
    QTemporaryDir m_dir;
    QProcess m_process;
    // Stays 0 until start picks a port.
    quint16 m_port = 0;
};

// Writes the settings that updateProxy turns into the configured proxy in proxyCarriesTheRequest;
// the server is always loopback and only the port and credentials vary.
void storeProxySettings(quint16 port, bool requireAuth, const QString& user, const QString& password)
{
    ConfigurationController::saveSettings(QStringLiteral("proxy/enabled"), true);
    ConfigurationController::saveSettings(QStringLiteral("proxy/server"), QStringLiteral("127.0.0.1"));
    ConfigurationController::saveSettings(QStringLiteral("proxy/port"), port);
    ConfigurationController::saveSettings(QStringLiteral("proxy/require_auth"), requireAuth);
    ConfigurationController::saveSettings(QStringLiteral("proxy/username"), user);
    ConfigurationController::saveSettings(QStringLiteral("proxy/password"), password);
}
} // namespace

class TestRestUtilities : public QObject
{
    Q_OBJECT

private:
    // One loopback server for all test functions; init resets its recorded requests and its
    // default reply before each one.
    ScriptedHttpServer m_server;

private slots:
    void initTestCase()
    {
        // Creates the controller singleton before any test reads or writes settings through it.
        ConfigurationController::instance();
        // A failure here ends the whole test case, since every test depends on this server.
        QVERIFY(m_server.start());
    }

    void init()
    {
        // Requests recorded by an earlier test function would otherwise count in requestCount.
        m_server.clearRequests();
        // Requests that find no enqueued reply get this 200 JSON answer.
        m_server.setDefaultReply(ScriptedReply::json(200, "{\"ok\":true}"));
    }

    // Request line and every header as the server received them.
    void headers_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("clientIdentifier");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QByteArray>("authorization"); // null: no header at all
        QTest::addColumn<QByteArray>("expectedContentType");

        // A null QByteArray compares equal to an empty one, so the hasHeader check in headers() is
        // what tells an absent Authorization header from an empty one.
        const QByteArray none;
        const QString json = QStringLiteral("application/json");
        const QString form = QStringLiteral("application/x-www-form-urlencoded");
        // With a token every method sends a Bearer header; without one GET and DELETE send no
        // Authorization at all, while POST and PUT fall back to Basic built from the client
        // identifier.
        QTest::newRow("GET bearer") << "GET"
                                    << "tok.en"
                                    << "client:secret" << json << QByteArray("Bearer tok.en")
                                    << QByteArray("application/json");
        QTest::newRow("GET no token") << "GET"
                                      << ""
                                      << "client:secret" << json << none << QByteArray("application/json");
        QTest::newRow("DELETE bearer") << "DELETE"
                                       << "abc"
                                       << "" << json << QByteArray("Bearer abc") << QByteArray("application/json");
        // The form content type is passed here but not sent, because setup forwards no content
        // type for DELETE; the wire still says application/json.
        QTest::newRow("DELETE no token") << "DELETE"
                                         << ""
                                         << "" << form << none << QByteArray("application/json");
        QTest::newRow("POST bearer") << "POST"
                                     << "abc"
                                     << "client:secret" << json << QByteArray("Bearer abc")
                                     << QByteArray("application/json");
        QTest::newRow("POST basic") << "POST"
                                    << ""
                                    << "client:secret" << form << QByteArray("Basic Y2xpZW50OnNlY3JldA==")
                                    << QByteArray("application/x-www-form-urlencoded");
        // An empty client identifier still yields the Basic scheme, with nothing after the space.
        QTest::newRow("POST basic, no identifier")
            << "POST"
            << ""
            << "" << json << QByteArray("Basic ") << QByteArray("application/json");
        QTest::newRow("PUT bearer") << "PUT"
                                    << "abc"
                                    << "" << form << QByteArray("Bearer abc")
                                    << QByteArray("application/x-www-form-urlencoded");
        QTest::newRow("PUT basic") << "PUT"
                                   << ""
                                   << "id" << json << QByteArray("Basic aWQ=") << QByteArray("application/json");
    }

    void headers()
    {
        QFETCH(QString, method);
        QFETCH(QString, token);
        QFETCH(QString, clientIdentifier);
        QFETCH(QString, contentType);
        QFETCH(QByteArray, authorization);
        QFETCH(QByteArray, expectedContentType);

        RESTUtilities rest;
        // Set before setup, so the identifier is in place when the request is prepared.
        rest.setClientIdentifier(clientIdentifier);
        // The query string with '&' and '-' has to reach the server unchanged, as the target
        // comparison below checks.
        setup(rest, method, m_server.url(QStringLiteral("/reports?size=1&sort=-created")), token,
              QJsonObject{{QStringLiteral("a"), QStringLiteral("b")}}, contentType);
        const Outcome outcome = run(rest, method);
        // Exactly one finished with 0: the default 200 reply counts as success for every method.
        QCOMPARE(outcome.finished, QList<int>{0});
        QCOMPARE(m_server.requestCount(), 1);

        const RecordedRequest request = m_server.requests().first();
        QCOMPARE(request.method, method.toLatin1());
        QCOMPARE(request.target, QByteArray("/reports?size=1&sort=-created"));
        // The default User-Agent when setUserAgent is not called; userAgentIsConfigurable covers
        // the override.
        QCOMPARE(request.header("User-Agent"), QByteArray("Orvane/Network Client/1.0"));
        QCOMPARE(request.header("Content-Type"), expectedContentType);
        QCOMPARE(request.header("Authorization"), authorization);
        // Catches the case the null expectation above cannot: a header that is present but empty.
        QCOMPARE(request.hasHeader("Authorization"), !authorization.isNull());
        QCOMPARE(request.header("SkyrelayVersion"), kVersion);
    }

    void userAgentIsConfigurable()
    {
        RESTUtilities rest;
        rest.setUserAgent(QStringLiteral("Skyrelay/1.1.15"));
        // An empty token, so no Authorization header is involved in this check.
        rest.setupHttpGet(m_server.url(QStringLiteral("/versions/latest")), QString());
        QCOMPARE(run(rest, QStringLiteral("GET")).finished, QList<int>{0});
        QCOMPARE(m_server.requests().first().header("User-Agent"), QByteArray("Skyrelay/1.1.15"));
    }

    // The payload on the wire for each content type and body.
    void payloads_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QByteArray>("wire");

        // Inserted b before a, but QJsonObject keeps its keys sorted, so the form payload lists a
        // first; the values hold a space and '&' to show they are percent-encoded, space as %20
        // and not '+'.
        const QJsonObject pair{{QStringLiteral("b"), QStringLiteral("x y")},
                               {QStringLiteral("a"), QStringLiteral("1&2")}};
        // The body is serialized compactly, with the nested objects, the null and the integral -2
        // kept as they are in the wire row.
        const QJsonObject flight =
            object(R"({"aircraft":{"position":{"latitude":1.5,"longitude":-2}},"command":null})");
        QTest::newRow("POST json")
            << "POST"
            << "application/json" << flight
            << QByteArray(R"({"aircraft":{"position":{"latitude":1.5,"longitude":-2}},"command":null})");
        QTest::newRow("PUT json, UTF-8") << "PUT"
                                         << "application/json" << QJsonObject{{"name", QStringLiteral("Zürich")}}
                                         << QByteArray("{\"name\":\"Z\xc3\xbcrich\"}");
        QTest::newRow("POST form, keys ascending")
            << "POST"
            << "application/x-www-form-urlencoded" << pair << QByteArray("a=1%262&b=x%20y");
        // Any content type other than exactly application/json is form-encoded: text/plain gives
        // the same wire bytes as the form row.
        QTest::newRow("PUT form") << "PUT"
                                  << "text/plain" << pair << QByteArray("a=1%262&b=x%20y");
        // The unreserved characters ~ . - _ pass unchanged, while '+', '/', '=' and the UTF-8
        // bytes of 'é' are percent-encoded.
        QTest::newRow("form keeps unreserved, encodes the rest")
            << "POST"
            << "application/x-www-form-urlencoded" << QJsonObject{{"k~e.y-_", QStringLiteral("A+b/c=é")}}
            << QByteArray("k~e.y-_=A%2Bb%2Fc%3D%C3%A9");
        // A single numeric value yields an empty payload.
        QTest::newRow("form with a number is empty")
            << "POST"
            << "application/x-www-form-urlencoded" << QJsonObject{{"a", 1}} << QByteArray();
        // The comparison is case-sensitive: "Application/JSON" does not count as JSON, so the body
        // is form-encoded.
        QTest::newRow("content type compared exactly") << "POST"
                                                       << "Application/JSON" << pair << QByteArray("a=1%262&b=x%20y");
        // An empty object still goes out as "{}", not as an empty body.
        QTest::newRow("empty json body") << "POST"
                                         << "application/json" << QJsonObject() << QByteArray("{}");
    }

    void payloads()
    {
        QFETCH(QString, method);
        QFETCH(QString, contentType);
        QFETCH(QJsonObject, body);
        QFETCH(QByteArray, wire);

        RESTUtilities rest;
        // Only POST and PUT rows exist, since GET and DELETE carry no body.
        setup(rest, method, m_server.url(QStringLiteral("/reports")), QStringLiteral("t"), body, contentType);
        QCOMPARE(run(rest, method).finished, QList<int>{0});
        QCOMPARE(m_server.requestCount(), 1);
        // Compared byte for byte with the row's wire bytes.
        QCOMPARE(m_server.requests().first().body, wire);
    }

    // Error documents by method and case; "@URL@" stands for the request URL.
    void errorDocuments_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("document");

        const QByteArray body = R"({"message":"no such report"})";
        // For GET and DELETE the client builds the error document itself: the status as a string,
        // errorId from the call_id header when present, details holding the raw body, and the full
        // request URL.
        QTest::newRow("GET 404 with call_id")
            << "GET" << ScriptedReply::json(404, body).withHeader("call_id", "abc") << 404
            << QByteArray(
                   R"({"http_status_code":"404","errorId":"abc","details":"{\"message\":\"no such report\"}","url":"@URL@"})");
        // Without call_id the errorId is the value each row pins for its case, not anything sent
        // by the server.
        QTest::newRow("GET 500 without call_id")
            << "GET" << ScriptedReply::text(500, "boom") << 500
            << QByteArray(R"({"http_status_code":"500","errorId":"401","details":"boom","url":"@URL@"})");
        // An empty call_id header is treated as if it were missing.
        QTest::newRow("GET empty call_id counts as none")
            << "GET" << ScriptedReply::text(401, "").withHeader("call_id", "") << 401
            << QByteArray(R"({"http_status_code":"401","errorId":"204","details":"","url":"@URL@"})");
        // The length 9 is given explicitly so the QByteArray keeps the NUL byte; the details must
        // stop there and drop "tail".
        QTest::newRow("GET details end at a NUL byte")
            << "GET" << ScriptedReply::text(503, QByteArray("busy\0tail", 9)) << 503
            << QByteArray(R"({"http_status_code":"503","errorId":"403","details":"busy","url":"@URL@"})");
        QTest::newRow("DELETE 404 without call_id")
            << "DELETE" << ScriptedReply::json(404, body) << 404
            << QByteArray(
                   R"({"http_status_code":"404","errorId":"203","details":"{\"message\":\"no such report\"}","url":"@URL@"})");
        // No HTTP answer at all: status 0 and an empty http_status_code string.
        QTest::newRow("GET without HTTP reply")
            << "GET" << ScriptedReply::close() << 0
            << QByteArray(R"({"http_status_code":"","errorId":"2","details":"","url":"@URL@"})");
        // POST and PUT use another shape: an "error" text for the status plus errorId from
        // call_id.
        QTest::newRow("POST 404 with call_id")
            << "POST" << ScriptedReply::json(404, body).withHeader("call_id", "abc") << 404
            << QByteArray(R"({"error":"The remote content was not found at the server.","errorId":"abc"})");
        // Without call_id POST and PUT pass the server's JSON object on as the whole error
        // document.
        QTest::newRow("POST 422 without call_id: the body")
            << "POST" << ScriptedReply::json(422, R"({"message":"bad","code":7})") << 422
            << QByteArray(R"({"message":"bad","code":7})");
        // A body that is not a JSON object becomes an empty object.
        QTest::newRow("POST 500 body not an object")
            << "POST" << ScriptedReply::text(500, "[1,2]") << 500 << QByteArray("{}");
        QTest::newRow("PUT 409 without call_id") << "PUT" << ScriptedReply::json(409, R"({"message":"conflict"})")
                                                 << 409 << QByteArray(R"({"message":"conflict"})");
        QTest::newRow("PUT 401 with call_id")
            << "PUT" << ScriptedReply::json(401, "{}").withHeader("call_id", "c-1") << 401
            << QByteArray(R"({"error":"The remote server requires authentication.","errorId":"c-1"})");
    }

    void errorDocuments()
    {
        QFETCH(QString, method);
        QFETCH(ScriptedReply, reply);
        QFETCH(int, status);
        QFETCH(QByteArray, document);

        // The query string shows that the "url" field holds the complete request URL.
        const QString url = m_server.url(QStringLiteral("/reports?size=1"));
        m_server.enqueue(reply);
        RESTUtilities rest;
        // The body only matters for POST and PUT rows.
        setup(rest, method, url, QStringLiteral("t"), QJsonObject{{"a", "b"}});
        const Outcome outcome = run(rest, method);
        // A failure emits finished with 1, one RESTError and no RESTResponse.
        QCOMPARE(outcome.finished, QList<int>{1});
        QVERIFY(outcome.responses.isEmpty());
        QCOMPARE(outcome.errors.size(), 1);
        QCOMPARE(outcome.errors.first().first, status);
        QCOMPARE(outcome.errorObject(), object(QByteArray(document).replace("@URL@", url.toUtf8())));
    }

    // No HTTP reply at all on a body-carrying request: the connect error document.
    void postWithoutHttpReply_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<int>("errorId");
        // Nothing listens on a closedPort port, so the connection is refused.
        QTest::newRow("POST, connection refused") << "POST" << false << int(QNetworkReply::ConnectionRefusedError);
        QTest::newRow("PUT, closed without reply") << "PUT" << true << int(QNetworkReply::RemoteHostClosedError);
    }

    void postWithoutHttpReply()
    {
        QFETCH(QString, method);
        QFETCH(bool, listening);
        QFETCH(int, errorId);

        // When listening, the scripted server accepts and closes without answering; otherwise
        // nothing listens on the chosen port.
        const QString url = listening ? m_server.url(QStringLiteral("/reports"))
                                      : QStringLiteral("http://127.0.0.1:%1/reports").arg(closedPort());
        if (listening)
            m_server.enqueue(ScriptedReply::close());
        RESTUtilities rest;
        setup(rest, method, url, QStringLiteral("t"), QJsonObject{{"a", "b"}});
        const Outcome outcome = run(rest, method);
        QCOMPARE(outcome.finished, QList<int>{1});
        QCOMPARE(outcome.errors.size(), 1);
        // Status 0: no HTTP response was ever received.
        QCOMPARE(outcome.errors.first().first, 0);
        const QJsonObject error = outcome.errorObject();
        // The message prints on failure so the actual text is visible in the test log.
        QVERIFY2(error.value("error").toString().startsWith(QLatin1String("Unable to connect to the server: ")),
                 qPrintable(error.value("error").toString()));
        // The prefix "Unable to connect to the server: " is 33 characters long, so this proves the
        // network error's text follows it.
        QVERIFY(error.value("error").toString().size() > 33);
        // Here errorId is a JSON number holding the network error code, unlike the string errorIds
        // in the GET documents.
        QVERIFY(error.value("errorId").isDouble());
        QCOMPARE(error.value("errorId").toInt(), errorId);
        QCOMPARE(error.value("url").toString(), url);
    }

    // Answers the network layer calls success that are failures here: a redirection (never followed,
    // the token would go wherever it points) and an answer too large to hold.
    void redirectsAndOversizedAnswersFail_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says"); // in the "error" (POST, PUT) or "details" of the error document
        // A redirection with a Location header names its target in the error text.
        QTest::newRow("GET 302") << "GET"
                                 << ScriptedReply::json(302, "{}").withHeader("Location", "http://127.0.0.1:1/x") << 302
                                 << "redirection to http://127.0.0.1:1/x";
        QTest::newRow("POST 301") << "POST" << ScriptedReply::json(301, "").withHeader("Location", "https://a.b/")
                                  << 301 << "redirection to https://a.b/";
        // Without a Location header the text names only the status, "HTTP 307".
        QTest::newRow("PUT 307 with call_id")
            << "PUT" << ScriptedReply::json(307, "").withHeader("call_id", "c-9") << 307 << "HTTP 307";
        // 2097152 spaces plus "{}" parse as valid JSON, so the failure comes from the size alone:
        // 2097154 bytes against a limit of 1048576.
        const QByteArray big = QByteArray(2 * 1024 * 1024, ' ') + "{}";
        QTest::newRow("GET 2 MiB") << "GET" << ScriptedReply::json(200, big) << 200 << "larger than 1048576 bytes";
        QTest::newRow("POST 2 MiB") << "POST" << ScriptedReply::json(200, big) << 200 << "larger than 1048576 bytes";
    }

    // Each row's reply would count as a network success, yet must end as a single failure with the
    // HTTP status.
    void redirectsAndOversizedAnswersFail()
    {
        QFETCH(QString, method);
        QFETCH(ScriptedReply, reply);
        QFETCH(int, status);
        QFETCH(QString, says);
        m_server.enqueue(reply);
        RESTUtilities rest;
        setup(rest, method, m_server.url(QStringLiteral("/reports")), QStringLiteral("t"), QJsonObject{{"a", "b"}});
        const Outcome outcome = run(rest, method);
        QCOMPARE(outcome.finished, QList<int>{1});
        QVERIFY(outcome.responses.isEmpty());
        QCOMPARE(outcome.errors.size(), 1);
        QCOMPARE(outcome.errors.first().first, status);
        const QJsonObject error = outcome.errorObject();
        // GET error documents carry the text under "details", POST and PUT under "error".
        const QString text = error.value(method == "GET" ? "details" : "error").toString();
        QVERIFY2(text.contains(says), qPrintable(text));
        // The log holds at most a KiB of any answer.
        QVERIFY(Skyrelay::Test::readFile(ConfigurationCore::logFileOfDay()).size() < 64 * 1024);
    }

    // The bearer token never travels in clear: a request with a token to a plain-http address that is
    // not this computer is not sent (here it would reach the test's server acting as the proxy).
    void tokenNeedsHttpsOrLoopback_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("sent");
        // A token over plain http to a host that is not loopback is refused before sending.
        QTest::newRow("POST with token, plain http") << "POST"
                                                     << "http://traffic.example/reports"
                                                     << "tok" << false;
        QTest::newRow("GET with token, plain http") << "GET"
                                                    << "http://192.0.2.7/reports"
                                                    << "tok" << false;
        // A scheme other than http or https is refused as well.
        QTest::newRow("GET with token, other scheme") << "GET"
                                                      << "ftp://traffic.example/r"
                                                      << "tok" << false;
        // Without a token the same kind of address is sent and reaches the server through the
        // proxy.
        QTest::newRow("GET without token, plain http") << "GET"
                                                       << "http://traffic.example/version"
                                                       << "" << true;
    }

    void tokenNeedsHttpsOrLoopback()
    {
        QFETCH(QString, method);
        QFETCH(QString, url);
        QFETCH(QString, token);
        QFETCH(bool, sent);
        // The proxy points at the test server, so any request actually sent is recorded there
        // whatever host the URL names, and none of these hosts has to resolve.
        QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_server.port());
        RESTUtilities rest;
        rest.m_proxy = &proxy;
        setup(rest, method, url, token, QJsonObject{{"a", "b"}});
        const Outcome outcome = run(rest, method);
        // Sent or refused, finished is emitted exactly once.
        QCOMPARE(outcome.finished.size(), 1);
        QCOMPARE(m_server.requestCount(), sent ? 1 : 0);
        if (!sent) {
            QCOMPARE(outcome.errors.size(), 1);
            // A refused request has no HTTP status, hence 0.
            QCOMPARE(outcome.errors.first().first, 0);
            const QJsonObject error = outcome.errorObject();
            const QString text = error.value(method == "GET" ? "details" : "error").toString();
            QVERIFY2(text.contains("needs https"), qPrintable(text));
        }
        // mayCarryToken accepts https to any host, and plain http to localhost, to ::1 and to any
        // 127.x.x.x address, with or without a port.
        for (const char* address : {"https://traffic.example/", "http://127.0.0.1:8/", "http://localhost/",
                                    "http://[::1]:8/", "http://127.9.9.9/"})
            QVERIFY2(RESTUtilities::mayCarryToken(QUrl(QLatin1String(address))), address);
    }

    void emptyOkBodyIsANullDocument_data()
    {
        QTest::addColumn<QString>("method");
        QTest::newRow("GET") << "GET";
        QTest::newRow("POST") << "POST";
    }

    // A 200 answer with an empty body is a success delivering a null document, not an error.
    void emptyOkBodyIsANullDocument()
    {
        QFETCH(QString, method);
        m_server.enqueue(ScriptedReply::json(200, ""));
        RESTUtilities rest;
        // No body argument: POST sends the default empty object.
        setup(rest, method, m_server.url(QStringLiteral("/reports")), QStringLiteral("t"));
        const Outcome outcome = run(rest, method);
        QCOMPARE(outcome.finished, QList<int>{0});
        QVERIFY(outcome.errors.isEmpty());
        QCOMPARE(outcome.responses.size(), 1);
        QVERIFY(outcome.responses.first().isNull());
    }

    // One RESTUtilities serves two requests; the second setup replaces the first, and a 201 also
    // counts as success.
    void successCarriesTheBodyAndTheObjectIsReusable()
    {
        m_server.enqueue(ScriptedReply::json(200, R"([{"id":1}])"));
        m_server.enqueue(ScriptedReply::json(201, R"({"id":2})"));
        RESTUtilities rest;
        rest.setupHttpGet(m_server.url(QStringLiteral("/reports")), QStringLiteral("t"));
        Outcome outcome = run(rest, QStringLiteral("GET"));
        QCOMPARE(outcome.finished, QList<int>{0});
        // A top-level array is delivered unchanged as the response document.
        QCOMPARE(outcome.responses.first().array(), QJsonDocument::fromJson(R"([{"id":1}])").array());

        rest.setupHttpPost(m_server.url(QStringLiteral("/reports")), QJsonObject{{"x", "y"}}, QStringLiteral("t"),
                           QStringLiteral("application/json"));
        outcome = run(rest, QStringLiteral("POST"));
        QCOMPARE(outcome.finished, QList<int>{0});
        QCOMPARE(outcome.responses.first().object(), object(R"({"id":2})"));
        // The second request is recorded after the first GET, at index 1.
        QCOMPARE(m_server.requests().at(1).method, QByteArray("POST"));
    }

    // A service that accepts the request and never answers ends in the transfer time-out.
    void hangingServerTimesOut_data()
    {
        QTest::addColumn<QString>("method");
        QTest::newRow("GET") << "GET";
        QTest::newRow("POST") << "POST";
    }

    void hangingServerTimesOut()
    {
        QFETCH(QString, method);
        RESTUtilities rest;
        // The default transfer time-out is 30000 ms; it is cut to 300 so the hang ends quickly.
        QCOMPARE(rest.transferTimeout(), 30000);
        rest.setTransferTimeout(300);
        // The server accepts the request and never answers, so only the time-out can end it.
        m_server.enqueue(ScriptedReply::hang());
        setup(rest, method, m_server.url(QStringLiteral("/reports")), QStringLiteral("t"), QJsonObject{{"a", "b"}});
        // 10 s leaves plenty of margin beyond the 300 ms time-out.
        const Outcome outcome = run(rest, method, 10000);
        QCOMPARE(outcome.finished, QList<int>{1});
        QCOMPARE(outcome.errors.size(), 1);
        QCOMPARE(outcome.errors.first().first, 0);
        // Read through toVariant because GET documents hold errorId as a string and POST documents
        // as a number; toInt handles both.
        const QJsonValue errorId = outcome.errorObject().value("errorId");
        // An expired transfer time-out is reported as OperationCanceledError.
        QCOMPARE(errorId.toVariant().toInt(), int(QNetworkReply::OperationCanceledError));
    }

    void slowReplyWithinTheTimeOutSucceeds()
    {
        RESTUtilities rest;
        rest.setTransferTimeout(5000);
        // The 300 ms delay is well inside the 5000 ms time-out, so the answer arrives and
        // succeeds.
        m_server.enqueue(ScriptedReply::json(200, R"({"late":true})").withDelay(300));
        rest.setupHttpGet(m_server.url(QStringLiteral("/reports")), QStringLiteral("t"));
        const Outcome outcome = run(rest, QStringLiteral("GET"));
        QCOMPARE(outcome.finished, QList<int>{0});
        QCOMPARE(outcome.responses.first().object(), object(R"({"late":true})"));
    }

    // The relay's way of sending: the object moved to a thread of its own, started by `started`,
    // the thread stopped at `finished`. A hanging service must not keep that thread alive.
    void sendOnWorkerThreadEndsTheThread()
    {
        // Only the transfer time-out can end this request.
        m_server.enqueue(ScriptedReply::hang());
        auto* thread = new QThread();
        auto* rest = new RESTUtilities();
        rest->setTransferTimeout(300);
        rest->setupHttpPost(m_server.url(QStringLiteral("/reports")), QJsonObject{{"a", "b"}}, QStringLiteral("t"),
                            QStringLiteral("application/json"));
        // Moved after setup and before the thread starts, so httpPost runs on the worker thread.
        rest->moveToThread(thread);
        QList<int> codes;
        QThread* emittedOn = nullptr;
        // rest lives on the thread, so started invokes httpPost there through a queued call.
        connect(thread, &QThread::started, rest, &RESTUtilities::httpPost);
        // Direct, so the lambda runs on whichever thread emits and records that thread; it takes
        // only the status argument of RESTError.
        connect(
            rest, &RESTUtilities::RESTError, rest,
            [&](int code) {
                codes << code;
                emittedOn = QThread::currentThread();
            },
            Qt::DirectConnection);
        // Direct, so quit is called from the worker as soon as finished is emitted and the
        // thread's event loop ends.
        connect(rest, &RESTUtilities::finished, thread, &QThread::quit, Qt::DirectConnection);
        // The deletion is left to Qt, which destroys rest on its own thread; the test never
        // deletes it.
        connect(rest, &RESTUtilities::finished, rest, &QObject::deleteLater, Qt::DirectConnection);
        // Created before start so the finished signal cannot be missed.
        QSignalSpy threadDone(thread, &QThread::finished);
        thread->start();
        // Waits up to 10 s while running the main event loop; a thread kept alive by the hang
        // would fail here.
        QVERIFY(threadDone.wait(10000));
        // run() must have returned before the QThread object is deleted.
        QVERIFY(thread->wait(5000));
        QCOMPARE(codes, QList<int>{0});
        // RESTError was emitted on the worker thread, not the test's.
        QCOMPARE(emittedOn, thread);
        delete thread;
    }

    // Through tinyproxy, the proxy built from the stored settings (an HTTP proxy on the stored port).
    void proxyCarriesTheRequest_data()
    {
        QTest::addColumn<bool>("proxyWantsAuth");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");
        QTest::newRow("open proxy") << false << QString() << QString() << 200;
        // tinyproxy expects alice/s3cret and the settings store the same pair.
        QTest::newRow("proxy with BasicAuth, credentials stored") << true << "alice"
                                                                  << "s3cret" << 200;
        // The proxy wants credentials but none are stored, so it answers 407 itself and nothing
        // reaches the server.
        QTest::newRow("proxy with BasicAuth, no credentials") << true << QString() << QString() << 407;
    }

    void proxyCarriesTheRequest()
    {
        QFETCH(bool, proxyWantsAuth);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(int, status);

        TinyProxy proxy;
        QVERIFY(proxyWantsAuth ? proxy.start("alice", "s3cret") : proxy.start());
        // require_auth is stored as true only when a user is given.
        storeProxySettings(proxy.port(), !user.isEmpty(), user, password);
        // Rebuilds the controller's proxy from the settings just stored.
        ConfigurationController::instance()->updateProxy();
        QNetworkProxy* configured = ConfigurationController::instance()->proxy();
        QVERIFY(configured);
        QCOMPARE(configured->type(), QNetworkProxy::HttpProxy);
        // The configured proxy must point at the tinyproxy port.
        QCOMPARE(configured->port(), proxy.port());

        RESTUtilities rest;
        // After the next updateProxy this pointer is no longer the controller's current proxy.
        rest.m_proxy = configured;
        rest.setupHttpPost(m_server.url(QStringLiteral("/reports")), QJsonObject{{"a", "b"}}, QStringLiteral("tok"),
                           QStringLiteral("application/json"));
        // The settings panel may rebuild the proxy between setup and send: the request keeps its copy.
        ConfigurationController::instance()->updateProxy();
        QVERIFY(ConfigurationController::instance()->proxy() != configured);
        // A longer wait, since the request passes through an external process.
        const Outcome outcome = run(rest, QStringLiteral("POST"), 15000);
        if (status == 200) {
            QCOMPARE(outcome.finished, QList<int>{0});
            QCOMPARE(m_server.requestCount(), 1);
            const RecordedRequest request = m_server.requests().first();
            // tinyproxy adds a Via header naming itself, which proves the request went through it.
            QVERIFY2(request.header("Via").contains("tinyproxy"), request.header("Via").constData());
            QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok"));
            // The proxy credentials are spent on the proxy and never forwarded to the server.
            QVERIFY(!request.hasHeader("Proxy-Authorization"));
            QCOMPARE(request.body, QByteArray(R"({"a":"b"})"));
        } else {
            QCOMPARE(outcome.finished, QList<int>{1});
            QCOMPARE(outcome.errors.first().first, status);
            // With 407 the request stops at the proxy and the server records nothing.
            QCOMPARE(m_server.requestCount(), 0);
        }
    }

    // Certificates are verified: a server whose CA nobody trusts is refused like any network
    // failure, and the same request succeeds once the CA is trusted.
    void tlsVerifiesTheServerCertificate()
    {
        // A second, TLS server whose certificate comes from its own CA; it is local to this test
        // and stops when the test returns.
        ScriptedHttpServer tls;
        QVERIFY(tls.start(ScriptedHttpServer::Tls));
        // Kept so the process-wide default can be restored after the trusting run.
        const QSslConfiguration original = QSslConfiguration::defaultConfiguration();

        RESTUtilities rest;
        rest.setupHttpGet(tls.url(QStringLiteral("/versions/latest")), QString());
        Outcome outcome = run(rest, QStringLiteral("GET"));
        QCOMPARE(outcome.finished, QList<int>{1});
        QCOMPARE(outcome.errors.first().first, 0);
        // GET documents carry errorId as a string, so it is compared with the number's decimal
        // text.
        QCOMPARE(outcome.errorObject().value("errorId").toString(),
                 QString::number(QNetworkReply::SslHandshakeFailedError));
        // The handshake fails before any HTTP request reaches the server.
        QCOMPARE(tls.requestCount(), 0);
        // The process-wide default is left as it was.
        QVERIFY(QSslConfiguration::defaultConfiguration().peerVerifyMode() != QSslSocket::VerifyNone);

        rest.setupHttpPost(tls.url(QStringLiteral("/reports")), QJsonObject{{"a", "b"}}, QStringLiteral("t"),
                           QStringLiteral("application/json"));
        outcome = run(rest, QStringLiteral("POST"));
        QCOMPARE(outcome.finished, QList<int>{1});
        QCOMPARE(outcome.errors.first().first, 0);
        // POST documents carry errorId as a number.
        QCOMPARE(outcome.errorObject().value("errorId").toInt(), int(QNetworkReply::SslHandshakeFailedError));

        QSslConfiguration trusting = original;
        // The default configuration's other settings stay as they were; only the CA list gains the
        // server's CA.
        trusting.setCaCertificates(tls.caCertificates());
        // The next request picks up this process-wide default.
        QSslConfiguration::setDefaultConfiguration(trusting);
        rest.setupHttpGet(tls.url(QStringLiteral("/versions/latest")), QString());
        outcome = run(rest, QStringLiteral("GET"));
        // Restored before any check, because a failing QCOMPARE returns at once and would
        // otherwise leave the trusting default in place for later tests.
        QSslConfiguration::setDefaultConfiguration(original);
        QCOMPARE(outcome.finished, QList<int>{0});
        // The first HTTP request this server ever recorded.
        QCOMPARE(tls.requestCount(), 1);
        QCOMPARE(tls.requests().first().target, QByteArray("/versions/latest"));
    }

    // Tokens and secret-looking payload values reach the debug log only as a fingerprint.
    void debugLogShowsOnlyFingerprints()
    {
        // The log folder must exist before any debug line can be written.
        QVERIFY(ConfigurationCore::ensureLogFolder());
        ConfigurationController::saveSettings(QStringLiteral("skyrelay/debug_log"), 1);
        // 49 characters long, so the log is expected to show "[eyJhbGci...(49)]": the first 8
        // characters, "..." and the length.
        const QString token = QStringLiteral("eyJhbGciOiJSUzI1NiJ9.payload.signature-0123456789");
        // The access_token in the answer must not appear in the log either.
        m_server.enqueue(ScriptedReply::json(200, R"({"access_token":"AT-very-secret-value","expires_in":3600})"));
        RESTUtilities rest;
        rest.setupHttpGet(m_server.url(QStringLiteral("/reports")), token);
        QCOMPARE(run(rest, QStringLiteral("GET")).finished, QList<int>{0});
        // A form POST without a token: the password value must be hidden while grant_type stays
        // readable.
        rest.setupHttpPost(m_server.url(QStringLiteral("/token")),
                           QJsonObject{{"grant_type", "password"}, {"password", "hunter2-hunter2"}}, QString(),
                           QStringLiteral("application/x-www-form-urlencoded"));
        QCOMPARE(run(rest, QStringLiteral("POST")).finished, QList<int>{0});
        // Switched off again so later tests do not keep writing debug lines.
        ConfigurationController::saveSettings(QStringLiteral("skyrelay/debug_log"), 0);

        const QString log = QString::fromUtf8(Skyrelay::Test::readFile(ConfigurationCore::logFileOfDay()));
        // The method names in these lines show both requests were logged.
        QVERIFY(log.contains(QStringLiteral("Function_Call:RESTUtilities::_get[")));
        QVERIFY(log.contains(QStringLiteral("Function_Call:RESTUtilities::_post[")));
        QVERIFY(log.contains(QStringLiteral("[eyJhbGci...(%1)][GET]").arg(token.size())));
        QVERIFY(!log.contains(token));
        QVERIFY(!log.contains(QStringLiteral("AT-very-secret-value")));
        QVERIFY(!log.contains(QStringLiteral("hunter2-hunter2")));
        QVERIFY(log.contains(QStringLiteral("grant_type=password")));
        // No token shows as "(none)", as everywhere else in the log.
        QVERIFY(log.contains(QStringLiteral("][(none)][application/x-www-form-urlencoded][POST]")));
    }

    // The debug setting is read once, when the request is sent: its lines are written whole or not at all,
    // whatever the setting says by the time the answer arrives.
    void debugSettingIsReadOncePerRequest_data()
    {
        // atSend is the setting at send time; the test flips it right after sending.
        QTest::addColumn<int>("atSend");
        QTest::newRow("on, then off") << 1;
        QTest::newRow("off, then on") << 0;
    }

    void debugSettingIsReadOncePerRequest()
    {
        QFETCH(int, atSend);
        QVERIFY(ConfigurationCore::ensureLogFolder());
        // Removed so only this request's lines can appear in the file.
        QFile::remove(ConfigurationCore::logFileOfDay());
        ConfigurationController::saveSettings(QStringLiteral("skyrelay/debug_log"), atSend);
        m_server.enqueue(ScriptedReply::json(200, R"({"answer":"marker-in-the-answer"})"));
        RESTUtilities rest;
        rest.setupHttpPost(m_server.url(QStringLiteral("/once")), QJsonObject{{"password", "hunter2-hunter2"}},
                           QString(), QStringLiteral("application/json"));
        Outcome outcome;
        // Connected directly rather than through run, so the setting can be flipped between
        // sending and the answer.
        connect(&rest, &RESTUtilities::finished, this, [&outcome](int code) { outcome.finished << code; });
        start(rest, QStringLiteral("POST"));
        // The answer needs the event loop, which has not run yet.
        ConfigurationController::saveSettings(QStringLiteral("skyrelay/debug_log"), atSend ? 0 : 1);
        // QTRY_COMPARE runs the event loop until finished arrives or 10 s pass.
        QTRY_COMPARE_WITH_TIMEOUT(outcome.finished, QList<int>{0}, 10000);
        // Switched off for the tests that follow.
        ConfigurationController::saveSettings(QStringLiteral("skyrelay/debug_log"), 0);

        const QByteArray log = Skyrelay::Test::readFile(ConfigurationCore::logFileOfDay());
        // Both the request line and the answer line follow the value at send time, not the flipped
        // one.
        QCOMPARE(log.contains("Function_Call:RESTUtilities::_post["), atSend == 1);
        QCOMPARE(log.contains("marker-in-the-answer"), atSend == 1);
    }

    void translateError_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // Rows with known codes expect fixed texts, 299 and 499 expect catch-all texts, and codes
        // without a text, such as 600 and 12, produce "Unknown error (n)".
        QTest::newRow("0") << 0 << "Unable to connect to Orvane server";
        QTest::newRow("2") << 2 << "The remote server closed the connection prematurel.";
        QTest::newRow("6") << 6 << "The SSL/TLS handshake failed and the encrypted channel could not be established.";
        QTest::newRow("105") << 105 << "The proxy requires authentication.";
        QTest::newRow("299") << 299 << "An unknown error related to the remote content was detected.";
        QTest::newRow("499") << 499 << "An unknown error related to the server response was detected.";
        QTest::newRow("600") << 600 << "Unknown error (600)";
        QTest::newRow("12") << 12 << "Unknown error (12)";
    }

    void translateError()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        // The cast lets values that name no enumerator, such as 600, reach translateError.
        QCOMPARE(RESTUtilities::translateError(static_cast<QNetworkReply::NetworkError>(code)), text);
    }

    void httpStatusPhrases_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("phrase");
        // translateHttpCode returns "Unknown" for codes without a phrase, here 306, 418 and 0.
        QTest::newRow("100") << 100 << "Continue";
        QTest::newRow("206") << 206 << "Partial Content";
        QTest::newRow("305") << 305 << "Use Proxy";
        QTest::newRow("306") << 306 << "Unknown";
        QTest::newRow("307") << 307 << "Temporary Redirect";
        QTest::newRow("417") << 417 << "Expectation Failed";
        QTest::newRow("418") << 418 << "Unknown";
        QTest::newRow("505") << 505 << "HTTP Version not supported";
        QTest::newRow("0") << 0 << "Unknown";
    }

    void httpStatusPhrases()
    {
        QFETCH(int, code);
        QFETCH(QString, phrase);
        QCOMPARE(HttpStatus::translateHttpCode(code), phrase);
        // HttpStatus keeps the code and the details document it was built with.
        const HttpStatus status(code, QJsonDocument(QJsonObject{{"c", code}}));
        QCOMPARE(status.statusCode(), code);
        QCOMPARE(status.details().object().value("c").toInt(), code);
    }

    // The URL is shared by every WebServiceRequest: constructing or setUrl on one changes what all
    // report, and a default-constructed one clears it.
    void webServiceRequestsShareOneUrl()
    {
        // Built with null sender and data pointers, only the URL matters here.
        WebServiceRequest first(QStringLiteral("https://a.example/"), nullptr, nullptr);
        WebServiceRequest second(QStringLiteral("https://b.example/"), nullptr, nullptr);
        QCOMPARE(first.url(), QStringLiteral("https://b.example/"));
        QCOMPARE(second.url(), QStringLiteral("https://b.example/"));
        first.setUrl(QStringLiteral("https://c.example/"));
        QCOMPARE(second.url(), QStringLiteral("https://c.example/"));
        WebServiceRequest third;
        QCOMPARE(first.url(), QString());
        QVERIFY(!third.sender());
        QVERIFY(!third.data());
        // The default user agent of WebServiceRequest differs from the one RESTUtilities sends.
        QCOMPARE(third.userAgent(), QStringLiteral("Orvane Network Client/1.0.0.0509"));
    }
};

// A QCoreApplication-based main: nothing in these tests needs a GUI.
QTEST_GUILESS_MAIN(TestRestUtilities)
#include "tst_restutilities.moc"
