/*
 * Opens a log or other file in the desktop's associated application on Linux, refusing anything
 * that is not an existing regular file.
 */
#include "relay/platform/DocumentViewer.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace Orvane::Skyrelay::Platform
{

namespace
{
class DesktopDocumentViewer final : public DocumentViewer
{
public:
    bool open(const QString& path) override
    {
        if (!QFileInfo(path).isFile())
            return false;
        // The path is made absolute so that a relative path still yields a valid file URL.
        return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    }
};
} // namespace

std::unique_ptr<DocumentViewer> DocumentViewer::create()
{
    return std::make_unique<DesktopDocumentViewer>();
}

} // namespace Orvane::Skyrelay::Platform
