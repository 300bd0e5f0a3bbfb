#pragma once

#include <QObject>
#include <atomic>

class QNetworkReply;

namespace Orvane::Skyrelay::Controllers
{

// Whether the machine can reach the internet: a GET of the charts website's online-detection
// asset. Only "host not found" and "unknown network error" count as offline; any answer at all,
// an HTTP error included, means the network is there.
class CNetworkStatus final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(CNetworkStatus)

public:
    static CNetworkStatus* instance();

    void checkConnectionStatus();
    bool isConnected() const;

signals:
    void connectionChanged(bool connected);

private:
    explicit CNetworkStatus(QObject* parent);
    void probeFinished(QNetworkReply* reply);

    // Read by the notification thread before each send.
    std::atomic<bool> m_connected{false};
    bool m_checkFinished = false;
};

} // namespace Orvane::Skyrelay::Controllers
