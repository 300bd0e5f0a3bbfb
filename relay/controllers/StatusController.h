#pragma once

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>

namespace Orvane::Skyrelay::Controllers
{

// The relay's memory of the last things that happened on both sides: the last plug-in message,
// the outcome of the last send to the traffic service and the newest report the service holds.
// It turns them into the three one-line texts of the status window.
//
// The records are written from the notification thread, the send threads and the main thread and
// read on the main thread: every access holds one mutex, and each text is built from one
// consistent copy of the records. "Now" is read through the library's Clock.
class StatusController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(StatusController)

public:
    // Flight data this many seconds old or older counts as stale.
    static constexpr qint64 StaleAfterSeconds = 6;
    // The code recorded when a send was skipped because the machine was offline.
    static constexpr int OfflineCode = 12163;

    static StatusController* instance();

    void setLastClientMessage(const QDateTime& utc, const QString& text);
    void setLastServerResponse(int code, const QDateTime& utc);
    void setLastServerReport(const QString& report, const QDateTime& utc);

    // The outcome of the last send: -1 before any, 200 after a success, the failure's code otherwise.
    int lastServerResponseCode() const;
    QString getLatestServerResponse() const;
    QString getLatestServerReport() const;
    QString getLatestClientReport() const;

signals:
    // Emitted by setLastServerResponse on the sending thread, after the record is written.
    void serverResponseRecorded(int code);

private:
    StatusController();
    ~StatusController() override;

    mutable QMutex m_mutex;
    QDateTime m_lastClientMessageTime;
    QDateTime m_lastServerReportTime;
    QDateTime m_lastServerResponseTime;
    QString m_lastClientMessage;
    QString m_lastServerReport;
    int m_lastServerResponseCode = -1;
};

} // namespace Orvane::Skyrelay::Controllers
