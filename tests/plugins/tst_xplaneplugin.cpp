// The X-Plane plug-in as X-Plane runs it: the test host loads the built .xpl, flies a circuit and
// serves the datarefs; this test plays the relay on the private session bus (or starts the real one
// on the development stack) and checks what arrives.

#include "netlib/controllers/ConfigurationCore.h"
#include "relay/controllers/ConfigurationController.h"
#include "tests/support/DevStack.h"
#include "tests/support/TestEnvironment.h"
#include "tools/plugin-emulator/FlightTrack.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTest>

#include <csignal>

using Orvane::Library::Controllers::ConfigurationCore;
using Orvane::Skyrelay::Controllers::ConfigurationController;

namespace
{
const QString kRelayService = QStringLiteral("com.orvane.skyrelay");
constexpr int kHostMs = 60000;

QString pluginPath()
{
    return Skyrelay::Test::binDir() + QStringLiteral("/plugins/OrvaneSkyrelay/lin_x64/OrvaneSkyrelay.xpl");
}

QString locationFile()
{
    return Skyrelay::Test::dataHome() + QStringLiteral("/Orvane/Skyrelay/.path");
}
} // namespace

class TestXPlanePlugin final : public QObject
{
    Q_OBJECT

public slots:
    void onNotification(const QDBusMessage& message)
    {
        const QMap<QString, QString> userInfo = qdbus_cast<QMap<QString, QString>>(message.arguments().value(0));
        m_messages << QJsonDocument::fromJson(userInfo.value(QStringLiteral("data")).toUtf8()).object();
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void flightData_data();
    void flightData();
    void noSessionBus();
    void relayStart_data();
    void relayStart();
    void relayComesBack();
    void installedBySetupProgram();
    void realRelayOnDevStack();

private:
    // Runs the host to its end with `arguments` after --plugin; its log lines in `log`.
    void fly(const QStringList& arguments, QByteArray* log, QProcessEnvironment environment = {});
    void becomeRelay();
    void killStartedRelay();

    QList<QJsonObject> m_messages;
    bool m_isRelay = false;
};

void TestXPlanePlugin::initTestCase()
{
    QVERIFY2(QFile::exists(pluginPath()), "the X-Plane plug-in is not built");
    QVERIFY2(QFile::exists(Skyrelay::Test::binDir() + QStringLiteral("/skyrelay-xplane-host")),
             "the X-Plane test host is not built");
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "the test has no private session bus");
    QVERIFY(QDBusConnection::sessionBus().connect(QString(), QStringLiteral("/com/orvane/skyrelay"), kRelayService,
                                                  QStringLiteral("notification"), this,
                                                  SLOT(onNotification(QDBusMessage))));
}

void TestXPlanePlugin::init()
{
    m_messages.clear();
    QFile::remove(locationFile());
}

void TestXPlanePlugin::cleanup()
{
    if (m_isRelay)
        QDBusConnection::sessionBus().unregisterService(kRelayService);
    m_isRelay = false;
    killStartedRelay();
}

void TestXPlanePlugin::becomeRelay()
{
    QVERIFY(QDBusConnection::sessionBus().registerService(kRelayService));
    m_isRelay = true;
}

void TestXPlanePlugin::killStartedRelay()
{
    // A relay the plug-in started is not this test's child: find it through the bus.
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus->isServiceRegistered(kRelayService))
        return;
    const uint pid = bus->servicePid(kRelayService);
    if (pid > 0 && pid != static_cast<uint>(QCoreApplication::applicationPid()))
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

