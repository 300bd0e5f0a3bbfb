#pragma once

#include "netlib/OrvaneNetGlobal.h"
#include "netlib/controllers/LogType.h"

#include "netlib/controllers/ProxyHolder.h"

#include <QObject>
#include <QVariant>

class QNetworkProxy;

namespace Orvane::Library::Controllers
{

// The network library's access to the shared settings and endpoints files, its data folders,
// the outgoing proxy and the daily log. The relay has a twin with its own defaults; both go
// through ConfigurationCore, so they read and write the same files in the same way.
class ORVANENET_EXPORT ConfigurationController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ConfigurationController)

public:
    static ConfigurationController* instance();

    static QVariant getSettings(const QString& key);
    static QVariant getSettings(const QString& key, const QVariant& fallback);
    static void saveSettings(const QString& key, const QVariant& value);
    static void removeSettings(const QString& key);

    static QString settingsFilename();
    static QString appDataPath();
    static QString repository(const QString& name);
    static QString localIndexFolder();
    static QString webCacheFolder();
    static QString thumbnailsPath(const QString& name);
    static void removeCache();
    static QString loginEndpoint();

    // A service's base URL: the endpoints file first, the built-in default otherwise (or always,
    // with `fallback`). Throws std::logic_error for a key that names no service.
    QString getServer(const QString& key, bool fallback = false) const;

    QNetworkProxy* proxy() const;
    void updateProxy();

    void log(const QString& message, LogType type) const;

private:
    ConfigurationController();
    ~ConfigurationController() override;

    Orvane::Library::Controllers::ProxyHolder m_proxy;
};

} // namespace Orvane::Library::Controllers
