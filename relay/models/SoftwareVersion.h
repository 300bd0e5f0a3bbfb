/*
 * Holds the details of one published relay version, taken from a JSON document when the object is
 * made and afterwards only read through the getters, since nothing public changes them.
 */
#pragma once

#include <QDateTime>
#include <QJsonDocument>
#include <QObject>

namespace Orvane::Skyrelay::Models
{

// A published version of the relay as the charts web API describes it.
class SoftwareVersion final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SoftwareVersion)

public:
    SoftwareVersion(QObject* parent, const QJsonDocument& document);

    bool current() const { return m_current; }
    QDateTime datePublished() const { return m_datePublished; }
    QString downloadPageUrl() const { return m_downloadPageUrl; }
    QString downloadUrl() const { return m_downloadUrl; }
    QString version() const { return m_version; }
    QString software() const { return m_software; }
    QString operatingSystem() const { return m_operatingSystem; }

private:
    // Starts false, and no setter exists, so only the constructor can change it.
    bool m_current = false;
    QDateTime m_datePublished;
    QString m_downloadPageUrl;
    QString m_downloadUrl;
    QString m_version;
    QString m_software;
    QString m_operatingSystem;
};

} // namespace Orvane::Skyrelay::Models