void TestXPlanePlugin::fly(const QStringList& arguments, QByteArray* log, QProcessEnvironment environment)
{
    const QString logFile = Skyrelay::Test::testRoot() + QStringLiteral("/xplane-log.txt");
    QFile::remove(logFile);
    QProcess host;
    if (!environment.isEmpty())
        host.setProcessEnvironment(environment);
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(Skyrelay::Test::binDir() + QStringLiteral("/skyrelay-xplane-host"),
               QStringList{QStringLiteral("--plugin"), pluginPath(), QStringLiteral("--log"), logFile} + arguments);
    QVERIFY2(host.waitForStarted(), qPrintable(host.errorString()));
    // The host runs on its own; this loop keeps turning so notifications arrive meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(host.state() == QProcess::NotRunning, kHostMs);
    const QByteArray output = host.readAll();
    QVERIFY2(host.exitStatus() == QProcess::NormalExit && host.exitCode() == 0, output.constData());
    QVERIFY2(output.contains("host: flew"), output.constData());
    *log = Skyrelay::Test::readFile(logFile);
    // Every line the plug-in wrote is one of its own, ended by a line break.
    for (const QByteArray& line : log->split('\n')) {
        if (!line.isEmpty())
            QVERIFY2(line.startsWith("Orvane Skyrelay: "), line.constData());
    }
}

void TestXPlanePlugin::flightData_data()
{
    QTest::addColumn<QString>("omitted");
    QTest::addColumn<QStringList>("absentMembers");

    QTest::newRow("every dataref") << QString() << QStringList();
    QTest::newRow("no aircraft ICAO") << QStringLiteral("sim/aircraft/view/acf_ICAO") << QStringList{"model"};
    QTest::newRow("no elevation") << QStringLiteral("sim/flightmodel/position/elevation") << QStringList{"altitude_ft"};
    QTest::newRow("no on-ground flag") << QStringLiteral("sim/flightmodel/failures/onground_any")
                                       << QStringList{"on_ground"};
}

void TestXPlanePlugin::flightData()
{
    QFETCH(QString, omitted);
    QFETCH(QStringList, absentMembers);
    becomeRelay();
    QVERIFY(m_isRelay);

    // Ten positions, one a simulated second, flown at five times real time.
    QStringList arguments{QStringLiteral("--points"), QStringLiteral("10"),    QStringLiteral("--speed"),
                          QStringLiteral("5"),        QStringLiteral("--fps"), QStringLiteral("60")};
    if (!omitted.isEmpty())
        arguments << QStringLiteral("--omit-dataref") << omitted;
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    QByteArray log;
    fly(arguments, &log);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY(!m_messages.isEmpty() &&
                m_messages.last().value(QStringLiteral("command")).toString() == QLatin1String("SIMULATOR_EXIT"));

    const QVector<Skyrelay::Tools::FlightPoint> points = Skyrelay::Tools::FlightTrack::circuit(10).points();
    const QList<QJsonObject> positions = m_messages.mid(0, m_messages.size() - 1);
    // About one a second: each position of the track, in order (the first frame may add a repeat).
    QVERIFY2(positions.size() >= points.size() && positions.size() <= points.size() + 2,
             qPrintable(QString::number(positions.size())));
    int pointIndex = 0;
    for (const QJsonObject& message : positions) {
        const QJsonObject aircraft = message.value(QStringLiteral("aircraft")).toObject();
        const QJsonObject position = aircraft.value(QStringLiteral("position")).toObject();
        const QJsonObject status = aircraft.value(QStringLiteral("status")).toObject();
        const double latitude = position.value(QStringLiteral("latitude")).toDouble();
        while (pointIndex < points.size() && qAbs(points.at(pointIndex).latitude - latitude) > 1e-6)
            ++pointIndex;
        QVERIFY2(pointIndex < points.size(), "a position out of order or not on the track");
        const Skyrelay::Tools::FlightPoint& point = points.at(pointIndex);
        QVERIFY(qAbs(position.value(QStringLiteral("longitude")).toDouble() - point.longitude) < 1e-6);
        QVERIFY(qAbs(status.value(QStringLiteral("true_heading")).toDouble() - point.trueHeading) < 0.01);
        QVERIFY(qAbs(status.value(QStringLiteral("ground_speed_kt")).toDouble() - point.groundSpeedKt) < 0.1);
        if (!absentMembers.contains(QStringLiteral("altitude_ft")))
            QVERIFY(qAbs(position.value(QStringLiteral("altitude_ft")).toDouble() - point.altitudeFt) < 0.1);
        if (!absentMembers.contains(QStringLiteral("on_ground")))
            QCOMPARE(status.value(QStringLiteral("on_ground")), QJsonValue(false));
        QCOMPARE(aircraft.value(QStringLiteral("callsign")).toString(), QStringLiteral("SKY123"));
        if (!absentMembers.contains(QStringLiteral("model")))
            QCOMPARE(aircraft.value(QStringLiteral("model")).toString(), QStringLiteral("C172"));
        for (const QString& member : absentMembers) {
            QVERIFY2(!aircraft.contains(member) && !position.contains(member) && !status.contains(member),
                     qPrintable(member));
        }
        QCOMPARE(message.value(QStringLiteral("source")).toString(), QStringLiteral("xplane"));
        const QDateTime stamp =
            QDateTime::fromString(message.value(QStringLiteral("timestamp")).toString(), Qt::ISODateWithMs);
        QVERIFY(stamp.isValid() && stamp.timeSpec() == Qt::UTC);
        QVERIFY(stamp >= before && stamp <= QDateTime::currentDateTimeUtc());
    }
    QCOMPARE(pointIndex, points.size() - 1); // the last position sent is the track's last

    QVERIFY(log.contains("plug-in 1."));
    QVERIFY(log.contains("relay found on the session bus"));
    if (!omitted.isEmpty())
        QVERIFY2(log.contains(("lacks " + omitted).toUtf8()), log.constData());
}

