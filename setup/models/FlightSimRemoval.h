#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

namespace Orvane::Utility::Models
{
class FileOperation;

/// The "config"."remove" object of a catalogue entry: which add-on entry identifies ours, and the
/// files to delete on uninstallation.
class FlightSimRemoval final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FlightSimRemoval)

public:
    FlightSimRemoval(QObject* parent, QJsonObject const& json);

    QString parent() const { return m_parent; }
    QString key() const { return m_key; }
    QString value() const { return m_value; }
    bool deleteParent() const { return m_deleteParent; }
    QList<FileOperation*> files() const { return m_files; }

private:
    QString m_parent;
    QString m_key;
    QString m_value;
    bool m_deleteParent = false;
    QList<FileOperation*> m_files;
};
} // namespace Orvane::Utility::Models
