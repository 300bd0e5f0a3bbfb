/*
 * Brings the relay up and keeps it listening. The constructor prepares the settings folder, runs a
 * first-run clean-up, probes the network now and every 10 s, and builds the tray window. startApp
 * then logs the start line, asks for the newest version and opens the two inbound channels.
 * Plug-in messages arrive on a dedicated QThread and each goes to a fresh MacxPipeController;
 * sign-in redirect URLs arrive on the main thread and go to handleGetUrl, which writes them to the
 * sign-in hand-off record. stopPipe runs on aboutToQuit and again from the destructor, and a null
 * RelayInstance disables only the URL channel.
 */
#include "relay/controllers/StartupController.h"

#include "netlib/authentication/SignInHandOff.h"
#include "netlib/controllers/ConfigurationCore.h"
#include "netlib/controllers/SessionStore.h"
#include "relay/controllers/CNetworkStatus.h"
#include "relay/controllers/ConfigurationController.h"
#include "relay/controllers/MacxPipeController.h"
#include "relay/controllers/NotificationController.h"
#include "relay/controllers/ProcessExit.h"
#include "relay/controllers/VersionController.h"
#include "relay/models/SoftwareVersion.h"
#include "relay/platform/OperatingSystem.h"
#include "relay/platform/PluginChannel.h"
#include "relay/platform/RelayInstance.h"
#include "relay/views/SimConnectStatusView.h"
#include "relay/views/SkyRelayAppView.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <iostream>

namespace Orvane::Skyrelay::Controllers
{

// handleGetUrl drops any text that does not contain this marker somewhere in it.
const char* const StartupController::kRedirectMarker = "orvane-traffic-desktop://oidc_sign_in_redirect";

namespace
{
// The probe period; the first probe runs in the constructor rather than waiting for the first
// timeout.
constexpr int kNetworkStatusIntervalMs = 10000;

// Reports a channel that could not be opened both to the relay's log and to stderr; the relay
// keeps running without that channel.
void reportChannelUnavailable(const QString& what, const QString& reason)
{
    const QString text = QStringLiteral("StartupController::startPipe[%0 unavailable][%1]").arg(what, reason);
    ConfigurationController::instance()->log(text, LogType::Error);
    std::cerr << "skyrelayapp: the " << what.toStdString() << " is unavailable: " << reason.toStdString() << std::endl;
}
} // namespace

StartupController::StartupController(Platform::RelayInstance* instance, QObject* parent)
    : QObject(parent), m_relayInstance(instance)
{
    // Runs first so the settings and log folders exist, and a first run's stored session is gone,
    // before anything else starts.
    setupServerConfigFile();
    CNetworkStatus::instance()->checkConnectionStatus();

    m_networkStatusTimer = new QTimer(this);
    m_networkStatusTimer->setInterval(kNetworkStatusIntervalMs);
    // The controller is the context object, so the periodic probe stops with it.
    connect(m_networkStatusTimer, &QTimer::timeout, this, [] { CNetworkStatus::instance()->checkConnectionStatus(); });
    m_networkStatusTimer->start();

    m_appView = std::make_unique<Views::SkyRelayAppView>();
    m_appView->setWindowIcon(QIcon(QStringLiteral(":/OrvaneChartsSkyRelay/assets/OrvaneSkyrelay.png")));
    // The status window is not built here; showStatus makes it on the first request.
    connect(m_appView.get(), &Views::SkyRelayAppView::statusRequested, this, &StartupController::showStatus);
}

StartupController::~StartupController()
{
    // Harmless after aboutToQuit has already run stopPipe: the cleared pointer makes this second
    // call return at once.
    stopPipe();
}

void StartupController::startApp(QApplication* /*application*/)
{
    logStart();
    NotificationController::instance()->followSends();
    // A child of this controller, so it and every SoftwareVersion it emits live as long as the
    // controller.
    auto* versionController = new VersionController(this);
    connect(versionController, &VersionController::versionUpdated, this, &StartupController::versionFetched);
    versionController->getAppVersion();
    startPipe();
}

void StartupController::logStart()
{
    // What support asks first: which relay, on which system, talking to which services.
    ConfigurationController* configuration = ConfigurationController::instance();
    // Only reports whether a ".server" file sits in the settings folder; the endpoint values
    // themselves come from getServer.
    const bool endpointsFile = QFileInfo::exists(ConfigurationController::appDataPath() + QStringLiteral(".server"));
    configuration->log(QStringLiteral("StartupController::startApp[Orvane Skyrelay %0][%1][identity %2][api %3]"
                                      "[traffic %4][endpoints %5]")
                           .arg(VersionController::runningVersion(), Platform::OperatingSystem::description(),
                                configuration->getServer(QStringLiteral("server/identity")),
                                configuration->getServer(QStringLiteral("server/api")),
                                configuration->getServer(QStringLiteral("server/traffic")),
                                endpointsFile ? QStringLiteral("from the .server file") : QStringLiteral("built in")),
                       LogType::Information);
}

void StartupController::setupServerConfigFile()
{
    const QString settingsFolder = ConfigurationController::appDataPath();
    QDir().mkpath(settingsFolder);
    // Without its folder every log line of a fresh machine would be lost.
    Library::Controllers::ConfigurationCore::ensureLogFolder();

    // A missing marker means a first run: the stored session is forgotten and the empty marker is
    // written so later starts skip this. If the marker cannot be created, the session is forgotten
    // again on the next start.
    const QString marker = settingsFolder + QStringLiteral(".first");
    if (!QFileInfo::exists(marker)) {
        Library::Controllers::SessionStore::forget();
        QFile file(marker);
        if (file.open(QIODevice::WriteOnly))
            file.close();
    }
    // Unlike the session, the token time is forgotten on every start.
    Library::Controllers::SessionStore::forgetTokenTime();
}

void StartupController::startPipe()
{
    // A second call while the thread exists does nothing.
    if (m_notificationThread)
        return;
    // The plug-in's messages are received and handled on a worker thread of their own, which runs
    // its event loop until the application quits.
    auto* notificationThread = new QThread();
    m_notificationThread = notificationThread;
    // Lets the thread be stopped while the event loop still runs; without an application object
    // only the destructor stops it.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &StartupController::stopPipe);
    // DirectConnection makes the lambda run on the new thread as it starts, so the channel is
    // created and listens there.
    connect(
        notificationThread, &QThread::started, notificationThread,
        [] {
            // Owned by the notification thread for the life of the program.
            // Never destroyed: the notification thread may deliver into it until the process ends.
            static Platform::PluginChannel* channel = Platform::PluginChannel::create().release();
            QString error;
            const bool listening = channel->listen(
                [](const std::string& message) {
                    // Each message gets a new MacxPipeController on the notification thread; this
                    // lambda carries no state from one message to the next.
                    MacxPipeController controller;
                    controller.messageReceived(message);
                },
                &error);
            // The thread's event loop keeps running after a failed listen; only the channel is
            // missing.
            if (!listening)
                reportChannelUnavailable(QStringLiteral("plug-in channel"), error);
        },
        Qt::DirectConnection);
    notificationThread->start(QThread::InheritPriority);

    // The URL handler is installed on the main thread once the event loop runs.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Null when main found no session bus; the plug-in thread still runs, but no URL can
            // arrive.
            if (!m_relayInstance) {
                reportChannelUnavailable(QStringLiteral("sign-in URL channel"), QStringLiteral("no session bus"));
                return;
            }
            // Drops every earlier receiver of urlReceived, so a later startPipe does not hand each
            // URL over twice.
            disconnect(m_relayInstance, &Platform::RelayInstance::urlReceived, nullptr, nullptr);
            connect(m_relayInstance, &Platform::RelayInstance::urlReceived, this,
                    [](const QString& url) { handleGetUrl(url.toUtf8()); });
            QString error;
            if (!m_relayInstance->installUrlHandler(&error))
                reportChannelUnavailable(QStringLiteral("sign-in URL channel"), error);
        },
        Qt::QueuedConnection);
}

