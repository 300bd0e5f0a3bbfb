// The flight-data broadcast against the development stack's traffic service on loopback: the
// repeat rule with the clock set by the test, the send outcomes and renewals, the newest-report
// query, offline behaviour and a service that never answers.
#include "netlib/controllers/Clock.h"
#include "netlib/controllers/ConfigurationCore.h"
#include "relay/controllers/BroadcastController.h"
#include "relay/controllers/CNetworkStatus.h"
#include "relay/controllers/ConfigurationController.h"
#include "relay/controllers/MacxPipeController.h"
#include "relay/controllers/ProcessExit.h"
#include "relay/controllers/StatusController.h"
#include "tests/support/DevStack.h"
#include "tests/support/ProcessStatus.h"
#include "tests/support/TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <atomic>

using Orvane::Library::Controllers::Clock;
using Orvane::Library::Controllers::ConfigurationCore;
using Orvane::Skyrelay::Controllers::BroadcastController;
using Orvane::Skyrelay::Controllers::CNetworkStatus;
using Orvane::Skyrelay::Controllers::ConfigurationController;
using Orvane::Skyrelay::Controllers::MacxPipeController;
using Orvane::Skyrelay::Controllers::ProcessExit;
using Orvane::Skyrelay::Controllers::StatusController;
using Skyrelay::Test::DevStack;

namespace
{
// Shared limit for sends to finish, signals to arrive, probes to settle and retried comparisons.
const int kWaitMs = 15000;
// Settings key the relay reads its bearer token from. init writes the signed-in token back before
// each test, so tests that remove or forge it affect only themselves.
const QString kTokenKey = QStringLiteral("user/token");

// One flight-data message as the pipe hands it on: "command" null added, a sequence number so the
// test can tell which messages arrived.
QJsonObject flightData(int sequence, double latitude = 47.5, double longitude = 8.25, double heading = 90.0)
{
    // Position and status sit under "aircraft". repeatRule varies only latitude, longitude and
    // heading to tell repeats from changes.
    return QJsonObject{
        {"sequence", sequence},
        {"command", QJsonValue::Null},
        {"aircraft",
         QJsonObject{{"position", QJsonObject{{"latitude", latitude}, {"longitude", longitude}, {"altitude", 3500}}},
                     {"status", QJsonObject{{"true_heading", heading}, {"on_ground", false}}}}}};
}

// A token of the right shape that the service does not accept (no valid signature).
QString forgedToken(qint64 secondsLeft)
{
    // exp is taken from the relay's Clock, not the wall clock, so the token looks current to the
    // relay. The sendFailures rows using 3600 and 30 differ only in this lifetime and in the last
    // bracket of the expected log line.
    const QByteArray payload = "{\"sub\":\"pilot-0001\",\"exp\":" + QByteArray::number(Clock::nowSecs() + secondsLeft) +
                               ",\"nbf\":" + QByteArray::number(Clock::nowSecs() - 5) + "}";
    // Unpadded base64url, the encoding of each dot-separated token part.
    const auto encode = [](const QByteArray& bytes) {
        return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    // Three dot-separated parts, the shape initTestCase also checks for the real token; the last
    // part is fixed text, so the service's signature check fails.
    return encode("{\"alg\":\"RS256\",\"typ\":\"at+jwt\"}") + QLatin1Char('.') + encode(payload) +
           QStringLiteral(".Zm9yZ2Vk");
}

BroadcastController* broadcaster()
{
    return BroadcastController::instance();
}

QString serverResponse()
{
    return StatusController::instance()->getLatestServerResponse();
}

// Rewrites the "web" entry of the endpoints file and probes again until the result is `connected`.
bool probeAs(bool connected, const QString& web)
{
    // sync() writes the new "web" value to disk before the check that reads it.
    QSettings endpoints(ConfigurationCore::serverFile(), QSettings::IniFormat);
    endpoints.setValue(QStringLiteral("server/web"), web);
    endpoints.sync();
    // The spy exists before the check starts, so an early emission is not missed.
    QSignalSpy changed(CNetworkStatus::instance(), &CNetworkStatus::connectionChanged);
    CNetworkStatus::instance()->checkConnectionStatus();
    QElapsedTimer waited;
    waited.start();
    // Succeeds only when the last emitted value and isConnected() both match `connected`. It waits
    // in 200 ms slices up to kWaitMs and returns false when that runs out.
    while (waited.elapsed() < kWaitMs) {
        if (!changed.isEmpty() && changed.last().at(0).toBool() == connected &&
            CNetworkStatus::instance()->isConnected() == connected)
            return true;
        changed.wait(200);
    }
    return false;
}
} // namespace

// Tests share one stack, the signed-in token, the stack's web URL and a renewal counter.
// initTestCase runs once, then init before and cleanup after every test.
class TestBroadcast : public QObject
{
    Q_OBJECT

private:
    DevStack m_stack;
    QString m_token;
    QString m_web;
    // The renewal handler increments this counter; tests read it with load() and wait on it with
    // QTRY.
    std::atomic<int> m_renewals{0};

