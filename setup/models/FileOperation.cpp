/*
 * Reads a file entry's "root" and "path" from JSON; missing or non-string values become empty
 * strings.
 */
#include "setup/models/FileOperation.h"

namespace Orvane::Utility::Models
{
FileOperation::FileOperation(QObject* parent, QJsonObject const& json)
    : QObject(parent), m_root(json.value(QStringLiteral("root")).toString()),
      m_path(json.value(QStringLiteral("path")).toString())
{
}
} // namespace Orvane::Utility::Models
