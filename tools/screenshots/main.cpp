// Renders the relay's windows to PNG files so a person can look at them without a desktop:
//
//   skyrelay_screenshots [output folder]        (default: ./screenshots)
//   skyrelay_screenshots --notification FILE    (on a real X display with a notification service:
//                                                tools/screenshots/notification-shot runs it)
//
// It runs offscreen in a throwaway home of its own (settings, logs and the mapping file are
// sample data written there), so it never reads or changes the user's real relay settings.
// The current set is kept in docs/screenshots/.
#include "netlib/controllers/Clock.h"
#include "netlib/controllers/ConfigurationCore.h"
#include "relay/controllers/ConfigurationController.h"
#include "relay/controllers/NotificationController.h"
#include "relay/controllers/StatusController.h"
#include "relay/platform/AutostartEntry.h"
#include "relay/views/SimConnectStatusView.h"
#include "relay/views/SkyRelayAppView.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <iostream>

using Orvane::Skyrelay::Controllers::ConfigurationController;
using Orvane::Skyrelay::Controllers::StatusController;
using Orvane::Skyrelay::Views::SimConnectStatusView;
using Orvane::Skyrelay::Views::SkyRelayAppView;

namespace
{
QString g_output;
int g_failures = 0;

void save(const QPixmap& pixmap, const QString& name)
{
    const QString path = g_output + QStringLiteral("/") + name;
    if (pixmap.isNull() || !pixmap.save(path, "PNG")) {
        std::cerr << "skyrelay_screenshots: cannot write " << path.toStdString() << std::endl;
        ++g_failures;
        return;
    }
    std::cout << path.toStdString() << std::endl;
}

bool writeText(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

QPixmap grabMenu(QMenu* menu)
{
    menu->popup(QPoint(0, 0));
    QCoreApplication::processEvents();
    const QPixmap pixmap = menu->grab();
    menu->hide();
    return pixmap;
}

// The relay never lets the autostart entry of a real session be touched from here.
struct NoAutostart final : Orvane::Skyrelay::Platform::AutostartEntry
{
    bool setEnabled(bool, QString*) override { return true; }
};

void writeSampleData(const QString& home)
{
    const QByteArray payload = QByteArray(R"({"preferred_username":"pilot@example.com","sub":"u-1"})")
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    ConfigurationController::saveSettings(
        QStringLiteral("user/token"), QStringLiteral("eyJhbGciOiJub25lIn0.%1.c2ln").arg(QString::fromLatin1(payload)));
    ConfigurationController::saveSettings(QStringLiteral("proxy/server"), QStringLiteral("proxy.example.net"));

    const QDateTime now = QDateTime::currentDateTimeUtc();
    StatusController::instance()->setLastClientMessage(
        now, QStringLiteral(R"({"aircraft":{"position":{"latitude":47.458,"longitude":8.548},)"
                            R"("status":{"true_heading":280}}})"));
    StatusController::instance()->setLastServerResponse(200, now);
    StatusController::instance()->setLastServerReport(
        QStringLiteral(R"([{"aircraft":{"position":{"latitude":47.457,"longitude":8.551}},"created":%1}])")
            .arg(now.addSecs(-3).toMSecsSinceEpoch()),
        now);

    const QString sims = home + QStringLiteral("/sims");
    const QString xplane = sims + QStringLiteral("/X-Plane 12");
    writeText(xplane + QStringLiteral("/Resources/plugins/Skyrelay/lin.xpl"), "plug-in");
    // The paths shown are examples; the plug-in files checked are real ones in the throwaway home.
    const QJsonArray mapping{
        QJsonObject{
            {QStringLiteral("name"), QStringLiteral("X-Plane 12")},
            {QStringLiteral("path"), QStringLiteral("/home/pilot/X-Plane 12")},
            {QStringLiteral("files"), QJsonArray{xplane + QStringLiteral("/Resources/plugins/Skyrelay/lin.xpl")}}},
        QJsonObject{
            {QStringLiteral("name"), QStringLiteral("Prepar3D v5")},
            {QStringLiteral("path"), QStringLiteral("/home/pilot/Games/Prepar3D v5")},
            {QStringLiteral("config"), QStringLiteral("Lockheed Martin/Prepar3D v5/dll.xml")},
            {QStringLiteral("files"), QJsonArray{sims + QStringLiteral("/Prepar3D v5/Skyrelay/skyrelay.dll")}}}};
    writeText(ConfigurationController::skyrelayAppdataPath() + QStringLiteral("/.mapping"),
              QJsonDocument(mapping).toJson());

    const QString logs = ConfigurationController::skyrelayLogPath();
    const auto writeLog = [](const QString& path, const QDateTime& modified) {
        writeText(path, "log\n");
        QFile file(path);
        if (file.open(QIODevice::ReadWrite))
            file.setFileTime(modified, QFileDevice::FileModificationTime);
    };
    for (int day = 0; day < 3; ++day) {
        writeLog(logs + QStringLiteral("/skyrelay_") + now.date().addDays(-day).toString(Qt::ISODate) +
                     QStringLiteral(".dlog"),
                 now.addDays(-day));
    }
    writeLog(logs + QStringLiteral("/xplane_log.txt"), now.addSecs(-3600));
}
// The relay's "failed for 2 minutes" notification, as the desktop's notification service shows it:
// the episode is played through the clock seam, then the top right of the screen is grabbed.
int shootNotification(const QString& file)
{
    using Orvane::Library::Controllers::Clock;
    using Orvane::Skyrelay::Controllers::NotificationController;
    g_output = QFileInfo(file).absolutePath();
    QDir().mkpath(g_output);
    Clock::setNow(QDateTime::currentDateTimeUtc());
    NotificationController* notifications = NotificationController::instance();
    notifications->sendRecorded(503);
    Clock::advance(NotificationController::OutageNoticeAfterSeconds * 1000);
    notifications->sendRecorded(503);
    QEventLoop settle;
    QTimer::singleShot(2000, &settle, &QEventLoop::quit);
    settle.exec();
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    save(screen.copy(QRect(screen.width() - 420, 0, 420, 130)), QFileInfo(file).fileName());
    return g_failures == 0 ? 0 : 1;
}
} // namespace

int main(int argc, char* argv[])
{
    // A home of its own, before Qt reads any path.
    QTemporaryDir home;
    if (!home.isValid()) {
        std::cerr << "skyrelay_screenshots: no temporary folder" << std::endl;
        return 1;
    }
    for (const char* variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(variable, (home.path() + QStringLiteral("/") + QLatin1String(variable)).toUtf8());
    const bool notification = argc > 2 && QByteArray(argv[1]) == "--notification";
    qputenv("QT_QPA_PLATFORM", notification ? "xcb" : "offscreen");

    QApplication application(argc, argv);
    if (notification)
        return shootNotification(QString::fromLocal8Bit(argv[2]));
    QFont font = QApplication::font();
    font.setPixelSize(10);
    QApplication::setFont(font);

    const QStringList arguments = QCoreApplication::arguments();
    g_output = QDir(arguments.size() > 1 ? arguments.at(1) : QStringLiteral("screenshots")).absolutePath();
    QDir().mkpath(g_output);
    Orvane::Library::Controllers::ConfigurationCore::ensureLogFolder();
    writeSampleData(home.path());

    NoAutostart noAutostart;
    Orvane::Skyrelay::Platform::AutostartEntry::setCurrent(&noAutostart);
    SkyRelayAppView::assumeSystemTray(true);

    {
        // No refresh token stored: the window opens on the sign-in panel.
        SkyRelayAppView window;
        window.show();
        save(window.grab(), QStringLiteral("signin.png"));
        window.findChild<QToolButton*>(QStringLiteral("settingsButton"))->click();
        save(window.grab(), QStringLiteral("settings.png"));
        save(grabMenu(window.signedOutMenu()), QStringLiteral("tray-signed-out.png"));
        save(grabMenu(window.signedInMenu()), QStringLiteral("tray-signed-in.png"));
    }
    {
        SimConnectStatusView status;
        status.show();
        auto* tabs = status.findChild<QTabWidget*>(QStringLiteral("tabs"));
        const QStringList names = {QStringLiteral("status-general.png"), QStringLiteral("status-plugins.png"),
                                   QStringLiteral("status-logs.png")};
        for (int page = 0; page < tabs->count() && page < names.size(); ++page) {
            tabs->setCurrentIndex(page);
            QCoreApplication::processEvents();
            save(status.grab(), names.at(page));
        }
    }
    {
        // A desktop without a system tray: the window is the relay's face, signed out and signed in.
        SkyRelayAppView::assumeSystemTray(false);
        ConfigurationController::removeSettings(QStringLiteral("user/token"));
        SkyRelayAppView window;
        window.show();
        QCoreApplication::processEvents();
        save(window.grab(), QStringLiteral("no-tray-signed-out.png"));
        // Signed in as a returning user: the setup program is not opened again.
        ConfigurationController::saveSettings(QStringLiteral("skyrelay/display_settings"), false);
        ConfigurationController::saveSettings(QStringLiteral("skyrelay/displaylogin_settings"), false);
        const QByteArray payload = QByteArray(R"({"preferred_username":"pilot@example.com","sub":"u-1"})")
                                       .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        window.loginSucceed(QStringLiteral("eyJhbGciOiJub25lIn0.%1.c2ln").arg(QString::fromLatin1(payload)),
                            QStringLiteral("refresh"));
        QCoreApplication::processEvents();
        save(window.grab(), QStringLiteral("no-tray-signed-in.png"));
        SkyRelayAppView::assumeSystemTray(true);
    }
    Orvane::Skyrelay::Platform::AutostartEntry::setCurrent(nullptr);
    return g_failures == 0 ? 0 : 1;
}
