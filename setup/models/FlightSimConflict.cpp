/*
 * Copies one conflict-group membership out of JSON. Missing or non-string "name" and "solution"
 * become empty, and a non-integer "location" becomes 0.
 */
#include "setup/models/FlightSimConflict.h"

namespace Orvane::Utility::Models
{
FlightSimConflict::FlightSimConflict(QObject* parent, QJsonObject const& json)
    : QObject(parent), m_name(json.value(QStringLiteral("name")).toString()),
      // Anything but a JSON boolean keeps the default.
      m_removeOnConflict(json.value(QStringLiteral("remove_on_conflict")).toBool(true)),
      m_solution(json.value(QStringLiteral("solution")).toString()),
      m_checkFile(json.value(QStringLiteral("check_file")).toBool(false)),
      m_location(json.value(QStringLiteral("location")).toInt(0))
{
}
} // namespace Orvane::Utility::Models
