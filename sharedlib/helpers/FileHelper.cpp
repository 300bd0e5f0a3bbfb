#include "sharedlib/helpers/FileHelper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QTextCodec>
#include <QTextStream>

#include <filesystem>
#include <system_error>

namespace Orvane::Library::Helpers
{
namespace
{
Q_LOGGING_CATEGORY(lcFiles, "orvane.shared.files")

constexpr qint64 CopyBlockSize = 1 << 20;

std::filesystem::path toFsPath(QString const& path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

/// True when both names lead to the same file on disk (also through links or case-insensitive file systems).
bool sameFile(QString const& first, QString const& second)
{
    if (first == second)
        return true;
    std::error_code error;
    bool const equivalent = std::filesystem::equivalent(toFsPath(first), toFsPath(second), error);
    return !error && equivalent;
}

bool somethingAt(QString const& path)
{
    QFileInfo const info(path);
    return info.exists() || info.isSymLink();
}

/// Streams `source` into `destination` through a temporary file that replaces the destination only once
/// complete, so a failed copy never costs the file that was there before.
bool copyAtomically(QString const& source, QString const& destination)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QByteArray block;
    block.resize(static_cast<int>(CopyBlockSize));
    for (;;) {
        qint64 const read = in.read(block.data(), CopyBlockSize);
        if (read < 0) {
            out.cancelWriting();
            break;
        }
        if (read == 0)
            break;
        if (out.write(block.constData(), read) != read) {
            out.cancelWriting();
            break;
        }
    }
    if (!out.commit())
        return false;
    QFile::setPermissions(destination, in.permissions());
    return true;
}
} // namespace

QString FileHelper::appPath()
{
    QString executable;
    if (QCoreApplication::instance())
        executable = QCoreApplication::applicationFilePath();
#ifdef Q_OS_LINUX
    if (executable.isEmpty())
        executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
#endif
    return QFileInfo(executable).canonicalPath();
}

QString FileHelper::fullPath(QString const& path)
{
    if (QFileInfo(path).isRelative())
        return appPath() + QLatin1Char('/') + path;
    // The root itself keeps its separator; any other folder path loses its trailing one.
    if (path.size() > 1 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))))
        return path.left(path.size() - 1);
    return path;
}

bool FileHelper::fileExists(QString const& path)
{
    return QFileInfo::exists(fullPath(path));
}

bool FileHelper::exists(QString const& path)
{
    return fileExists(path);
}

bool FileHelper::isAbsolutePath(QString const& path)
{
    return !QFileInfo(path).isRelative();
}

QString FileHelper::readText(QString const& path)
{
    QString const target = fullPath(path);
    if (!QFileInfo::exists(target))
        return QString();
    return readAllTextFullPath(target);
}

QString FileHelper::readAllTextFullPath(QString const& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    return stream.readAll();
}

bool FileHelper::saveText(QString const& path, QString const& text, QString const& encoding)
{
    QTextCodec* codec = nullptr;
    if (!encoding.isEmpty())
        codec = QTextCodec::codecForName(encoding.toLatin1());
    if (!codec)
        codec = QTextCodec::codecForName("UTF-8");

    QString const target = fullPath(path);
    QDir().mkpath(QFileInfo(target).absolutePath());
    return writeAtomically(target, codec->fromUnicode(text));
}

