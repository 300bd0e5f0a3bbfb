/*
 * Gives the relay its settings, service addresses, folders, file access, proxy and log, mostly by
 * passing calls to the library's ConfigurationCore, whose settings and endpoints file it shares.
 * It adds only the relay's built-in service defaults and folder layout. ProcessSingleton creates
 * the one instance, which also holds the proxy in a ProxyHolder: updateProxyServer refreshes it
 * and proxyServer hands out the current one.
 */
#include "relay/controllers/ConfigurationController.h"

#include "netlib/controllers/ConfigurationCore.h"
#include "netlib/controllers/ProcessSingleton.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QTextStream>
#include <stdexcept>

namespace Orvane::Skyrelay::Controllers
{

using Orvane::Library::Controllers::ConfigurationCore;
using Orvane::Library::Controllers::ProcessSingleton;

namespace
{
// Deployment defaults; the relay joins paths with a leading slash, so none ends in "/".
const char* const kIdentityDefault = "https://account.orvane.com";
const char* const kTrafficDefault = "https://traffic.orvane.com";
const char* const kApiDefault = "https://api.orvane.com";
} // namespace

ConfigurationController::ConfigurationController() = default;

ConfigurationController::~ConfigurationController() = default;

ConfigurationController* ConfigurationController::instance()
{
    // The constructor is private, so this factory, run on the first call, is the only way to build
    // the instance.
    return ProcessSingleton<ConfigurationController>::instance([] { return new ConfigurationController(); });
}

QVariant ConfigurationController::getSettings(const QString& key)
{
    return ConfigurationCore::value(key);
}

QVariant ConfigurationController::getSettings(const QString& key, const QVariant& defaultValue)
{
    return ConfigurationCore::value(key, defaultValue);
}

void ConfigurationController::saveSettings(const QString& key, const QVariant& value)
{
    ConfigurationCore::setValue(key, value);
}

void ConfigurationController::removeSettings(const QString& key)
{
    ConfigurationCore::remove(key);
}

// The endpoints file wins unless forceDefault is set. For example, getServer("server/api", true)
// returns the built-in API address whatever the file says.
QString ConfigurationController::getServer(const QString& key, bool forceDefault) const
{
    if (!forceDefault) {
        if (const auto fromFile = ConfigurationCore::serverFromFile(key))
            return *fromFile;
    }
    if (key == QLatin1String("server/identity"))
        return QString::fromLatin1(kIdentityDefault);
    if (key == QLatin1String("server/traffic"))
        return QString::fromLatin1(kTrafficDefault);
    if (key == QLatin1String("server/api"))
        return QString::fromLatin1(kApiDefault);
    // Any other key, the empty key included, throws rather than returning an empty address.
    throw std::logic_error("The key requested was not found.");
}

QString ConfigurationController::appDataPath()
{
    // The trailing slash lets callers append a file name directly.
    return ConfigurationCore::dataBase() + QStringLiteral("/Orvane/Charts/");
}

QString ConfigurationController::skyrelayAppdataPath()
{
    return ConfigurationCore::dataBase() + QStringLiteral("/Orvane/Skyrelay/");
}

QString ConfigurationController::skyrelayLogPath()
{
    QString path = ConfigurationCore::dataBase() + QStringLiteral("/Orvane/Skyrelay/logs");
    // One replace pass turns "///" into "//", so the loop runs until no double slash is left; a
    // base ending in "/" then gives ".../Orvane/Skyrelay/logs" with single slashes.
    while (path.contains(QLatin1String("//")))
        path.replace(QLatin1String("//"), QLatin1String("/"));
    return path;
}

QString ConfigurationController::readFile(const QString& path)
{
    QFile file(QDir::toNativeSeparators(path));
    // A missing or unreadable file gives an empty string, the same result as an empty file.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream stream(&file);
    // The text is decoded as UTF-8 whatever the system locale is.
    stream.setCodec("UTF-8");
    return stream.readAll();
}

void ConfigurationController::saveFile(const QString& path, const QString& text)
{
    const QFileInfo info(path);
    // Creates any missing parent folders first so that the open below can succeed.
    QDir().mkpath(info.absolutePath());
    // Removing the file first keeps a ReadWrite open from leaving old trailing bytes when the new
    // text is shorter.
    QFile::remove(path);
    QFile file(path);
    // If the open fails, nothing is written and no error is reported; the previous file has
    // already been removed by then.
    if (!file.open(QIODevice::ReadWrite))
        return;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    // The stream flushes when it is destroyed, and the file closes after it, both at the end of
    // this scope.
    stream << text;
}

QNetworkProxy* ConfigurationController::proxyServer() const
{
    return m_proxy.current();
}

void ConfigurationController::updateProxyServer()
{
    m_proxy.update();
}

void ConfigurationController::log(const QString& message, LogType type) const
{
    // metaObject gives the runtime class name, which tags this line in the shared log.
    ConfigurationCore::log(message, type, metaObject()->className());
}

} // namespace Orvane::Skyrelay::Controllers
