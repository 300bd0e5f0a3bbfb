#pragma once

#include <QObject>
#include <memory>

class QApplication;
class QThread;
class QTimer;

namespace Orvane::Skyrelay::Models
{
class SoftwareVersion;
}
namespace Orvane::Skyrelay::Views
{
class SimConnectStatusView;
class SkyRelayAppView;
} // namespace Orvane::Skyrelay::Views
namespace Orvane::Skyrelay::Platform
{
class RelayInstance;
}

namespace Orvane::Skyrelay::Controllers
{

// Starts the relay: first-run clean-up, the network probe every 10 s, the tray window, the version
// check and the two channels from the outside world (the plug-in's notifications and the desktop's
// sign-in redirect URLs).
//
//   main ── StartupController() ── setupServerConfigFile, probe, timer, tray window
//        └─ startApp ── VersionController::getAppVersion ─(later)─> versionFetched
//                    └─ startPipe ─┬─ notification thread: PluginChannel::listen
//                                  │      each message ─> MacxPipeController::messageReceived
//                                  │      (the thread is stopped when the application quits)
//                                  └─ main thread, once the event loop runs: RelayInstance URL handler
//                                         each URL ─> handleGetUrl ─> sign-in hand-off segment
//
// It owns the tray window and the one status window (made at the first "Status", raised after).
class StartupController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(StartupController)

public:
    // The size of the sign-in hand-off record (netlib's SignInHandOff owns it).
    static constexpr int kSharedMemorySize = 102400;
    static const char* const kRedirectMarker;

    // `instance` is the relay's session presence (may be null when the session bus is missing).
    explicit StartupController(Platform::RelayInstance* instance = nullptr, QObject* parent = nullptr);
    ~StartupController() override;

    void startApp(QApplication* application);
    void setupServerConfigFile();
    void startPipe();
    void openBrowser(const QString& url);
    // Ends the notification thread's event loop and waits a moment for it; run when the application quits.
    void stopPipe();

    // The get-URL handler: a URL holding the sign-in redirect marker is written into the hand-off
    // segment as a 32-bit big-endian length followed by its fully encoded form; others are ignored.
    static void handleGetUrl(const QByteArray& text);

public slots:
    void showStatus();
    void versionFetched(Orvane::Skyrelay::Models::SoftwareVersion* version);

private:
    // The log's start line: version, operating system and the endpoints in use.
    void logStart();

    QTimer* m_networkStatusTimer = nullptr;
    std::unique_ptr<Views::SkyRelayAppView> m_appView;
    std::unique_ptr<Views::SimConnectStatusView> m_statusView;
    QThread* m_notificationThread = nullptr;
    Platform::RelayInstance* m_relayInstance = nullptr;
};

} // namespace Orvane::Skyrelay::Controllers
