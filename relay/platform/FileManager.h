#pragma once

#include "relay/platform/PlatformService.h"

#include <QString>
#include <memory>

namespace Orvane::Skyrelay::Platform
{

// Shows a file or folder to the user in the desktop's file manager, selected in its parent folder.
// On Linux: org.freedesktop.FileManager1.ShowItems on the session bus; when no file manager
// answers, the folder (or the file's folder) is opened with the desktop services instead.
class FileManager : public PlatformService<FileManager>
{
public:
    virtual ~FileManager() = default;

    // Returns at once; the fallback, when needed, runs when the file manager's answer arrives.
    virtual void reveal(const QString& path) = 0;

    static std::unique_ptr<FileManager> create();
};

} // namespace Orvane::Skyrelay::Platform
