#pragma once

#include "sharedlib/OrvaneSharedGlobal.h"

#include <QByteArray>
#include <QFileInfo>
#include <QObject>
#include <QString>

namespace Orvane::Library::Helpers
{
/// Text encodings and digests for strings and files. Nothing here protects anything: the digests
/// identify content. Files are hashed streaming, block by block, so memory stays flat whatever their size.
class ORVANESHARED_EXPORT CryptoHelper : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(CryptoHelper)

public:
    static QString toBase64(QString const& text);
    static QString fromBase64(QString const& text);

    static QString toMd5(QString const& text);
    static QByteArray toMd5(QByteArray const& data);
    static QString toSha1(QString const& text);
    static QByteArray toSha1(QByteArray const& data);
    static QString toSha256(QString const& text);
    static QByteArray toSha256(QByteArray const& data);

    /// Fingerprint of name, size and content: MD5 of name and size, then MD5 of the bytes (64 hex digits);
    /// empty when the file cannot be read.
    static QString hashFile(QFileInfo const& file);
    /// The file's CRC-32 in upper-case hexadecimal without leading zeros ("0" for an empty file).
    static QString toCRC32(QFileInfo const& file);

    /// Lower-case hexadecimal MD5 of a file's bytes; empty when the file cannot be opened or a read fails.
    static QString md5OfFile(QString const& path);
    /// Lower-case hexadecimal SHA-256 of a file's bytes; empty when the file cannot be opened or a read fails.
    static QString sha256OfFile(QString const& path);

protected:
    CryptoHelper() = default;
};
} // namespace Orvane::Library::Helpers
