#include "relay/controllers/StatusController.h"

namespace Orvane::Skyrelay::Controllers
{

StatusController* StatusController::instance()
{
    static StatusController* controller = new StatusController();
    return controller;
}

void StatusController::setLastClientMessage(const QDateTime& utc, const QString& text)
{
    QMutexLocker lock(&m_mutex);
    m_lastClientMessageTime = utc;
    m_lastClientMessage = text;
}

void StatusController::setLastServerResponse(int code, const QDateTime& utc)
{
    QMutexLocker lock(&m_mutex);
    m_lastServerResponseCode = code;
    m_lastServerResponseTime = utc;
}

void StatusController::setLastServerReport(const QString& report, const QDateTime& utc)
{
    QMutexLocker lock(&m_mutex);
    m_lastServerReport = report;
    m_lastServerReportTime = utc;
}

QString StatusController::getLatestServerResponse() const
{
    return QString();
}

QString StatusController::getLatestServerReport() const
{
    return QString();
}

QString StatusController::getLatestClientReport() const
{
    return QString();
}

} // namespace Orvane::Skyrelay::Controllers
