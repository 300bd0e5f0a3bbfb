#pragma once

#include <QObject>
#include <QString>

namespace Orvane::Utility::Models
{
class FlightSimScan;

/// A catalogue entry and the folder of that simulator on this machine (empty when it was not found).
class FlightSimulatorMapping final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FlightSimulatorMapping)

public:
    FlightSimulatorMapping(QObject* parent, FlightSimScan* scan, QString const& path);

    FlightSimScan* flightSim() const { return m_scan; }
    QString name() const;
    QString flightSimPath() const { return m_path; }
    void updateFlightSimPath(QString const& path) { m_path = path; }
    QString userPath() const { return m_userPath; }
    void setUserPath(QString const& path) { m_userPath = path; }

    /// The place of one plug-in file in this simulator (native separators); empty without a path.
    QString targetFile(QString const& destination) const;
    /// True when the path is set and every plug-in file of the entry is in place.
    bool isAddonInstalled() const;

private:
    FlightSimScan* m_scan;
    QString m_path;
    QString m_userPath;
};
} // namespace Orvane::Utility::Models
