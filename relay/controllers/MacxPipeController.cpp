#include "relay/controllers/MacxPipeController.h"

#include "relay/controllers/ProcessExit.h"

#include "netlib/controllers/Clock.h"
#include "relay/controllers/BroadcastController.h"
#include "relay/controllers/ConfigurationController.h"
#include "relay/controllers/StatusController.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace Orvane::Skyrelay::Controllers
{

using Orvane::Library::Controllers::Clock;

MacxPipeController::MacxPipeController(QObject* parent) : QObject(parent) {}

void MacxPipeController::messageReceived(std::string message)
{
    const QByteArray bytes(message.data(), static_cast<int>(message.size()));
    QJsonObject object = QJsonDocument::fromJson(bytes).object();

    if (object.isEmpty()) {
        // A plug-in's message of any size costs the log at most its first KiB and its length.
        constexpr int kLoggedBytes = 1024;
        QString shown = QString::fromUtf8(bytes.left(kLoggedBytes));
        if (bytes.size() > kLoggedBytes)
            shown += QStringLiteral("...(%0 bytes)").arg(bytes.size());
        ConfigurationController::instance()->log(
            QStringLiteral("[%0]Incomplete object received:\r\n %1")
                .arg(Clock::nowUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), shown),
            LogType::Information);
    } else if (const QJsonValue command = object.value(QStringLiteral("command"));
               command.isNull() || command.isUndefined()) {
        // Flight data has no "command" or a null one; the traffic service receives it with
        // "command": null.
        object.insert(QStringLiteral("command"), QJsonValue(QJsonValue::Null));
        BroadcastController::instance()->broadcast(QJsonValue(object));
    } else if (object.value(QStringLiteral("command")).toString() == QLatin1String("SIMULATOR_EXIT")) {
        // The simulator is closing: the positions it sent last get a moment to reach the service
        // (the plug-in sends its final position just before this), then the relay ends without
        // running the event loop down. Nothing is recorded (a replaced exit returns here).
        BroadcastController::instance()->drain(ExitDrainMs);
        ProcessExit::now(0);
        return;
    }

    // Recorded byte for byte (Latin-1) up to the first zero byte; the status texts parse it back.
    StatusController::instance()->setLastClientMessage(Clock::nowUtc(), QString::fromLatin1(message.c_str()));
}

void MacxPipeController::error(const char* /*text*/) {}

void MacxPipeController::clientDisconnected(unsigned long /*client*/, const char* /*text*/) {}

} // namespace Orvane::Skyrelay::Controllers
