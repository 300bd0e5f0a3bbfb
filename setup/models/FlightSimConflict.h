#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

namespace Orvane::Utility::Models
{
/// Membership of a catalogue entry in a conflict group: entries of one group found at the same folder
/// are installed only once.
class FlightSimConflict final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FlightSimConflict)

public:
    FlightSimConflict(QObject* parent, QJsonObject const& json);

    QString name() const { return m_name; }
    bool removeOnConflict() const { return m_removeOnConflict; }
    QString solution() const { return m_solution; }
    bool checkFile() const { return m_checkFile; }
    int location() const { return m_location; }

private:
    QString m_name;
    bool m_removeOnConflict = true;
    QString m_solution;
    bool m_checkFile = false;
    int m_location = 0;
};
} // namespace Orvane::Utility::Models