QByteArray FileHelper::readBinary(QString const& path)
{
    QFile file(fullPath(path));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool FileHelper::saveBinary(QByteArray const& bytes, QString const& path, bool overwrite)
{
    if (bytes.isEmpty() || path.isEmpty())
        return false;
    int const lastSeparator = path.lastIndexOf(QLatin1Char('/'));
    if (lastSeparator > 0)
        QDir().mkpath(fullPath(path.left(lastSeparator)));
    QString const target = fullPath(path);
    if (!overwrite && QFileInfo::exists(target))
        return false;
    return writeAtomically(target, bytes);
}

QJsonDocument FileHelper::readJson(QString const& path)
{
    QByteArray const bytes = readBinary(path);
    if (bytes.isEmpty())
        return QJsonDocument();
    // Qt 5's binary JSON is the stored form of these files; the API is deprecated but still the reference.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    return QJsonDocument::fromBinaryData(bytes, QJsonDocument::Validate);
    QT_WARNING_POP
}

bool FileHelper::saveJson(QString const& path, QJsonDocument const& document)
{
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QByteArray const bytes = document.toBinaryData();
    QT_WARNING_POP
    return saveBinary(bytes, path, true);
}

bool FileHelper::createDirectory(QString const& path)
{
    if (path.isEmpty())
        return false;
    QString const target = fullPath(path);
    if (QFileInfo::exists(target))
        return true;
    return QDir().mkpath(target);
}

bool FileHelper::create(QString const& path, qint64 size, bool flag)
{
    QString const target = fullPath(path);
    qCDebug(lcFiles) << "FileHelper::create" << target << size;
    if (path.isEmpty() || QFileInfo(target).isDir())
        return false;

    QString const folder = QFileInfo(target).absolutePath();
    createDirectory(folder);
    if (!QFileInfo(folder).isDir())
        return flag ? QDir().mkpath(folder) : false;

    QFile file(target);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    bool const result = size > 0 ? file.resize(size) : true;
    file.close();
    return result;
}

QStringList FileHelper::filesInDirectory(QString const& path)
{
    QDir const folder(path);
    if (path.isEmpty() || !folder.exists())
        return {};
    return folder.entryList(QDir::Files, QDir::NoSort);
}

bool FileHelper::copy(QString const& source, QString const& destination)
{
    QString const from = fullPath(source);
    QString const to = fullPath(destination);
    if (!QFileInfo::exists(from))
        return false;
    if (sameFile(from, to))
        return true;
    QDir().mkpath(QFileInfo(to).absolutePath());
    return copyAtomically(from, to);
}

bool FileHelper::rename(QString const& source, QString const& destination)
{
    QString const from = fullPath(source);
    QString const to = fullPath(destination);
    if (!QFileInfo(from).isFile())
        return false;
    // Renaming a file onto itself must not delete it first.
    if (sameFile(from, to))
        return true;
    QDir().mkpath(QFileInfo(to).absolutePath());

    // Within one file system the move is a single atomic step that replaces the destination.
    std::error_code error;
    std::filesystem::rename(toFsPath(from), toFsPath(to), error);
    if (!error)
        return true;

    // Across file systems: copy (the destination is replaced only by a complete copy), then drop the source.
    if (!copyAtomically(from, to)) {
        qCWarning(lcFiles) << "FileHelper::rename: copy failed, source kept" << from << to;
        return false;
    }
    QFile::remove(from);
    return true;
}

void FileHelper::removeDirectory(QString const& path)
{
    removeDirectory(QFileInfo(fullPath(path)));
}

void FileHelper::removeDirectory(QFileInfo const& file)
{
    // A link is removed as a link: following it would delete files outside the tree.
    if (file.isSymLink()) {
        QFile::remove(file.absoluteFilePath());
        return;
    }
    if (file.isDir()) {
        QDir const folder(file.absoluteFilePath());
        QFileInfoList const entries = folder.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        for (QFileInfo const& entry : entries)
            removeDirectory(entry);
        QDir parent = file.absoluteDir();
        parent.rmdir(file.fileName());
        return;
    }
    if (file.isFile())
        QFile::remove(file.absoluteFilePath());
}

bool FileHelper::removeFile(QString const& path)
{
    QString const target = fullPath(path);
    if (!somethingAt(target))
        return true;
    return QFile::remove(target);
}

int FileHelper::fileCount(QString const& path)
{
    int counter = 0;
    fileCounter(path, &counter);
    return counter;
}

void FileHelper::fileCounter(QString const& path, int* counter)
{
    QFileInfo const info(path);
    if (!info.exists())
        return;
    // Linked folders are not followed: a link back up the tree would never end.
    if (info.isDir() && !info.isSymLink()) {
        QDir const folder(path);
        QStringList const entries =
            folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (QString const& entry : entries)
            fileCounter(folder.filePath(entry), counter);
        return;
    }
    if (!info.isDir() && counter)
        ++*counter;
}

QString FileHelper::combinePath(QString const& first, QString const& second)
{
    return combinePath(QStringList{first, second});
}

QString FileHelper::combinePath(QStringList const& parts)
{
    if (parts.isEmpty())
        return QString();
    QChar const separator = QDir::separator();

    QStringList pieces;
    for (QString const& part : parts)
        pieces += QDir::toNativeSeparators(part).split(separator, Qt::KeepEmptyParts);
    if (pieces.size() == 1)
        return pieces.first();

    QString result;
    // A path that starts at the root begins with two separators ("//x/y/"): paths stored in the shared
    // files were built this way, and on Linux and macOS "//x" names the same folder as "/x".
    if (pieces.first().isEmpty())
        pieces.first() = separator;
    for (QString const& piece : qAsConst(pieces)) {
        if (!piece.isEmpty())
            result += piece + separator;
    }
    // A last piece with a dot names a file: no trailing separator then.
    if (pieces.last().contains(QLatin1Char('.')) && result.size() > 1 && result.endsWith(separator))
        result.chop(1);
    return result;
}

QStringList FileHelper::drives()
{
    QStringList result;
    for (QFileInfo const& drive : QDir::drives())
        result << drive.absoluteFilePath();
    return result;
}

bool FileHelper::writeAtomically(QString const& target, QByteArray const& bytes)
{
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        file.commit();
        return false;
    }
    return file.commit();
}
} // namespace Orvane::Library::Helpers
