// The WebSocket channel against the development stack's ws_traffic service on loopback: the
// envelopes as the service received them, the replies, sending while unconnected, and the
// reconnect watch's back-off while the service is down, driven through the clock seam.
#include "netlib/controllers/Clock.h"
#include "netlib/network/WebSocketController.h"
#include "tests/support/DevStack.h"
#include "tests/support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using Orvane::Library::Controllers::Clock;
using Orvane::Library::Network::WebSocketController;

namespace
{
// Path of every report request sent over the socket, for GET as well as POST and PUT.
const QString kReports = QStringLiteral("/reports");
// Query suffix for the newest-report GET; callers append m_sub after "created_by=", so the service
// is asked only for reports created by the signed-in user.
const QString kNewest = QStringLiteral("?size=1&sort=-created&age=60&created_by=");

QJsonObject report(double latitude)
{
    return QJsonObject{
        {QStringLiteral("aircraft"),
         QJsonObject{{QStringLiteral("position"),
                      QJsonObject{{QStringLiteral("latitude"), latitude}, {QStringLiteral("longitude"), 8.55}}},
                     {QStringLiteral("status"), QJsonObject{{QStringLiteral("true_heading"), 90.5}}}}},
    };
}
} // namespace

// The stack is started once for the whole case, and m_ws is the controller singleton shared by
// every test function, so init() must bring both back to a known state before each function.
class tst_WebSocketDevstack : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void socketErrorTexts_data();
    void socketErrorTexts();
    void sendingWhileUnconnectedSendsNothing();
    void envelopesAsTheServiceReceivesThem_data();
    void envelopesAsTheServiceReceivesThem();
    void getAnswersTheNewestReportOncePerReply();
    void refusedTokenIsAnsweredWithAnError();
    void backOffWhileTheServiceIsDown();
    void stoppingEndsALongBackOffAtOnce_data();
    void stoppingEndsALongBackOffAtOnce();

private:
    // An empty announced value would give an empty QUrl; initTestCase checks that the stack
    // announces ws_traffic before any test uses it.
    QUrl serviceUrl() const { return QUrl(m_stack.value("ws_traffic")); }
    // Returns true when the socket is connected, either already or within 10 s of Connect.
    bool connectToService();
    QJsonArray envelopes();
    // Takes the service down and drives the watch (on the test clock) to its 60 s back-off.
    void driveToLongBackOff();
    // Sets the test clock to where the watch's current back-off ends.
    void endBackOff();

    // Working directory for the stack; initTestCase verifies it before start() is given its path.
    QTemporaryDir m_dir;
    Skyrelay::Test::DevStack m_stack;
    // Access token from sign-in, sent in the Authorization header as "Bearer " plus the token.
    QString m_token;
    // The stack's "sub" value; the service records it as created_by and as the stored report's
    // sub.
    QString m_sub;
    // Not owned: it points at the controller's singleton and is only released through
    // ReleaseMemory.
    WebSocketController* m_ws = nullptr;
};

void tst_WebSocketDevstack::initTestCase()
{
    SKYRELAY_REQUIRE_PEER(Skyrelay::Test::devStackMissing());
    QVERIFY(m_dir.isValid());
    // On failure, the stack's errorString becomes the failure message.
    QVERIFY2(m_stack.start(m_dir.path()), qPrintable(m_stack.errorString()));
    QVERIFY2(!m_stack.value("ws_traffic").isEmpty(), "the stack announces ws_traffic");
    // Only access_token is used from the returned object; an empty token fails the case with the
    // stack's error text.
    const QJsonObject tokens = m_stack.signIn();
    m_token = tokens.value(QStringLiteral("access_token")).toString();
    QVERIFY2(!m_token.isEmpty(), qPrintable(m_stack.errorString()));
    m_sub = m_stack.value("sub");
    // Taken last, so cleanupTestCase sees null if any check above stopped the case first.
    m_ws = WebSocketController::instance();
}

