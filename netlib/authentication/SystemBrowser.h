#pragma once

#include <QString>

namespace Orvane::Library::Authentication
{

// The system's way of opening a URL in the user's browser. The URL comes from the identity service,
// so it is handed to the opener as one argument and never through a shell.
class SystemBrowser final
{
public:
    // Starts the browser and returns at once; false, with `error` set, when it could not be started.
    static bool open(const QString& url, QString* error);

private:
    SystemBrowser() = delete;
};

} // namespace Orvane::Library::Authentication
