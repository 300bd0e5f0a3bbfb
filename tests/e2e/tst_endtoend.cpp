// The whole relay on one machine, driven as a user drives it. Each case builds the relay's object
// graph in a process of its own, the way skyrelayapp's main() builds it, and every road to the
// outside is real:
//
//   development stack (node): identity provider, traffic service, web API, control API
//   "Sign in" ─ LoginController ─ xdg-open ─ $BROWSER (skyrelay-browser) ─ provider login page
//       ─ skyrelayapp <redirect> ─ session bus OpenUrl ─ this process ─ hand-off record ─ tokens
//   skyrelay-plugin-emulator ─ session bus notifications ─ this process ─ POST /reports
//
// The test looks at what a user sees (the windows' texts, the tray icon and menu) and at what the
// services hold (the control API's record of every stored report).
#include "netlib/authentication/LoginController.h"
#include "netlib/controllers/ConfigurationCore.h"
#include "netlib/controllers/TokenController.h"
#include "relay/controllers/CNetworkStatus.h"
#include "relay/controllers/ConfigurationController.h"
#include "relay/controllers/MacxPipeController.h"
#include "relay/controllers/ProcessExit.h"
#include "relay/controllers/StartupController.h"
#include "relay/platform/RelayInstance.h"
#include "relay/platform/SetupProgram.h"
#include "relay/views/SimConnectStatusView.h"
#include "relay/views/SkyRelayAppView.h"
#include "tests/support/DevStack.h"
#include "tests/support/TestEnvironment.h"
#include "tools/plugin-emulator/FlightTrack.h"

#include "netlib/authentication/SignInHandOff.h"
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <limits>
#include <memory>
#include <vector>

using Orvane::Library::Authentication::Controllers::LoginController;
using Orvane::Library::Controllers::ConfigurationCore;
using Orvane::Library::Controllers::TokenController;
using Orvane::Skyrelay::Controllers::CNetworkStatus;
using Orvane::Skyrelay::Controllers::ConfigurationController;
using Orvane::Skyrelay::Controllers::MacxPipeController;
using Orvane::Skyrelay::Controllers::StartupController;
using Orvane::Skyrelay::Platform::RelayInstance;
using Orvane::Skyrelay::Platform::SetupProgram;
using Orvane::Skyrelay::Views::SimConnectStatusView;
using Orvane::Skyrelay::Views::SkyRelayAppView;
using Skyrelay::Tools::FlightPoint;
using Skyrelay::Tools::FlightTrack;

// Runs one step of a case and ends the case when the step failed.
#define STEP(call)                                                                                                     \
    do {                                                                                                               \
        call;                                                                                                          \
        if (QTest::currentTestFailed())                                                                                \
            return;                                                                                                    \
    } while (false)

using Orvane::Skyrelay::Controllers::ProcessExit;

namespace
{
// Set in the environment of the process that runs one case (and so of everything it starts).
const char* const kCaseVariable = "SKYRELAY_E2E_CASE";

const int kCaseLimitMs = 90000;    // one whole case (all three fit in the test's limit)
const int kUiMs = 10000;           // a window reacting
const int kBrowserPhaseMs = 60000; // the scripted browser signing in
const int kFlightMs = 60000;       // one emulator run
const int kLeftoverWaitMs = 10000; // processes ending after their case

const QString kSubject = QStringLiteral("pilot-0001");
const QString kUser = QStringLiteral("pilot@example.org");
const QString kExpired = QStringLiteral("Your session has expired. Please sign in again.");
const QString kUnreachable = QStringLiteral("Could not connect to Orvane Identity Server");
const QString kBroadcasted = QStringLiteral("Broadcasted flight data to server successfully.");
const QString kRetrieving = QStringLiteral("Retrieving most recent flight data...");

// The case a process runs, empty in the process that starts the cases.
QString runningCase()
{
    return qEnvironmentVariable(kCaseVariable);
}

// The processes (other than this one) whose environment carries `marker`.
QList<qint64> processesMarked(const QByteArray& marker)
{
    // Only this run's processes: other checkouts may run the same case on the machine at the same time.
    const QByteArray root = qgetenv("SKYRELAY_TEST_ROOT");
    const QByteArray ownRun = "SKYRELAY_TEST_ROOT=" + root;
    QList<qint64> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric || pid == QCoreApplication::applicationPid())
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(entry));
        if (!environ.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> variables = environ.readAll().split('\0');
        if (variables.contains(marker) && (root.isEmpty() || variables.contains(ownRun)))
            found << pid;
    }
    return found;
}

