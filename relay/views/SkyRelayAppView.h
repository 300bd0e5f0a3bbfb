#pragma once

#include <QIcon>
#include <QMainWindow>

class QAction;
class QMenu;
class QScrollArea;
class QSystemTrayIcon;
class QToolButton;

namespace Orvane::Library::Authentication::Controllers
{
class LoginController;
}
namespace Orvane::Skyrelay::ViewComponents
{
class LoginWidget;
class SettingsWidget;
class SignedInWidget;
} // namespace Orvane::Skyrelay::ViewComponents

namespace Orvane::Skyrelay::Views
{

// The relay's tray icon and its one small window, which shows the sign-in panel (or the proxy
// settings) only when the user has to act.
//
//   start ─┬─ refresh token stored ── TokenController::refreshToken(true, false), window hidden
//          └─ none ────────────────── window shown (sign-in panel)
//   tokenAcquired / loggedIn ─> loginSucceed: store tokens, first sign-in rules, signed-in menu
//   loginError ──────────────> loginFailed: reason on the panel, window shown, signed-out menu
//   failed(1) as loginFailed; failed(other) ─> error icon, "Sign in" offered
//   loggedOut ───────────────> tokens removed, window shown, signed-out menu
//
// A left click on the tray icon opens the tray menu, as the right click does.
//
// Where the desktop has no system tray (GNOME without a tray extension, for instance) the relay
// says so once, gives the window a menu bar holding the tray menu and minimises the window
// instead of hiding it, so the relay never runs out of the user's reach. The window is then the
// relay's only face: signed in it shows the account and the last send (SignedInWidget), signed
// out only the sign-in panel.
class SkyRelayAppView final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY(SkyRelayAppView)

public:
    explicit SkyRelayAppView(QWidget* parent = nullptr);
    ~SkyRelayAppView() override;

    // Tests only: decide whether a system tray counts as present (the offscreen platform has none).
    static void assumeSystemTray(bool available);

    bool hasSystemTray() const { return m_hasTray; }
    QSystemTrayIcon* trayIcon() const { return m_trayIcon; }
    QMenu* signedInMenu() const { return m_signedInMenu; }
    QMenu* signedOutMenu() const { return m_signedOutMenu; }
    QAction* signInAction() const { return m_signInAction; }
    bool isSignedIn() const { return m_signedIn; }
    // Whether the tray shows the error icon: after a token failure, and while the traffic service
    // refuses or cannot be reached.
    bool showsErrorIcon() const { return m_tokenError || m_trafficFailing; }

signals:
    void statusRequested();

public slots:
    void loginSucceed(QString token, QString refreshtoken);
    void loginFailed(int error, QString const& reason);
    void AutoInstallPlugIns(bool bSilent);
    void simulatorConntected();
    void simulatorQuit();
    void loggedOut();
    void launchSimMappingApp();
    void tokenError(int error, QString const& reason);
    void setStartWithOperatingSystem(bool start);

private:
    void setupUi();
    void setupTrayIcon();
    void showSettingsPanel();
    void acceptSettings();
    void discardSettings();
    void closeSettingsPanel();
    void startSignIn();
    void switchMenu(QMenu* menu);
    void setTrayIcon(bool error);
    // The tray icon was clicked: a left click opens the current menu.
    void trayActivated(int reason);
    // Without a tray: the signed-in panel or the sign-in panel.
    void showSignedInPanel(bool signedIn);
    void sessionEnded(const QString& reason);
    // Follows the last send's outcome once a second: the icon and its tool tip show a failing service.
    void watchTraffic();
    void hideWindow();
    void showWindow();
    void quit();
    // The window's height above the panels: the menu bar when there is no tray.
    int topOffset() const;
    void placeFixedChildren(int height);

    Library::Authentication::Controllers::LoginController* m_loginController = nullptr;
    ViewComponents::LoginWidget* m_loginWidget = nullptr;
    ViewComponents::SettingsWidget* m_settingsWidget = nullptr;
    QScrollArea* m_scrollArea = nullptr;
    QToolButton* m_okButton = nullptr;
    QToolButton* m_cancelButton = nullptr;
    QMenu* m_signedOutMenu = nullptr;
    QMenu* m_signedInMenu = nullptr;
    QSystemTrayIcon* m_trayIcon = nullptr;
    QAction* m_signInAction = nullptr;
    int m_simulatorCount = 0;
    bool m_broadcast = true;
    QIcon m_normalIcon;
    QIcon m_errorIcon;
    bool m_hasTray = true;
    bool m_tokenError = false;
    bool m_trafficFailing = false;
    QMenu* m_windowMenu = nullptr; // the menu bar's copy of the tray menu when there is no tray
    ViewComponents::SignedInWidget* m_signedInWidget = nullptr; // only when there is no tray
    bool m_signedIn = false;
};

} // namespace Orvane::Skyrelay::Views
