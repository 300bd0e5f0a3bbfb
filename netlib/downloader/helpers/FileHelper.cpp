#include "netlib/downloader/helpers/FileHelper.h"

#include <QStandardPaths>

namespace Orvane::Library::Downloader::Helpers
{
bool FileHelper::saveText(QString const& path, QString const& text)
{
    return ::Orvane::Library::Helpers::FileHelper::saveText(path, text, QString());
}

QString FileHelper::appDataPath()
{
    // The generic data folder rather than the program's own one, so that every program of the suite
    // finds the same cache.
    return combinePath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                       QStringLiteral("Vorlane"));
}
} // namespace Orvane::Library::Downloader::Helpers