    // Reports the stack stored, and every request it saw, both read through its control API.
    QJsonArray reports() { return m_stack.controlGet(QStringLiteral("/control/reports")).array(); }
    QJsonArray requests() { return m_stack.controlGet(QStringLiteral("/control/requests")).array(); }

    // The sequence numbers of the stored reports, in arrival order.
    QList<int> arrived()
    {
        // A report without "report" or "sequence" counts as 0.
        QList<int> sequences;
        for (const QJsonValue& entry : reports())
            sequences << entry.toObject().value("report").toObject().value("sequence").toInt();
        return sequences;
    }

    bool sendsDone()
    {
        // False when sends are still pending after kWaitMs.
        return QTest::qWaitFor([] { return broadcaster()->pendingSendCount() == 0; }, kWaitMs);
    }

private slots:
    // Order matters: signIn reads the ready file that start writes, and probeAs needs the "web"
    // entry from it. Without a running stack the whole case is skipped.
    void initTestCase()
    {
        SKYRELAY_REQUIRE_PEER(Skyrelay::Test::devStackMissing());
        QVERIFY2(m_stack.start(Skyrelay::Test::dataHome()), qPrintable(m_stack.errorString()));
        QVERIFY(ConfigurationCore::ensureLogFolder());
        const QJsonObject tokens = m_stack.signIn();
        m_token = tokens.value("access_token").toString();
        QVERIFY2(m_token.count(QLatin1Char('.')) == 2, "the demo account could not sign in");
        m_web = m_stack.value("web");
        QVERIFY(probeAs(true, m_web));
        // The handler only counts; it fetches no token, so refused sends stay refused.
        broadcaster()->setRenewalHandler([this] { ++m_renewals; });
        // Turned on once for the run, before any test reads the day's log file.
        ConfigurationController::saveSettings(QStringLiteral("skyrelay/debug_log"), 1);
    }

    void init()
    {
        // Empties the stack's stored reports and request list, so each test counts from zero.
        QVERIFY(m_stack.control(QStringLiteral("/control/reset"), {}));
        // Pins the relay's clock to now, so repeatRule and refusedSendsShareOneRenewal can move it
        // in steps.
        Clock::setNow(QDateTime::currentDateTimeUtc());
        // Forgets the last message seen, so the first send of each test always goes out.
        broadcaster()->resetRepeatFilter();
        broadcaster()->setSendTimeout(BroadcastController::DefaultSendTimeoutMs);
        // The renewal handler below only counts: a refused position waits this long for a new token.
        broadcaster()->sender().setRenewalWait(200);
        ConfigurationController::saveSettings(kTokenKey, m_token);
        ConfigurationController::removeSettings(QStringLiteral("flightsim/recording"));
        m_renewals = 0;
    }

    // Waits for sends to finish, so a late send of one test cannot land after the next test's
    // reset.
    void cleanup() { QVERIFY(sendsDone()); }

    // The handler captures this, so it is removed before the test object goes away.
    void cleanupTestCase()
    {
        broadcaster()->setRenewalHandler(nullptr);
        Clock::reset();
    }

