/*
 * Receives the simulator plug-in's messages on Linux as a session-bus signal. listen() connects a
 * SignalReceiver to the signal from any sender. firstDictionaryValue reads each signal's first
 * argument, and the string it yields goes to the handler as UTF-8. Signals that are malformed, or
 * whose first value is not a string, are dropped.
 */
#include "relay/platform/PluginChannel.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>

namespace Orvane::Skyrelay::Platform
{

namespace
{
const char* const kPath = "/com/orvane/skyrelay";
const char* const kInterface = "com.orvane.skyrelay";
const char* const kMember = "notification";

// The first value of the user-info dictionary (a{ss}, or a{sv} with a string value), in the order
// the sender wrote it; the key is not examined.
bool firstDictionaryValue(const QVariant& argument, QString* value)
{
    if (!argument.canConvert<QDBusArgument>())
        return false;
    const QDBusArgument dictionary = argument.value<QDBusArgument>();
    if (dictionary.currentType() != QDBusArgument::MapType)
        return false;
    const QString signature = dictionary.currentSignature();
    // Only the first entry is read and later ones are ignored; an empty map yields false.
    dictionary.beginMap();
    bool found = false;
    if (!dictionary.atEnd()) {
        dictionary.beginMapEntry();
        QString key;
        dictionary >> key;
        // The map's signature decides how the value is read; any other signature leaves found
        // false.
        if (signature == QLatin1String("a{ss}")) {
            dictionary >> *value;
            found = true;
        } else if (signature == QLatin1String("a{sv}")) {
            QDBusVariant variant;
            dictionary >> variant;
            // In an a{sv} map the variant must hold a string, so an integer value, for instance,
            // is skipped.
            if (variant.variant().type() == QVariant::String) {
                *value = variant.variant().toString();
                found = true;
            }
        }
        dictionary.endMapEntry();
    }
    dictionary.endMap();
    return found;
}

class SignalReceiver final : public QObject
{
    Q_OBJECT

public:
    explicit SignalReceiver(PluginChannel::Handler handler) : m_handler(std::move(handler)) {}

public slots:
    void onNotification(const QDBusMessage& message)
    {
        const QList<QVariant> arguments = message.arguments();
        QString text;
        // A signal with no arguments, or whose first argument is not a usable dictionary, is
        // ignored.
        if (arguments.isEmpty() || !firstDictionaryValue(arguments.first(), &text))
            return;
        m_handler(text.toUtf8().toStdString());
    }

private:
    PluginChannel::Handler m_handler;
};

class DBusPluginChannel final : public PluginChannel
{
public:
    // The receiver has no parent and belongs to the channel, so it is deleted here, which also
    // removes its signal connection.
    ~DBusPluginChannel() override { delete m_receiver; }

    // Unlike the other services, error is written without a null check, so callers must pass a
    // valid pointer.
    bool listen(Handler handler, QString* error) override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            *error = bus.lastError().message();
            if (error->isEmpty())
                *error = QStringLiteral("no session bus");
            return false;
        }
        m_receiver = new SignalReceiver(std::move(handler));
        if (!bus.connect(QString(), QLatin1String(kPath), QLatin1String(kInterface), QLatin1String(kMember), m_receiver,
                         SLOT(onNotification(QDBusMessage)))) {
            *error = bus.lastError().message();
            return false;
        }
        return true;
    }

private:
    SignalReceiver* m_receiver = nullptr;
};
} // namespace

std::unique_ptr<PluginChannel> PluginChannel::create()
{
    return std::make_unique<DBusPluginChannel>();
}

} // namespace Orvane::Skyrelay::Platform

#include "PluginChannelLinux.moc"
