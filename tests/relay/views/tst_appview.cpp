// The relay's tray window driven as a user and the network library drive it: the state table and
// its transitions, both tray menus, the settings panel flow, the first-sign-in rules, "--silent",
// the window without a system tray, and how the program ends.
#include "FakeDesktop.h"
#include "netlib/authentication/LoginController.h"
#include "netlib/controllers/TokenController.h"
#include "relay/controllers/ConfigurationController.h"
#include "relay/controllers/StatusController.h"
#include "relay/controllers/UserController.h"
#include "relay/viewcomponents/LoginWidget.h"
#include "relay/views/SkyRelayAppView.h"
#include "tests/netlib/auth/AuthTestSupport.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestEnvironment.h"

#include "netlib/authentication/SignInHandOff.h"
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QProcess>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <vector>

using Orvane::Library::Authentication::Controllers::LOGIN_ERROR;
using Orvane::Library::Authentication::Controllers::LoginController;
using Orvane::Library::Controllers::TokenController;
using Orvane::Skyrelay::Controllers::ConfigurationController;
using Orvane::Skyrelay::Controllers::UserController;
using Orvane::Skyrelay::Views::SkyRelayAppView;
using Skyrelay::Test::RecordedRequest;
using Skyrelay::Test::ScriptedHttpServer;
using Skyrelay::Test::ScriptedReply;

namespace
{
const char* const kMode = "SKYRELAY_APPVIEW_TEST_MODE";

const QString kAccess =
    QStringLiteral("eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJwaWxvdCIsIm5hbWUiOiJQaWxvdCJ9.c2lnbmF0dXJlLXNpZ25hdHVyZQ");
const QString kRefresh = QStringLiteral("rotated-refresh-token-fedcba9876543210");
const QString kStoredRefresh = QStringLiteral("stored-refresh-token-0123456789abcdef");

const QStringList kSignedOutMenu = {QStringLiteral("Sign &in"), QStringLiteral("&Plugin Settings"), QString(),
                                    QStringLiteral("&Quit")};
const QStringList kSignedInMenu = {QStringLiteral("Sign &in"),
                                   QStringLiteral("&Broadcast flight data"),
                                   QString(),
                                   QStringLiteral("&Status"),
                                   QStringLiteral("&Plugin Settings"),
                                   QString(),
                                   QStringLiteral("Sign &out"),
                                   QString(),
                                   QStringLiteral("&Quit")};

QStringList menuTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << (action->isSeparator() ? QString() : action->text());
    return texts;
}

QAction* menuAction(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    qFatal("no menu item %s", qPrintable(text));
    return nullptr;
}

template <typename T> T* child(QWidget* parent, const char* name)
{
    T* found = parent->findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

QString notice(SkyRelayAppView* view)
{
    return child<QLabel>(view, "noticeLabel")->text();
}

void clearSession()
{
    for (const char* key :
         {"user/token", "user/refresh_token", "user/lasttokentime", "skyrelay/display_settings",
          "skyrelay/displaylogin_settings", "flightsim/recording", "proxy/enabled", "proxy/server", "proxy/port"})
        ConfigurationController::removeSettings(QLatin1String(key));
}
} // namespace

