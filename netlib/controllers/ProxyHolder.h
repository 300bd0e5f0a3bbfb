#pragma once

#include "netlib/OrvaneNetGlobal.h"

#include <QtGlobal>
#include <atomic>
#include <memory>
#include <vector>

class QNetworkProxy;

namespace Orvane::Library::Controllers
{

// The outgoing proxy of a configuration controller, built from the "proxy/..." settings.
// Send threads read the current proxy while the main thread may build a new one, so the pointer is
// published atomically and proxies it replaced stay alive: a send thread may still be copying the
// one it read. Users change their proxy a handful of times at most.
class ORVANENET_EXPORT ProxyHolder final
{
public:
    ProxyHolder();
    ~ProxyHolder();
    Q_DISABLE_COPY(ProxyHolder)

    // The proxy built last, or null.
    QNetworkProxy* current() const;
    // Builds a new proxy when the settings describe one (see ConfigurationCore::buildProxy);
    // otherwise the current one stays.
    void update();

private:
    std::vector<std::unique_ptr<QNetworkProxy>> m_built; // main thread only
    std::atomic<QNetworkProxy*> m_current{nullptr};
};

} // namespace Orvane::Library::Controllers
