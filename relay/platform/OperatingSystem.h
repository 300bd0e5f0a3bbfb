#pragma once

#include <QString>

namespace Orvane::Skyrelay::Platform
{

// The operating system the relay runs on, named the way the services and the log need it.
class OperatingSystem final
{
public:
    // The platform's name in the web API's version query ("Linux" here, "Mac" on macOS), so the
    // update prompt only ever offers this platform's download.
    static QString versionQueryName();
    // One line for the log's start line: the distribution, the kernel and the processor.
    static QString description();

private:
    OperatingSystem() = delete;
};

} // namespace Orvane::Skyrelay::Platform