class TestAppView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        SkyRelayAppView::assumeSystemTray(true);
        QVERIFY(m_identity.start());
        m_identity.setHandler([this](const RecordedRequest& request) { return identityReply(request); });
        QVERIFY(Skyrelay::Test::writeIdentityEndpoint(m_identity.baseUrl()));
        // The browser step of a sign-in is recorded, never run.
        m_browserMarker = QDir::temp().filePath(QStringLiteral("browser-opened"));
        const QString browser = QDir::temp().filePath(QStringLiteral("record-browser"));
        QVERIFY(Skyrelay::Test::writeScript(browser, "echo \"$1\" >> '" + m_browserMarker.toUtf8() + "'\n"));
        qputenv("BROWSER", browser.toUtf8());
        // The hand-off record the relay's main() creates.
        {
            QString handOffError;
            QVERIFY2(Orvane::Library::Authentication::SignInHandOff::ensure(&handOffError), qPrintable(handOffError));
        }
        LoginController::instance()->setBrowserPhaseLimit(300);
    }

    void init()
    {
        clearSession();
        m_identity.clearRequests();
        m_tokenReply = ScriptedReply::json(200, R"({"access_token":")" + kAccess.toUtf8() +
                                                    R"(","token_type":"Bearer","expires_in":3600,"refresh_token":")" +
                                                    kRefresh.toUtf8() + R"("})");
    }

    void startWithoutStoredSession()
    {
        Skyrelay::Test::FakeDesktop desktop;
        SkyRelayAppView view;
        QVERIFY(view.isVisible());
        QCOMPARE(view.windowTitle(), QStringLiteral("Orvane Skyrelay"));
        QCOMPARE(view.size(), QSize(300, 300));
        QVERIFY(child<QWidget>(&view, "loginPanel")->isVisible());
        QVERIFY(view.trayIcon()->isVisible());
        QCOMPARE(view.trayIcon()->toolTip(), QStringLiteral("Orvane Skyrelay"));
        QCOMPARE(view.trayIcon()->contextMenu(), view.signedOutMenu());
        QVERIFY(!view.signInAction()->isVisible());
        QVERIFY(!view.showsErrorIcon());
        QCOMPARE(menuTexts(view.signedOutMenu()), kSignedOutMenu);
        QCOMPARE(menuTexts(view.signedInMenu()), kSignedInMenu);
        QVERIFY(menuAction(view.signedInMenu(), QStringLiteral("&Broadcast flight data"))->isChecked());
        // The login item is removed at every start; no renewal was asked for.
        QCOMPARE(desktop.autostart, QList<bool>{false});
        QCOMPARE(m_identity.requestCount(), 0);
    }

    // A stored session is renewed silently: one renewal, the window never shows, and the first
    // sign-in runs the setup program's installation once.
    void startWithStoredSession()
    {
        Skyrelay::Test::FakeDesktop desktop;
        ConfigurationController::saveSettings(QStringLiteral("user/refresh_token"), kStoredRefresh);
        SkyRelayAppView view;
        QList<RecordedRequest> tokenRequests;
        for (const RecordedRequest& request : m_identity.requests()) {
            if (request.target == "/token")
                tokenRequests << request;
        }
        QCOMPARE(tokenRequests.size(), 1);
        QVERIFY(tokenRequests.at(0).body.contains("refresh_token=" + kStoredRefresh.toUtf8()));

        QVERIFY(!view.isVisible());
        QCOMPARE(view.trayIcon()->contextMenu(), view.signedInMenu());
        QVERIFY(!view.signInAction()->isVisible());
        QVERIFY(!view.showsErrorIcon());
        QCOMPARE(ConfigurationController::getSettings(QStringLiteral("user/token")).toString(), kAccess);
        QCOMPARE(ConfigurationController::getSettings(QStringLiteral("user/refresh_token")).toString(), kRefresh);
        QVERIFY(UserController::instance()->userExists());
        // Both the token maintainer and the sign-in flow report the success; the setup program
        // still starts only once.
        QCOMPARE(desktop.setupStarts, QList<QStringList>{QStringList{QStringLiteral("--INSTALL")}});
        QCOMPARE(ConfigurationController::getSettings(QStringLiteral("skyrelay/display_settings")).toBool(), false);
        QCOMPARE(ConfigurationController::getSettings(QStringLiteral("skyrelay/displaylogin_settings")).toBool(),
                 false);

        // A later sign-in starts nothing.
        view.loginSucceed(kAccess, kRefresh);
        QCOMPARE(desktop.setupStarts.size(), 1);
    }

    // The rows of the state table reached from "signed in", and the way back.
    void transitions()
    {
        Skyrelay::Test::FakeDesktop desktop;
        SkyRelayAppView view;
        view.loginSucceed(kAccess, kRefresh);
        QVERIFY(!view.isVisible());
        QCOMPARE(view.trayIcon()->contextMenu(), view.signedInMenu());

        // Renewal failed with another error: error icon and "Sign in"; menu and window unchanged.
        emit TokenController::instance()->failed(2, QStringLiteral("Authorization failed for traffic-desktop."));
        QVERIFY(view.showsErrorIcon());
        QVERIFY(view.signInAction()->isVisible());
        QCOMPARE(view.trayIcon()->contextMenu(), view.signedInMenu());
        QVERIFY(!view.isVisible());

        // A renewal that succeeds brings the normal icon back.
        emit TokenController::instance()->tokenAcquired(kAccess, kRefresh);
        QVERIFY(!view.showsErrorIcon());
        QVERIFY(!view.signInAction()->isVisible());

        // Error 1: the window with the reason and the signed-out menu.
        emit TokenController::instance()->failed(1, QStringLiteral("Invalid user credentials (bad)."));
        QVERIFY(view.isVisible());
        QCOMPARE(notice(&view), QStringLiteral("Invalid user credentials (bad)."));
        QCOMPARE(view.trayIcon()->contextMenu(), view.signedOutMenu());

        // Signed in again, then "Sign out" from the tray: tokens gone, window shown, "Sign in".
        emit LoginController::instance()->loggedIn(kAccess, kRefresh, 3600);
        QVERIFY(!view.isVisible());
        QCOMPARE(view.trayIcon()->contextMenu(), view.signedInMenu());
        menuAction(view.signedInMenu(), QStringLiteral("Sign &out"))->trigger();
        QVERIFY(view.isVisible());
        QCOMPARE(view.trayIcon()->contextMenu(), view.signedOutMenu());
        QVERIFY(view.signInAction()->isVisible());
        QCOMPARE(notice(&view), QStringLiteral("You have been signed out."));
        QVERIFY(ConfigurationController::getSettings(QStringLiteral("user/token")).isNull());
        QVERIFY(ConfigurationController::getSettings(QStringLiteral("user/refresh_token")).isNull());
    }

    // What a failed sign-in shows, by code.
    void signInFailures_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("info");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("button");

        const QString standard = QStringLiteral("In order to run Skyrelay you need to sign in to your Orvane account. "
                                                "Please press the button below to sign in.");
        const QString wait = QStringLiteral("Please wait for user authentication...");
        const QString expired = QStringLiteral("Your session has expired. Please sign in again.");
        const QString clock = QStringLiteral("We had problems authenticating your account. Please check that your "
                                             "computer time is correct and try again.");
        QTest::newRow("-1") << -1 << wait << standard << wait << QStringLiteral("Sign &in");
        QTest::newRow("0") << 0 << QStringLiteral("Done.") << standard << QStringLiteral("Done.")
                           << QStringLiteral("Sign &in");
        QTest::newRow("6") << 6 << expired << expired << QString() << QStringLiteral("Sign &in");
        QTest::newRow("7") << 7 << clock << clock << QString() << QStringLiteral("Try again");
        QTest::newRow("8") << 8 << QStringLiteral("Could not connect to Orvane Identity Server") << standard
                           << QStringLiteral("Could not connect to Orvane Identity Server")
                           << QStringLiteral("Sign &in");
    }

    void signInFailures()
    {
        QFETCH(int, code);
        QFETCH(QString, reason);
        QFETCH(QString, info);
        QFETCH(QString, notice);
        QFETCH(QString, button);

        Skyrelay::Test::FakeDesktop desktop;
        SkyRelayAppView view;
        view.loginSucceed(kAccess, kRefresh);
        emit LoginController::instance()->loginError(static_cast<LOGIN_ERROR>(code), reason);
        QVERIFY(view.isVisible());
        QCOMPARE(view.trayIcon()->contextMenu(), view.signedOutMenu());
        QCOMPARE(child<QLabel>(&view, "infoLabel")->text(), info);
        QCOMPARE(child<QLabel>(&view, "noticeLabel")->text(), notice);
        QCOMPARE(child<QPushButton>(&view, "loginButton")->text(), button);
    }

    // "Sign in" on the panel runs the browser sign-in; here the browser never comes back.
    void signInFromThePanel()
    {
        Skyrelay::Test::FakeDesktop desktop;
        QFile::remove(m_browserMarker);
        SkyRelayAppView view;
        QTest::mouseClick(child<QPushButton>(&view, "loginButton"), Qt::LeftButton);
        // The browser was asked to open the identity service's authorization page.
        QVERIFY(Skyrelay::Test::readFile(m_browserMarker).startsWith(m_identity.baseUrl().toUtf8() + "/auth"));
        QCOMPARE(notice(&view), QStringLiteral("Authorization failed for traffic-desktop."));
        QVERIFY(child<QPushButton>(&view, "loginButton")->isEnabled());
        QCOMPARE(view.trayIcon()->contextMenu(), view.signedOutMenu());
    }

    void broadcastToggleIsStored()
    {
        Skyrelay::Test::FakeDesktop desktop;
        {
            SkyRelayAppView view;
            QAction* recording = menuAction(view.signedInMenu(), QStringLiteral("&Broadcast flight data"));
            QCOMPARE(recording->objectName(), QStringLiteral("mnuRecording"));
            QVERIFY(recording->isCheckable());
            recording->trigger();
            QVERIFY(!recording->isChecked());
            QCOMPARE(ConfigurationController::getSettings(QStringLiteral("flightsim/recording")).toBool(), false);
        }
        SkyRelayAppView restarted;
        QVERIFY(!menuAction(restarted.signedInMenu(), QStringLiteral("&Broadcast flight data"))->isChecked());
    }

    void statusAndSetupFromTheMenu()
    {
        Skyrelay::Test::FakeDesktop desktop;
        SkyRelayAppView view;
        QSignalSpy status(&view, &SkyRelayAppView::statusRequested);
        menuAction(view.signedInMenu(), QStringLiteral("&Status"))->trigger();
        QCOMPARE(status.count(), 1);
        menuAction(view.signedOutMenu(), QStringLiteral("&Plugin Settings"))->trigger();
        view.AutoInstallPlugIns(true);
        QCOMPARE(desktop.setupStarts, QList<QStringList>({QStringList(), QStringList{QStringLiteral("--INSTALL")}}));
        view.setStartWithOperatingSystem(true);
        QCOMPARE(desktop.autostart, QList<bool>({false, true}));
    }

    // The settings panel: OK rebuilds the proxy from the settings as they were, then stores the edits.
    void settingsPanelFlow()
    {
        Skyrelay::Test::FakeDesktop desktop;
        ConfigurationController::saveSettings(QStringLiteral("proxy/server"), QStringLiteral("stored.example.net"));
        SkyRelayAppView view;
        auto* settingsButton = child<QToolButton>(&view, "settingsButton");
        auto* panel = child<QWidget>(&view, "settingsPanel");
        auto* ok = child<QToolButton>(&view, "okButton");
        auto* cancel = child<QToolButton>(&view, "cancelButton");
        QVERIFY(!panel->isVisible() && !ok->isVisible() && !cancel->isVisible());

        QTest::mouseClick(settingsButton, Qt::LeftButton);
        QCOMPARE(view.size(), QSize(300, 350));
        QCOMPARE(view.windowTitle(), QStringLiteral("Orvane Charts - Settings"));
        QVERIFY(panel->isVisible() && ok->isVisible() && cancel->isVisible());
        QVERIFY(!child<QWidget>(&view, "loginPanel")->isVisible());
        QCOMPARE(ok->text(), QStringLiteral("OK"));
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));

        // Cancel drops the edits.
        auto* server = child<QLineEdit>(&view, "proxyServer");
        QTest::mouseClick(child<QCheckBox>(&view, "useProxy"), Qt::LeftButton);
        server->selectAll();
        QTest::keyClicks(server, QStringLiteral("typed.example.net"));
        QTest::mouseClick(cancel, Qt::LeftButton);
        QCOMPARE(view.size(), QSize(300, 300));
        QCOMPARE(view.windowTitle(), QStringLiteral("Orvane Charts"));
        QVERIFY(child<QWidget>(&view, "loginPanel")->isVisible());
        QVERIFY(!ok->isVisible() && !cancel->isVisible());
        QCOMPARE(server->text(), QStringLiteral("stored.example.net"));
        QVERIFY(!child<QCheckBox>(&view, "useProxy")->isChecked());

        // OK: the proxy follows the settings as they were before this save.
        QTest::mouseClick(settingsButton, Qt::LeftButton);
        QTest::mouseClick(child<QCheckBox>(&view, "useProxy"), Qt::LeftButton);
        server->selectAll();
        QTest::keyClicks(server, QStringLiteral("proxy.example.net"));
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(view.size(), QSize(300, 300));
        QCOMPARE(ConfigurationController::getSettings(QStringLiteral("proxy/server")).toString(),
                 QStringLiteral("proxy.example.net"));
        QCOMPARE(ConfigurationController::getSettings(QStringLiteral("proxy/enabled")).toBool(), true);
        QVERIFY(!ConfigurationController::instance()->proxyServer());
        // The next OK builds it from what the first one stored.
        QTest::mouseClick(settingsButton, Qt::LeftButton);
        QTest::mouseClick(ok, Qt::LeftButton);
        QNetworkProxy* proxy = ConfigurationController::instance()->proxyServer();
        QVERIFY(proxy);
        QCOMPARE(proxy->hostName(), QStringLiteral("proxy.example.net"));
        QCOMPARE(proxy->port(), quint16(1080));
    }

    // A left click on the tray icon opens the menu of the moment, as the right click does.
    void leftClickOpensTheTrayMenu()
    {
        Skyrelay::Test::FakeDesktop desktop;
        SkyRelayAppView view;
        emit view.trayIcon()->activated(QSystemTrayIcon::Trigger);
        QTRY_VERIFY(view.signedOutMenu()->isVisible());
        view.signedOutMenu()->hide();

        view.loginSucceed(kAccess, kRefresh);
        emit view.trayIcon()->activated(QSystemTrayIcon::MiddleClick);
        QCoreApplication::processEvents();
        QVERIFY(!view.signedInMenu()->isVisible());
        emit view.trayIcon()->activated(QSystemTrayIcon::Trigger);
        QTRY_VERIFY(view.signedInMenu()->isVisible());
        view.signedInMenu()->hide();
    }

    // Without a tray: said once, the menu in the window's menu bar, and the window always shows the
    // state of the moment: the account and the last send while signed in, else the sign-in panel.
    void withoutSystemTray_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("info"); // the sign-in panel's text when signed out

        const QString standard = QStringLiteral("In order to run Skyrelay you need to sign in to your Orvane account. "
                                                "Please press the button below to sign in.");
        const QString expired = QStringLiteral("Your session has expired. Please sign in again.");
        QTest::newRow("start, nobody signed in") << QStringList() << false << standard;
        QTest::newRow("signed in after waiting for the browser")
            << QStringList{QStringLiteral("wait"), QStringLiteral("signIn")} << true << QString();
        QTest::newRow("signed in after an expired session")
            << QStringList{QStringLiteral("signIn"), QStringLiteral("expire"), QStringLiteral("signIn")} << true
            << QString();
        QTest::newRow("a passing renewal failure keeps the signed-in state")
            << QStringList{QStringLiteral("signIn"), QStringLiteral("unreachable")} << true << QString();
        QTest::newRow("session expired") << QStringList{QStringLiteral("signIn"), QStringLiteral("expire")} << false
                                         << expired;
        QTest::newRow("signed out from the menu")
            << QStringList{QStringLiteral("signIn"), QStringLiteral("signOut")} << false << standard;
    }

    void withoutSystemTray()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, signedIn);
        QFETCH(QString, info);

        Skyrelay::Test::FakeDesktop desktop;
        SkyRelayAppView::assumeSystemTray(false);
        SkyRelayAppView view;
        SkyRelayAppView::assumeSystemTray(true);
        QVERIFY(!view.hasSystemTray());
        auto* box = view.findChild<QMessageBox*>(QStringLiteral("noTrayNotice"));
        QVERIFY(box && box->isVisible());
        QVERIFY(box->text().startsWith(QLatin1String("No system tray was found")));
        const auto windowMenu = [&view] {
            const QList<QAction*> menus = view.menuBar()->actions();
            return menus.size() == 1 ? menus.at(0)->menu() : nullptr;
        };
        QVERIFY(windowMenu());
        QCOMPARE(windowMenu()->title(), QStringLiteral("&Skyrelay"));
        // The panels sit below the menu bar.
        QVERIFY(view.height() > 300);

        for (const QString& step : steps) {
            if (step == QLatin1String("wait"))
                child<Orvane::Skyrelay::ViewComponents::LoginWidget>(&view, "loginPanel")
                    ->loginFailed(-1, QStringLiteral("Please wait for user authentication..."));
            else if (step == QLatin1String("signIn"))
                view.loginSucceed(kAccess, kRefresh);
            else if (step == QLatin1String("expire"))
                emit LoginController::instance()->loginError(LOGIN_ERROR::SESSION_EXPIRED,
                                                             QStringLiteral("Your session has expired. Please sign "
                                                                            "in again."));
            else if (step == QLatin1String("unreachable"))
                emit TokenController::instance()->failed(8, QStringLiteral("Could not connect"));
            else if (step == QLatin1String("signOut"))
                menuAction(windowMenu(), QStringLiteral("Sign &out"))->trigger();
        }

        // The window is the relay's only face: never hidden, never left minimised after an action.
        QVERIFY(view.isVisible());
        QVERIFY(!view.isMinimized());
        QCOMPARE(view.isSignedIn(), signedIn);
        QCOMPARE(menuTexts(windowMenu()), signedIn ? kSignedInMenu : kSignedOutMenu);
        auto* signedInPanel = child<QWidget>(&view, "signedInPanel");
        auto* loginPanel = child<QWidget>(&view, "loginPanel");
        QCOMPARE(signedInPanel->isVisible(), signedIn);
        QCOMPARE(loginPanel->isVisible(), !signedIn);
        if (signedIn) {
            QCOMPARE(child<QLabel>(&view, "accountLabel")->text(), QStringLiteral("Signed in as Pilot"));
            QCOMPARE(child<QLabel>(&view, "answerLabel")->text(),
                     Orvane::Skyrelay::Controllers::StatusController::instance()->getLatestServerResponse());
            QVERIFY(!child<QLabel>(&view, "positionLabel")->text().isEmpty());
        } else {
            QCOMPARE(child<QLabel>(&view, "infoLabel")->text(), info);
        }
    }

    // Runs the program-level scenarios below in copies of this test.
    void processEnds_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QByteArray>("expected"); // printed by the copy before it ended
        QTest::newRow("second simulator quit ends") << QStringLiteral("simulators") << QByteArray("second tick");
        QTest::newRow("quit ends a blocked loop") << QStringLiteral("quit") << QByteArray("blocked");
    }

    void processEnds()
    {
        QFETCH(QString, mode);
        QFETCH(QByteArray, expected);
        QByteArray output;
        QVERIFY2(Skyrelay::Test::runSelf(QString::fromLatin1(kMode), mode, QStringList(), &output), output.constData());
        QVERIFY2(output.contains(expected), output.constData());
        QVERIFY2(!output.contains("unexpected"), output.constData());
    }

    // Started by the simulator: the first sign-in neither opens the setup program nor changes the
    // display settings.
    void silentFirstSignIn()
    {
        if (qEnvironmentVariable(kMode) != QLatin1String("silent")) {
            QByteArray output;
            QVERIFY2(Skyrelay::Test::runSelf(QString::fromLatin1(kMode), QStringLiteral("silent"),
                                             {QStringLiteral("silentFirstSignIn")}, &output),
                     output.constData());
            QVERIFY2(output.contains("PASS   : TestAppView::silentFirstSignIn()"), output.constData());
            return;
        }
        QVERIFY(QCoreApplication::arguments().contains(QStringLiteral("--silent")));
        Skyrelay::Test::FakeDesktop desktop;
        SkyRelayAppView view;
        view.loginSucceed(kAccess, kRefresh);
        QVERIFY(desktop.setupStarts.isEmpty());
        QVERIFY(ConfigurationController::getSettings(QStringLiteral("skyrelay/display_settings")).isNull());
        QVERIFY(ConfigurationController::getSettings(QStringLiteral("skyrelay/displaylogin_settings")).isNull());
        QCOMPARE(view.trayIcon()->contextMenu(), view.signedInMenu());
    }

