// The relay program as the plug-in and the desktop see it: started for real, spoken to over the
// test's private session bus.
#include "netlib/authentication/SignInHandOff.h"
#include "netlib/controllers/ConfigurationCore.h"
#include "relay/controllers/StartupController.h"
#include "tests/support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDataStream>
#include <QDir>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QtEndian>
#include <QtTest>
#include <unistd.h>

using Orvane::Library::Authentication::SignInHandOff;
using Orvane::Library::Controllers::ConfigurationCore;
using Orvane::Skyrelay::Controllers::StartupController;

namespace
{
const int kWaitMs = 15000;

QString relayProgram()
{
    return Skyrelay::Test::binDir() + QStringLiteral("/skyrelayapp");
}

bool relayOwnsBusName()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("com.orvane.skyrelay"));
}

// Plays the plug-in: one notification whose user-info dictionary holds `message` under `key`.
void sendNotification(const QString& message, const QString& key = QStringLiteral("data"))
{
    const int status =
        QProcess::execute(QStringLiteral("dbus-send"),
                          {QStringLiteral("--session"), QStringLiteral("--type=signal"),
                           QStringLiteral("/com/orvane/skyrelay"), QStringLiteral("com.orvane.skyrelay.notification"),
                           QStringLiteral("dict:string:string:%1,%2").arg(key, message)});
    QCOMPARE(status, 0);
}

// Runs a second skyrelayapp with `arguments` and returns its exit code.
int runSecondRelay(const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess second;
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(relayProgram(), arguments);
    if (!second.waitForFinished(kWaitMs)) {
        second.kill();
        second.waitForFinished();
        return -1;
    }
    if (output)
        *output = second.readAll();
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
}

// The start of the relay's hand-off record, in its shared form.
QByteArray segmentBytes(int count)
{
    QByteArray record;
    const auto entries = SignInHandOff::entries();
    if (!entries)
        return record;
    for (const QByteArray& entry : *entries)
        record += SignInHandOff::encode(entry);
    record += QByteArray("\x00\x00\x00\x01\x00", 5);
    return record.left(count);
}

void clearSegment()
{
    QVERIFY(SignInHandOff::clear());
}

// The ids of the System V segments that exist now, as `ipcs -m` lists them.
QSet<QString> sharedSegments()
{
    QProcess ipcs;
    ipcs.start(QStringLiteral("ipcs"), {QStringLiteral("-m")});
    if (!ipcs.waitForFinished(kWaitMs))
        return {};
    QSet<QString> ids;
    for (const QByteArray& line : ipcs.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 2 && fields.at(0).startsWith("0x"))
            ids.insert(QString::fromLatin1(fields.at(1)));
    }
    return ids;
}

QSettings settingsFile()
{
    return QSettings(ConfigurationCore::settingsFile(), QSettings::IniFormat);
}
} // namespace

class TestRelayProgram : public QObject
{
    Q_OBJECT

private:
    QProcess m_relay;

