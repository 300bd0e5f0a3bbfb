#pragma once

#include "netlib/controllers/LogType.h"

#include "netlib/controllers/ProxyHolder.h"

#include <QObject>
#include <QVariant>

class QNetworkProxy;

namespace Orvane::Skyrelay::Controllers
{

using LogType = Orvane::Library::Controllers::LogType;

// The relay's settings, endpoints, folders, proxy and daily log. It shares the files and their
// handling with the network library's controller and keeps only the relay's own defaults and paths.
class ConfigurationController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ConfigurationController)

public:
    static ConfigurationController* instance();

    static QVariant getSettings(const QString& key);
    static QVariant getSettings(const QString& key, const QVariant& defaultValue);
    static void saveSettings(const QString& key, const QVariant& value);
    static void removeSettings(const QString& key);

    // A service's base URL without a trailing slash: the endpoints file first, the built-in default
    // otherwise (always, with `forceDefault`). Throws std::logic_error for a key that names no service.
    QString getServer(const QString& key, bool forceDefault = false) const;

    static QString appDataPath();
    static QString skyrelayAppdataPath();
    static QString skyrelayLogPath();

    static QString readFile(const QString& path);
    static void saveFile(const QString& path, const QString& text);

    QNetworkProxy* proxyServer() const;
    void updateProxyServer();

    void log(const QString& message, LogType type) const;

private:
    ConfigurationController();
    ~ConfigurationController() override;

    Orvane::Library::Controllers::ProxyHolder m_proxy;
};

} // namespace Orvane::Skyrelay::Controllers