// A name of the form "latitude/longitude/heading", to compare positions as sets.
QString positionKey(double latitude, double longitude, double heading)
{
    return QStringLiteral("%1/%2/%3")
        .arg(QString::number(latitude, 'f', 9), QString::number(longitude, 'f', 9), QString::number(heading, 'f', 9));
}

QString positionKey(const QJsonObject& report)
{
    const QJsonObject aircraft = report.value(QStringLiteral("aircraft")).toObject();
    const QJsonObject position = aircraft.value(QStringLiteral("position")).toObject();
    const QJsonObject status = aircraft.value(QStringLiteral("status")).toObject();
    return positionKey(position.value(QStringLiteral("latitude")).toDouble(),
                       position.value(QStringLiteral("longitude")).toDouble(),
                       status.value(QStringLiteral("true_heading")).toDouble());
}

QStringList flightKeys(int points)
{
    QStringList keys;
    const FlightTrack track = FlightTrack::circuit(points);
    for (const FlightPoint& point : track.points())
        keys << positionKey(point.latitude, point.longitude, point.trueHeading);
    return keys;
}

// The setup program is the user's business, not this road's: its starts are counted, never run.
struct CountingSetupProgram final : SetupProgram
{
    bool start(const QStringList&, QString*) override
    {
        ++starts;
        return true;
    }
    int starts = 0;
};

// A token the relay held, and when it got it (ms since the epoch).
struct HeldToken
{
    QString token;
    qint64 since;
};
} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void happyRoad();
    void trafficServiceUnavailable();
    void identityDownAtStart();

private:
    // In the starting process: runs case `name` in a process of its own with fresh data and config
    // folders, checks that it passed and that nothing it started outlives it.
    void runInOwnProcess(const char* name);
    // Why the development stack cannot run here, or nothing.

    // The development stack, its data in this case's data folder (where the relay reads its
    // endpoints file).
    void startStack(int accessTokenTtl);
    QJsonArray reports() { return m_stack.controlGet(QStringLiteral("/control/reports")).array(); }
    QJsonArray requests() { return m_stack.controlGet(QStringLiteral("/control/requests")).array(); }

    // Stores a session of the demo account as a relay that ran before would have it.
    void storeSession();
    // Builds the relay as main() does; the window and the status dialog are then found as a user
    // finds them.
    void startRelay();
    QWidget* statusWindow();
    void openStatusWindow();
    // Runs the plug-in emulator to its end, the relay's event loop turning meanwhile.
    void fly(const QStringList& arguments);
    int browserRuns() const;
    void screenshot(QWidget* window, const char* name);
    // The day's log reads as one time-stamped line per event, holds the lines named in `events`
    // and no token or secret in full.
    void checkLog(const QList<QByteArray>& events);

    template <typename T> T* child(QWidget* parent, const char* name)
    {
        T* found = parent->findChild<T*>(QLatin1String(name));
        if (!found)
            qFatal("no child %s", name);
        return found;
    }
    QString text(QWidget* parent, const char* name) { return child<QLabel>(parent, name)->text(); }
    QAction* menuAction(QMenu* menu, const QString& text);
    bool signedIn() const;

    QString m_caseDir;
    Skyrelay::Test::DevStack m_stack;
    std::unique_ptr<RelayInstance> m_instance;
    StartupController* m_controller = nullptr;
    SkyRelayAppView* m_view = nullptr;
    CountingSetupProgram m_setup;
    std::vector<HeldToken> m_tokens;
    bool m_unstoredToken = false; // a token announced before it was stored
};

