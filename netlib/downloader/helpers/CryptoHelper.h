#pragma once

#include "netlib/OrvaneNetGlobal.h"
#include "sharedlib/helpers/CryptoHelper.h"

namespace Orvane::Library::Downloader::Helpers
{
/// The download engine's hash helper: the shared one without the CRC, with a fingerprint that also covers
/// the version of the product and the file's place inside it.
class ORVANENET_EXPORT CryptoHelper final : public ::Orvane::Library::Helpers::CryptoHelper
{
    Q_OBJECT
    Q_DISABLE_COPY(CryptoHelper)

public:
    /// MD5 of name, size, `version` and the path relative to `root` ("./sub/file.bin"), then the MD5 of
    /// the bytes (64 hex digits); empty when the file cannot be read.
    static QString hashFile(int version, QFileInfo const& file, QString const& root);
    static QString toCRC32(QFileInfo const& file) = delete;

private:
    CryptoHelper() = default;
};
} // namespace Orvane::Library::Downloader::Helpers
