/*
 * Reads a removal description from JSON and turns each element of "files" into a FileOperation
 * owned by this object.
 */
#include "setup/models/FlightSimRemoval.h"

#include "setup/models/FileOperation.h"

#include <QJsonArray>

namespace Orvane::Utility::Models
{
FlightSimRemoval::FlightSimRemoval(QObject* parent, QJsonObject const& json)
    : QObject(parent), m_parent(json.value(QStringLiteral("parent")).toString()),
      m_key(json.value(QStringLiteral("key")).toString()), m_value(json.value(QStringLiteral("value")).toString()),
      m_deleteParent(json.value(QStringLiteral("delete_parent")).toBool(false))
{
    // A missing or non-array "files" gives no operations. A non-object element still gives one,
    // with empty root and path.
    const QJsonArray files = json.value(QStringLiteral("files")).toArray();
    for (const QJsonValue& file : files)
        m_files.append(new FileOperation(this, file.toObject()));
}
} // namespace Orvane::Utility::Models