void tst_WebSocketDevstack::cleanupTestCase()
{
    // Skipped when initTestCase ended before m_ws was set.
    if (m_ws)
        m_ws->ReleaseMemory(0);
    // Returns the clock seam to real time after any test that fixed or advanced it.
    Clock::reset();
    m_stack.stop();
}

void tst_WebSocketDevstack::init()
{
    // Reset first, so a fixed or advanced time from the previous function never reaches the next
    // one.
    Clock::reset();
    // With an empty ready() the controller and the service are left as they are.
    if (m_stack.ready().isEmpty())
        return;
    // Stops the previous function's connection and watch, then clears what the service recorded,
    // so counts such as envelopes().size() start from zero.
    m_ws->ReleaseMemory(0);
    QVERIFY(m_stack.control(QStringLiteral("/control/reset"), {}));
}

bool tst_WebSocketDevstack::connectToService()
{
    // A new watch each time; a connection that is up stays.
    QSignalSpy connected(m_ws, &WebSocketController::wsConnected);
    // The spy exists before Connect, so a wsConnected emitted during the call is still counted.
    m_ws->Connect(serviceUrl());
    return m_ws->getConnectionStatus() == QAbstractSocket::ConnectedState || connected.wait(10000);
}

QJsonArray tst_WebSocketDevstack::envelopes()
{
    // Every envelope the service recorded since the last /control/reset, each under an "envelope"
    // key.
    return m_stack.controlGet(QStringLiteral("/control/ws/envelopes")).array();
}

void tst_WebSocketDevstack::endBackOff()
{
    // nextReconnectRound is the epoch time in ms when the current back-off ends; setting the clock
    // there lets the watch try at once. For example, with a delay of 2 set at t, the clock moves
    // to t + 2000.
    Clock::setNow(QDateTime::fromMSecsSinceEpoch(m_ws->nextReconnectRound(), Qt::UTC));
}

void tst_WebSocketDevstack::socketErrorTexts_data()
{
    // Codes 0 to 22 are QAbstractSocket::SocketError values in enum order; -1 (UnknownSocketError)
    // and 23 fall outside the named texts and both give the generic websocket text.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "The connection was refused by the peer (or timed out)";
    QTest::newRow("1") << 1 << "The remote host closed the connection";
    QTest::newRow("2") << 2 << "The host address was not found";
    QTest::newRow("3") << 3 << "The socket operation failed because the application lacked the required privileges";
    QTest::newRow("4") << 4 << "The local system ran out of resources (e.g., too many sockets)";
    QTest::newRow("5") << 5 << "The socket operation timed out";
    QTest::newRow("6") << 6
                       << "The datagram was larger than the operating system's limit (which can be as low as 8192 "
                          "bytes)";
    QTest::newRow("7") << 7
                       << "An error occurred with the network (e.g., the network cable was accidentally plugged out)";
    QTest::newRow("8") << 8 << "The specified address is already in use and was set to be exclusive";
    QTest::newRow("9") << 9 << "The specified address does not belong to the host";
    QTest::newRow("10") << 10
                        << "The requested socket operation is not supported by the local operating system (e.g., "
                           "lack of IPv6 support)";
    QTest::newRow("11") << 11
                        << "The last operation attempted has not finished yet (still in progress in the background)";
    QTest::newRow("12") << 12 << "The socket is using a proxy, and the proxy requires authentication";
    QTest::newRow("13") << 13 << "The SSL/TLS handshake failed, so the connection was closed";
    QTest::newRow("14") << 14 << "Could not contact the proxy server because the connection to that server was denied";
    QTest::newRow("15") << 15
                        << "The connection to the proxy server was closed unexpectedly (before the connection to the "
                           "final peer was established)";
    QTest::newRow("16") << 16
                        << "The connection to the proxy server timed out or the proxy server stopped responding in "
                           "the authentication phase";
    QTest::newRow("17") << 17 << "The proxy address was not found";
    QTest::newRow("18") << 18
                        << "The connection negotiation with the proxy server failed, because the response from the "
                           "proxy server could not be understood";
    QTest::newRow("19") << 19 << "An operation was attempted while the socket was in a state that did not permit it";
    QTest::newRow("20") << 20
                        << "The SSL library being used reported an internal error. This is probably the result of a "
                           "bad installation or misconfiguration of the library";
    QTest::newRow("21") << 21
                        << "Invalid data (certificate, key, cypher, etc.) was provided and its use resulted in an "
                           "error in the SSL library";
    QTest::newRow("22") << 22 << "A temporary error occurred (e.g., operation would block and socket is non-blocking)";
    QTest::newRow("-1 (unknown)") << -1 << "An unidentified websocket error occurred";
    QTest::newRow("23") << 23 << "An unidentified websocket error occurred";
}

