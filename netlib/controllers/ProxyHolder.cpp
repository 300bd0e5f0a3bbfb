/*
 * Builds a proxy from the settings on each update, keeps ownership of every proxy built until
 * destruction, and hands out the latest through an atomic pointer.
 */
#include "netlib/controllers/ProxyHolder.h"

#include "netlib/controllers/ConfigurationCore.h"

#include <QNetworkProxy>

namespace Orvane::Library::Controllers
{

ProxyHolder::ProxyHolder() = default;
ProxyHolder::~ProxyHolder() = default;

QNetworkProxy* ProxyHolder::current() const
{
    return m_current.load();
}

void ProxyHolder::update()
{
    QNetworkProxy* built = ConfigurationCore::buildProxy(m_current.load() != nullptr);
    if (!built)
        return;
    m_built.emplace_back(built);
    m_current.store(built);
}

} // namespace Orvane::Library::Controllers
