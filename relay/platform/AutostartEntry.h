#pragma once

#include <QString>
#include <memory>

namespace Orvane::Skyrelay::Platform
{

// The relay's entry among the programs the desktop starts at sign-in. On Linux it is the XDG
// autostart file "$XDG_CONFIG_HOME/autostart/skyrelayapp.desktop".
class AutostartEntry
{
public:
    virtual ~AutostartEntry() = default;

    // Adds (true) or removes (false) the entry; false, with `error` set, when that failed.
    virtual bool setEnabled(bool enabled, QString* error) = 0;

    static std::unique_ptr<AutostartEntry> create();

    // The implementation in use: the platform's, unless a test put its own in place.
    static AutostartEntry* current()
    {
        if (replacement())
            return replacement();
        static const std::unique_ptr<AutostartEntry> platform = create();
        return platform.get();
    }
    // Tests only: `entry` (not owned) answers from now on; null restores the platform's.
    static void setCurrent(AutostartEntry* entry) { replacement() = entry; }

private:
    static AutostartEntry*& replacement()
    {
        static AutostartEntry* entry = nullptr;
        return entry;
    }
};

} // namespace Orvane::Skyrelay::Platform