QAction* TestEndToEnd::menuAction(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    qFatal("no menu item %s", qPrintable(text));
    return nullptr;
}

bool TestEndToEnd::signedIn() const
{
    return m_view && m_view->trayIcon()->contextMenu() == m_view->signedInMenu() && !m_view->isVisible() &&
           !m_view->showsErrorIcon() && !m_view->signInAction()->isVisible();
}

void TestEndToEnd::runInOwnProcess(const char* name)
{
    const QString root = Skyrelay::Test::testRoot() + QStringLiteral("/") + QLatin1String(name);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kCaseVariable), QLatin1String(name));
    environment.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    for (const char* folder : {"home", "data", "config"})
        QDir().mkpath(root + QStringLiteral("/") + QLatin1String(folder));

    QProcess run;
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationFilePath(), {QLatin1String(name)});
    const bool ended = run.waitForFinished(kCaseLimitMs);
    if (!ended) {
        run.kill();
        run.waitForFinished(5000);
    }
    const QByteArray output = run.readAll();
    std::fputs(output.constData(), stdout);

    // Everything the case started carries its marker: none of it may outlive the case.
    const QByteArray marker = QByteArray(kCaseVariable) + '=' + name;
    QElapsedTimer waited;
    waited.start();
    QList<qint64> left = processesMarked(marker);
    while (!left.isEmpty() && waited.elapsed() < kLeftoverWaitMs) {
        QTest::qWait(100);
        left = processesMarked(marker);
    }
    QStringList described;
    for (qint64 pid : left) {
        described << QString::fromUtf8(Skyrelay::Test::readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)))
                         .replace(QLatin1Char('\0'), QLatin1Char(' '));
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }

    if (!ended)
        QFAIL("the case did not end within its limit");
    if (output.contains("SKIP   : TestEndToEnd::"))
        QSKIP("skipped in its own process (see above)");
    QVERIFY2(run.exitStatus() == QProcess::NormalExit, "the case's process crashed");
    QCOMPARE(run.exitCode(), 0);
    QVERIFY(output.contains("PASS   : TestEndToEnd::" + QByteArray(name) + "()"));
    QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("left running: ") + described.join(QStringLiteral("; "))));
}

void TestEndToEnd::cleanup()
{
    if (runningCase().isEmpty())
        return;
    QVERIFY2(!m_unstoredToken, "the relay announced a token it had not stored");
    ProcessExit::setHandler(nullptr);
    m_stack.stop();
}

void TestEndToEnd::startStack(int accessTokenTtl)
{
    QVERIFY2(QFile::exists(Skyrelay::Test::binDir() + QStringLiteral("/skyrelayapp")), "skyrelayapp is not built");
    QVERIFY2(QFile::exists(Skyrelay::Test::binDir() + QStringLiteral("/skyrelay-plugin-emulator")),
             "the plug-in emulator is not built");

    m_caseDir = QFileInfo(Skyrelay::Test::dataHome()).absolutePath();
    QVERIFY2(m_stack.start(Skyrelay::Test::dataHome(),
                           {QStringLiteral("--access-token-ttl"), QString::number(accessTokenTtl)}),
             qPrintable(m_stack.errorString()));
    QCOMPARE(m_stack.value("sub"), kSubject);
    QVERIFY(QFile::exists(ConfigurationCore::serverFile()));
}

