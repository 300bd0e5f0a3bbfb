/*
 * The relay's tray front end and its one small window. The constructor connects the token and
 * sign-in controllers' signals to the slots below, builds the panels and both tray menus, starts a
 * once-a-second traffic watch, and then either renews a stored session silently or shows the
 * sign-in panel. Each sign-in outcome switches between the signed-in and signed-out menus and sets
 * the icon from two flags, a token error and a failing service. Without a system tray the window
 * gets a menu bar carrying the current tray menu and is minimised rather than hidden. The settings
 * panel opens in a scroll area over the sign-in panel, with OK and Cancel below it.
 */
#include "relay/views/SkyRelayAppView.h"
#include "netlib/controllers/ConfigurationCore.h"

#include "netlib/authentication/LoginController.h"
#include "netlib/controllers/SessionStore.h"
#include "netlib/controllers/TokenController.h"
#include "relay/controllers/ConfigurationController.h"
#include "relay/controllers/NotificationController.h"
#include "relay/controllers/StatusController.h"
#include "relay/controllers/UserController.h"
#include "relay/platform/AutostartEntry.h"
#include "relay/platform/SetupProgram.h"
#include "relay/viewcomponents/LoginWidget.h"
#include "relay/viewcomponents/SettingsWidget.h"
#include "relay/viewcomponents/SignedInWidget.h"
#include "relay/views/SimConnectStatusView.h"
#include "relay/views/ViewResources.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>

