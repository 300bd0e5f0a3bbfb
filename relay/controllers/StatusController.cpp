/*
 * Holds the latest plug-in message, the latest send outcome and the latest server report, each
 * with its time, and renders them as status texts. Every setter and getter takes the one mutex
 * only to copy or write the records; parsing and formatting happen after it is released. Staleness
 * compares whole seconds read from Clock against StaleAfterSeconds. Records are parsed first as
 * Latin-1 bytes, then as UTF-8. instance() returns the object through ProcessSingleton.
 */
#include "relay/controllers/StatusController.h"

#include "netlib/controllers/Clock.h"
#include "netlib/controllers/ProcessSingleton.h"
#include "relay/controllers/ConfigurationController.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Orvane::Skyrelay::Controllers
{

using Orvane::Library::Controllers::Clock;
using Orvane::Library::Controllers::ProcessSingleton;

namespace
{
// Whole seconds between the record's time and now; an invalid time is infinitely old.
bool isStale(const QDateTime& utc)
{
    // A record never set has an invalid time, so it always counts as stale.
    if (!utc.isValid())
        return true;
    // Both times are cut to whole seconds before subtracting. A record at 5.999 s read at 11.0 s
    // gives 11 - 5 = 6, which is stale; one at 5.0 s read at 10.999 s gives 5, which is fresh.
    return Clock::nowMSecs() / 1000 - utc.toMSecsSinceEpoch() / 1000 >= StatusController::StaleAfterSeconds;
}

// The plug-in's message is recorded byte for byte as Latin-1, so its Latin-1 bytes are the JSON
// text. A report text holds real characters: when the Latin-1 bytes do not parse (a "ü" becomes
// a byte that is not UTF-8), its UTF-8 form is parsed instead.
QJsonDocument parseRecord(const QString& text)
{
    QJsonParseError error;
    const QJsonDocument asBytes = QJsonDocument::fromJson(text.toLatin1(), &error);
    if (error.error == QJsonParseError::NoError)
        return asBytes;
    // If this parse also fails, the result is a null document whose object() is empty, and callers
    // treat it as invalid data.
    return QJsonDocument::fromJson(text.toUtf8());
}

QString coordinate(const QJsonObject& position, const QString& key)
{
    // A missing or non-numeric value prints as 0.000000; 47.5 prints as 47.500000.
    return QString::number(position.value(key).toDouble(0), 'f', 6);
}
} // namespace

StatusController::StatusController() = default;
StatusController::~StatusController() = default;

StatusController* StatusController::instance()
{
    return ProcessSingleton<StatusController>::instance([] { return new StatusController(); });
}

void StatusController::setLastClientMessage(const QDateTime& utc, const QString& text)
{
    QMutexLocker lock(&m_mutex);
    m_lastClientMessageTime = utc;
    m_lastClientMessage = text;
}

void StatusController::setLastServerResponse(int code, const QDateTime& utc)
{
    {
        QMutexLocker lock(&m_mutex);
        m_lastServerResponseCode = code;
        m_lastServerResponseTime = utc;
    }
    // Emitted after the lock is released, so a receiver on the same thread can read the records
    // without blocking.
    emit serverResponseRecorded(code);
}

void StatusController::setLastServerReport(const QString& report, const QDateTime& utc)
{
    QMutexLocker lock(&m_mutex);
    m_lastServerReport = report;
    m_lastServerReportTime = utc;
}

int StatusController::lastServerResponseCode() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastServerResponseCode;
}

QString StatusController::getLatestServerResponse() const
{
    int code;
    QDateTime clientTime;
    {
        QMutexLocker lock(&m_mutex);
        code = m_lastServerResponseCode;
        clientTime = m_lastClientMessageTime;
    }

    // -1 means no send yet, 0 means unreachable, and 200 is refined below. Any other code,
    // OfflineCode included, is shown as an HTTP status number.
    switch (code) {
    case -1:
        return tr("Not broadcasting flight data to server.");
    case 0:
        return tr("Unable to reach Orvane server.");
    case 200:
        // A successful send still reads as not broadcasting when recording is off; the setting
        // defaults to on.
        if (!ConfigurationController::getSettings(QStringLiteral("flightsim/recording"), true).toBool())
            return tr("Not broadcasting flight data to server.");
        if (!isStale(clientTime))
            return tr("Broadcasted flight data to server successfully.");
        return tr("Data is old. Not broadcasting flight data to server.");
    default:
        return tr("Server returned HTTP status %0").arg(code);
    }
}