    // The object arrives as it was handed over, with the user's bearer token; 200 is recorded.
    void sentUnchangedWithBearer()
    {
        const QJsonObject data = flightData(1);
        broadcaster()->broadcast(data);
        QVERIFY(sendsDone());
        const QJsonArray stored = reports();
        QCOMPARE(stored.size(), 1);
        QJsonObject report = stored.at(0).toObject().value("report").toObject();
        // created_by and created are added by the service; taking them out leaves exactly what was
        // handed over.
        QCOMPARE(report.take("created_by").toString(), QStringLiteral("pilot-0001"));
        QVERIFY(report.take("created").toDouble() > 0);
        QCOMPARE(report, data);
        QVERIFY(report.contains("command") && report.value("command").isNull());
        QCOMPARE(stored.at(0).toObject().value("authorization").toString(), QStringLiteral("Bearer ") + m_token);
        StatusController::instance()->setLastClientMessage(Clock::nowUtc(), QStringLiteral("{}"));
        QCOMPARE(serverResponse(), QStringLiteral("Broadcasted flight data to server successfully."));
        QCOMPARE(m_renewals.load(), 0);
    }

    // Each row: messages handed over at set seconds after the first, and which of them are sent.
    void repeatRule_data()
    {
        // Milliseconds after the first hand-over, applied to the pinned clock.
        QTest::addColumn<QList<qint64>>("atMs");          // when each message is handed over
        QTest::addColumn<QList<QJsonObject>>("messages"); // sequence = index + 1
        QTest::addColumn<QList<int>>("sent");

        const auto same = [](int n) { return flightData(n); };
        // At 10 s the identical message is dropped. At 30 s, 30 s have passed since message 1 was
        // sent, so message 3 goes out.
        QTest::newRow("identical 10 s apart, then 30 s after the first")
            << QList<qint64>{0, 10000, 30000} << QList<QJsonObject>{same(1), same(2), same(3)} << QList<int>{1, 3};
        // The boundary: 24 s after the last send is a repeat, 25 s is not.
        QTest::newRow("identical at 24 s dropped, at 25 s sent")
            << QList<qint64>{0, 24000, 25000} << QList<QJsonObject>{same(1), same(2), same(3)} << QList<int>{1, 3};
        // Message 2 at 20 s is dropped. Message 3 at 25 s is still 25 s after message 1, so the
        // gap counts from the last message sent, not the last one seen.
        QTest::newRow("a dropped repeat does not restart the 25 s")
            << QList<qint64>{0, 20000, 25000} << QList<QJsonObject>{same(1), same(2), same(3)} << QList<int>{1, 3};
        // Even a tiny change of heading or longitude makes the message new.
        QTest::newRow("heading changed by 0.001")
            << QList<qint64>{0, 1000} << QList<QJsonObject>{same(1), flightData(2, 47.5, 8.25, 90.001)}
            << QList<int>{1, 2};
        QTest::newRow("longitude changed by 1e-6")
            << QList<qint64>{0, 1000} << QList<QJsonObject>{same(1), flightData(2, 47.5, 8.250001)} << QList<int>{1, 2};
        // These two rows show changes below 1e-7 are ignored. In the second, 47.5, 47.50000005 and
        // 47.5000001 each move 5e-8 from the message before, so only message 1 goes out, though
        // message 3 is 1e-7 from it.
        QTest::newRow("latitude changed by 5e-8 counts as unchanged")
            << QList<qint64>{0, 1000} << QList<QJsonObject>{same(1), flightData(2, 47.50000005)} << QList<int>{1};
        // Each message is compared with the one before it, sent or not.
        QTest::newRow("creeping below 1e-7 per message")
            << QList<qint64>{0, 1000, 2000}
            << QList<QJsonObject>{same(1), flightData(2, 47.50000005), flightData(3, 47.5000001)} << QList<int>{1};
        // Same position, 1 s apart, yet both are sent because there is no status object.
        const QJsonObject noStatus{{"sequence", 1},
                                   {"command", QJsonValue::Null},
                                   {"aircraft", QJsonObject{{"position", QJsonObject{{"latitude", 1.0}}}}}};
        QJsonObject noStatus2 = noStatus;
        noStatus2.insert("sequence", 2);
        QTest::newRow("without status always sent")
            << QList<qint64>{0, 1000} << QList<QJsonObject>{noStatus, noStatus2} << QList<int>{1, 2};
        // Message 2 has no aircraft and is sent. Message 3 equals message 1, only 2 s later, and
        // is dropped because message 1's position is still the one remembered.
        QJsonObject bare{{"sequence", 2}, {"command", QJsonValue::Null}};
        QTest::newRow("without aircraft sent and leaves the last position")
            << QList<qint64>{0, 1000, 2000} << QList<QJsonObject>{same(1), bare, same(3)} << QList<int>{1, 2};
    }