void tst_WebSocketDevstack::socketErrorTexts()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    // The int column is cast back to the enum, so the out-of-range 23 is passed through as well.
    QCOMPARE(WebSocketController::instance()->socketErrorToString(QAbstractSocket::SocketError(code)), text);
}

void tst_WebSocketDevstack::sendingWhileUnconnectedSendsNothing()
{
    // Before any Connect: the socket has never been opened.
    QCOMPARE(m_ws->getConnectionStatus(), QAbstractSocket::UnconnectedState);
    QSignalSpy errors(m_ws, &WebSocketController::wsError);
    QSignalSpy finished(m_ws, &WebSocketController::finished);
    QSignalSpy responses(m_ws, &WebSocketController::wsResponse);
    // Setup alone sends nothing; only the ws* calls that follow are expected to report.
    m_ws->setupWSGet(serviceUrl(), m_token, kReports, kNewest + m_sub);
    m_ws->wsGet();
    m_ws->setupWSPost(serviceUrl(), report(1), m_token, kReports, QStringLiteral("application/json"));
    m_ws->wsPost();
    m_ws->wsDelete();
    // Three send calls, yet only two errors and two finished signals are expected in total.
    QCOMPARE(errors.count(), 2);
    QCOMPARE(errors.at(0).at(0).toInt(), int(QAbstractSocket::UnknownSocketError));
    QCOMPARE(finished.count(), 2);
    // Exit code 1 marks each failed send; the successful sends in the envelope test finish with 0.
    QCOMPARE(finished.at(0).at(0).toInt(), 1);
    QCOMPARE(finished.at(1).at(0).toInt(), 1);
    QCOMPARE(responses.count(), 0);
    // The service recorded nothing, so no frame left the controller.
    QCOMPARE(envelopes().size(), 0);
}

void tst_WebSocketDevstack::envelopesAsTheServiceReceivesThem_data()
{
    QTest::addColumn<QString>("method");
    QTest::newRow("GET") << "GET";
    QTest::newRow("POST") << "POST";
    QTest::newRow("PUT") << "PUT";
}

