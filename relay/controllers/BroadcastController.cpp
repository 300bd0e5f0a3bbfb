#include "relay/controllers/BroadcastController.h"

#include "relay/controllers/ConfigurationController.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace Orvane::Skyrelay::Controllers
{

BroadcastController* BroadcastController::instance()
{
    static BroadcastController* controller = new BroadcastController();
    return controller;
}

void BroadcastController::broadcast(const QJsonValue& flightData)
{
    ConfigurationController::instance()->log(
        QStringLiteral("BroadcastController::broadcast[%0]")
            .arg(QString::fromUtf8(QJsonDocument(flightData.toObject()).toJson(QJsonDocument::Compact))),
        LogType::Debug);
}

} // namespace Orvane::Skyrelay::Controllers