void TestEndToEnd::storeSession()
{
    // The demo account signed in at the provider (scripted browser and code exchange).
    const QJsonObject answer = m_stack.signIn(kBrowserPhaseMs);
    QVERIFY2(!answer.value(QStringLiteral("refresh_token")).toString().isEmpty(), qPrintable(m_stack.errorString()));

    // A relay that ran before: its first-run marker exists, so the stored session is kept.
    QVERIFY(Skyrelay::Test::writeFile(ConfigurationController::appDataPath() + QStringLiteral(".first"), {}));
    QSettings settings(ConfigurationCore::settingsFile(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("user/token"), answer.value(QStringLiteral("access_token")).toString());
    settings.setValue(QStringLiteral("user/refresh_token"), answer.value(QStringLiteral("refresh_token")).toString());
    settings.sync();
    QCOMPARE(settings.status(), QSettings::NoError);
}

void TestEndToEnd::startRelay()
{
    SkyRelayAppView::assumeSystemTray(true);
    SetupProgram::setCurrent(&m_setup);

    // The desktop's browser is the scripted one, counted; it hands the redirect to the built relay.
    const QString browser = m_caseDir + QStringLiteral("/browser");
    QVERIFY(Skyrelay::Test::writeFile(browser, "#!/bin/sh\necho run >> '" + m_caseDir.toUtf8() +
                                                   "/browser-runs'\nexec '" + Skyrelay::Test::sourceDir().toUtf8() +
                                                   "/tools/browser/skyrelay-browser' \"$@\"\n"));
    QVERIFY(QFile::setPermissions(browser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("BROWSER", browser.toUtf8());
    qputenv("SKYRELAY_APP", (Skyrelay::Test::binDir() + QStringLiteral("/skyrelayapp")).toUtf8());

    // As main(): the session presence, the sign-in hand-off segment, the start-up controller.
    m_instance = RelayInstance::create();
    QString error;
    QCOMPARE(m_instance->claim(&error), RelayInstance::Claim::Owned);
    {
        QString handOffError;
        QVERIFY2(Orvane::Library::Authentication::SignInHandOff::ensure(&handOffError), qPrintable(handOffError));
    }

    // Every token the relay holds, with the time it got it.
    connect(TokenController::instance(), &TokenController::tokenAcquired, this, [this](const QString& token) {
        if (ConfigurationController::getSettings(QStringLiteral("user/token")).toString() != token)
            m_unstoredToken = true;
        if (m_tokens.empty() || m_tokens.back().token != token)
            m_tokens.push_back({token, QDateTime::currentMSecsSinceEpoch()});
    });
    LoginController::instance()->setBrowserPhaseLimit(kBrowserPhaseMs);

    m_controller = new StartupController(m_instance.get(), this);
    m_controller->startApp(qApp);

    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* view = qobject_cast<SkyRelayAppView*>(widget))
            m_view = view;
    }
    QVERIFY(m_view);
    // The relay is online (the probe reached the web service) before the plug-in flies.
    QTRY_VERIFY_WITH_TIMEOUT(CNetworkStatus::instance()->isConnected(), kUiMs);
}

QWidget* TestEndToEnd::statusWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<SimConnectStatusView*>(widget) && widget->isVisible())
            return widget;
    }
    return nullptr;
}

void TestEndToEnd::openStatusWindow()
{
    QVERIFY(!statusWindow());
    menuAction(m_view->signedInMenu(), QStringLiteral("&Status"))->trigger();
    QVERIFY(statusWindow());
    QTRY_COMPARE_WITH_TIMEOUT(text(statusWindow(), "accountLabel"), kUser, kUiMs);
}

void TestEndToEnd::fly(const QStringList& arguments)
{
    QProcess emulator;
    emulator.setProcessChannelMode(QProcess::MergedChannels);
    emulator.start(Skyrelay::Test::binDir() + QStringLiteral("/skyrelay-plugin-emulator"),
                   QStringList{QStringLiteral("--no-start"), QStringLiteral("--no-exit")} + arguments);
    QVERIFY(emulator.waitForStarted(kUiMs));
    QTRY_VERIFY_WITH_TIMEOUT(emulator.state() == QProcess::NotRunning, kFlightMs);
    const QByteArray output = emulator.readAll();
    QVERIFY2(emulator.exitStatus() == QProcess::NormalExit && emulator.exitCode() == 0, output.constData());
}

int TestEndToEnd::browserRuns() const
{
    return Skyrelay::Test::readFile(m_caseDir + QStringLiteral("/browser-runs")).count('\n');
}

void TestEndToEnd::screenshot(QWidget* window, const char* name)
{
    const QString folder = qEnvironmentVariable("SKYRELAY_SCREENSHOT_DIR");
    if (folder.isEmpty() || !window)
        return;
    QDir().mkpath(folder);
    // The window as the user sees it, with the status texts of this very moment.
    if (auto* status = qobject_cast<SimConnectStatusView*>(window))
        status->init();
    QVERIFY(window->grab().save(QDir(folder).filePath(QLatin1String(name))));
}

