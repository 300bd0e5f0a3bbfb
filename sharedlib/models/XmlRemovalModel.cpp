/*
 * Builds a removal description directly from its JSON object's fields.
 */
#include "sharedlib/models/XmlRemovalModel.h"

namespace Orvane::Library::Models
{
// Missing fields become empty strings, and "delete_parent" is false unless it is a JSON true.
XmlRemovalModel::XmlRemovalModel(QObject* parent, QJsonObject const& json)
    : QObject(parent), m_parentPath(json.value(QStringLiteral("parent")).toString()),
      m_key(json.value(QStringLiteral("key")).toString()), m_value(json.value(QStringLiteral("value")).toString()),
      m_deleteParent(json.value(QStringLiteral("delete_parent")).toBool(false))
{
}
} // namespace Orvane::Library::Models
