/*
 * Builds flights for the plug-in emulator, either a generated circle around a fixed airport
 * position or points read from a six-column CSV, and turns any point into the JSON flight-data
 * message with a fixed callsign and model. circuit and fromCsv fill the private point list that
 * points() exposes, while message needs no track, only a point and a timestamp. fromCsv reports
 * failure through the error string and returns an empty track, so callers check both.
 */
#include "tools/plugin-emulator/FlightTrack.h"

#include <QFile>
#include <QTextStream>
#include <cmath>

namespace Skyrelay::Tools
{

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kAirportLatitude = 47.4647;
constexpr double kAirportLongitude = 8.5492;
// 0.03 degrees of latitude is roughly 3.3 km from the centre.
constexpr double kRadiusDegrees = 0.03;
} // namespace

FlightTrack FlightTrack::circuit(int points)
{
    FlightTrack track;
    for (int i = 0; i < points; ++i) {
        // Points are spread evenly over one turn: with 20 points each step is 18 degrees, and
        // point i lies i seconds after the start.
        const double angle = 2 * kPi * i / std::max(points, 1);
        FlightPoint point;
        point.secondsFromStart = i;
        point.latitude = kAirportLatitude + kRadiusDegrees * std::cos(angle);
        // Dividing by cos(latitude) widens the east-west offset so the path is round on the ground
        // rather than in degrees; at 47.46° that factor is about 1.48.
        point.longitude = kAirportLongitude + kRadiusDegrees * std::sin(angle) / std::cos(kAirportLatitude * kPi / 180);
        // Flying clockwise around the field: the heading is the tangent of the circle.
        point.trueHeading = std::fmod(angle * 180 / kPi + 90, 360);
        // Altitude steps through 1500, 1510 … 1540 ft and starts over every five points.
        point.altitudeFt = 1500 + 10 * (i % 5);
        point.groundSpeedKt = 100;
        track.m_points.append(point);
    }
    return track;
}

FlightTrack FlightTrack::fromCsv(const QString& path, QString* error)
{
    FlightTrack track;
    QFile file(path);
    // error must point to a string; the message includes Qt's reason for the failure.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return track;
    }
    QTextStream stream(&file);
    int lineNumber = 0;
    while (!stream.atEnd()) {
        const QString line = stream.readLine().trimmed();
        ++lineNumber;
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) ||
            (lineNumber == 1 && line.startsWith(QLatin1String("time"))))
            continue;
        const QStringList fields = line.split(QLatin1Char(','));
        // Any line that is not exactly six comma-separated numbers rejects the whole file: the
        // points read so far are dropped and the line number is reported.
        bool ok = fields.size() == 6;
        double values[6] = {};
        for (int i = 0; ok && i < 6; ++i)
            values[i] = fields.at(i).trimmed().toDouble(&ok);
        if (!ok) {
            *error =
                QStringLiteral("%1:%2: expected six numbers: time,latitude,longitude,heading,altitude,ground speed")
                    .arg(path)
                    .arg(lineNumber);
            return FlightTrack();
        }
        // The brace order follows FlightPoint's fields: time, latitude, longitude, heading,
        // altitude, ground speed.
        track.m_points.append({values[0], values[1], values[2], values[3], values[4], values[5]});
    }
    return track;
}

QJsonObject FlightTrack::message(const FlightPoint& point, const QString& utcIso)
{
    const QJsonObject position{
        {"latitude", point.latitude}, {"longitude", point.longitude}, {"altitude_ft", point.altitudeFt}};
    // on_ground is a literal false for every point.
    const QJsonObject status{
        {"true_heading", point.trueHeading}, {"ground_speed_kt", point.groundSpeedKt}, {"on_ground", false}};
    const QJsonObject aircraft{{"callsign", "SKY123"}, {"model", "C172"}, {"position", position}, {"status", status}};
    return QJsonObject{{"aircraft", aircraft}, {"timestamp", utcIso}, {"source", "skyrelay-plugin-emulator"}};
}

} // namespace Skyrelay::Tools
