// Plays a simulator plug-in that sends every frame: emits the relay's D-Bus notification signal at a
// set rate on the session bus. Each message carries its sequence number and the time it was handed
// to the bus ("sent_us", microseconds since the epoch), so the traffic service's arrival time gives
// the signal-to-POST latency.
//
//   relay-latency-sender --rate 100 --seconds 20 [--repeat] [--first 1]
//
// --repeat sends the same position every time (what the relay's 25 s rule drops); otherwise each
// message moves the aircraft a little.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace
{
qint64 nowMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<qint64>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

QString message(int sequence, bool repeat)
{
    const double step = repeat ? 0 : sequence * 0.00001;
    const QJsonObject data{
        {"sequence", sequence},
        {"sent_us", static_cast<double>(nowMicroseconds())},
        // The null member the relay passes on; plug-ins may leave it out.
        {"command", QJsonValue::Null},
        {"aircraft",
         QJsonObject{
             {"position", QJsonObject{{"latitude", 47.5 + step}, {"longitude", 8.25 + step}, {"altitude", 3500}}},
             {"status", QJsonObject{{"true_heading", 90.0}, {"ground_speed", 120}, {"on_ground", false}}}}}};
    return QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact));
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const auto option = [&arguments](const char* name, int fallback) {
        const int at = arguments.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toInt() : fallback;
    };
    const int rate = option("--rate", 30);
    const int seconds = option("--seconds", 10);
    const int first = option("--first", 1);
    const bool repeat = arguments.contains(QStringLiteral("--repeat"));
    if (rate <= 0 || seconds <= 0) {
        std::fprintf(stderr, "usage: relay-latency-sender --rate N --seconds S [--repeat] [--first K]\n");
        return 2;
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "relay-latency-sender: no session bus\n");
        return 1;
    }
    qDBusRegisterMetaType<QMap<QString, QString>>();

    const int count = rate * seconds;
    const auto period = std::chrono::nanoseconds(1000000000LL / rate);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int i = 0; i < count; ++i) {
        QDBusMessage signal =
            QDBusMessage::createSignal(QStringLiteral("/com/orvane/skyrelay"), QStringLiteral("com.orvane.skyrelay"),
                                       QStringLiteral("notification"));
        QMap<QString, QString> userInfo;
        userInfo.insert(QStringLiteral("data"), message(first + i, repeat));
        signal << QVariant::fromValue(userInfo);
        bus.send(signal);

        // Absolute deadlines, so the rate holds however long a send took.
        next.tv_nsec += static_cast<long>(period.count());
        while (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    // The bus writes from its own thread; give it a moment to drain.
    QThread::msleep(200);
    std::printf("%d\n", count);
    return 0;
}
