#pragma once

#include <QString>
#include <memory>

namespace Orvane::Skyrelay::Platform
{

// Opens a file with the application the desktop associates with its type (a text viewer for the
// relay's logs). On Linux through the desktop services, that is xdg-open.
class DocumentViewer
{
public:
    virtual ~DocumentViewer() = default;

    // False when no application could be asked to open `path`.
    virtual bool open(const QString& path) = 0;

    static std::unique_ptr<DocumentViewer> create();

    static DocumentViewer* current()
    {
        if (replacement())
            return replacement();
        static const std::unique_ptr<DocumentViewer> platform = create();
        return platform.get();
    }
    // Tests only: `viewer` (not owned) answers from now on; null restores the platform's.
    static void setCurrent(DocumentViewer* viewer) { replacement() = viewer; }

private:
    static DocumentViewer*& replacement()
    {
        static DocumentViewer* viewer = nullptr;
        return viewer;
    }
};

} // namespace Orvane::Skyrelay::Platform