private:
    ScriptedReply identityReply(const RecordedRequest& request)
    {
        const QByteArray base = m_identity.baseUrl().toUtf8();
        if (request.target == "/.well-known/openid-configuration") {
            return ScriptedReply::json(200, R"({"issuer":")" + base + R"(","authorization_endpoint":")" + base +
                                                R"(/auth","token_endpoint":")" + base + R"(/token","jwks_uri":")" +
                                                base + R"(/jwks","id_token_signing_alg_values_supported":["RS256"]})");
        }
        if (request.target == "/token") {
            QMutexLocker lock(&m_mutex);
            return m_tokenReply;
        }
        return ScriptedReply::json(404, R"({"error":"not_found"})");
    }

    ScriptedHttpServer m_identity;
    QMutex m_mutex;
    ScriptedReply m_tokenReply;
    QString m_browserMarker;
};

namespace
{
// The program-level scenarios: each runs the real event loop and ends the way the relay does.
int runScenario(const QString& mode)
{
    Skyrelay::Test::FakeDesktop desktop;
    SkyRelayAppView::assumeSystemTray(true);
    SkyRelayAppView view;
    if (mode == QLatin1String("simulators")) {
        QTimer::singleShot(0, [&view] {
            view.simulatorConntected();
            view.simulatorConntected();
            view.simulatorQuit();
            QTimer::singleShot(0, [&view] {
                // Still running after the first of two simulators quit.
                std::printf("second tick\n");
                std::fflush(stdout);
                view.simulatorQuit();
                QTimer::singleShot(0, [] { std::printf("unexpected: still running\n"); });
            });
        });
    } else if (mode == QLatin1String("quit")) {
        QTimer::singleShot(0, [&view] {
            // Something keeps the event loop from returning (a sign-in polling for its redirect).
            std::printf("blocked\n");
            std::fflush(stdout);
            QTimer::singleShot(0, [&view] {
                for (QAction* action : view.signedOutMenu()->actions()) {
                    if (action->text() == QLatin1String("&Quit"))
                        action->trigger();
                }
            });
            for (;;)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        });
    }
    const int code = QApplication::exec();
    std::fflush(stdout);
    return code;
}
} // namespace

// The relay reads its own command line: in the "silent" copy the application's arguments carry
// "--silent" (QtTest does not see it).
int main(int argc, char** argv)
{
    const QString mode = qEnvironmentVariable(kMode);
    std::vector<char*> appArguments(argv, argv + argc);
    static char silent[] = "--silent";
    if (mode == QLatin1String("silent"))
        appArguments.push_back(silent);
    int appArgc = static_cast<int>(appArguments.size());
    appArguments.push_back(nullptr);
    QApplication app(appArgc, appArguments.data());
    if (mode == QLatin1String("simulators") || mode == QLatin1String("quit"))
        return runScenario(mode);
    TestAppView test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appview.moc"