QString StatusController::getLatestServerReport() const
{
    QString report;
    {
        QMutexLocker lock(&m_mutex);
        report = m_lastServerReport;
    }
    // Null only before any report is stored; an empty report string falls through and ends as "no
    // flight data".
    if (report.isNull())
        return tr("Press the button to retrieve the latest flight data from server.");

    const QJsonDocument document = parseRecord(report);
    // An empty array falls through to the error-document branch; its object() is empty, so it ends
    // as "no flight data".
    if (document.isArray() && !document.array().isEmpty()) {
        // The newest report comes first.
        const QJsonObject newest = document.array().first().toObject();
        const QJsonObject aircraft = newest.value(QStringLiteral("aircraft")).toObject();
        if (aircraft.isEmpty())
            return tr("Client posted invalid data.");
        const QJsonObject position = aircraft.value(QStringLiteral("position")).toObject();
        if (position.isEmpty())
            return tr("Client posted invalid data.");

        QDateTime time;
        // created is read as milliseconds since the epoch; 0 or a missing value falls back to the
        // ISO text in modify_dt.
        const qint64 created = newest.value(QStringLiteral("created")).toVariant().toLongLong();
        if (created > 0)
            time = QDateTime::fromMSecsSinceEpoch(created, Qt::UTC);
        else
            time = QDateTime::fromString(newest.value(QStringLiteral("modify_dt")).toString(), Qt::ISODate);
        // The arguments fill %0, %1 and %2 in order, so the text reads latitude, longitude @ time.
        return tr("%1, %2 @ %0")
            .arg(time.toUTC().toString(Qt::ISODate), coordinate(position, QStringLiteral("latitude")),
                 coordinate(position, QStringLiteral("longitude")));
    }

    // Not a report list: the error document of a failed query.
    const QJsonObject error = document.object();
    const QJsonValue status = error.value(QStringLiteral("http_status_code"));
    // Only a non-empty string status counts here; a numeric status is ignored.
    if (status.isString() && !status.toString().isEmpty())
        return tr("Server returned HTTP status %0.").arg(status.toString());
    // An errorId without a status is reported as the service being unreachable.
    if (error.value(QStringLiteral("errorId")).isString())
        return tr("Unable to reach Orvane server.");
    return tr("No flight data found on server.");
}

QString StatusController::getLatestClientReport() const
{
    QString message;
    QDateTime time;
    {
        QMutexLocker lock(&m_mutex);
        message = m_lastClientMessage;
        time = m_lastClientMessageTime;
    }
    if (message.isNull()) {
        // Without --silent, the hint adds that the relay must be started by the simulator.
        if (QCoreApplication::arguments().contains(QStringLiteral("--silent")))
            return tr("Orvane Skyrelay cannot detect a flight in your simulator.");
        return tr("Orvane Skyrelay cannot detect a flight in your simulator. Skyrelay must be started by the "
                  "simulator and not manually.");
    }

    const QJsonObject aircraft = parseRecord(message).object().value(QStringLiteral("aircraft")).toObject();
    if (aircraft.isEmpty())
        return tr("Client posted invalid data.");
    const QJsonObject position = aircraft.value(QStringLiteral("position")).toObject();
    if (position.isEmpty())
        return tr("Client posted invalid data.");

    // Uses the same whole-second staleness test; an invalid time also gets the red mark.
    const QString oldMark = isStale(time) ? tr(" <b style=\"color: red\"> [old data]</b>") : QString();
    return tr("%1, %2 @ %0 %3")
        .arg(time.toUTC().toString(Qt::ISODate), coordinate(position, QStringLiteral("latitude")),
             coordinate(position, QStringLiteral("longitude")), oldMark);
}

} // namespace Orvane::Skyrelay::Controllers
