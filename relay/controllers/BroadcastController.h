#pragma once

#include <QJsonValue>
#include <QObject>

namespace Orvane::Skyrelay::Controllers
{

// Stand-in until the flight-data broadcast lands: receives the plug-in's flight data and logs it
// at debug level.
class BroadcastController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(BroadcastController)

public:
    static BroadcastController* instance();

    void broadcast(const QJsonValue& flightData);

private:
    BroadcastController() = default;
};

} // namespace Orvane::Skyrelay::Controllers
