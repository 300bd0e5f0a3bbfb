/*
 * Keeps the relay single per session on Linux through the session bus. claim() tries to take the
 * well-known name without queueing. The owner then calls installUrlHandler() to export a
 * UrlAdaptor whose OpenUrl slot re-emits each URL as urlReceived. A second process uses
 * forwardUrl() to call that OpenUrl and waits for the answer.
 */
#include "relay/platform/RelayInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace Orvane::Skyrelay::Platform
{

namespace
{
const char* const kService = "com.orvane.skyrelay";
const char* const kPath = "/com/orvane/skyrelay";
const char* const kInterface = "com.orvane.skyrelay";
constexpr int kForwardTimeoutMs = 5000;

// The object the desktop's URL hand-over calls: com.orvane.skyrelay.OpenUrl(s).
class UrlAdaptor final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.orvane.skyrelay")

public:
    // Parented to the relay instance, which deletes it along with itself.
    explicit UrlAdaptor(RelayInstance* owner) : QObject(owner), m_owner(owner) {}

public slots:
    // Q_SCRIPTABLE together with ExportScriptableSlots makes this the only method the bus sees.
    Q_SCRIPTABLE void OpenUrl(const QString& url) { emit m_owner->urlReceived(url); }

private:
    RelayInstance* m_owner;
};

class DBusRelayInstance final : public RelayInstance
{
public:
    using RelayInstance::RelayInstance;

    Claim claim(QString* error) override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            *error = bus.lastError().message();
            if (error->isEmpty())
                *error = QStringLiteral("no session bus");
            return Claim::Unavailable;
        }
        // DontQueueService makes a taken name fail at once instead of waiting in line, and
        // DontAllowReplacement stops a later relay from taking the name over.
        const auto reply =
            bus.interface()->registerService(QLatin1String(kService), QDBusConnectionInterface::DontQueueService,
                                             QDBusConnectionInterface::DontAllowReplacement);
        if (!reply.isValid()) {
            *error = reply.error().message();
            return Claim::Unavailable;
        }
        // Any answer other than ServiceRegistered means another process holds the name.
        if (reply.value() != QDBusConnectionInterface::ServiceRegistered)
            return Claim::AlreadyRunning;
        return Claim::Owned;
    }

    bool installUrlHandler(QString* error) override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            *error = QStringLiteral("no session bus");
            return false;
        }
        // Dropping any object already at the path lets a repeated call replace it instead of
        // failing.
        bus.unregisterObject(QLatin1String(kPath));
        auto* adaptor = new UrlAdaptor(this);
        if (!bus.registerObject(QLatin1String(kPath), adaptor, QDBusConnection::ExportScriptableSlots)) {
            *error = bus.lastError().message();
            delete adaptor;
            return false;
        }
        return true;
    }

    bool forwardUrl(const QString& url, QString* error) override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            *error = QStringLiteral("no session bus");
            return false;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                           QLatin1String(kInterface), QStringLiteral("OpenUrl"));
        call << url;
        // Blocks the caller for up to five seconds; an error reply covers both a name with no
        // owner and a timeout.
        const QDBusMessage reply = bus.call(call, QDBus::Block, kForwardTimeoutMs);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            *error = reply.errorMessage();
            return false;
        }
        return true;
    }
};
} // namespace

std::unique_ptr<RelayInstance> RelayInstance::create(QObject* parent)
{
    return std::make_unique<DBusRelayInstance>(parent);
}

} // namespace Orvane::Skyrelay::Platform

#include "RelayInstanceLinux.moc"
