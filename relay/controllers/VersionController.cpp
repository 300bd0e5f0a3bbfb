#include "relay/controllers/VersionController.h"

#include "relay/models/SoftwareVersion.h"

namespace Orvane::Skyrelay::Controllers
{

VersionController::VersionController(QObject* parent)
    : QObject(parent)
{
}

void VersionController::getAppVersion()
{
}

} // namespace Orvane::Skyrelay::Controllers