namespace Orvane::Skyrelay::Views
{

using Controllers::ConfigurationController;
using Controllers::LogType;
using Library::Authentication::Controllers::LOGIN_ERROR;
using Library::Authentication::Controllers::LoginController;
using Library::Controllers::TokenController;

namespace
{
// Both icons come from the application's resources; showsErrorIcon() chooses between them wherever
// the icon is set.
const char* const kNormalIcon = ":/OrvaneChartsSkyRelay/assets/OrvaneSkyrelay.png";
const char* const kErrorIcon = ":/OrvaneChartsSkyRelay/assets/OrvaneSkyrelay_error.png";
// After "Quit" the process ends even when something keeps the event loop from returning (a
// sign-in waiting in the browser phase, for instance); a normal return is much quicker than this.
constexpr std::chrono::seconds kQuitGrace{3};

// A function-local static, empty until assumeSystemTray sets it; empty means the platform is
// asked. setupUi reads it once, so a value set later does not affect a window that already exists.
std::optional<bool>& trayAssumption()
{
    static std::optional<bool> assumption;
    return assumption;
}

// A start with "--silent" on the command line skips the first-sign-in steps in loginSucceed and
// leaves their settings flags unsaved, so those steps run at the next sign-in without it.
bool startedBySimulator()
{
    return QCoreApplication::arguments().contains(QStringLiteral("--silent"));
}
} // namespace

void SkyRelayAppView::assumeSystemTray(bool available)
{
    trayAssumption() = available;
}

// The order matters: the signals are connected before refreshToken so its answer reaches
// loginSucceed or tokenError, and setupUi runs before setupTrayIcon because the latter reads
// m_hasTray and switchMenu reads m_windowMenu. m_signInAction only exists once setupTrayIcon has
// run.
SkyRelayAppView::SkyRelayAppView(QWidget* parent) : QMainWindow(parent)
{
    initViewResources();
    // The relay's proxy as the settings describe it, before anything goes out.
    ConfigurationController::instance()->updateProxyServer();
    // An empty value means no stored session, which selects the sign-in panel below.
    const QString refreshToken = ConfigurationController::getSettings(QStringLiteral("user/refresh_token")).toString();
    TokenController* tokens = TokenController::instance();
    connect(tokens, &TokenController::failed, this, &SkyRelayAppView::tokenError);
    connect(tokens, &TokenController::tokenAcquired, this, &SkyRelayAppView::loginSucceed);
    // The sign-in controller is given the proxy that updateProxyServer has just built from the
    // settings.
    m_loginController = LoginController::instance(this, ConfigurationController::instance()->proxyServer());
    connect(m_loginController, &LoginController::loggedIn, this,
            [this](const QString& token, const QString& refresh, int) { loginSucceed(token, refresh); });
    connect(m_loginController, &LoginController::loginError, this,
            [this](LOGIN_ERROR error, const QString& reason) { loginFailed(static_cast<int>(error), reason); });
    connect(m_loginController, &LoginController::loggedOut, this, &SkyRelayAppView::loggedOut);
    setupUi();
    setupTrayIcon();
    // Parented to the window, so the timer ends with it; watchTraffic runs every 1000 ms.
    auto* trafficWatch = new QTimer(this);
    connect(trafficWatch, &QTimer::timeout, this, &SkyRelayAppView::watchTraffic);
    trafficWatch->start(1000);
    // The relay's daily logs are tidied at every start, not only when the status window opens.
    SimConnectStatusView::pruneDailyLogs(ConfigurationController::skyrelayLogPath());
    // A stored session is renewed silently at start; without one the sign-in panel shows.
    if (!refreshToken.isEmpty()) {
        // "Sign in" stays visible during the silent renewal so it can be retried; loginSucceed
        // hides it again.
        m_signInAction->setVisible(true);
        if (!m_hasTray)
            hideWindow();
        tokens->refreshToken(true, false);
    } else {
        showWindow();
    }
}

SkyRelayAppView::~SkyRelayAppView()
{
    // The icon is removed from the tray before the window and its children are destroyed.
    m_trayIcon->hide();
}

void SkyRelayAppView::setupUi()
{
    // A value set through assumeSystemTray wins; otherwise the platform's answer is used.
    m_hasTray = trayAssumption().value_or(QSystemTrayIcon::isSystemTrayAvailable());

    // A 300 × 300 area below any menu bar; it only gets content when showSettingsPanel hands it
    // the settings panel.
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName(QStringLiteral("settingsScrollArea"));
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setStyleSheet(QStringLiteral("QScrollArea { border: none; }"));
    setWindowTitle(tr("Orvane Skyrelay"));
    setWindowIcon(QIcon(QLatin1String(kNormalIcon)));

    m_loginWidget = new ViewComponents::LoginWidget(this);
    m_loginWidget->setObjectName(QStringLiteral("loginPanel"));
    m_settingsWidget = new ViewComponents::SettingsWidget(this);
    m_settingsWidget->setObjectName(QStringLiteral("settingsPanel"));
    m_settingsWidget->hide();

    m_okButton = new QToolButton(this);
    m_okButton->setObjectName(QStringLiteral("okButton"));
    m_okButton->setText(tr("OK"));
    m_okButton->hide();
    m_cancelButton = new QToolButton(this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setText(tr("Cancel"));
    m_cancelButton->hide();

    // Setting m_windowMenu here makes topOffset count the menu bar before the first
    // placeFixedChildren; switchMenu later replaces this placeholder with a tray menu. The
    // non-native bar stays inside the window.
    if (!m_hasTray) {
        // Holds the tray menu in use (see switchMenu); reserved here so the panels sit below it.
        m_windowMenu = menuBar()->addMenu(tr("&Skyrelay"));
        menuBar()->setNativeMenuBar(false);
        m_signedInWidget = new ViewComponents::SignedInWidget(this);
        m_signedInWidget->setObjectName(QStringLiteral("signedInPanel"));
        m_signedInWidget->hide();
    }
    placeFixedChildren(300);
    setCentralWidget(m_loginWidget);

    connect(m_loginWidget, &ViewComponents::LoginWidget::settingsRequested, this, &SkyRelayAppView::showSettingsPanel);
    connect(m_okButton, &QToolButton::clicked, this, [this](bool) { acceptSettings(); });
    connect(m_cancelButton, &QToolButton::clicked, this, [this](bool) { discardSettings(); });
    // Both strings are ignored: startSignIn always passes empty credentials.
    connect(m_loginWidget, &ViewComponents::LoginWidget::loginRequested, this,
            [this](const QString&, const QString&) { startSignIn(); });
}

int SkyRelayAppView::topOffset() const
{
    // For example, without a tray and a menu bar hint of 24 pixels the panels start at 24 and the
    // window is 300 × 324, or 300 × 374 with the settings open.
    return m_windowMenu ? menuBar()->sizeHint().height() : 0;
}

// The buttons sit at top + 312 and are 24 high, so they end at 336: inside the window at height
// 350 but outside it at 300.
void SkyRelayAppView::placeFixedChildren(int height)
{
    const int top = topOffset();
    m_scrollArea->setGeometry(0, top, 300, 300);
    m_okButton->setGeometry(192, top + 312, 96, 24);
    m_cancelButton->setGeometry(12, top + 312, 96, 24);
    if (m_signedInWidget)
        m_signedInWidget->setGeometry(0, top, 300, 300);
    setFixedSize(300, top + height);
}

void SkyRelayAppView::setupTrayIcon()
{
    // An unset value counts as broadcasting.
    m_broadcast = ConfigurationController::getSettings(QStringLiteral("flightsim/recording"), true).toBool();
    m_normalIcon = QIcon(QLatin1String(kNormalIcon));
    m_errorIcon = QIcon(QLatin1String(kErrorIcon));
    m_trayIcon = new QSystemTrayIcon(m_normalIcon, this);
    m_trayIcon->setToolTip(tr("Orvane Skyrelay"));
    connect(m_trayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { trayActivated(reason); });
    m_signedInMenu = new QMenu(this);
    m_signedInMenu->setObjectName(QStringLiteral("signedInMenu"));
    m_signedOutMenu = new QMenu(this);
    m_signedOutMenu->setObjectName(QStringLiteral("signedOutMenu"));
    // "Sign in" retries the silent renewal.
    m_signInAction = new QAction(tr("Sign &in"), nullptr);
    m_signInAction->setParent(this); // owned by the window so it ends with it
    connect(m_signInAction, &QAction::triggered, this, [] { TokenController::instance()->refreshToken(true, false); });
    m_signedInMenu->addAction(m_signInAction);
    m_signedOutMenu->addAction(m_signInAction);
    m_signInAction->setVisible(false);
    auto* quitAction = new QAction(tr("&Quit"), this);
    connect(quitAction, &QAction::triggered, this, &SkyRelayAppView::quit);
    auto* setupAction = new QAction(tr("&Plugin Settings"), this);
    connect(setupAction, &QAction::triggered, this, &SkyRelayAppView::launchSimMappingApp);
    m_signedOutMenu->addAction(setupAction);
    // The signed-out menu becomes current before its last items are added; those still appear
    // because the menu is shared, not copied.
    switchMenu(m_signedOutMenu);
    m_signedOutMenu->addSeparator();
    m_signedOutMenu->addAction(quitAction);
    auto* recording = new QAction(tr("&Broadcast flight data"), this);
    recording->setObjectName(QStringLiteral("mnuRecording"));
    recording->setCheckable(true);
    recording->setChecked(m_broadcast);
    connect(recording, &QAction::triggered, this, [this](bool checked) {
        ConfigurationController::saveSettings(QStringLiteral("flightsim/recording"), checked);
        m_broadcast = checked;
    });
    // Signing out from the tray asks for no confirmation.
    auto* signOut = new QAction(tr("Sign &out"), this);
    connect(signOut, &QAction::triggered, m_loginController, &LoginController::logout);
    auto* status = new QAction(tr("&Status"), nullptr);
    status->setParent(this);
    connect(status, &QAction::triggered, this, &SkyRelayAppView::statusRequested);
    // The login item is removed at every start.
    setStartWithOperatingSystem(false);
    m_signedInMenu->addAction(recording);
    m_signedInMenu->addSeparator();
    m_signedInMenu->addAction(status);
    m_signedInMenu->addAction(setupAction);
    m_signedInMenu->addSeparator();
    m_signedInMenu->addAction(signOut);
    m_signedInMenu->addSeparator();
    m_signedInMenu->addAction(quitAction);
    // With a tray the icon is shown and no notice is given.
    if (m_hasTray) {
        m_trayIcon->show();
        return;
    }
    // Said once per run, in the log, on the terminal and in a box the user can close.
    const QString notice = tr("No system tray was found on this desktop. Orvane Skyrelay keeps its window "
                              "available instead: the Skyrelay menu of the window holds the tray menu.");
    ConfigurationController::instance()->log(QStringLiteral("SkyRelayAppView::setupTrayIcon[no system tray]"),
                                             LogType::Information);
    std::cerr << "skyrelayapp: " << notice.toStdString() << std::endl;
    // Non-modal and deleted when closed, so the notice blocks neither startup nor the window.
    auto* box = new QMessageBox(QMessageBox::Information, tr("Orvane Skyrelay"), notice, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("noTrayNotice"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void SkyRelayAppView::switchMenu(QMenu* menu)
{
    m_trayIcon->setContextMenu(nullptr);
    m_trayIcon->setContextMenu(menu);
    // m_windowMenu is only non-null without a tray, so the menu bar is only rebuilt then.
    if (m_windowMenu) {
        // The menu bar shows the tray menu itself, so it is always the current one.
        menuBar()->clear();
        menu->setTitle(tr("&Skyrelay"));
        menuBar()->addMenu(menu);
        m_windowMenu = menu;
    }
}

void SkyRelayAppView::setTrayIcon(bool error)
{
    // The icon is taken from both flags, so clearing the token error still leaves the error icon
    // while the service keeps failing.
    m_tokenError = error;
    m_trayIcon->setIcon(showsErrorIcon() ? m_errorIcon : m_normalIcon);
}

void SkyRelayAppView::trayActivated(int reason)
{
    // The right click shows the context menu by itself; the left click does the same here, as a
    // click on a menu-bar icon does elsewhere.
    if (reason != QSystemTrayIcon::Trigger)
        return;
    // The current menu is the one switchMenu last set; a menu already open is not popped up a
    // second time.
    QMenu* menu = m_trayIcon->contextMenu();
    if (menu && !menu->isVisible())
        menu->popup(QCursor::pos());
}

void SkyRelayAppView::showSignedInPanel(bool signedIn)
{
    // The signed-in panel only exists without a tray; with a tray nothing changes here.
    if (!m_signedInWidget)
        return;
    if (signedIn) {
        m_loginWidget->hide();
        m_signedInWidget->show();
        // Raised because the sign-in panel stays the central widget and would otherwise cover it.
        m_signedInWidget->raise();
    } else {
        m_signedInWidget->hide();
        m_loginWidget->show();
    }
}

void SkyRelayAppView::sessionEnded(const QString& reason)
{
    Controllers::NotificationController::instance()->sessionExpired(reason);
}

void SkyRelayAppView::watchTraffic()
{
    Controllers::StatusController* status = Controllers::StatusController::instance();
    // A code of -1 never counts as failing; any other code than 200 does. For example 503 gives
    // failing, while -1 or 200 does not.
    const int code = status->lastServerResponseCode();
    const bool failing = code != -1 && code != 200;
    // The tool tip is rebuilt on every tick, whether or not the failing state changed.
    QString tip = tr("Orvane Skyrelay") + QLatin1Char('\n') + status->getLatestServerResponse();
    // A sign-in that could not be saved is kept for this run only: the user should know.
    const QString unsaved = Library::Controllers::ConfigurationCore::writeError();
    if (!unsaved.isEmpty())
        tip += QLatin1Char('\n') + tr("Your sign-in could not be saved: %0").arg(unsaved);
    m_trayIcon->setToolTip(tip);
    // The icon is only reset when the failing state changes, which avoids setting it once a
    // second.
    if (failing == m_trafficFailing)
        return;
    m_trafficFailing = failing;
    m_trayIcon->setIcon(showsErrorIcon() ? m_errorIcon : m_normalIcon);
}

void SkyRelayAppView::hideWindow()
{
    if (m_hasTray) {
        hide();
        return;
    }
    // Without a tray a hidden window could not be brought back.
    showMinimized();
}

void SkyRelayAppView::showWindow()
{
    show();
    // show() alone leaves a minimised window minimised, so it is restored explicitly.
    if (isMinimized())
        showNormal();
}

void SkyRelayAppView::loginSucceed(QString token, QString refreshtoken)
{
    // The tokens are stored before any other step of the sign-in is taken.
    Library::Controllers::SessionStore::storeTokens(token, refreshtoken);
    const bool silent = startedBySimulator();
    // The flag defaults to true, so the plug-in install runs at the first sign-in that is not
    // silent and is then switched off for good.
    if (!silent && ConfigurationController::getSettings(QStringLiteral("skyrelay/display_settings"), true).toBool()) {
        // The first sign-in installs the plug-in wherever a simulator is found; the setup program says
        // where, and the status window's plug-in page shows it.
        AutoInstallPlugIns(false);
        ConfigurationController::saveSettings(QStringLiteral("skyrelay/display_settings"), false);
    }
    // A one-time rule of the same kind: the sign-in panel is made central and shown once, then the
    // flag is saved as false.
    if (!silent &&
        ConfigurationController::getSettings(QStringLiteral("skyrelay/displaylogin_settings"), true).toBool()) {
        ConfigurationController::saveSettings(QStringLiteral("skyrelay/displaylogin_settings"), false);
        setCentralWidget(m_loginWidget);
        m_loginWidget->show();
    }
    // Without a tray the window stays as it is, now showing the signed-in state.
    if (m_hasTray)
        hideWindow();
    Controllers::UserController::instance()->setToken(token);
    // The signed-in menu becomes current, "Sign in" is hidden and the token error is cleared,
    // which may restore the normal icon.
    switchMenu(m_signedInMenu);
    m_signInAction->setVisible(false);
    setTrayIcon(false);
    showSignedInPanel(true);
    // Renewals arrive here too; only the change is an event worth a log line.
    if (!m_signedIn) {
        m_signedIn = true;
        const QString account = ViewComponents::SignedInWidget::accountName(token);
        ConfigurationController::instance()->log(
            QStringLiteral("SkyRelayAppView::loginSucceed[signed in as %0]").arg(account), LogType::Information);
        Controllers::NotificationController::instance()->signedIn();
    }
}

void SkyRelayAppView::loginFailed(int error, QString const& reason)
{
    // The reason is shown on the sign-in panel, and the window is shown whether or not there is a
    // tray.
    m_loginWidget->loginFailed(error, reason);
    showSignedInPanel(false);
    showWindow();
    switchMenu(m_signedOutMenu);
    if (error == static_cast<int>(LOGIN_ERROR::SESSION_EXPIRED))
        sessionEnded(reason);
}

void SkyRelayAppView::tokenError(int error, QString const& reason)
{
    // TokenController decides which errors end the session; those also raise the expiry
    // notification before anything else happens.
    if (TokenController::endsSession(error))
        sessionEnded(reason);
    // Invalid credentials are handled as a failed sign-in; every other error keeps the window as
    // it is and only shows the error icon and offers "Sign in".
    if (error == Library::Authentication::Controllers::INVALID_CREDENTIALS) {
        loginFailed(error, reason);
        return;
    }
    m_signInAction->setVisible(true);
    setTrayIcon(true);
}

void SkyRelayAppView::loggedOut()
{
    // The stored session is dropped first, then the panel, window and menu return to the
    // signed-out state.
    Library::Controllers::SessionStore::forget();
    m_loginWidget->loggedOut();
    showSignedInPanel(false);
    showWindow();
    switchMenu(m_signedOutMenu);
    m_signInAction->setVisible(true);
    // Logged only when the state actually changes from signed in.
    if (m_signedIn) {
        m_signedIn = false;
        ConfigurationController::instance()->log(QStringLiteral("SkyRelayAppView::loggedOut[signed out]"),
                                                 LogType::Information);
    }
}

void SkyRelayAppView::showSettingsPanel()
{
    // The extra 50 pixels of height make the OK and Cancel buttons at top + 312 visible.
    placeFixedChildren(350);
    m_settingsWidget->show();
    m_okButton->show();
    m_cancelButton->show();
    m_loginWidget->hide();
    // The scroll area takes the panel over; the login panel stays the window's central widget.
    m_scrollArea->setWidget(m_settingsWidget);
    m_scrollArea->raise();
    m_okButton->raise();
    m_cancelButton->raise();
    setWindowTitle(tr("Orvane Charts - Settings"));
}

void SkyRelayAppView::closeSettingsPanel()
{
    placeFixedChildren(300);
    // The scroll area stays in place; raising the sign-in panel covers it, and hiding the buttons
    // together with height 300 removes the settings controls from view.
    setCentralWidget(m_loginWidget);
    m_okButton->hide();
    m_cancelButton->hide();
    m_loginWidget->show();
    m_loginWidget->raise();
}

void SkyRelayAppView::acceptSettings()
{
    // The panel is closed first, so the window is back to its normal size before the proxy and the
    // edits are handled.
    closeSettingsPanel();
    // The proxy is rebuilt from the settings as they were, then the edits are stored.
    ConfigurationController::instance()->updateProxyServer();
    setWindowTitle(tr("Orvane Charts"));
    m_settingsWidget->save();
}

void SkyRelayAppView::discardSettings()
{
    closeSettingsPanel();
    setWindowTitle(tr("Orvane Charts"));
    m_settingsWidget->discard();
}

void SkyRelayAppView::startSignIn()
{
    // The waiting text goes through the panel's failure display, marked by kPleaseWait, until a
    // real result arrives.
    m_loginWidget->loginFailed(ViewComponents::LoginWidget::kPleaseWait, tr("Please wait for user authentication..."));
    // Empty credentials: the sign-in itself is left to the sign-in controller.
    m_loginController->login(QString(), QString());
}

void SkyRelayAppView::launchSimMappingApp()
{
    QString error;
    // Failures to start the setup program are only logged; the user sees nothing.
    if (!Platform::SetupProgram::current()->start({}, &error)) {
        ConfigurationController::instance()->log(QStringLiteral("SkyRelayAppView::launchSimMappingApp[%0]").arg(error),
                                                 LogType::Error);
    }
}

void SkyRelayAppView::AutoInstallPlugIns(bool /*bSilent*/)
{
    QString error;
    // The bSilent argument is unused; the setup program is always started with "--INSTALL".
    if (!Platform::SetupProgram::current()->start({QStringLiteral("--INSTALL")}, &error)) {
        ConfigurationController::instance()->log(QStringLiteral("SkyRelayAppView::AutoInstallPlugIns[%0]").arg(error),
                                                 LogType::Error);
    }
}

void SkyRelayAppView::setStartWithOperatingSystem(bool start)
{
    QString error;
    // The log line records the requested state as 1 or 0 together with the reason.
    if (!Platform::AutostartEntry::current()->setEnabled(start, &error)) {
        ConfigurationController::instance()->log(
            QStringLiteral("SkyRelayAppView::setStartWithOperatingSystem[%0][%1]").arg(start ? 1 : 0).arg(error),
            LogType::Error);
    }
}

void SkyRelayAppView::simulatorConntected()
{
    ++m_simulatorCount;
}

void SkyRelayAppView::simulatorQuit()
{
    // Post-decrement: before holds the count prior to this call. With two simulators connected,
    // the first quit leaves 1 and goes on; the second sees before = 1 and exits. A quit with no
    // connection seen also exits and leaves the count at -1.
    const int before = m_simulatorCount--;
    if (before <= 1)
        QCoreApplication::exit(0);
}

void SkyRelayAppView::quit()
{
    // This only asks the event loop to return; the process ends once control gets back to main().
    QCoreApplication::exit(0);
    // Normally the event loop returns and main() ends the process, releasing the sign-in hand-off
    // segment and the session-bus name on the way; this guard ends it with status 0 if not.
    std::thread([] {
        std::this_thread::sleep_for(kQuitGrace);
        std::_Exit(0);
    }).detach();
}

} // namespace Orvane::Skyrelay::Views
