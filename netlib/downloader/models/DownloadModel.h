#pragma once

#include "netlib/OrvaneNetGlobal.h"
#include "netlib/downloader/models/DownloadDescription.h"

#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>

namespace Orvane::Library::Downloader::Models
{
/// The download store: products by product id, kept in one file ("fdb" in the current folder unless a
/// path is set) as a binary-JSON array of product objects in ascending pid order.
class ORVANENET_EXPORT DownloadModel final : public QObject
{
    Q_OBJECT

public:
    explicit DownloadModel(QObject* parent = nullptr);

    /// Adds or updates the stored products. A missing file changes nothing; a damaged file, or one
    /// whose products this version cannot read, is ignored with a log line.
    void read();
    /// Replaces the store file (write, then rename); with no products left the file is removed.
    bool save();

    void addOrUpdate(int pid, QSharedPointer<DownloadDescription> description);
    QSharedPointer<DownloadDescription> getDownload(int pid) const;
    /// Drops the product `pid` from the model (the description itself is left alone).
    void remove(int pid, QSharedPointer<DownloadDescription> description);
    QMap<int, QSharedPointer<DownloadDescription>> const& downloads() const { return m_downloads; }

    /// The store file; relative paths count from the current folder.
    QString storePath() const;
    void setStorePath(QString const& path) { m_storePath = path; }

    [[noreturn]] QString filename() const;
    [[noreturn]] QJsonValue serialize() const;
    [[noreturn]] bool deserialize(QJsonValue const& value);

private:
    QMap<int, QSharedPointer<DownloadDescription>> m_downloads;
    QString m_storePath;
};
} // namespace Orvane::Library::Downloader::Models
