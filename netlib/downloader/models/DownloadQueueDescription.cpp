/*
 * Serializes a queue of products keyed by product id to and from JSON, and to binary JSON for
 * storage. Products are shared pointers held in a map, so they are written in ascending pid order
 * and a pid appears at most once.
 */
#include "netlib/downloader/models/DownloadQueueDescription.h"

#include "netlib/downloader/models/JsonNumbers.h"

namespace Orvane::Library::Downloader::Models
{
DownloadQueueDescription::DownloadQueueDescription(QObject* parent) : QObject(parent) {}

DownloadQueueDescription::DownloadQueueDescription(QJsonValue const& value, QObject* parent) : QObject(parent)
{
    deserialize(value);
}

QJsonValue DownloadQueueDescription::serialize() const
{
    QJsonArray products;
    for (auto const& product : m_products) // QMap: ascending pid
        products.append(product->serialize());
    QJsonObject object;
    object.insert(QStringLiteral("active"), toHex(m_active));
    object.insert(QStringLiteral("products"), products);
    return object;
}

bool DownloadQueueDescription::deserialize(QJsonValue const& value)
{
    QJsonObject const object = value.toObject();
    if (!object.contains(QStringLiteral("products")))
        return false;
    for (QJsonValue const element : object.value(QStringLiteral("products")).toArray()) {
        // Shared pointers own the products; no Qt parent, or the queue would delete them twice.
        auto product = QSharedPointer<DownloadDescription>::create();
        // An element that fails to deserialize is skipped; a later element with the same pid
        // replaces an earlier one in the map.
        if (product->deserialize(element))
            m_products.insert(product->pid(), product);
    }
    // Returns true even when no element could be read, as long as the "products" key exists.
    return true;
}

QByteArray DownloadQueueDescription::toByteArray() const
{
    return binaryJson(serialize().toObject());
}
} // namespace Orvane::Library::Downloader::Models
