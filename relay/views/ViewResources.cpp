#include "relay/views/ViewResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initSkyrelayResources()
{
    Q_INIT_RESOURCE(skyrelayapp);
}

namespace Orvane::Skyrelay::Views
{

void initViewResources()
{
    static const bool initialised = [] {
        initSkyrelayResources();
        return true;
    }();
    Q_UNUSED(initialised)
}

} // namespace Orvane::Skyrelay::Views