// Sign-in through the browser, a flight with renewals under way, the newest report on request, the
// grant revoked at the provider, and the simulator closing.
void TestEndToEnd::checkLog(const QList<QByteArray>& events)
{
    const QByteArray log = Skyrelay::Test::readFile(ConfigurationCore::logFileOfDay());
    QVERIFY(!log.isEmpty());
    QVERIFY(log.endsWith('\n'));
    const QRegularExpression stamped(
        QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\]\\t\\[1\\.1\\.15\\.0526\\]\\t"
                       "\\[(INFORMATION|DEBUG|ERROR)\\]\\t\\S"));
    const QList<QByteArray> lines = log.left(log.size() - 1).split('\n');
    for (const QByteArray& line : lines)
        QVERIFY2(stamped.match(QString::fromUtf8(line)).hasMatch(), line.constData());
    for (const QByteArray& event : events)
        QVERIFY2(log.contains(event), event.constData());

    QStringList secrets;
    for (const HeldToken& held : m_tokens)
        secrets << held.token;
    secrets << ConfigurationController::getSettings(QStringLiteral("user/token")).toString()
            << ConfigurationController::getSettings(QStringLiteral("user/refresh_token")).toString();
    for (const QString& secret : secrets) {
        if (secret.size() >= 16)
            QVERIFY2(!log.contains(secret.toUtf8()),
                     qPrintable(QStringLiteral("a secret in the log: ") + secret.left(8)));
    }
}

