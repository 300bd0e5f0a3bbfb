#pragma once

#include "sharedlib/OrvaneSharedGlobal.h"

#include <QByteArray>
#include <QFileInfo>
#include <QJsonDocument>
#include <QObject>
#include <QString>
#include <QStringList>

namespace Orvane::Library::Helpers
{
/// Static helpers for paths, text, binary and JSON files.
///
/// Relative paths resolve against the folder of the running executable (`appPath()`), not the working
/// directory. Files are replaced atomically: a crash mid-write leaves the old file, never a truncated one.
class ORVANESHARED_EXPORT FileHelper : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FileHelper)

public:
    static QString appPath();
    static QString fullPath(QString const& path);

    static bool fileExists(QString const& path);
    static bool exists(QString const& path);
    static bool isAbsolutePath(QString const& path);

    static QString readText(QString const& path);
    static QString readAllTextFullPath(QString const& path);
    /// A null `encoding` or an empty or unknown name writes UTF-8; otherwise the named codec
    /// ("windows-1252" writes é as the single byte 0xE9).
    static bool saveText(QString const& path, QString const& text, QString const& encoding);

    static QByteArray readBinary(QString const& path);
    static bool saveBinary(QByteArray const& bytes, QString const& path, bool overwrite);

    static QJsonDocument readJson(QString const& path);
    static bool saveJson(QString const& path, QJsonDocument const& document);

    static bool createDirectory(QString const& path);
    static bool create(QString const& path, qint64 size, bool flag);
    static QStringList filesInDirectory(QString const& path);
    static bool copy(QString const& source, QString const& destination);
    static bool rename(QString const& source, QString const& destination);
    static void removeDirectory(QString const& path);
    static void removeDirectory(QFileInfo const& file);
    static bool removeFile(QString const& path);
    static int fileCount(QString const& path);
    static void fileCounter(QString const& path, int* counter);

    static QString combinePath(QString const& first, QString const& second);
    static QString combinePath(QStringList const& parts);
    static QStringList drives();

protected:
    FileHelper() = default;

    /// Writes `bytes` to the resolved `target` through a temporary file that then replaces it.
    static bool writeAtomically(QString const& target, QByteArray const& bytes);
};
} // namespace Orvane::Library::Helpers
