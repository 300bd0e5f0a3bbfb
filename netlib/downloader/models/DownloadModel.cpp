/*
 * Keeps every product in a pid-keyed map and persists the whole map as one binary JSON array. read
 * merges a store into the map and save rewrites the store from the map. The add, get and remove
 * calls change only memory until the next save.
 */
#include "netlib/downloader/models/DownloadModel.h"

#include "netlib/controllers/ConfigurationController.h"
#include "netlib/downloader/helpers/FileHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <cstdio>
#include <stdexcept>

namespace Orvane::Library::Downloader::Models
{
using Helpers::FileHelper;
using Library::Controllers::ConfigurationController;
using Library::Controllers::LogType;

namespace
{
char const* const kNotImplemented = "The method or operation is not implemented.";
}

DownloadModel::DownloadModel(QObject* parent) : QObject(parent) {}

QString DownloadModel::storePath() const
{
    // A relative name resolves against the process's current directory at each call, so by default
    // the store is "fdb" in that directory.
    return QDir::current().absoluteFilePath(m_storePath.isEmpty() ? QStringLiteral("fdb") : m_storePath);
}

void DownloadModel::read()
{
    QString const path = storePath();
    if (!FileHelper::exists(path))
        return;
    QJsonDocument const document = FileHelper::readJson(path);
    // Anything but an array leaves the map untouched.
    if (!document.isArray()) {
        ConfigurationController::instance()->log(
            QStringLiteral("DownloadModel::read[%0][the store is damaged or from another version; ignored]").arg(path),
            LogType::Error);
        return;
    }
    for (QJsonValue const element : document.array()) {
        // A product without a pid reads as pid 0.
        int const pid = element.toObject().value(QStringLiteral("pid")).toInt(0);
        auto const existing = m_downloads.value(pid);
        // A product already in memory is updated in place, so other holders of its shared pointer
        // see the update. If its new value is rejected, it stays as it was.
        if (existing) {
            existing->deserialize(element);
            continue;
        }
        auto product = QSharedPointer<DownloadDescription>::create();
        if (!product->deserialize(element)) {
            ConfigurationController::instance()->log(
                QStringLiteral("DownloadModel::read[%0][product %1 unreadable; ignored]").arg(path).arg(pid),
                LogType::Error);
            continue;
        }
        m_downloads.insert(pid, product);
    }
}

bool DownloadModel::save()
{
    QString const path = storePath();
    // An empty map deletes the store instead of writing an empty array.
    if (m_downloads.isEmpty())
        return FileHelper::removeFile(path);
    QJsonArray products;
    for (auto const& product : m_downloads)
        products.append(product->serialize());
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QByteArray const bytes = QJsonDocument(products).toBinaryData();
    QT_WARNING_POP
    // Replaced by a rename, so a reader or a killed process never sees half a store; but not flushed to
    // disk: the store is written about once a second while a download runs, and each flush would make the
    // file system write out the downloaded data as well (several times slower downloads).
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString const temporary = path + QStringLiteral(".part");
    QFile file(temporary);
    // A failed open or a short write removes the partial temporary file and keeps the old store.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        file.remove();
        return false;
    }
    file.close();
    // std::rename takes native 8-bit paths, hence encodeName.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}

void DownloadModel::addOrUpdate(int pid, QSharedPointer<DownloadDescription> description)
{
    m_downloads.insert(pid, description);
}

QSharedPointer<DownloadDescription> DownloadModel::getDownload(int pid) const
{
    return m_downloads.value(pid);
}

void DownloadModel::remove(int pid, QSharedPointer<DownloadDescription> description)
{
    // Only the pid decides what is removed.
    Q_UNUSED(description)
    m_downloads.remove(pid);
}

QString DownloadModel::filename() const
{
    // These three methods throw std::logic_error on every call.
    throw std::logic_error(kNotImplemented);
}

QJsonValue DownloadModel::serialize() const
{
    throw std::logic_error(kNotImplemented);
}

bool DownloadModel::deserialize(QJsonValue const&)
{
    throw std::logic_error(kNotImplemented);
}
} // namespace Orvane::Library::Downloader::Models
