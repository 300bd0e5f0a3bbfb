// The real relay between dbus-send (playing the plug-in) and the development stack's traffic
// service: what arrives at the service, and the renewal after a refused token.
#include "netlib/controllers/ConfigurationCore.h"
#include "tests/support/DevStack.h"
#include "tests/support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QtTest>

using Orvane::Library::Controllers::ConfigurationCore;
using Skyrelay::Test::DevStack;

namespace
{
const int kWaitMs = 20000;

// A flight-data message as the plug-in writes it: without "command" (`withNullCommand` adds the null
// member a plug-in may also send).
QByteArray flightData(int sequence, double heading, bool withNullCommand = false)
{
    QJsonObject message{{"sequence", sequence},
                        {"aircraft", QJsonObject{{"position", QJsonObject{{"latitude", 47.5}, {"longitude", 8.25}}},
                                                 {"status", QJsonObject{{"true_heading", heading}}}}}};
    if (withNullCommand)
        message.insert("command", QJsonValue::Null);
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

// Plays the plug-in: one notification whose user-info dictionary holds `message`. dbus-send takes a
// comma as a separator, so the message is sent through gdbus when it holds one.
bool sendNotification(const QByteArray& message)
{
    const int status = QProcess::execute(
        QStringLiteral("gdbus"), {QStringLiteral("emit"), QStringLiteral("--session"), QStringLiteral("--object-path"),
                                  QStringLiteral("/com/orvane/skyrelay"), QStringLiteral("--signal"),
                                  QStringLiteral("com.orvane.skyrelay.notification"),
                                  QStringLiteral("{'data': <'%1'>}").arg(QString::fromUtf8(message))});
    return status == 0;
}

QSettings settingsFile()
{
    return QSettings(ConfigurationCore::settingsFile(), QSettings::IniFormat);
}

int occurrences(const QByteArray& haystack, const QByteArray& needle)
{
    return haystack.count(needle);
}
} // namespace

class TestSessionProgram : public QObject
{
    Q_OBJECT

private:
    DevStack m_stack;
    QProcess m_relay;
    QJsonObject m_tokens;

    QJsonArray reports() { return m_stack.controlGet(QStringLiteral("/control/reports")).array(); }
    QByteArray relayLog() { return Skyrelay::Test::readFile(ConfigurationCore::logFileOfDay()); }

    // The stored report with this sequence number, waiting for it to arrive.
    QJsonObject waitForReport(int sequence)
    {
        QJsonObject found;
        const bool arrived = QTest::qWaitFor(
            [&] {
                for (const QJsonValue& entry : reports()) {
                    if (entry.toObject().value("report").toObject().value("sequence").toInt() == sequence)
                        found = entry.toObject();
                }
                return !found.isEmpty();
            },
            kWaitMs);
        return arrived ? found : QJsonObject();
    }