void TestEndToEnd::happyRoad()
{
    if (runningCase().isEmpty()) {
        runInOwnProcess("happyRoad");
        return;
    }
    SKYRELAY_REQUIRE_PEER(Skyrelay::Test::devStackMissing());
    // Access tokens live 70 s: the relay renews every 10 s, several times during the flight.
    STEP(startStack(70));
    STEP(startRelay());

    // No stored session: the sign-in panel is up.
    QVERIFY(m_view->isVisible());
    QWidget* panel = child<QWidget>(m_view, "loginPanel");
    QVERIFY(panel->isVisible());
    QCOMPARE(m_view->trayIcon()->contextMenu(), m_view->signedOutMenu());
    QVERIFY(!m_view->showsErrorIcon());
    screenshot(m_view, "01-signin.png");

    // "Sign in": the browser road to the first token (the attempt runs while the click is handled).
    QSignalSpy acquired(TokenController::instance(), &TokenController::tokenAcquired);
    QTest::mouseClick(child<QPushButton>(m_view, "loginButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(acquired.count() >= 1, kBrowserPhaseMs);
    QCOMPARE(browserRuns(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(signedIn(), kUiMs);
    QCOMPARE(m_setup.starts, 1); // the first sign-in opens the setup program
    QCOMPARE(m_tokens.size(), size_t(1));
    QCOMPARE(ConfigurationController::getSettings(QStringLiteral("user/token")).toString(), m_tokens.front().token);

    STEP(openStatusWindow());
    QWidget* status = statusWindow();
    screenshot(status, "02-signed-in-status.png");

    // The flight: 20 positions, each sent twice by the plug-in; the relay drops the unchanged repeats.
    const qint64 flightStart = QDateTime::currentMSecsSinceEpoch();
    STEP(fly({QStringLiteral("--points"), QStringLiteral("20"), QStringLiteral("--repeats"), QStringLiteral("1"),
              QStringLiteral("--rate"), QStringLiteral("2.5")}));
    QTRY_COMPARE_WITH_TIMEOUT(text(status, "serverResponseLabel"), kBroadcasted, kUiMs);
    screenshot(status, "03-flight-status.png");
    const QStringList expected = flightKeys(20);
    QTRY_VERIFY_WITH_TIMEOUT(reports().size() >= expected.size(), kUiMs);
    QTest::qWait(1000); // a late extra report would show now
    const QJsonArray stored = reports();

    // Exactly the distinct positions, each under the signed-in user with a token the relay held.
    QStringList keys;
    QSet<QString> used;
    qint64 first = std::numeric_limits<qint64>::max();
    qint64 last = 0;
    QJsonObject newest;
    for (const QJsonValue& value : stored) {
        const QJsonObject entry = value.toObject();
        const QJsonObject report = entry.value(QStringLiteral("report")).toObject();
        keys << positionKey(report);
        QCOMPARE(entry.value(QStringLiteral("sub")).toString(), kSubject);
        QVERIFY(report.contains(QStringLiteral("command")) && report.value(QStringLiteral("command")).isNull());
        const QString authorization = entry.value(QStringLiteral("authorization")).toString();
        QVERIFY2(authorization.startsWith(QLatin1String("Bearer ")), qPrintable(authorization));
        const QString token = authorization.mid(7);
        const qint64 received = entry.value(QStringLiteral("received")).toVariant().toLongLong();
        // The token the relay held then: the newest it had got, or (a send under way while a
        // renewal lands) the one before.
        int held = -1;
        int usedIndex = -1;
        for (int i = 0; i < int(m_tokens.size()); ++i) {
            if (m_tokens[size_t(i)].since <= received)
                held = i;
            if (m_tokens[size_t(i)].token == token)
                usedIndex = i;
        }
        QVERIFY2(usedIndex >= 0, "a report arrived with a token the relay never held");
        QVERIFY2(usedIndex == held || usedIndex == held - 1 || usedIndex == held + 1,
                 qPrintable(QStringLiteral("token %1 used while %2 was held").arg(usedIndex).arg(held)));
        used << token;
        first = qMin(first, received);
        last = qMax(last, received);
        if (report.value(QStringLiteral("created")).toDouble() > newest.value(QStringLiteral("created")).toDouble())
            newest = report;
    }
    QCOMPARE(keys.size(), expected.size());
    QCOMPARE(QSet<QString>(keys.begin(), keys.end()), QSet<QString>(expected.begin(), expected.end()));
    QVERIFY(first >= flightStart);

    // The relay renewed during the flight, and no position was lost on the way.
    const bool renewedDuringFlight = std::any_of(m_tokens.begin(), m_tokens.end(), [&](const HeldToken& held) {
        return held.since > first && held.since < last;
    });
    QVERIFY2(renewedDuringFlight, "no renewal between the first and the last report");
    QVERIFY(used.size() >= 2);
    QVERIFY(signedIn());

    // "Retrieve flight data" shows the newest report: the last position of the flight.
    QCOMPARE(positionKey(newest), expected.last());
    auto* retrieve = child<QPushButton>(status, "retrieveButton");
    QTest::mouseClick(retrieve, Qt::LeftButton);
    QCOMPARE(text(status, "serverReportLabel"), kRetrieving);
    const QJsonObject position =
        newest.value(QStringLiteral("aircraft")).toObject().value(QStringLiteral("position")).toObject();
    const QString newestText = QStringLiteral("%1, %2 @ %3")
                                   .arg(QString::number(position.value(QStringLiteral("latitude")).toDouble(), 'f', 6),
                                        QString::number(position.value(QStringLiteral("longitude")).toDouble(), 'f', 6),
                                        QDateTime::fromMSecsSinceEpoch(
                                            newest.value(QStringLiteral("created")).toVariant().toLongLong(), Qt::UTC)
                                            .toString(Qt::ISODate));
    QTRY_COMPARE_WITH_TIMEOUT(text(status, "serverReportLabel"), newestText, kUiMs);
    QVERIFY(retrieve->isEnabled());
    screenshot(status, "04-retrieved.png");

    // The grant is revoked at the provider: the next renewal signs the relay out, saying why, and
    // no browser opens behind the user's back.
    const QJsonObject revoked =
        m_stack.controlPost(QStringLiteral("/control/revoke"), {{QStringLiteral("sub"), kSubject}}).object();
    QVERIFY(revoked.value(QStringLiteral("revoked_grants")).toInt() >= 1);
    QTRY_VERIFY_WITH_TIMEOUT(m_view->isVisible(), 30000);
    QCOMPARE(text(m_view, "infoLabel"), kExpired);
    QCOMPARE(m_view->trayIcon()->contextMenu(), m_view->signedOutMenu());
    QVERIFY(m_view->signInAction()->isVisible());
    QVERIFY(ConfigurationController::getSettings(QStringLiteral("user/token")).isNull());
    QVERIFY(ConfigurationController::getSettings(QStringLiteral("user/refresh_token")).isNull());
    QTest::qWait(500);
    QCOMPARE(browserRuns(), 1);
    screenshot(m_view, "05-signed-out.png");

    // The simulator closes: the relay ends with 0.
    std::atomic<int> exitCode{-1};
    ProcessExit::setHandler([&exitCode](int code) { exitCode = code; });
    QCOMPARE(
        QProcess::execute(QStringLiteral("dbus-send"),
                          {QStringLiteral("--session"), QStringLiteral("--type=signal"),
                           QStringLiteral("/com/orvane/skyrelay"), QStringLiteral("com.orvane.skyrelay.notification"),
                           QStringLiteral("dict:string:string:data,{\"command\":\"SIMULATOR_EXIT\"}")}),
        0);
    QTRY_COMPARE_WITH_TIMEOUT(exitCode.load(), 0, kUiMs);
}

// The traffic service answers 503 for a while: the relay keeps running and says so, and sends again
// once the service is back.
void TestEndToEnd::trafficServiceUnavailable()
{
    if (runningCase().isEmpty()) {
        runInOwnProcess("trafficServiceUnavailable");
        return;
    }
    SKYRELAY_REQUIRE_PEER(Skyrelay::Test::devStackMissing());
    STEP(startStack(3600));
    STEP(storeSession());
    STEP(startRelay());
    QTRY_VERIFY_WITH_TIMEOUT(signedIn(), kUiMs);
    STEP(openStatusWindow());
    QWidget* status = statusWindow();

    QVERIFY(m_stack.controlPost(QStringLiteral("/control/traffic"), {{QStringLiteral("status"), 503}}).isObject());
    STEP(fly({QStringLiteral("--points"), QStringLiteral("6"), QStringLiteral("--rate"), QStringLiteral("5")}));
    QTRY_COMPARE_WITH_TIMEOUT(text(status, "serverResponseLabel"), QStringLiteral("Server returned HTTP status 503"),
                              kUiMs);
    QTRY_COMPARE_WITH_TIMEOUT(requests().size(), 6, kUiMs);
    QVERIFY(reports().isEmpty());
    auto* retrieve = child<QPushButton>(status, "retrieveButton");
    QTest::mouseClick(retrieve, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(text(status, "serverReportLabel"), QStringLiteral("Server returned HTTP status 503."),
                              kUiMs);
    // A failing traffic service is no reason to sign out.
    QCOMPARE(m_view->trayIcon()->contextMenu(), m_view->signedInMenu());
    QVERIFY(!m_view->isVisible());
    QVERIFY(!ConfigurationController::getSettings(QStringLiteral("user/refresh_token")).toString().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(m_view->showsErrorIcon(), kUiMs);
    screenshot(status, "10-traffic-unavailable.png");

    // The service is back: the next flight reaches it whole.
    QVERIFY(
        m_stack.controlPost(QStringLiteral("/control/traffic"), {{QStringLiteral("mode"), QStringLiteral("normal")}})
            .isObject());
    STEP(fly({QStringLiteral("--points"), QStringLiteral("6"), QStringLiteral("--rate"), QStringLiteral("5")}));
    QTRY_COMPARE_WITH_TIMEOUT(text(status, "serverResponseLabel"), kBroadcasted, kUiMs);
    QTRY_VERIFY_WITH_TIMEOUT(!m_view->showsErrorIcon(), kUiMs);
    QTRY_COMPARE_WITH_TIMEOUT(reports().size(), 6, kUiMs);
    QStringList keys;
    for (const QJsonValue& value : reports())
        keys << positionKey(value.toObject().value(QStringLiteral("report")).toObject());
    const QStringList expected = flightKeys(6);
    QCOMPARE(QSet<QString>(keys.begin(), keys.end()), QSet<QString>(expected.begin(), expected.end()));
    QTest::mouseClick(retrieve, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(text(status, "serverReportLabel").contains(QStringLiteral(" @ ")), kUiMs);
    QVERIFY(signedIn());
    QCOMPARE(browserRuns(), 0);
    STEP(checkLog({"StartupController::startApp[Orvane Skyrelay 1.1.15.0526]", "[signed in as ",
                   "[outage started][503]", "[outage ended][6 sends failed]"}));
}

// The identity service is down when the relay starts with a stored session: the failure shows, the
// session is kept, and the next renewal tick after the service is back signs the relay in.
void TestEndToEnd::identityDownAtStart()
{
    if (runningCase().isEmpty()) {
        runInOwnProcess("identityDownAtStart");
        return;
    }
    SKYRELAY_REQUIRE_PEER(Skyrelay::Test::devStackMissing());
    STEP(startStack(3600));
    STEP(storeSession());
    const QString storedRefresh = ConfigurationController::getSettings(QStringLiteral("user/refresh_token")).toString();
    const QString storedAccess = ConfigurationController::getSettings(QStringLiteral("user/token")).toString();
    QVERIFY(m_stack.controlPost(QStringLiteral("/control/identity"), {{QStringLiteral("down"), true}}).isObject());
    STEP(startRelay());

    // The renewal at start failed: the window says why, the tray shows the error and offers "Sign in".
    QTRY_VERIFY_WITH_TIMEOUT(m_view->isVisible(), kUiMs);
    QCOMPARE(text(m_view, "noticeLabel"), kUnreachable);
    QVERIFY(m_view->showsErrorIcon());
    QVERIFY(m_view->signInAction()->isVisible());
    QCOMPARE(m_view->trayIcon()->contextMenu(), m_view->signedOutMenu());
    QCOMPARE(ConfigurationController::getSettings(QStringLiteral("user/refresh_token")).toString(), storedRefresh);
    QCOMPARE(ConfigurationController::getSettings(QStringLiteral("user/token")).toString(), storedAccess);
    QVERIFY(m_tokens.empty());
    screenshot(m_view, "20-identity-down.png");

    // The relay tries again at its next tick, a minute after the failure; the test brings that tick
    // forward instead of waiting the minute out.
    auto* timer = TokenController::instance()->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(timer);
    QCOMPARE(timer->interval(), TokenController::kFailureIntervalMs);
    QVERIFY(timer->isActive());
    QVERIFY(m_stack.controlPost(QStringLiteral("/control/identity"), {{QStringLiteral("down"), false}}).isObject());
    timer->start(1000);
    QTRY_VERIFY_WITH_TIMEOUT(signedIn(), kUiMs);
    QCOMPARE(m_tokens.size(), size_t(1));
    QVERIFY(ConfigurationController::getSettings(QStringLiteral("user/refresh_token")).toString() != storedRefresh);
    QVERIFY(timer->interval() > TokenController::kFailureIntervalMs);

    // And the flight data flows with the new token.
    STEP(fly({QStringLiteral("--points"), QStringLiteral("3"), QStringLiteral("--rate"), QStringLiteral("5")}));
    QTRY_COMPARE_WITH_TIMEOUT(reports().size(), 3, kUiMs);
    for (const QJsonValue& value : reports())
        QCOMPARE(value.toObject().value(QStringLiteral("authorization")).toString(),
                 QStringLiteral("Bearer ") + m_tokens.back().token);
    QCOMPARE(browserRuns(), 0);
    STEP(checkLog({"StartupController::startApp[Orvane Skyrelay 1.1.15.0526]", "[signed in as "}));
}

// As the relay's main(): a QApplication with the relay's font and quit rules.
int main(int argc, char** argv)
{
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication::setQuitLockEnabled(false);
    QApplication application(argc, argv);
    QFont font = QApplication::font();
    font.setPixelSize(10);
    QApplication::setFont(font);
    TestEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_endtoend.moc"