void StartupController::stopPipe()
{
    if (!m_notificationThread)
        return;
    // Ends the thread's event loop; the wait below gives a running handler time to return.
    m_notificationThread->quit();
    // A message being handled (a send being set up) gets a moment to finish; a thread that does not
    // end in time is left to the process's end rather than destroyed while it runs.
    constexpr unsigned long kStopWaitMs = 2000;
    if (m_notificationThread->wait(kStopWaitMs))
        delete m_notificationThread;
    // Cleared in both cases, so a later startPipe builds a new thread and the next stopPipe
    // returns at once.
    m_notificationThread = nullptr;
}

void StartupController::handleGetUrl(const QByteArray& text)
{
    if (text.isEmpty() || !text.contains(kRedirectMarker))
        return;
    // Keeps only the bytes before the first NUL: "a", NUL, "b" becomes "a"; text without a NUL is
    // kept whole.
    const QByteArray untilZero(text.constData(), static_cast<int>(qstrnlen(text.constData(), text.size())));
    // Decoded as Latin-1 and parsed tolerantly; the hand-off receives the fully encoded form, so,
    // for example, a space is written as %20.
    const QUrl url(QString::fromLatin1(untilZero), QUrl::TolerantMode);
    // Written for any sign-in of this user to take; each takes only the redirect that answers its own
    // request.
    Library::Authentication::SignInHandOff::write(url.toEncoded(QUrl::FullyEncoded));
}

void StartupController::showStatus()
{
    // Built once and kept, so later requests show the same window again.
    if (!m_statusView) {
        m_statusView = std::make_unique<Views::SimConnectStatusView>();
        m_statusView->setWindowFlags(Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    }
    m_statusView->show();
    // Raising and activating bring an already open window to the front.
    m_statusView->raise();
    m_statusView->activateWindow();
}

void StartupController::versionFetched(Models::SoftwareVersion* version)
{
    // Null means the version request failed; no prompt is shown.
    if (!version)
        return;
    const QString published = version->version();
    // No ordering of versions: any published version other than this one is offered.
    if (published.trimmed() == VersionController::runningVersion() || published.isEmpty())
        return;

    QMessageBox box(
        QMessageBox::Question, tr("Update available"),
        tr("There is an update to Orvane Skyrelay (%0). Would you like to download the update now?").arg(published));
    QPushButton* skip = box.addButton(tr("Skip this version"), QMessageBox::ResetRole);
    box.addButton(tr("Not now"), QMessageBox::NoRole);
    QPushButton* yes = box.addButton(tr("Yes"), QMessageBox::YesRole);
    box.setDefaultButton(yes);
    // exec blocks in a nested event loop until the user answers.
    box.exec();

    QAbstractButton* clicked = box.clickedButton();
    // Opens the download page, then ends the relay with code 0 through ProcessExit.
    if (clicked == yes) {
        QDesktopServices::openUrl(QUrl(version->downloadPageUrl(), QUrl::TolerantMode));
        ProcessExit::now(0);
        return;
    }
    // "Not now" and any other answer save nothing, so the next start asks again.
    if (clicked == skip)
        ConfigurationController::saveSettings(QStringLiteral("skyrelay/inhabit_update_notification"), published);
}

void StartupController::openBrowser(const QString& url)
{
    QDesktopServices::openUrl(QUrl(url));
}

} // namespace Orvane::Skyrelay::Controllers
