#include "relay/controllers/CNetworkStatus.h"

#include "netlib/controllers/Clock.h"
#include "netlib/controllers/ConfigurationController.h"
#include "netlib/controllers/ConfigurationCore.h"
#include "netlib/controllers/ProcessSingleton.h"
#include "relay/controllers/ConfigurationController.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

namespace Orvane::Skyrelay::Controllers
{

using Orvane::Library::Controllers::ProcessSingleton;

namespace
{
// A probe that never answers must not hold its access manager forever.
constexpr int kProbeTimeoutMs = 10000;
} // namespace

CNetworkStatus::CNetworkStatus(QObject* parent) : QObject(parent) {}

CNetworkStatus* CNetworkStatus::instance()
{
    // Owned by the application; the first probe starts as soon as it exists.
    return ProcessSingleton<CNetworkStatus>::instance(
        [] { return new CNetworkStatus(QCoreApplication::instance()); },
        [](CNetworkStatus* created) { created->checkConnectionStatus(); });
}

void CNetworkStatus::checkConnectionStatus()
{
    // The same website the network library names "server/web", so a deployment whose endpoints
    // file points elsewhere is probed there. Every probe carries a fresh query so no cache answers.
    const QString stamp =
        Orvane::Library::Controllers::Clock::nowUtc().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzt"));
    const QUrl url(Orvane::Library::Controllers::ConfigurationCore::joinUrl(
        Orvane::Library::Controllers::ConfigurationController::instance()->getServer(QStringLiteral("server/web")),
        QStringLiteral("/assets/online_detection?") + stamp));

    QNetworkRequest request(url);
    request.setSslConfiguration(QSslConfiguration::defaultConfiguration());
    request.setTransferTimeout(kProbeTimeoutMs);
    m_checkFinished = false;

    auto* manager = new QNetworkAccessManager(this);
    connect(manager, &QNetworkAccessManager::finished, this, [this, manager](QNetworkReply* reply) {
        probeFinished(reply);
        manager->deleteLater();
    });
    manager->get(request);
}

void CNetworkStatus::probeFinished(QNetworkReply* reply)
{
    m_connected = true;
    const auto error = reply->error();
    if (error == QNetworkReply::HostNotFoundError || error == QNetworkReply::UnknownNetworkError)
        m_connected = false;
    m_checkFinished = true;
    ConfigurationController::instance()->log(
        QStringLiteral("CNetworkStatus::checkConnectionStatus[%0][%1][%2]")
            .arg(reply->url().toString(), QString::number(error),
                 m_connected ? QStringLiteral("online") : QStringLiteral("offline")),
        LogType::Debug);
    reply->deleteLater();
    emit connectionChanged(m_connected.load());
}

bool CNetworkStatus::isConnected() const
{
    return m_connected.load();
}

} // namespace Orvane::Skyrelay::Controllers
