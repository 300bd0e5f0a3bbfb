#pragma once

#include "netlib/OrvaneNetGlobal.h"
#include "sharedlib/helpers/FileHelper.h"

namespace Orvane::Library::Downloader::Helpers
{
/// The download engine's file helper: the shared one, with text always written as UTF-8 and the cache root.
class ORVANENET_EXPORT FileHelper final : public ::Orvane::Library::Helpers::FileHelper
{
    Q_OBJECT
    Q_DISABLE_COPY(FileHelper)

public:
    /// Replaces the file with `text` in UTF-8 (no encoding choice here).
    static bool saveText(QString const& path, QString const& text);
    /// The folder the download engine keeps its cache below: the user's data folder + "Vorlane/".
    static QString appDataPath();

private:
    FileHelper() = default;
};
} // namespace Orvane::Library::Downloader::Helpers
