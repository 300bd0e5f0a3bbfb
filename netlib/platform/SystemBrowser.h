#pragma once

#include <QString>
#include <memory>

namespace Orvane::Library::Platform
{

// The system's way of opening a URL in the user's browser. The URL comes from the identity service,
// so it is handed to the opener as one argument and never through a shell.
class SystemBrowser final
{
public:
    // What became of one opening: the opener (xdg-open) may take a while to hand the URL to the
    // browser, so its outcome is learnt while the caller's event loop runs.
    struct Launch
    {
        bool failed = false;
        QString reason; // why, when failed
    };

    // Starts the browser on `url`; null, with `error` set, when the opener cannot be started. The
    // returned record turns `failed` when the opener reports that no browser could be opened.
    static std::shared_ptr<const Launch> open(const QString& url, QString* error);

private:
    SystemBrowser() = delete;
};

} // namespace Orvane::Library::Platform