void tst_WebSocketDevstack::envelopesAsTheServiceReceivesThem()
{
    QFETCH(QString, method);
    QVERIFY(connectToService());
    // The day-ahead time is a known number that cannot match real time, so the request_id header
    // can be checked exactly. For example, real 1000 ms gives now = 86401000 and request_id
    // "86401000".
    const qint64 now = Clock::nowMSecs() + 86400000; // a day ahead: the request id reads the clock seam
    Clock::setNow(QDateTime::fromMSecsSinceEpoch(now, Qt::UTC));
    const QJsonObject body = report(47.25);

    QSignalSpy responses(m_ws, &WebSocketController::wsResponse);
    QSignalSpy finished(m_ws, &WebSocketController::finished);
    QSignalSpy errors(m_ws, &WebSocketController::wsError);
    if (method == QLatin1String("GET")) {
        // The query is appended to the path in the envelope, giving "/reports?b=1".
        m_ws->setupWSGet(serviceUrl(), m_token, QStringLiteral("/reports"), QStringLiteral("?b=1"));
        m_ws->wsGet();
        QVERIFY(responses.wait(10000));
    } else {
        // POST and PUT carry this content type through as dataFormat, while GET's envelope always
        // states application/json.
        m_ws->setupWSPost(serviceUrl(), body, m_token, kReports, QStringLiteral("application/vnd.skyrelay+json"));
        if (method == QLatin1String("POST"))
            m_ws->wsPost();
        else
            m_ws->wsPut();
        // "Success" at once, before the service could have answered anything.
        QCOMPARE(responses.count(), 1);
        // The "Success" text is emitted before any reply arrives, so it confirms only that the
        // send was made.
        QCOMPARE(responses.at(0).at(0).toString(), QStringLiteral("Success"));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), 0);
    }
    // Checked right after the send; a later error would not be counted here.
    QCOMPARE(errors.count(), 0);

    QJsonArray received;
    // The service records envelopes asynchronously, so this polls for up to 10 s; the assignment
    // keeps the last fetched array for the checks below.
    QTRY_VERIFY_WITH_TIMEOUT((received = envelopes()).size() == 1, 10000);
    const QJsonObject envelope = received.at(0).toObject().value(QStringLiteral("envelope")).toObject();
    // Each header value is a one-element array of strings.
    const QJsonObject headers{
        {QStringLiteral("Authorization"), QJsonArray{QStringLiteral("Bearer ") + m_token}},
        {QStringLiteral("request_id"), QJsonArray{QString::number(now)}},
    };
    const bool isGet = method == QLatin1String("GET");
    // id is 0 for every method, and data is null for GET and the posted body otherwise.
    const QJsonObject expected{
        {QStringLiteral("method"), method},
        {QStringLiteral("path"), isGet ? QStringLiteral("/reports?b=1") : kReports},
        {QStringLiteral("dataFormat"),
         isGet ? QStringLiteral("application/json") : QStringLiteral("application/vnd.skyrelay+json")},
        {QStringLiteral("id"), 0},
        {QStringLiteral("headers"), headers},
        {QStringLiteral("data"), isGet ? QJsonValue(QJsonValue::Null) : QJsonValue(body)},
    };
    // The whole object is compared, so any extra or missing key in the envelope fails the row.
    QCOMPARE(envelope, expected);

    if (!isGet) {
        // Stored as the REST service stores a report: the same data the REST road reads.
        const QJsonArray stored = m_stack.controlGet(QStringLiteral("/control/reports")).array();
        // Exactly one stored report, owned by m_sub, holding the same aircraft object that was
        // sent.
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.at(0).toObject().value(QStringLiteral("sub")).toString(), m_sub);
        QCOMPARE(stored.at(0).toObject().value(QStringLiteral("report")).toObject().value(QStringLiteral("aircraft")),
                 body.value(QStringLiteral("aircraft")));
    }
}

void tst_WebSocketDevstack::getAnswersTheNewestReportOncePerReply()
{
    // Uses the connection left by earlier functions when it is still up; init only stopped the
    // watch.
    QVERIFY(connectToService());
    QSignalSpy responses(m_ws, &WebSocketController::wsResponse);
    QSignalSpy finished(m_ws, &WebSocketController::finished);
    for (const double latitude : {47.1, 47.2}) {
        m_ws->setupWSPost(serviceUrl(), report(latitude), m_token, kReports, QStringLiteral("application/json"));
        m_ws->wsPost();
    }
    // Waits until both posts are stored, so the GETs below cannot see only the first report.
    QTRY_COMPARE_WITH_TIMEOUT(m_stack.controlGet(QStringLiteral("/control/reports")).array().size(), 2, 10000);
    // The two POSTs already emitted "Success" responses and finished signals, which would
    // otherwise be counted as replies.
    responses.clear();
    finished.clear();

    // Three GETs in a row: three replies, each delivered once (not once per GET sent before it).
    m_ws->setupWSGet(serviceUrl(), m_token, kReports, kNewest + m_sub);
    // One setup serves all three sends.
    for (int i = 0; i < 3; ++i)
        m_ws->wsGet();
    QTRY_VERIFY_WITH_TIMEOUT(responses.count() >= 3, 10000);
    QTest::qWait(200); // a duplicate would follow its original at once
    // Exactly three after the wait, so no GET reply arrived twice.
    QCOMPARE(responses.count(), 3);
    QCOMPARE(finished.count(), 3);
    for (const QList<QVariant>& response : responses) {
        const QJsonObject reply = QJsonDocument::fromJson(response.at(0).toString().toUtf8()).object();
        QCOMPARE(reply.value(QStringLiteral("status")).toInt(), 200);
        const QJsonArray data = reply.value(QStringLiteral("data")).toArray();
        QCOMPARE(data.size(), 1);
        const QJsonObject newest = data.at(0).toObject();
        QCOMPARE(newest.value(QStringLiteral("created_by")).toString(), m_sub);
        // 47.2 was posted second, so a correct newest-first answer always holds it.
        QCOMPARE(newest.value(QStringLiteral("aircraft"))
                     .toObject()
                     .value(QStringLiteral("position"))
                     .toObject()
                     .value(QStringLiteral("latitude"))
                     .toDouble(),
                 47.2);
    }
    for (const QList<QVariant>& exit : finished)
        QCOMPARE(exit.at(0).toInt(), 0);
}

