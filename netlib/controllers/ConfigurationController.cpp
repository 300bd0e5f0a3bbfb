/*
 * Exposes the shared settings, endpoints and data folders to the network library as one
 * process-wide object. Settings calls pass straight to ConfigurationCore, so held writes and other
 * processes' changes are seen. Every folder path derives from appDataPath() under
 * ConfigurationCore::dataBase(). Server URLs come from the endpoints file or the built-in defaults
 * below. Proxy and logging are delegated to ProxyHolder and ConfigurationCore.
 */
#include "netlib/controllers/ConfigurationController.h"

#include "netlib/controllers/ConfigurationCore.h"
#include "netlib/controllers/ProcessSingleton.h"

#include <QDir>
#include <QNetworkProxy>
#include <stdexcept>

namespace Orvane::Library::Controllers
{

namespace
{
// Deployment defaults. The API, data and traffic bases end in "/": callers append paths to them.
const char* const kIdentityDefault = "https://account.orvane.com";
const char* const kApiDefault = "https://api.orvane.com/";
const char* const kDataDefault = "https://data.orvane.com/";
const char* const kWebDefault = "https://charts.orvane.com";
const char* const kTrafficDefault = "https://traffic.orvane.com/";
} // namespace

ConfigurationController::ConfigurationController() = default;
ConfigurationController::~ConfigurationController() = default;

ConfigurationController* ConfigurationController::instance()
{
    // Created on the first call and never destroyed; concurrent first callers still get the same
    // object.
    return ProcessSingleton<ConfigurationController>::instance([] { return new ConfigurationController(); });
}

QVariant ConfigurationController::getSettings(const QString& key)
{
    return ConfigurationCore::value(key);
}

QVariant ConfigurationController::getSettings(const QString& key, const QVariant& fallback)
{
    return ConfigurationCore::value(key, fallback);
}

void ConfigurationController::saveSettings(const QString& key, const QVariant& value)
{
    ConfigurationCore::setValue(key, value);
}

void ConfigurationController::removeSettings(const QString& key)
{
    ConfigurationCore::remove(key);
}

QString ConfigurationController::settingsFilename()
{
    return ConfigurationCore::settingsFile();
}

QString ConfigurationController::appDataPath()
{
    return ConfigurationCore::dataBase() + QStringLiteral("Orvane/Charts/");
}

QString ConfigurationController::repository(const QString& name)
{
    // Example: repository("maps") gives the data path followed by ".cached/maps.zip".
    return appDataPath() + QStringLiteral(".cached/") + name + QStringLiteral(".zip");
}

QString ConfigurationController::localIndexFolder()
{
    return appDataPath() + QStringLiteral(".installation");
}

QString ConfigurationController::webCacheFolder()
{
    return appDataPath() + QStringLiteral(".webcache");
}

QString ConfigurationController::thumbnailsPath(const QString& name)
{
    // Ends in "/" so callers can append file names directly.
    return appDataPath() + QStringLiteral(".cached/.thumbnails/") + name + QStringLiteral("/");
}

void ConfigurationController::removeCache()
{
    // Only the web cache is removed; repositories and thumbnails under ".cached" stay.
    QDir cache(webCacheFolder());
    if (cache.exists())
        cache.removeRecursively();
}

QString ConfigurationController::loginEndpoint()
{
    // Built from the API base as getServer reads it, so an endpoints-file override also moves the
    // login endpoint.
    return instance()->getServer(QStringLiteral("server/api")) +
           QStringLiteral("/1/%0").arg(QStringLiteral("api/token"));
}

QString ConfigurationController::getServer(const QString& key, bool fallback) const
{
    // With fallback set the endpoints file is skipped, so the built-in default is returned even
    // when the file overrides it.
    if (!fallback) {
        if (const auto fromFile = ConfigurationCore::serverFromFile(key))
            return *fromFile;
    }
    if (key == QLatin1String("server/identity"))
        return QString::fromLatin1(kIdentityDefault);
    if (key == QLatin1String("server/api"))
        return QString::fromLatin1(kApiDefault);
    if (key == QLatin1String("server/data"))
        return QString::fromLatin1(kDataDefault);
    if (key == QLatin1String("server/web"))
        return QString::fromLatin1(kWebDefault);
    if (key == QLatin1String("server/traffic"))
        return QString::fromLatin1(kTrafficDefault);
    // Any other key, including a misspelled one, throws instead of returning an empty URL.
    throw std::logic_error("The key requested was not found.");
}

QNetworkProxy* ConfigurationController::proxy() const
{
    return m_proxy.current();
}

void ConfigurationController::updateProxy()
{
    m_proxy.update();
}

void ConfigurationController::log(const QString& message, LogType type) const
{
    // The class name from the meta-object is the translation context for the level word.
    ConfigurationCore::log(message, type, metaObject()->className());
}

} // namespace Orvane::Library::Controllers