    void repeatRule()
    {
        QFETCH(QList<qint64>, atMs);
        QFETCH(QList<QJsonObject>, messages);
        QFETCH(QList<int>, sent);
        // The start comes from the clock pinned in init.
        const qint64 start = Clock::nowMSecs();
        for (int i = 0; i < messages.size(); ++i) {
            // Setting the clock before each hand-over lets the repeat rule see test time instead
            // of wall time.
            Clock::setNow(QDateTime::fromMSecsSinceEpoch(start + atMs.at(i), Qt::UTC));
            broadcaster()->broadcast(messages.at(i));
            // One at a time, so arrival order is hand-over order.
            QVERIFY(sendsDone());
        }
        QCOMPARE(arrived(), sent);
    }

    // Switched off: nothing is sent and the last outcome stays as it was.
    void recordingOff()
    {
        // A 503 outcome is set first, so unchanged text proves the skipped send wrote nothing.
        StatusController::instance()->setLastServerResponse(503, Clock::nowUtc());
        ConfigurationController::saveSettings(QStringLiteral("flightsim/recording"), false);
        broadcaster()->broadcast(flightData(1));
        // Zero pending right after broadcast means nothing was queued.
        QCOMPARE(broadcaster()->pendingSendCount(), 0);
        QCOMPARE(serverResponse(), QStringLiteral("Server returned HTTP status 503"));
        // Nothing is remembered either: the first message after switching on goes out.
        ConfigurationController::saveSettings(QStringLiteral("flightsim/recording"), true);
        broadcaster()->broadcast(flightData(2));
        QVERIFY(sendsDone());
        QCOMPARE(arrived(), QList<int>{2});
        // Only message 2 reached the stack; message 1 was never attempted.
        QCOMPARE(requests().size(), 1);
    }

    void noTokenNoSend()
    {
        // The same check as recordingOff, with the token missing instead.
        StatusController::instance()->setLastServerResponse(503, Clock::nowUtc());
        ConfigurationController::removeSettings(kTokenKey);
        broadcaster()->broadcast(flightData(1));
        QCOMPARE(broadcaster()->pendingSendCount(), 0);
        QCOMPARE(serverResponse(), QStringLiteral("Server returned HTTP status 503"));
        QCOMPARE(requests().size(), 0);
    }

    // The outcome of a refused or failed send, and when it asks for a renewal.
    void sendFailures_data()
    {
        // Empty keeps the signed-in token that init restored.
        QTest::addColumn<QString>("token"); // empty: the signed-in user's
        QTest::addColumn<int>("forcedStatus");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("renewals");
        QTest::addColumn<QString>("logged");
        // A forged token is refused by the service itself, without forcing a status.
        QTest::newRow("refused token") << forgedToken(3600) << 0 << 401 << 1 << "BroadcastController::postREST[401][1]";
        QTest::newRow("refused and expiring token")
            << forgedToken(30) << 0 << 401 << 1 << "BroadcastController::postREST[401][0]";
        // /control/traffic makes the service answer a valid token with this status. Both 401 rows
        // ask for one renewal; 503 asks for none.
        QTest::newRow("401 for a good token")
            << QString() << 401 << 401 << 1 << "BroadcastController::postREST[401][1]";
        QTest::newRow("service unavailable") << QString() << 503 << 503 << 0 << "BroadcastController::postREST[503][1]";
    }

    void sendFailures()
    {
        QFETCH(QString, token);
        QFETCH(int, forcedStatus);
        QFETCH(int, code);
        QFETCH(int, renewals);
        QFETCH(QString, logged);
        if (!token.isEmpty())
            ConfigurationController::saveSettings(kTokenKey, token);
        if (forcedStatus)
            QVERIFY(m_stack.control(QStringLiteral("/control/traffic"), {{"status", forcedStatus}}));
        broadcaster()->broadcast(flightData(1));
        QVERIFY(sendsDone());
        QCOMPARE(serverResponse(), QStringLiteral("Server returned HTTP status %0").arg(code));
        // Retried because the renewal may arrive after the send itself is finished.
        QTRY_COMPARE_WITH_TIMEOUT(m_renewals.load(), renewals, kWaitMs);
        // Exactly one attempt, with nothing stored.
        QCOMPARE(requests().size(), 1);
        QCOMPARE(reports().size(), 0);
        QVERIFY(Skyrelay::Test::readFile(ConfigurationCore::logFileOfDay()).contains(logged.toUtf8()));
    }