void tst_WebSocketDevstack::refusedTokenIsAnsweredWithAnError()
{
    QVERIFY(connectToService());
    QSignalSpy responses(m_ws, &WebSocketController::wsResponse);
    // A GET with a string the service cannot accept as a token.
    m_ws->setupWSGet(serviceUrl(), QStringLiteral("not-a-token"), kReports, kNewest + m_sub);
    m_ws->wsGet();
    QVERIFY(responses.wait(10000));
    const QJsonObject reply = QJsonDocument::fromJson(responses.at(0).at(0).toString().toUtf8()).object();
    QCOMPARE(reply.value(QStringLiteral("status")).toInt(), 401);
    QCOMPARE(reply.value(QStringLiteral("error")).toString(), QStringLiteral("invalid_token"));
    // An error reply carries status and error but no data key.
    QVERIFY(!reply.contains(QStringLiteral("data")));
}

void tst_WebSocketDevstack::backOffWhileTheServiceIsDown()
{
    QVERIFY(connectToService());
    // The watch restarted under the test clock: connected, it looks every second.
    Clock::setNow(Clock::nowUtc());
    m_ws->Connect(serviceUrl());
    QTRY_COMPARE(m_ws->reconnectDelay(), 1);
    // Connected, the next round lies exactly 1000 ms ahead of the fixed clock.
    QCOMPARE(m_ws->nextReconnectRound() - Clock::nowMSecs(), 1000);

    QSignalSpy errors(m_ws, &WebSocketController::wsError);
    QSignalSpy disconnected(m_ws, &WebSocketController::wsDisconnected);
    QSignalSpy connected(m_ws, &WebSocketController::wsConnected);
    // Errors raised while the connection drops are cleared, so the loop counts only refused
    // attempts.
    QVERIFY(m_stack.control(QStringLiteral("/control/ws"), QJsonObject{{QStringLiteral("down"), true}}));
    QTRY_VERIFY_WITH_TIMEOUT(!disconnected.isEmpty(), 10000);
    errors.clear();

    // Each failed attempt is followed by a longer wait; nothing is tried before it ends.
    endBackOff();
    // After each refused attempt the delay grows through 2, 3 and 5 s and then stays at 60 s.
    for (const int expected : {2, 3, 5, 60, 60}) {
        QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 10000);
        QCOMPARE(errors.takeFirst().at(0).toInt(), int(QAbstractSocket::ConnectionRefusedError));
        QTRY_COMPARE(m_ws->reconnectDelay(), expected);
        QCOMPARE(m_ws->nextReconnectRound() - Clock::nowMSecs(), qint64(expected) * 1000);
        // Stops 1 ms short of the back-off's end; no attempt may happen there.
        Clock::advance(qint64(expected) * 1000 - 1);
        QTest::qWait(50); // ten times the watch's look at the test clock
        QCOMPARE(errors.count(), 0);
        // Moves the clock to the back-off's end, which starts the next attempt for the next pass.
        endBackOff();
    }

    // Back up: the next attempt connects and the watch looks every second again.
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 10000);
    QTRY_COMPARE(m_ws->reconnectDelay(), 60);
    errors.clear();
    // With the service back up, the next attempt connects, and the delay returns to 1 s.
    QVERIFY(m_stack.control(QStringLiteral("/control/ws"), QJsonObject{{QStringLiteral("down"), false}}));
    endBackOff();
    QVERIFY(connected.wait(10000));
    QTRY_COMPARE(m_ws->reconnectDelay(), 1);
    QCOMPARE(m_ws->nextReconnectRound() - Clock::nowMSecs(), 1000);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(m_ws->getConnectionStatus(), QAbstractSocket::ConnectedState);
}

