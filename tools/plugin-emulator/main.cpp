// Plays the simulator plug-in: starts the relay when none runs, sends flight data along a flight at a
// set rate over the session bus, and ends the relay with "SIMULATOR_EXIT" as the simulator does.
#include "tools/plugin-emulator/FlightTrack.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>
#include <cstdio>

using Skyrelay::Tools::FlightPoint;
using Skyrelay::Tools::FlightTrack;

namespace
{
using Dictionary = QMap<QString, QString>;

// The relay counts as running once its name is registered on the session bus; the same call serves
// as a bus round trip at the end of main.
bool relayRunning(QDBusConnection& bus)
{
    return bus.interface()->isServiceRegistered(QStringLiteral("com.orvane.skyrelay"));
}

// Each message goes out as a "notification" signal on the relay's path and interface, carrying one
// string map with the JSON text under "data"; the result only says whether the bus accepted it for
// sending.
bool send(QDBusConnection& bus, const QByteArray& text)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/com/orvane/skyrelay"), QStringLiteral("com.orvane.skyrelay"), QStringLiteral("notification"));
    signal << QVariant::fromValue(Dictionary{{QStringLiteral("data"), QString::fromUtf8(text)}});
    return bus.send(signal);
}

void say(const QString& text)
{
    std::fprintf(stderr, "plugin-emulator: %s\n", qPrintable(text));
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // The QMap<QString, QString> type has to be registered before send can marshal a Dictionary.
    qDBusRegisterMetaType<Dictionary>();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Plays the simulator plug-in of Orvane Skyrelay."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("rate"), QStringLiteral("Messages per second (default 1)."), QStringLiteral("n"),
         QStringLiteral("1")},
        {QStringLiteral("points"), QStringLiteral("Points of the generated circuit (default 20)."), QStringLiteral("n"),
         QStringLiteral("20")},
        {QStringLiteral("track"), QStringLiteral("Read the flight from a CSV file instead."), QStringLiteral("file")},
        {QStringLiteral("repeats"), QStringLiteral("Send each position this many extra times, unchanged."),
         QStringLiteral("n"), QStringLiteral("0")},
        {QStringLiteral("malformed"), QStringLiteral("Send this many malformed messages first."), QStringLiteral("n"),
         QStringLiteral("0")},
        {QStringLiteral("no-exit"), QStringLiteral("Do not send SIMULATOR_EXIT at the end.")},
        {QStringLiteral("loop"), QStringLiteral("Fly the track again and again until stopped (no SIMULATOR_EXIT).")},
        {QStringLiteral("no-start"), QStringLiteral("Do not start the relay when none runs.")},
        {QStringLiteral("relay"), QStringLiteral("The relay program (default: skyrelayapp beside this program)."),
         QStringLiteral("path")},
    });
    parser.process(app);

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        say(QStringLiteral("no session bus: %1").arg(bus.lastError().message()));
        return 2;
    }

    QString error;
    // A --track file wins over --points; a non-numeric --points gives 0 points and so the "no
    // points" error below.
    const FlightTrack track = parser.isSet(QStringLiteral("track"))
                                  ? FlightTrack::fromCsv(parser.value(QStringLiteral("track")), &error)
                                  : FlightTrack::circuit(parser.value(QStringLiteral("points")).toInt());
    // Both tests are needed: fromCsv sets error and returns nothing on bad input, while a readable
    // CSV with no data lines sets no error.
    if (!error.isEmpty() || track.points().isEmpty()) {
        say(error.isEmpty() ? QStringLiteral("the flight has no points") : error);
        return 2;
    }

    if (!relayRunning(bus) && !parser.isSet(QStringLiteral("no-start"))) {
        const QString relay = parser.isSet(QStringLiteral("relay"))
                                  ? parser.value(QStringLiteral("relay"))
                                  : QCoreApplication::applicationDirPath() + QStringLiteral("/skyrelayapp");
        say(QStringLiteral("starting %1 --silent").arg(relay));
        // Detached, the relay keeps running after the emulator exits.
        if (!QProcess::startDetached(relay, {QStringLiteral("--silent")})) {
            say(QStringLiteral("cannot start %1").arg(relay));
            return 1;
        }
        QElapsedTimer waited;
        waited.start();
        // Polls the bus every 100 ms for up to 15 s, blocking; this program never runs an event
        // loop.
        while (!relayRunning(bus) && waited.elapsed() < 15000)
            QThread::msleep(100);
        if (!relayRunning(bus)) {
            say(QStringLiteral("the relay did not come up within 15 s"));
            return 1;
        }
        QThread::msleep(500); // its plug-in channel opens right after it takes its bus name
    }

    // The 0.01 floor also catches a zero or non-numeric rate, keeping the gap at most 100 s; rate
    // 4 gives a 250 ms pause after every message.
    const double rate = std::max(0.01, parser.value(QStringLiteral("rate")).toDouble());
    const auto interval = static_cast<unsigned long>(1000.0 / rate);
    const int repeats = parser.value(QStringLiteral("repeats")).toInt();

    // Malformed messages alternate, broken JSON at even i and an empty object at odd i, each
    // followed by the same pause.
    for (int i = 0; i < parser.value(QStringLiteral("malformed")).toInt(); ++i) {
        send(bus, i % 2 ? QByteArray("{}") : QByteArray("{\"aircraft\": broken"));
        QThread::msleep(interval);
    }

    int sent = 0;
    do {
        for (const FlightPoint& point : track.points()) {
            // repeats 0 sends each point once; repeats 2 sends it three times, each copy with a
            // fresh timestamp.
            for (int copy = 0; copy <= repeats; ++copy) {
                const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
                send(bus, QJsonDocument(FlightTrack::message(point, now)).toJson(QJsonDocument::Compact));
                ++sent;
                QThread::msleep(interval);
            }
        }
    } while (parser.isSet(QStringLiteral("loop")));
    // With --loop the do-while never ends, so this summary and SIMULATOR_EXIT are reached only
    // without it.
    say(QStringLiteral("sent %1 flight-data messages (%2 positions)").arg(sent).arg(track.points().size()));

    if (!parser.isSet(QStringLiteral("no-exit"))) {
        send(bus, QByteArray("{\"command\":\"SIMULATOR_EXIT\"}"));
        say(QStringLiteral("sent SIMULATOR_EXIT"));
    }
    // A round trip to the bus daemon makes sure every signal has left before the process ends.
    relayRunning(bus);
    return 0;
}
