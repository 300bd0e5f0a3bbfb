/*
 * Each factory method fills a translated message template and tags it with its fixed code through
 * create. isTransient later reads back only the "id" and, for status failures, the "httpCode" of
 * such objects to decide on a retry.
 */
#include "netlib/downloader/helpers/ErrorFactory.h"

namespace Orvane::Library::Downloader::Helpers
{
QJsonObject ErrorFactory::create(QString const& message, QString const& id)
{
    return QJsonObject{{QStringLiteral("message"), message}, {QStringLiteral("id"), id}};
}

QJsonObject ErrorFactory::sizeQueryFailed(QString const& status)
{
    return create(tr("Unable to fetch file size. HTTP Error: %0").arg(status), QLatin1String(kSizeQuery));
}

QJsonObject ErrorFactory::cannotOpen(QString const& path)
{
    return create(tr("Unable to open file '%0'.").arg(path), QLatin1String(kOpenFile));
}

QJsonObject ErrorFactory::inUse(QString const& path)
{
    return create(tr("The file '%0' is currently in use.").arg(path), QLatin1String(kFileInUse));
}

QJsonObject ErrorFactory::httpStatus(int status, QString const& range, QString const& url)
{
    QJsonObject error =
        create(tr("Unexpected HTTP status %0 for %1 of '%2'.").arg(status).arg(range, url), QLatin1String(kHttpStatus));
    // Also stored as a number, for isTransient and for callers.
    error.insert(QStringLiteral("httpCode"), status);
    return error;
}

QJsonObject ErrorFactory::rangeIgnored(QString const& range, QString const& url)
{
    return create(tr("The server did not answer the byte range %0 of '%1'.").arg(range, url),
                  QLatin1String(kRangeIgnored));
}

QJsonObject ErrorFactory::interrupted(QString const& url, qint64 received, qint64 expected, QString const& reason)
{
    // The chained arg calls fill %0 to %3 in order.
    return create(tr("The download of '%0' was interrupted after %1 of %2 bytes: %3")
                      .arg(url)
                      .arg(received)
                      .arg(expected)
                      .arg(reason),
                  QLatin1String(kInterrupted));
}

QJsonObject ErrorFactory::stalled(QString const& url, int seconds)
{
    return create(tr("No data from the server for %0 s while fetching '%1'.").arg(seconds).arg(url),
                  QLatin1String(kStalled));
}

QJsonObject ErrorFactory::changed(QString const& url)
{
    return create(tr("The file '%0' changed on the server during the download.").arg(url), QLatin1String(kChanged));
}

QJsonObject ErrorFactory::diskFull(QString const& path)
{
    return create(tr("Not enough disk space for '%0'.").arg(path), QLatin1String(kDiskFull));
}

QJsonObject ErrorFactory::redirected(QString const& url)
{
    return create(tr("The server redirected '%0' to another host.").arg(url), QLatin1String(kRedirect));
}

bool ErrorFactory::isTransient(QJsonObject const& error)
{
    // A missing id reads as empty and falls through to false.
    QString const id = error.value(QStringLiteral("id")).toString();
    if (id == QLatin1String(kInterrupted) || id == QLatin1String(kStalled) || id == QLatin1String(kChanged))
        return true;
    // For example, httpStatus 503 or 429 gives true and 404 gives false. sizeQueryFailed never
    // sets httpCode, so its status reads 0 and counts as transient.
    int const status = error.value(QStringLiteral("httpCode")).toInt(0);
    if (id == QLatin1String(kSizeQuery) || id == QLatin1String(kHttpStatus))
        return status == 0 || status == 408 || status == 429 || status >= 500;
    // Open, in-use, range, disk-full, redirect and corrupt codes all end here as not transient.
    return false;
}
} // namespace Orvane::Library::Downloader::Helpers
