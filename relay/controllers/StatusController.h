#pragma once

#include <QDateTime>
#include <QMutex>
#include <QObject>

namespace Orvane::Skyrelay::Controllers
{

// Stand-in until the status records land: keeps the records, produces no texts yet.
class StatusController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(StatusController)

public:
    static StatusController* instance();

    void setLastClientMessage(const QDateTime& utc, const QString& text);
    void setLastServerResponse(int code, const QDateTime& utc);
    void setLastServerReport(const QString& report, const QDateTime& utc);

    QString getLatestServerResponse() const;
    QString getLatestServerReport() const;
    QString getLatestClientReport() const;

private:
    StatusController() = default;

    mutable QMutex m_mutex;
    QDateTime m_lastClientMessageTime;
    QDateTime m_lastServerReportTime;
    QDateTime m_lastServerResponseTime;
    QString m_lastClientMessage;
    QString m_lastServerReport;
    int m_lastServerResponseCode = -1;
};

} // namespace Orvane::Skyrelay::Controllers
