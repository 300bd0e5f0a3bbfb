#pragma once

#include "netlib/OrvaneNetGlobal.h"
#include "netlib/downloader/models/FileDescription.h"
#include "netlib/downloader/models/IDownloadDescription.h"

#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QSharedPointer>

namespace Orvane::Library::Downloader::Models
{
/// One product: its id, version and files.
class ORVANENET_EXPORT DownloadDescription final : public QObject, public IDownloadDescription
{
    Q_OBJECT
    Q_INTERFACES(Orvane::Library::Downloader::Models::IDownloadDescription)

public:
    explicit DownloadDescription(QObject* parent = nullptr);
    DownloadDescription(QJsonValue const& value, QObject* parent = nullptr);

    void reset();
    QJsonValue serialize() const;
    /// False unless "pid", "size", "version" and "files" are present.
    bool deserialize(QJsonValue const& value);
    QByteArray toByteArray() const;

    /// Sum of the files' sizes.
    qint64 size() const;
    /// Grants `file` one more attempt: appends it once more to the files and counts the retry; false
    /// once six retries have been granted.
    bool retry(QSharedPointer<FileDescription> file);

    bool isCompleted() override { return false; }
    void save() override {}

    int pid() const { return m_pid; }
    void setPid(int pid) { m_pid = pid; }
    QList<QSharedPointer<FileDescription>> const& files() const { return m_files; }
    void appendFile(QSharedPointer<FileDescription> const& file) { m_files.append(file); }
    /// Drops every occurrence of `file`.
    void removeFile(QSharedPointer<FileDescription> const& file) { m_files.removeAll(file); }
    QString version() const { return m_version; }
    void setVersion(QString const& version) { m_version = version; }

    static constexpr int kMaximumRetries = 6;

private:
    int m_pid = 0;
    QList<QSharedPointer<FileDescription>> m_files;
    QString m_version;
};
} // namespace Orvane::Library::Downloader::Models
