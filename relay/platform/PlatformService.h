#pragma once

#include <memory>

namespace Orvane::Skyrelay::Platform
{

// What every platform service shares: the implementation in use is the platform's own, made once by
// `Service::create()`, unless a test has put its own in place. A service derives from
// PlatformService<itself> and declares `static std::unique_ptr<Service> create()`.
template <typename Service> class PlatformService
{
public:
    // The implementation in use: the platform's, unless a test put its own in place.
    static Service* current()
    {
        if (replacement())
            return replacement();
        static const std::unique_ptr<Service> platform = Service::create();
        return platform.get();
    }
    // Tests only: `service` (not owned) answers from now on; null restores the platform's.
    static void setCurrent(Service* service) { replacement() = service; }

protected:
    PlatformService() = default;
    ~PlatformService() = default;

private:
    static Service*& replacement()
    {
        static Service* service = nullptr;
        return service;
    }
};

} // namespace Orvane::Skyrelay::Platform