    void startRelay(const QStringList& arguments = {})
    {
        m_relay.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_relay.start(relayProgram(), arguments);
        QVERIFY(m_relay.waitForStarted(kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(relayOwnsBusName(), kWaitMs);
        // The URL handler is installed once the relay's event loop runs; it answers then.
        QTRY_VERIFY_WITH_TIMEOUT(runSecondRelay({QStringLiteral("other-scheme://ping")}) == 0, kWaitMs);
    }

    void stopRelay()
    {
        if (m_relay.state() != QProcess::NotRunning) {
            m_relay.terminate();
            if (!m_relay.waitForFinished(kWaitMs)) {
                m_relay.kill();
                m_relay.waitForFinished();
            }
        }
    }

private slots:
    // Every service the relay may call is a closed loopback port: no test reaches out.
    void init()
    {
        QVERIFY(Skyrelay::Test::writeFile(ConfigurationCore::serverFile(),
                                          "[server]\nidentity=http://127.0.0.1:9\napi=http://127.0.0.1:9/\n"
                                          "traffic=http://127.0.0.1:9/\nweb=http://127.0.0.1:9\n"));
    }

    void cleanup() { stopRelay(); }

    // The very first start forgets stored tokens; later starts only forget the last token time.
    void firstRunForgetsTokens()
    {
        auto store = [] {
            QSettings settings = settingsFile();
            settings.setValue(QStringLiteral("user/token"), QStringLiteral("t"));
            settings.setValue(QStringLiteral("user/refresh_token"), QStringLiteral("r"));
            settings.setValue(QStringLiteral("user/lasttokentime"), 5);
        };
        store();
        startRelay();
        QVERIFY(QFile::exists(ConfigurationCore::dataBase() + QStringLiteral("Orvane/Charts/.first")));
        QVERIFY(QDir(ConfigurationCore::logFolder()).exists());
        {
            QSettings settings = settingsFile();
            QVERIFY(!settings.contains(QStringLiteral("user/token")));
            QVERIFY(!settings.contains(QStringLiteral("user/refresh_token")));
            QVERIFY(settings.value(QStringLiteral("user/lasttokentime")).toInt() != 5);
        }
        stopRelay();

        store();
        startRelay();
        QSettings settings = settingsFile();
        QCOMPARE(settings.value(QStringLiteral("user/token")).toString(), QStringLiteral("t"));
        // The stored refresh token survives even though its renewal fails (the identity service is
        // unreachable); the renewal writes its own last token time, never the stale one.
        QCOMPARE(settings.value(QStringLiteral("user/refresh_token")).toString(), QStringLiteral("r"));
        QVERIFY(settings.value(QStringLiteral("user/lasttokentime")).toInt() != 5);
        QCOMPARE(QFile::permissions(ConfigurationCore::settingsFile()) & (QFile::ReadOther | QFile::ReadGroup),
                 QFile::Permissions());
    }

    void malformedMessageIsLogged_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("key");
        QTest::newRow("not json") << "not json"
                                  << "data";
        QTest::newRow("empty object, other key") << "{}"
                                                 << "anything";
        QTest::newRow("array") << "[true]"
                               << "data";
        // A message of any size costs the log its first KiB and its length.
        QTest::newRow("100 kB of text") << QString(100000, QLatin1Char('x')) << "data";
    }

    void malformedMessageIsLogged()
    {
        QFETCH(QString, message);
        QFETCH(QString, key);
        startRelay();
        sendNotification(message, key);
        // The message's line break is written escaped: the event stays one line of the log. A long
        // message costs the log its first KiB and its length.
        const QByteArray expected = message.size() > 1024
                                        ? "Incomplete object received:\\r\\n " + message.left(900).toUtf8()
                                        : "Incomplete object received:\\r\\n " + message.toUtf8() + "\n";
        QTRY_VERIFY_WITH_TIMEOUT(Skyrelay::Test::readFile(ConfigurationCore::logFileOfDay()).contains(expected),
                                 kWaitMs);
        QVERIFY(Skyrelay::Test::readFile(ConfigurationCore::logFileOfDay()).size() < 16 * 1024);
    }

    void simulatorExitEndsTheRelay()
    {
        startRelay({QStringLiteral("--silent")});
        const QString own = QString::fromLatin1(Skyrelay::Test::readFile(SignInHandOff::idFile()).trimmed());
        QVERIFY2(sharedSegments().contains(own), "the relay holds no hand-off segment");
        // Other commands, in any letter case, are ignored.
        sendNotification(QStringLiteral("{\"command\":\"simulator_exit\"}"));
        sendNotification(QStringLiteral("{\"command\":42}"));
        QVERIFY(!m_relay.waitForFinished(500));
        sendNotification(QStringLiteral("{\"command\":\"SIMULATOR_EXIT\"}"));
        QVERIFY(m_relay.waitForFinished(kWaitMs));
        QCOMPARE(m_relay.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_relay.exitCode(), 0);
        // Nothing is left behind: the segment and the bus name went with the relay.
        QVERIFY(!sharedSegments().contains(own));
        QVERIFY(!relayOwnsBusName());
    }

    // Another local user cannot plant the hand-off record: a segment at the old well-known key, and one
    // whose id is written into the user's hand-off file (as when a freed id is reused by someone else),
    // are both passed over; the relay makes its own, owner-only, and takes redirects through it.
    void foreignSegmentIsRefused()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to create a segment as another user");
        // As user nobody: a world-writable segment, once at the fixed key of earlier relays.
        auto createAsNobody = [](const QStringList& keyArguments) {
            QProcess ipcmk;
            ipcmk.start(QStringLiteral("setpriv"),
                        QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                    QStringLiteral("--clear-groups"), QStringLiteral("ipcmk"), QStringLiteral("-M"),
                                    QStringLiteral("102400"), QStringLiteral("-p"), QStringLiteral("0666")} +
                            keyArguments);
            ipcmk.waitForFinished(kWaitMs);
            const QByteArray output = ipcmk.readAllStandardOutput();
            return QString::fromLatin1(output.mid(output.lastIndexOf(':') + 1).trimmed());
        };
        const QString planted = createAsNobody({});
        QVERIFY2(!planted.isEmpty(), "ipcmk could not create a segment as another user");
        const auto removePlanted = qScopeGuard([planted] {
            QProcess::execute(QStringLiteral("ipcrm"), {QStringLiteral("-m"), planted});
        });
        QVERIFY(Skyrelay::Test::writeFile(SignInHandOff::idFile(), planted.toUtf8() + "\n"));