    QList<int> arrived()
    {
        QList<int> sequences;
        for (const QJsonValue& entry : reports())
            sequences << entry.toObject().value("report").toObject().value("sequence").toInt();
        return sequences;
    }

private slots:
    void initTestCase()
    {
        SKYRELAY_REQUIRE_PEER(Skyrelay::Test::devStackMissing());
        SKYRELAY_REQUIRE_PEER(Skyrelay::Test::programMissing(QStringLiteral("gdbus")));
        QVERIFY2(m_stack.start(Skyrelay::Test::dataHome()), qPrintable(m_stack.errorString()));
        m_tokens = m_stack.signIn();
        QVERIFY(!m_tokens.value("access_token").toString().isEmpty());
        QVERIFY(!m_tokens.value("refresh_token").toString().isEmpty());

        // A relay that has run before and is signed in.
        QVERIFY(Skyrelay::Test::writeFile(ConfigurationCore::dataBase() + QStringLiteral("Orvane/Charts/.first"), ""));
        QSettings settings = settingsFile();
        settings.setValue(QStringLiteral("user/token"), m_tokens.value("access_token").toString());
        settings.setValue(QStringLiteral("user/refresh_token"), m_tokens.value("refresh_token").toString());
        settings.setValue(QStringLiteral("skyrelay/debug_log"), 1);
        settings.sync();

        // Nothing of the sign-in may open a real browser.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("BROWSER"), QStringLiteral("true"));
        m_relay.setProcessEnvironment(environment);
        m_relay.setProcessChannelMode(QProcess::ForwardedChannels);
        m_relay.start(Skyrelay::Test::binDir() + QStringLiteral("/skyrelayapp"), {QStringLiteral("--silent")});
        QVERIFY(m_relay.waitForStarted(kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(
            QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("com.orvane.skyrelay")),
            kWaitMs);
        // Sends wait for the first online probe's answer; the relay logs it.
        QTRY_VERIFY_WITH_TIMEOUT(
            relayLog().contains("CNetworkStatus::checkConnectionStatus[") && relayLog().contains("][online]"), kWaitMs);
    }

    void cleanupTestCase()
    {
        if (m_relay.state() != QProcess::NotRunning) {
            m_relay.terminate();
            if (!m_relay.waitForFinished(kWaitMs)) {
                m_relay.kill();
                m_relay.waitForFinished();
            }
        }
    }

    // The first message goes out at once, unchanged but for "command": null, with the bearer token;
    // a heading change of 0.001 follows at once; an identical one right after is dropped. (Only the
    // first message leaves "command" out, as plug-ins do; the others carry the null member.)
    void postedAsReceived()
    {
        QVERIFY(sendNotification(flightData(1, 90.0)));
        const QJsonObject first = waitForReport(1);
        QVERIFY2(!first.isEmpty(), "the first message did not arrive");
        QJsonObject report = first.value("report").toObject();
        report.remove("created");
        report.remove("created_by");
        QJsonObject expected = QJsonDocument::fromJson(flightData(1, 90.0)).object();
        expected.insert("command", QJsonValue::Null);
        QCOMPARE(report, expected);
        // The relay may have renewed the token at start; the bearer is the token stored when it sent.
        const QString stored = settingsFile().value(QStringLiteral("user/token")).toString();
        const QString bearer = first.value("authorization").toString();
        QVERIFY(bearer == QStringLiteral("Bearer ") + stored ||
                bearer == QStringLiteral("Bearer ") + m_tokens.value("access_token").toString());

        QVERIFY(sendNotification(flightData(2, 90.0, true)));   // same position: dropped
        QVERIFY(sendNotification(flightData(3, 90.001, true))); // heading changed: sent
        QVERIFY(!waitForReport(3).isEmpty());
        QCOMPARE(arrived(), (QList<int>{1, 3}));
    }

    // Switched off, a message goes nowhere.
    void recordingOff()
    {
        QVERIFY(m_stack.control(QStringLiteral("/control/reset"), {}));
        settingsFile().setValue(QStringLiteral("flightsim/recording"), false);
        QVERIFY(sendNotification(flightData(4, 91.0, true)));
        // The relay takes the plug-in's messages in order, one at a time: once it has logged the
        // unreadable one sent next, it is done with the switched-off one.
        QVERIFY(sendNotification("taken-after-4"));
        QTRY_VERIFY_WITH_TIMEOUT(relayLog().contains("taken-after-4"), kWaitMs);
        settingsFile().setValue(QStringLiteral("flightsim/recording"), true);
        QVERIFY(sendNotification(flightData(5, 92.0, true)));
        QVERIFY(!waitForReport(5).isEmpty());
        QCOMPARE(arrived(), QList<int>{5});
    }

    // A refused token is recorded and starts exactly one renewal, which stores a fresh token from
    // the refresh token; the next message goes out with the fresh token.
    void refusedTokenRenews()
    {
        // The sign-in flow refuses a renewal within seconds of the last one as a clock problem. The
        // relay renews at start: once that renewal is in, its time is moved a minute back, as if the
        // relay had been running for a while.
        QTRY_VERIFY_WITH_TIMEOUT(relayLog().contains("TokenController::LoginController::loggedIn["), kWaitMs);
        settingsFile().setValue(QStringLiteral("user/lasttokentime"), QDateTime::currentSecsSinceEpoch() - 60);
        const QString before = settingsFile().value(QStringLiteral("user/token")).toString();
        QVERIFY(m_stack.control(QStringLiteral("/control/traffic"), {{"status", 401}}));
        QVERIFY(sendNotification(flightData(6, 93.0, true)));
        QTRY_VERIFY_WITH_TIMEOUT(relayLog().contains("BroadcastController::postREST[401][1]"), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(settingsFile().value(QStringLiteral("user/token")).toString() != before, kWaitMs);
        const QByteArray log = relayLog();
        QCOMPARE(occurrences(log, "BroadcastController::getValidToken_token_call["), 1);
        QCOMPARE(occurrences(log, "\tBroadcastController::getValidToken\n"), 1);
        QVERIFY(!log.contains(before.toUtf8()));

        QVERIFY(m_stack.control(QStringLiteral("/control/traffic"), {{"mode", "normal"}}));
        const QString renewed = settingsFile().value(QStringLiteral("user/token")).toString();
        QVERIFY(sendNotification(flightData(7, 94.0, true)));
        const QJsonObject next = waitForReport(7);
        QVERIFY(!next.isEmpty());
        QCOMPARE(next.value("authorization").toString(), QStringLiteral("Bearer ") + renewed);
        QVERIFY(m_relay.state() == QProcess::Running);
    }
};

QTEST_MAIN(TestSessionProgram)
#include "tst_sessionprogram.moc"