    // Sends refused together ask for one renewal, not one each; a service that keeps refusing gets
    // the next one only after the renewal gap.
    void refusedSendsShareOneRenewal()
    {
        // From here every position is refused with 401.
        QVERIFY(m_stack.control(QStringLiteral("/control/traffic"), {{"status", 401}}));
        for (int i = 1; i <= 5; ++i) {
            // Latitudes 48 to 52 differ from one another, so the repeat filter lets all five
            // through.
            broadcaster()->broadcast(flightData(i, 47.0 + i));
            QVERIFY(sendsDone());
        }
        // Five refusals give exactly one renewal.
        QTRY_COMPARE_WITH_TIMEOUT(m_renewals.load(), 1, kWaitMs);

        // The clock now stands one second short of the gap after the first refusals; this refusal
        // must not add a renewal.
        Clock::advance((BroadcastController::RenewalGapSeconds - 1) * 1000);
        broadcaster()->broadcast(flightData(6, 53.0));
        QVERIFY(sendsDone());
        // Gives a late renewal time to show before the count is checked.
        QTest::qWait(200);
        QCOMPARE(m_renewals.load(), 1);

        // The clock is now RenewalGapSeconds + 1 s past the first refusals, so this refusal asks
        // again.
        Clock::advance(2000);
        broadcaster()->broadcast(flightData(7, 54.0));
        QVERIFY(sendsDone());
        QTRY_COMPARE_WITH_TIMEOUT(m_renewals.load(), 2, kWaitMs);
    }

    // The newest report of the signed-in user comes back as indented JSON; the token is logged only
    // as a fingerprint.
    void newestReport()
    {
        broadcaster()->broadcast(flightData(1));
        QVERIFY(sendsDone());
        // A different latitude makes the second message new; it is the one the query should
        // return.
        broadcaster()->broadcast(flightData(2, 48.0));
        QVERIFY(sendsDone());

        QSignalSpy published(broadcaster(), &BroadcastController::trafficInfoUpdated);
        broadcaster()->pull();
        // The query's answer is published asynchronously through this signal.
        QVERIFY(published.wait(kWaitMs));
        const QString text = published.at(0).at(0).toString();
        // A line break shows the text is indented JSON rather than compact.
        QVERIFY(text.contains(QLatin1Char('\n')));
        const QJsonArray list = QJsonDocument::fromJson(text.toUtf8()).array();
        // The query asks for one report, sorted newest first, so only sequence 2 comes back.
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.at(0).toObject().value("sequence").toInt(), 2);
        QCOMPARE(list.at(0).toObject().value("created_by").toString(), QStringLiteral("pilot-0001"));
        // The stored summary starts with latitude and longitude at six decimals: 48 and 8.25
        // become "48.000000, 8.250000".
        StatusController::instance()->setLastServerReport(text, Clock::nowUtc());
        QVERIFY(
            StatusController::instance()->getLatestServerReport().startsWith(QStringLiteral("48.000000, 8.250000 @ ")));

        const QJsonObject query = requests().last().toObject();
        QCOMPARE(query.value("method").toString(), QStringLiteral("GET"));
        QCOMPARE(query.value("path").toString(), QStringLiteral("/reports"));
        QCOMPARE(query.value("authorization").toString(), QStringLiteral("Bearer ") + m_token);
        const QByteArray log = Skyrelay::Test::readFile(ConfigurationCore::logFileOfDay());
        // The query URL is the stack's traffic endpoint with size, sort, age and created_by
        // parameters.
        const QString url =
            m_stack.value("traffic") + QStringLiteral("reports?size=1&sort=-created&age=60&created_by=pilot-0001");
        // Logged form of the token: its first eight characters, "...", and its length in brackets.
        // A 300-character token shows as those eight characters followed by "...(300)".
        const QString line = QStringLiteral("BroadcastController::pullREST[%0][%1...(%2)]")
                                 .arg(url, m_token.left(8))
                                 .arg(m_token.size());
        QVERIFY2(log.contains(line.toUtf8()), qPrintable(line));
        // The full token never appears in the log.
        QVERIFY(!log.contains(m_token.toUtf8()));
        QCOMPARE(m_renewals.load(), 0);
    }