void TestXPlanePlugin::noSessionBus()
{
    // No bus anywhere: the flight goes on, and the log says so once, not once a frame or a second.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), Skyrelay::Test::testRoot() + QStringLiteral("/nowhere"));
    QByteArray log;
    // 200 simulated seconds (three retries) in a couple of real ones.
    fly({QStringLiteral("--points"), QStringLiteral("200"), QStringLiteral("--speed"), QStringLiteral("100"),
         QStringLiteral("--fps"), QStringLiteral("100")},
        &log, environment);
    QCOMPARE(log.count("no session bus"), 1);
    QVERIFY(log.contains("stopped"));
    QVERIFY(m_messages.isEmpty());
}

void TestXPlanePlugin::relayStart_data()
{
    QTest::addColumn<QByteArray>("location"); // the location file's content; "-" for no file
    QTest::addColumn<bool>("stubRelay");      // whether the named program exists (a stub that records)
    QTest::addColumn<QByteArray>("logText");
    QTest::addColumn<int>("starts");

    QTest::newRow("no location file") << QByteArray("-") << false << QByteArray("cannot read the relay location file")
                                      << 0;
    QTest::newRow("names nothing") << QByteArray("/nonexistent/skyrelayapp\n") << false
                                   << QByteArray("not an executable file") << 0;
    QTest::newRow("relative path") << QByteArray("skyrelayapp") << false << QByteArray("does not hold an absolute path")
                                   << 0;
    QTest::newRow("empty") << QByteArray("") << false << QByteArray("does not hold an absolute path") << 0;
    // A relay that starts but never owns the name: started again at most once a simulated minute
    // (150 s: at 0, 60 and 120).
    QTest::newRow("relay that never comes up") << QByteArray("STUB") << true << QByteArray("started") << 3;
}

