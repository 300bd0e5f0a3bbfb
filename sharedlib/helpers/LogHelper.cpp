#include "sharedlib/helpers/LogHelper.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QVariant>

namespace Orvane::Library::Helpers
{
namespace
{
constexpr int KeptFiles = 5;

// Formed once, when the library is loaded.
QString const g_runStamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyMMddHHmmss"));

QMutex& logMutex()
{
    static QMutex mutex;
    return mutex;
}

QString applicationDisplayName()
{
    QCoreApplication* const application = QCoreApplication::instance();
    if (!application)
        return QString();
    // A GUI application carries a display name (defaulting to the application name); read it as a
    // property so this library needs no GUI module.
    QString const displayName = application->property("applicationDisplayName").toString();
    return displayName.isEmpty() ? QCoreApplication::applicationName() : displayName;
}

QString collapse(QString text)
{
    while (text.contains(QLatin1String("//")))
        text.replace(QLatin1String("//"), QLatin1String("/"));
    return text;
}

/// Keeps at most five of the helper's own log files ("*.log"), newest first; other files in the folder
/// (a program's daily logs, say) are never touched.
void removeOldLogs(QString const& root)
{
    QDir const folder(root);
    QFileInfoList files = folder.entryInfoList({QStringLiteral("*.log")}, QDir::Files | QDir::Hidden, QDir::Time);
    while (files.size() > KeptFiles) {
        QFile::remove(files.last().absoluteFilePath());
        files.removeLast();
    }
}
} // namespace

QString LogHelper::runStamp()
{
    return g_runStamp;
}

void LogHelper::scopeEnterExit(QString const& file, int line, QString const& function, QString const& message,
                               QString const& name, QString const& folder)
{
    write(0, file, line, function, message, name, folder);
}

void LogHelper::debug(QString const& file, int line, QString const& function, QString const& message,
                      QString const& name, QString const& folder)
{
    write(1, file, line, function, message, name, folder);
}

void LogHelper::trace(QString const& file, int line, QString const& function, QString const& message,
                      QString const& name, QString const& folder)
{
    write(2, file, line, function, message, name, folder);
}

void LogHelper::info(QString const& file, int line, QString const& function, QString const& message,
                     QString const& name, QString const& folder)
{
    write(3, file, line, function, message, name, folder);
}

void LogHelper::warning(QString const& file, int line, QString const& function, QString const& message,
                        QString const& name, QString const& folder)
{
    write(4, file, line, function, message, name, folder);
}

void LogHelper::error(QString const& file, int line, QString const& function, QString const& message,
                      QString const& name, QString const& folder)
{
    write(5, file, line, function, message, name, folder);
}

void LogHelper::crash(QString const& file, int line, QString const& function, QString const& message,
                      QString const& name, QString const& folder)
{
    write(6, file, line, function, message, name, folder);
}

void LogHelper::write(int level, QString const& file, int line, QString const& function, QString const& message,
                      QString const& name, QString const& folder)
{
    LogContent content;
    content.line = line;
    content.level = level;
    content.file = file;
    content.function = function;
    content.message = message;
    content.name = name;
    log(content, folder);
}

QString LogHelper::logFileRoot(QString const& folder, QString const&)
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The program's own folder is dropped so that every program shares ".../Orvane/". Only a trailing
    // component is dropped: a user or folder that happens to carry the program's name stays intact.
    QString const displayName = applicationDisplayName();
    if (!displayName.isEmpty() && base.endsWith(QLatin1Char('/') + displayName))
        base.chop(displayName.size());
    return collapse(base + QStringLiteral("/Orvane/") + folder + QStringLiteral("logs/"));
}

QString LogHelper::logFilename(QString const& root, QString const& name)
{
    return collapse(QStringLiteral("%0/%1[%2Z].log").arg(root, name, g_runStamp));
}

void LogHelper::log(LogContent content, QString const& folder)
{
    QMutexLocker const lock(&logMutex());
    QString const root = logFileRoot(folder);
    if (!QDir().mkpath(root))
        return;
    removeOldLogs(root);

    QFile file(logFilename(root, content.name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    QString const line = QStringLiteral("%0\t%1\t%2:%3\t%4\t%5\r\n")
                             .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODate), QString::number(content.level),
                                  content.file, QString::number(content.line), content.function, content.message);
    file.write(line.toUtf8());
}
} // namespace Orvane::Library::Helpers