void tst_WebSocketDevstack::driveToLongBackOff()
{
    // Created before the service goes down, so every refusal below is counted.
    QSignalSpy errors(m_ws, &WebSocketController::wsError);
    QVERIFY(m_stack.control(QStringLiteral("/control/ws"), QJsonObject{{QStringLiteral("down"), true}}));
    QTRY_COMPARE(m_ws->getConnectionStatus(), QAbstractSocket::UnconnectedState);
    errors.clear();
    // Fixes the test clock before the new watch starts, so its rounds can be ended by setting the
    // clock.
    Clock::setNow(Clock::nowUtc());
    m_ws->Connect(serviceUrl());
    // Four refusals bring the delay through 2, 3 and 5 to 60; the back-off after the fourth is not
    // ended, so the watch is left waiting its 60 s.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        QTRY_VERIFY_WITH_TIMEOUT(errors.count() >= attempt, 10000);
        // Waits for this failure's delay to be set before endBackOff reads its round.
        QTRY_VERIFY(m_ws->reconnectDelay() > 0);
        if (attempt < 4)
            endBackOff();
    }
    QTRY_COMPARE(m_ws->reconnectDelay(), 60);
}

void tst_WebSocketDevstack::stoppingEndsALongBackOffAtOnce_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("ReleaseMemory(0)") << "release0";
    QTest::newRow("ReleaseMemory(1)") << "release1";
    QTest::newRow("a new Connect") << "connect";
}

void tst_WebSocketDevstack::stoppingEndsALongBackOffAtOnce()
{
    QFETCH(QString, how);
    driveToLongBackOff();
    // A failing check in driveToLongBackOff returns only from that helper, so the row stops here.
    if (QTest::currentTestFailed())
        return;
    // From here the watch sleeps on the real clock: nearly a minute is left of its back-off.
    Clock::reset();

    // Checks that other arguments leave the 60 s wait running.
    m_ws->ReleaseMemory(2); // not a stop
    QTest::qWait(20);
    QCOMPARE(m_ws->reconnectDelay(), 60);

    // Times the stop itself against a back-off with about a minute left.
    QElapsedTimer stopping;
    stopping.start();
    if (how == QLatin1String("release0"))
        m_ws->ReleaseMemory(0);
    else if (how == QLatin1String("release1"))
        m_ws->ReleaseMemory(1);
    else
        m_ws->Connect(serviceUrl());
    // Under 2 s, far less than the remaining wait, so stopping does not sleep out the back-off.
    QVERIFY2(stopping.elapsed() < 2000, qPrintable(QStringLiteral("stopping took %1 ms").arg(stopping.elapsed())));

    // A new Connect starts a new watch, which tries at once against the still-down service.
    if (how == QLatin1String("connect")) {
        // The new watch tries at once: the service is still down, so it waits 2 s.
        QTRY_COMPARE(m_ws->reconnectDelay(), 2);
        // Stops that new watch, so every row ends in the same state.
        m_ws->ReleaseMemory(0);
    }
    // After each way of stopping, the delay reads 0.
    QCOMPARE(m_ws->reconnectDelay(), 0);
}

// Runs the case under a QCoreApplication without any GUI.
QTEST_GUILESS_MAIN(tst_WebSocketDevstack)
#include "tst_websocketdevstack.moc"