        startRelay();
        const QString own = QString::fromLatin1(Skyrelay::Test::readFile(SignInHandOff::idFile()).trimmed());
        QVERIFY2(own != planted, "the relay took another user's segment");
        QVERIFY(sharedSegments().contains(own));

        const QString url = QStringLiteral("orvane-traffic-desktop://oidc_sign_in_redirect#code=X&id_token=Y&state=Z");
        QCOMPARE(runSecondRelay({url}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(SignInHandOff::read().value_or(QByteArray()),
                                  QUrl(url, QUrl::TolerantMode).toEncoded(QUrl::FullyEncoded), kWaitMs);
        // Nothing reached the planted segment.
        QProcess ipcs;
        ipcs.start(QStringLiteral("ipcs"), {QStringLiteral("-m"), QStringLiteral("-i"), planted});
        QVERIFY(ipcs.waitForFinished(kWaitMs));
        QVERIFY2(ipcs.readAllStandardOutput().contains("nattch=0"), "the planted segment was attached");
    }

    void redirectUrlLandsInTheSegment()
    {
        startRelay();
        clearSegment();
        const QString url = QStringLiteral("orvane-traffic-desktop://oidc_sign_in_redirect#code=X&id_token=Y&state=Z");
        QCOMPARE(runSecondRelay({url}), 0);

        const QByteArray encoded = QUrl(url, QUrl::TolerantMode).toEncoded(QUrl::FullyEncoded);
        const QByteArray record = segmentBytes(4 + encoded.size() + 5);
        QCOMPARE(qFromBigEndian<quint32>(record.constData()), quint32(encoded.size()));
        QCOMPARE(record.mid(4, encoded.size()), encoded);
        // The end of the waiting redirects.
        QCOMPARE(record.mid(4 + encoded.size()), QByteArray("\x00\x00\x00\x01\x00", 5));
        QVERIFY(m_relay.state() == QProcess::Running);
    }

    void otherUrlsLeaveTheSegmentAlone()
    {
        startRelay();
        clearSegment();
        QCOMPARE(runSecondRelay({QStringLiteral("https://example.org/oidc_sign_in_redirect")}), 0);
        QCOMPARE(segmentBytes(64), QByteArray("\x00\x00\x00\x01\x00", 5));
    }

    void secondPlainStartLeavesTheFirstRunning()
    {
        startRelay();
        QByteArray output;
        QCOMPARE(runSecondRelay({}, &output), 0);
        QVERIFY2(output.contains("already running"), output.constData());
        QVERIFY(m_relay.state() == QProcess::Running);
        QVERIFY(relayOwnsBusName());
    }

    void withoutSessionBusTheRelayStillRuns()
    {
        QProcess relay;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + Skyrelay::Test::testRoot() + QStringLiteral("/no-bus"));
        relay.setProcessEnvironment(environment);
        relay.start(relayProgram(), QStringList());
        QVERIFY(relay.waitForStarted(kWaitMs));
        // Standard error arrives in pieces: collect it all.
        QByteArray errors;
        QTRY_VERIFY_WITH_TIMEOUT((errors += relay.readAllStandardError()).contains("plug-in channel is unavailable"),
                                 kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            Skyrelay::Test::readFile(ConfigurationCore::logFileOfDay()).contains("plug-in channel unavailable"),
            kWaitMs);
        QVERIFY(relay.state() == QProcess::Running);
        relay.terminate();
        QVERIFY(relay.waitForFinished(kWaitMs));
    }
};

QTEST_GUILESS_MAIN(TestRelayProgram)
#include "tst_relayprogram.moc"
