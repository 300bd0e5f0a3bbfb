/*
 * Builds a file's fingerprint from two MD5 digests: one over its identity (name, size, version and
 * place under the root) and one over its bytes.
 */
#include "netlib/downloader/helpers/CryptoHelper.h"

#include <QDir>

namespace Orvane::Library::Downloader::Helpers
{
QString CryptoHelper::hashFile(int version, QFileInfo const& file, QString const& root)
{
    QString const content = md5OfFile(file.absoluteFilePath());
    if (content.isEmpty())
        return QString(); // unreadable: no fingerprint rather than half of one
    // For example, root "/p" and file "/p/sub/a.bin" give "./sub/a.bin". Native separators become
    // slashes, so every platform hashes the same path text.
    QString relative = QStringLiteral("./") + QDir(root).relativeFilePath(file.absoluteFilePath());
    if (QDir::separator() != QLatin1Char('/'))
        relative.replace(QDir::separator(), QLatin1Char('/'));
    QString const identity =
        QStringLiteral("%0%1%2%3")
            .arg(file.fileName(), QString::number(file.size()), QString::number(version), relative);
    return toMd5(identity) + content;
}
} // namespace Orvane::Library::Downloader::Helpers
