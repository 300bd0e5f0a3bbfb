/*
 * Builds the latest-version query from the API endpoint and sends it with a REST client that
 * deletes itself. It emits versionUpdated with a parsed SoftwareVersion on an answer, or with null
 * on an error.
 */
#include "relay/controllers/VersionController.h"

#include "netlib/controllers/ConfigurationCore.h"
#include "netlib/network/RESTUtilities.h"
#include "relay/controllers/ConfigurationController.h"
#include "relay/models/SoftwareVersion.h"
#include "relay/platform/OperatingSystem.h"

namespace Orvane::Skyrelay::Controllers
{

using Orvane::Library::Network::RESTUtilities;

const char* const VersionController::kSoftwareIdentifier = "{F7668E3C-6120-1D18-3F58-F757173A7277}";

VersionController::VersionController(QObject* parent) : QObject(parent)
{
    // So versionUpdated can cross threads and be recorded by signal spies.
    qRegisterMetaType<Models::SoftwareVersion*>("Orvane::Skyrelay::Models::SoftwareVersion*");
}

QString VersionController::runningVersion()
{
    return Orvane::Library::Controllers::ConfigurationCore::logVersion();
}

QString VersionController::versionQueryUrl()
{
    // toLower applies to the whole path, identifier included, so its letters are sent in lower
    // case; trimmed then drops outer whitespace.
    const QString query = QStringLiteral("versions/latest?operating_system=%0&software=%1")
                              .arg(Platform::OperatingSystem::versionQueryName(), QLatin1String(kSoftwareIdentifier))
                              .toLower()
                              .trimmed();
    return Orvane::Library::Controllers::ConfigurationCore::joinUrl(
        ConfigurationController::instance()->getServer(QStringLiteral("server/api")), QStringLiteral("/1/") + query);
}

void VersionController::getAppVersion()
{
    const QString url = versionQueryUrl();
    auto* client = new RESTUtilities(this);
    connect(client, &RESTUtilities::RESTResponse, this, [this](const QJsonDocument& document) {
        // Each answer creates a new SoftwareVersion owned by this controller, even when the body
        // is not the expected object.
        emit versionUpdated(new Models::SoftwareVersion(this, document));
    });
    connect(client, &RESTUtilities::RESTError, this,
            [this](int /*code*/, const QJsonDocument& /*body*/) { emit versionUpdated(nullptr); });
    // The client deletes itself once it emits finished, so getAppVersion can be called again
    // without leaking clients.
    connect(client, &RESTUtilities::finished, client, &QObject::deleteLater);
    client->setupHttpGet(url, QString());
    client->httpGet();
}

} // namespace Orvane::Skyrelay::Controllers