    // A refused query publishes the error body and asks for one renewal; without a token nothing
    // is asked.
    void newestReportRefused()
    {
        ConfigurationController::saveSettings(kTokenKey, forgedToken(3600));
        QSignalSpy published(broadcaster(), &BroadcastController::trafficInfoUpdated);
        broadcaster()->pull();
        QVERIFY(published.wait(kWaitMs));
        // The error body carries the HTTP status as a string.
        const QJsonObject error = QJsonDocument::fromJson(published.at(0).at(0).toString().toUtf8()).object();
        QCOMPARE(error.value("http_status_code").toString(), QStringLiteral("401"));
        QTRY_COMPARE_WITH_TIMEOUT(m_renewals.load(), 1, kWaitMs);

        // Neither a missing token nor the "no-payload" value sends a query or publishes anything.
        ConfigurationController::removeSettings(kTokenKey);
        broadcaster()->pull();
        ConfigurationController::saveSettings(kTokenKey, QStringLiteral("no-payload"));
        broadcaster()->pull();
        // A second of silence, one publication in total, and one request, the refused one, show
        // that both later pulls stayed local.
        QVERIFY(!published.wait(1000));
        QCOMPARE(published.size(), 1);
        QCOMPARE(requests().size(), 1);
    }

    // Offline: a send records 12163 and waits; the report query publishes the substitute. Back
    // online, the waiting position goes out.
    void offline()
    {
        // The .invalid host makes the probe fail, which switches the relay to offline.
        QVERIFY(probeAs(false, QStringLiteral("http://offline.invalid")));
        broadcaster()->broadcast(flightData(1));
        // Offline, the send is kept pending rather than dropped; sendsDone later waits for it.
        QCOMPARE(broadcaster()->pendingSendCount(), 1);
        QCOMPARE(serverResponse(), QStringLiteral("Server returned HTTP status 12163"));

        QSignalSpy published(broadcaster(), &BroadcastController::trafficInfoUpdated);
        broadcaster()->pull();
        // The substitute is published synchronously, with no wait, and no request reaches the
        // stack.
        QCOMPARE(published.size(), 1);
        const QJsonObject substitute = QJsonDocument::fromJson(published.at(0).at(0).toString().toUtf8()).object();
        QCOMPARE(
            substitute,
            (QJsonObject{
                {"http_status_code", ""}, {"errorId", 12163}, {"details", "No Internet connection!"}, {"url", ""}}));
        QCOMPARE(requests().size(), 0);
        // Back online, the held position goes out, and it is the only one stored.
        QVERIFY(probeAs(true, m_web));
        QVERIFY(sendsDone());
        QCOMPARE(arrived(), QList<int>{1});
    }

    // "SIMULATOR_EXIT" right behind the flight's last positions: they reach the service before the
    // relay ends, in order.
    void simulatorExitAfterLastPositions()
    {
        // The pipe receives messages as JSON text, as from the plug-in, and hands them on to the
        // broadcast.
        MacxPipeController pipe;
        QList<int> storedAtExit;
        int exitCode = -1;
        // Replaces the real process exit. It records the exit code and which positions the stack
        // had stored at that moment, so the test can tell whether they arrived before the relay
        // ended.
        ProcessExit::setHandler([&](int code) {
            exitCode = code;
            storedAtExit = arrived();
        });
        for (int sequence = 1; sequence <= 5; ++sequence) {
            QJsonObject message = flightData(sequence, 47.5 + sequence * 0.01);
            // Removes "command", so the pipe gets the message without it, as from the plug-in.
            message.remove(QStringLiteral("command"));
            pipe.messageReceived(QJsonDocument(message).toJson(QJsonDocument::Compact).toStdString());
        }
        // Upper-case command; the handler runs at this point.
        pipe.messageReceived(R"({"command":"SIMULATOR_EXIT"})");
        // Removes the handler so later code is not affected by it.
        ProcessExit::setHandler(nullptr);
        QCOMPARE(exitCode, 0);
        QCOMPARE(storedAtExit, (QList<int>{1, 2, 3, 4, 5}));
    }
};

QTEST_MAIN(TestBroadcast)
#include "tst_broadcast.moc"
