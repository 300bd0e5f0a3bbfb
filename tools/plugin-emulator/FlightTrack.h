#pragma once

#include <QJsonObject>
#include <QString>
#include <QVector>

namespace Skyrelay::Tools
{

// One point of a flight: what a traffic service needs to draw the aircraft.
struct FlightPoint
{
    double secondsFromStart = 0; // s
    double latitude = 0;         // degrees, north positive (WGS 84)
    double longitude = 0;        // degrees, east positive (WGS 84)
    double trueHeading = 0;      // degrees true, 0 to 360
    double altitudeFt = 0;       // feet above mean sea level
    double groundSpeedKt = 0;    // knots
};

// A flight the emulator plays: generated around an airport, or read from a CSV file.
class FlightTrack final
{
public:
    // A circuit of `points` positions around Zurich (LSZH) at 1500 ft and 100 kt.
    static FlightTrack circuit(int points);
    // CSV with a header line: time,latitude,longitude,heading,altitude,ground speed (units as above).
    static FlightTrack fromCsv(const QString& path, QString* error);

    const QVector<FlightPoint>& points() const { return m_points; }

    // The flight-data message the plug-in sends for `point`, stamped with `utcIso`.
    static QJsonObject message(const FlightPoint& point, const QString& utcIso);

private:
    QVector<FlightPoint> m_points;
};

} // namespace Skyrelay::Tools