void TestXPlanePlugin::relayStart()
{
    QFETCH(QByteArray, location);
    QFETCH(bool, stubRelay);
    QFETCH(QByteArray, logText);
    QFETCH(int, starts);

    const QString startsFile = Skyrelay::Test::testRoot() + QStringLiteral("/relay-starts");
    QFile::remove(startsFile);
    if (stubRelay) {
        const QString stub = Skyrelay::Test::testRoot() + QStringLiteral("/stub relay/skyrelayapp");
        QVERIFY(Skyrelay::Test::writeFile(stub, "#!/bin/sh\necho \"$*\" >> '" + startsFile.toUtf8() + "'\n"));
        QVERIFY(QFile::setPermissions(stub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        location = stub.toUtf8() + "\n";
    }
    if (location != "-")
        QVERIFY(Skyrelay::Test::writeFile(locationFile(), location));

    QByteArray log;
    fly({QStringLiteral("--points"), QStringLiteral("150"), QStringLiteral("--speed"), QStringLiteral("100"),
         QStringLiteral("--fps"), QStringLiteral("100")},
        &log);
    QVERIFY2(log.contains(logText), log.constData());
    if (starts == 0) {
        QCOMPARE(log.count("none to start"), 1); // said once, however often it retried
        QVERIFY(!QFile::exists(startsFile));
    } else {
        QTRY_COMPARE(Skyrelay::Test::readFile(startsFile).count('\n'), starts);
        QCOMPARE(Skyrelay::Test::readFile(startsFile), QByteArray("--silent\n").repeated(starts));
    }
    QVERIFY(m_messages.isEmpty()); // nothing is sent while no relay owns the name
}

void TestXPlanePlugin::relayComesBack()
{
    // The relay leaves mid-flight and comes back: the plug-in notices both and sends again.
    becomeRelay();
    QProcess host;
    const QString logFile = Skyrelay::Test::testRoot() + QStringLiteral("/xplane-log.txt");
    QFile::remove(logFile);
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(Skyrelay::Test::binDir() + QStringLiteral("/skyrelay-xplane-host"),
               {QStringLiteral("--plugin"), pluginPath(), QStringLiteral("--log"), logFile, QStringLiteral("--loop"),
                QStringLiteral("--speed"), QStringLiteral("10"), QStringLiteral("--fps"), QStringLiteral("60")});
    QVERIFY(host.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(m_messages.size() >= 3, kHostMs);

    QDBusConnection::sessionBus().unregisterService(kRelayService);
    m_isRelay = false;
    QTRY_VERIFY_WITH_TIMEOUT(Skyrelay::Test::readFile(logFile).contains("the relay left the session bus"), kHostMs);
    const int beforeReturn = m_messages.size();
    becomeRelay();
    QTRY_VERIFY_WITH_TIMEOUT(m_messages.size() > beforeReturn + 2, kHostMs);

    host.terminate();
    QTRY_VERIFY_WITH_TIMEOUT(host.state() == QProcess::NotRunning, kHostMs);
    QCOMPARE(host.exitCode(), 0);
    QTRY_COMPARE(m_messages.last().value(QStringLiteral("command")).toString(), QStringLiteral("SIMULATOR_EXIT"));
    const QByteArray log = Skyrelay::Test::readFile(logFile);
    QCOMPARE(log.count("relay found on the session bus"), 2);
}

void TestXPlanePlugin::installedBySetupProgram()
{
    // A pilot's X-Plane 12, as its install list names it.
    const QString xplane = Skyrelay::Test::testRoot() + QStringLiteral("/X-Plane 12");
    QVERIFY(QDir().mkpath(xplane + QStringLiteral("/Resources/plugins")));
    QVERIFY(Skyrelay::Test::writeFile(QDir::homePath() + QStringLiteral("/.x-plane/x-plane_install_12.txt"),
                                      xplane.toUtf8() + "/\n"));
    const auto runSetup = [](const QString& mode) {
        QProcess setup;
        setup.setProcessChannelMode(QProcess::MergedChannels);
        setup.start(Skyrelay::Test::binDir() + QStringLiteral("/skyrelaysettings"), {mode, QStringLiteral("1")});
        if (!setup.waitForFinished(60000))
            return -1;
        return setup.exitStatus() == QProcess::NormalExit ? setup.exitCode() : -1;
    };

    // The setup program copies the built plug-in where X-Plane's plug-in manager looks for it.
    QCOMPARE(runSetup(QStringLiteral("--INSTALL")), 2); // the automatic installation always ends with 2
    const QString installed = xplane + QStringLiteral("/Resources/plugins/OrvaneSkyrelay/lin_x64/OrvaneSkyrelay.xpl");
    QVERIFY(QFileInfo(installed).isFile());
    QCOMPARE(Skyrelay::Test::readFile(installed), Skyrelay::Test::readFile(pluginPath()));

    // X-Plane loads the installed file, and it flies.
    becomeRelay();
    QProcess host;
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(Skyrelay::Test::binDir() + QStringLiteral("/skyrelay-xplane-host"),
               {QStringLiteral("--plugin"), installed, QStringLiteral("--points"), QStringLiteral("3"),
                QStringLiteral("--speed"), QStringLiteral("5")});
    QVERIFY(host.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(host.state() == QProcess::NotRunning, kHostMs);
    QCOMPARE(host.exitCode(), 0);
    QTRY_VERIFY(!m_messages.isEmpty() &&
                m_messages.last().value(QStringLiteral("command")).toString() == QLatin1String("SIMULATOR_EXIT"));
    QVERIFY(m_messages.size() >= 4);

    // Removal takes the plug-in's own folder out again, and nothing of X-Plane's.
    QCOMPARE(runSetup(QStringLiteral("--UNINSTALL")), 0);
    QVERIFY(!QFileInfo::exists(xplane + QStringLiteral("/Resources/plugins/OrvaneSkyrelay")));
    QVERIFY(QFileInfo(xplane + QStringLiteral("/Resources/plugins")).isDir());
}

void TestXPlanePlugin::realRelayOnDevStack()
{
    SKYRELAY_REQUIRE_PEER(Skyrelay::Test::devStackMissing());

    // The development stack and a stored session, as after an earlier sign-in.
    Skyrelay::Test::DevStack stack;
    QVERIFY2(stack.start(Skyrelay::Test::dataHome()), qPrintable(stack.errorString()));
    const QJsonObject answer = stack.signIn();
    QVERIFY2(!answer.value(QStringLiteral("refresh_token")).toString().isEmpty(), qPrintable(stack.errorString()));
    QVERIFY(Skyrelay::Test::writeFile(ConfigurationController::appDataPath() + QStringLiteral(".first"), {}));
    {
        QSettings settings(ConfigurationCore::settingsFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("user/token"), answer.value(QStringLiteral("access_token")).toString());
        settings.setValue(QStringLiteral("user/refresh_token"),
                          answer.value(QStringLiteral("refresh_token")).toString());
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }
    // No relay runs: the plug-in starts the one the setup program recorded.
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kRelayService));
    QVERIFY(Skyrelay::Test::writeFile(locationFile(),
                                      (Skyrelay::Test::binDir() + QStringLiteral("/skyrelayapp")).toUtf8()));

    QByteArray log;
    fly({QStringLiteral("--points"), QStringLiteral("12"), QStringLiteral("--speed"), QStringLiteral("2"),
         QStringLiteral("--extra-seconds"), QStringLiteral("2")},
        &log);
    QVERIFY2(log.contains("no relay on the session bus; started " +
                          (Skyrelay::Test::binDir() + QStringLiteral("/skyrelayapp")).toUtf8()),
             log.constData());

    // "SIMULATOR_EXIT" at the plug-in's stop ends the relay.
    QTRY_VERIFY_WITH_TIMEOUT(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kRelayService), 20000);

    // Every position reached the traffic service, in order, with the plug-in's values; the newest
    // report is the last position of the flight (sent just before the exit, which waits for it). The positions queued
    // while the relay was starting reach it in one burst, which the relay must post in the order it got them.
    const QVector<Skyrelay::Tools::FlightPoint> points = Skyrelay::Tools::FlightTrack::circuit(12).points();
    QTRY_VERIFY_WITH_TIMEOUT(stack.controlGet(QStringLiteral("/control/reports")).array().size() >= points.size(),
                             20000);
    const QJsonArray stored = stack.controlGet(QStringLiteral("/control/reports")).array();
    int pointIndex = 0;
    for (const QJsonValue& value : stored) {
        const QJsonObject report = value.toObject().value(QStringLiteral("report")).toObject();
        QCOMPARE(report.value(QStringLiteral("source")).toString(), QStringLiteral("xplane"));
        const QJsonObject position =
            report.value(QStringLiteral("aircraft")).toObject().value(QStringLiteral("position")).toObject();
        const double latitude = position.value(QStringLiteral("latitude")).toDouble();
        while (pointIndex < points.size() && qAbs(points.at(pointIndex).latitude - latitude) > 1e-6)
            ++pointIndex;
        QVERIFY2(pointIndex < points.size(), "a report out of order or not on the track");
        QVERIFY(qAbs(position.value(QStringLiteral("altitude_ft")).toDouble() - points.at(pointIndex).altitudeFt) <
                0.1);
    }
    QCOMPARE(pointIndex, points.size() - 1);
}

QTEST_GUILESS_MAIN(TestXPlanePlugin)
#include "tst_xplaneplugin.moc"
