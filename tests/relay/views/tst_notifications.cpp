// The relay's desktop notifications, received by a notification service played by the test on its
// private session bus: the outage episode (one "failed for 2 minutes", one "works again", none for
// a short blip, none per position), the expired session once per episode, the outage's log lines,
// and a desktop without a notification service.
#include "netlib/controllers/Clock.h"
#include "netlib/controllers/ConfigurationCore.h"
#include "relay/controllers/NotificationController.h"
#include "relay/controllers/StatusController.h"
#include "relay/platform/DesktopNotifications.h"
#include "tests/support/TestEnvironment.h"

#include <QDBusConnection>
#include <QFile>
#include <QGuiApplication>
#include <QtTest>
#include <thread>

using Orvane::Library::Controllers::Clock;
using Orvane::Library::Controllers::ConfigurationCore;
using Orvane::Skyrelay::Controllers::NotificationController;
using Orvane::Skyrelay::Controllers::StatusController;
using Orvane::Skyrelay::Platform::DesktopNotifications;

namespace
{
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

struct Shown
{
    QString application;
    QString icon;
    QString summary;
    QString body;
    QVariantMap hints;
};

// Plays the desktop's notification service on the test's session bus.
class FakeNotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QList<Shown> shown;

public slots:
    uint Notify(const QString& application, uint /*replaces*/, const QString& icon, const QString& summary,
                const QString& body, const QStringList& /*actions*/, const QVariantMap& hints, int /*timeout*/)
    {
        shown << Shown{application, icon, summary, body, hints};
        return static_cast<uint>(shown.size());
    }
};

QByteArray logOfToday()
{
    QFile file(ConfigurationCore::logFileOfDay());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class TestNotifications : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(ConfigurationCore::ensureLogFolder());
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY2(bus.isConnected(), "the test runs inside its own session bus (dbus-run-session)");
        QVERIFY(bus.registerObject(kPath, &m_service, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(kService));
    }

    void cleanupTestCase()
    {
        QDBusConnection::sessionBus().unregisterService(kService);
        QDBusConnection::sessionBus().unregisterObject(kPath);
        Clock::reset();
    }

    void init()
    {
        m_service.shown.clear();
        Clock::setNow(QDateTime(QDate(2024, 3, 1), QTime(12, 0, 0), Qt::UTC));
    }

    void outageEpisode()
    {
        NotificationController* notifications = NotificationController::instance();
        notifications->sendRecorded(200);
        // A blip: one refused send, then success. Logged, not notified.
        notifications->sendRecorded(401);
        Clock::advance(1000);
        notifications->sendRecorded(200);

        // Two minutes and more of failures, one position a second: one notification.
        for (int second = 0; second <= 150; ++second) {
            notifications->sendRecorded(second < 60 ? 0 : 503);
            Clock::advance(1000);
        }
        QTRY_COMPARE(m_service.shown.size(), 1);
        const Shown failed = m_service.shown.at(0);
        QCOMPARE(failed.application, QStringLiteral("Orvane Skyrelay"));
        QCOMPARE(failed.icon, QStringLiteral("skyrelayapp"));
        QCOMPARE(failed.summary, QStringLiteral("Orvane Skyrelay cannot send positions"));
        QCOMPARE(failed.body, QStringLiteral("Sending your position to the Orvane traffic service has failed for 2 "
                                             "minutes: the service answered HTTP 503."));
        QCOMPARE(failed.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("skyrelayapp"));

        notifications->sendRecorded(200);
        notifications->sendRecorded(200);
        QTRY_COMPARE(m_service.shown.size(), 2);
        QCOMPARE(m_service.shown.at(1).summary, QStringLiteral("Orvane Skyrelay sends positions again"));
        QVERIFY(m_service.shown.at(1).body.contains(QLatin1String("151 sends had failed")));

        const QByteArray log = logOfToday();
        QCOMPARE(log.count("[outage started]"), 2);
        QVERIFY(log.contains("[outage started][401]"));
        QVERIFY(log.contains("[outage ended][1 sends failed][1 s]"));
        QVERIFY(log.contains("[outage ended][151 sends failed][151 s]"));
        // Nothing more arrives later.
        QTest::qWait(50);
        QCOMPARE(m_service.shown.size(), 2);
    }

    // Sends are recorded on their own threads; the episode follows them on the main thread.
    void followsRecordedSends()
    {
        NotificationController::instance()->followSends();
        const auto sendOnAThread = [](int code) {
            std::thread sender([code] { StatusController::instance()->setLastServerResponse(code, Clock::nowUtc()); });
            sender.join();
        };
        sendOnAThread(500);
        QTRY_VERIFY(logOfToday().contains("[outage started][500]"));
        Clock::advance(NotificationController::OutageNoticeAfterSeconds * 1000);
        sendOnAThread(500);
        QTRY_COMPARE(m_service.shown.size(), 1);
        sendOnAThread(200);
        QTRY_COMPARE(m_service.shown.size(), 2);
    }

    void sessionExpiredOncePerEpisode()
    {
        NotificationController* notifications = NotificationController::instance();
        const QString reason = QStringLiteral("Your session has expired. Please sign in again.");
        notifications->sessionExpired(reason);
        notifications->sessionExpired(reason);
        QTRY_COMPARE(m_service.shown.size(), 1);
        QCOMPARE(m_service.shown.at(0).summary, QStringLiteral("Orvane Skyrelay: session expired"));
        QCOMPARE(m_service.shown.at(0).body, reason);
        notifications->signedIn();
        notifications->sessionExpired(reason);
        QTRY_COMPARE(m_service.shown.size(), 2);
    }

    // A desktop without a notification service: nothing is shown, nothing fails, the log says so once.
    void withoutNotificationService()
    {
        QDBusConnection::sessionBus().unregisterService(kService);
        DesktopNotifications::current()->notify(QStringLiteral("a"), QStringLiteral("b"));
        DesktopNotifications::current()->notify(QStringLiteral("a"), QStringLiteral("b"));
        QTRY_VERIFY(logOfToday().contains("[no notification service]"));
        QTest::qWait(100);
        QCOMPARE(logOfToday().count("[no notification service]"), 1);
        QVERIFY(m_service.shown.isEmpty());
        QVERIFY(QDBusConnection::sessionBus().registerService(kService));
    }

private:
    FakeNotificationService m_service;
};

QTEST_MAIN(TestNotifications)
#include "tst_notifications.moc"
