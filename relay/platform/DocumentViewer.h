#pragma once

#include "relay/platform/PlatformService.h"

#include <QString>
#include <memory>

namespace Orvane::Skyrelay::Platform
{

// Opens a file with the application the desktop associates with its type (a text viewer for the
// relay's logs). On Linux through the desktop services, that is xdg-open.
class DocumentViewer : public PlatformService<DocumentViewer>
{
public:
    virtual ~DocumentViewer() = default;

    // False when no application could be asked to open `path`.
    virtual bool open(const QString& path) = 0;

    static std::unique_ptr<DocumentViewer> create();
};

} // namespace Orvane::Skyrelay::Platform
