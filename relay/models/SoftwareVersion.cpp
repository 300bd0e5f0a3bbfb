/*
 * Reads the version API's JSON answer into plain fields once, at construction; nothing updates
 * them afterwards.
 */
#include "relay/models/SoftwareVersion.h"

#include <QJsonObject>

namespace Orvane::Skyrelay::Models
{

SoftwareVersion::SoftwareVersion(QObject* parent, const QJsonDocument& document) : QObject(parent)
{
    // A document that is not an object gives an empty object, so every field takes its default:
    // false, an invalid date or an empty string.
    const QJsonObject object = document.object();
    m_current = object.value(QStringLiteral("current")).toBool(false);
    // Only RFC 2822 text parses; any other form leaves an invalid QDateTime.
    m_datePublished = QDateTime::fromString(object.value(QStringLiteral("date_published")).toString(), Qt::RFC2822Date);
    m_downloadPageUrl = object.value(QStringLiteral("download_page_url")).toString();
    m_downloadUrl = object.value(QStringLiteral("download_url")).toString();
    m_version = object.value(QStringLiteral("version")).toString();
    m_software = object.value(QStringLiteral("software")).toString();
    m_operatingSystem = object.value(QStringLiteral("operating_system")).toString();
}

} // namespace Orvane::Skyrelay::Models
