#pragma once

#include "netlib/OrvaneNetGlobal.h"
#include "netlib/downloader/models/DownloadDescription.h"
#include "netlib/downloader/models/IDownloadDescription.h"

#include <QMap>
#include <QObject>
#include <QSharedPointer>

namespace Orvane::Library::Downloader::Models
{
/// The products waiting or running, by product id.
class ORVANENET_EXPORT DownloadQueueDescription final : public QObject, public IDownloadDescription
{
    Q_OBJECT
    Q_INTERFACES(Orvane::Library::Downloader::Models::IDownloadDescription)

public:
    explicit DownloadQueueDescription(QObject* parent = nullptr);
    DownloadQueueDescription(QJsonValue const& value, QObject* parent = nullptr);

    void clear() { m_products.clear(); }
    QJsonValue serialize() const;
    /// Adds the stored products; false when "products" is absent. The stored "active" is not taken over.
    bool deserialize(QJsonValue const& value);
    QByteArray toByteArray() const;

    bool isCompleted() override { return false; }
    void save() override {}

    QMap<int, QSharedPointer<DownloadDescription>> const& products() const { return m_products; }
    void insert(QSharedPointer<DownloadDescription> const& product) { m_products.insert(product->pid(), product); }
    int active() const { return m_active; }
    void setActive(int active) { m_active = active; }

private:
    QMap<int, QSharedPointer<DownloadDescription>> m_products;
    int m_active = -1; // no product active
};
} // namespace Orvane::Library::Downloader::Models
