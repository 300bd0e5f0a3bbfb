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

#include <QHash>
#include <QSet>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

constexpr qint64 DefaultFolderLimit = 50LL * 1000 * 1000;
// The folder's size is measured again after this many bytes were written by this process.
constexpr qint64 CheckFolderEvery = 1024 * 1024;
// A run of identical lines is counted for at most this long before its count is written.
constexpr qint64 FoldWindowMSecs = 60 * 1000;

// The text most recently written to one file with folding on, and how often it came again since.
struct Fold
{
    QString tag;
    QString message;
    QString lastTime;
    qint64 firstMSecs = 0;
    int repeats = 0;
};

void writeBytes(QString const& path, QByteArray const& bytes);

// Everything the daily-log writer remembers between lines, guarded by the log mutex. Its
// destructor, at the end of the process, writes any counts still pending.
struct DailyLogState
{
    QHash<QString, Fold> folds;          // file -> its pending fold
    QHash<QString, qint64> sinceChecked; // folder -> bytes written since its size was measured
    QSet<QString> full;                  // files that reached the limit (their note is written)
    qint64 limit = DefaultFolderLimit;

    ~DailyLogState()
    {
        for (auto it = folds.constBegin(); it != folds.constEnd(); ++it)
            writeCount(it.key(), it.value());
    }

    static void writeCount(QString const& path, Fold const& fold)
    {
        if (fold.repeats <= 0)
            return;
        writeBytes(path, QStringLiteral("[%0]\t%1\t(last message repeated %2 more times)\n")
                             .arg(fold.lastTime, fold.tag, QString::number(fold.repeats))
                             .toUtf8());
    }
};

DailyLogState& dailyLogState()
{
    static DailyLogState state;
    return state;
}

// Appends with one write to a file created owner-only; an older file with wider rights is narrowed.
bool appendBytes(QString const& path, QByteArray const& bytes)
{
    QByteArray const name = QFile::encodeName(path);
    int const fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat info = {};
    if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0)
        (void)::fchmod(fd, 0600);
    qint64 written = 0;
    bool ok = true;
    while (written < bytes.size()) {
        ssize_t const n = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        written += n;
    }
    ::close(fd);
    return ok;
}

void writeBytes(QString const& path, QByteArray const& bytes)
{
    (void)appendBytes(path, bytes);
}

// Keeps the folder of `path` within the limit before `incoming` more bytes go to `path`: the oldest
// log files go first, the file being written never. False when `path` alone leaves no room.
bool makeRoom(DailyLogState& state, QString const& path, qint64 incoming)
{
    QString const folder = QFileInfo(path).absolutePath();
    auto since = state.sinceChecked.find(folder);
    if (since != state.sinceChecked.end() && since.value() + incoming < CheckFolderEvery) {
        since.value() += incoming;
        return true;
    }
    QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.dlog"), QStringLiteral("*.log")},
                                                     QDir::Files | QDir::Hidden, QDir::Time | QDir::Reversed);
    qint64 total = 0;
    for (QFileInfo const& file : files)
        total += file.size();
    QString const current = QFileInfo(path).absoluteFilePath();
    for (QFileInfo const& file : files) {
        if (total + incoming <= state.limit)
            break;
        if (file.absoluteFilePath() == current)
            continue;
        if (QFile::remove(file.absoluteFilePath()))
            total -= file.size();
    }
    state.sinceChecked.insert(folder, 0);
    return total + incoming <= state.limit;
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

QString LogHelper::oneLine(QString const& text)
{
    bool const cut = text.size() > MaxLoggedCharacters;
    bool plain = !cut;
    for (QChar const c : text) {
        ushort const u = c.unicode();
        if (!plain)
            break;
        if (u < 0x20 || u == 0x7f || u == '\\' || u == 0x85 || u == 0x2028 || u == 0x2029)
            plain = false;
    }
    if (plain)
        return text;

    int length = cut ? MaxLoggedCharacters : text.size();
    if (cut && text.at(length - 1).isHighSurrogate())
        --length; // never half a character
    QString out;
    out.reserve(length + 32);
    for (int i = 0; i < length; ++i) {
        QChar const c = text.at(i);
        ushort const u = c.unicode();
        switch (u) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (u < 0x20 || u == 0x7f)
                out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
            else if (u == 0x85 || u == 0x2028 || u == 0x2029)
                out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    if (cut)
        out += QStringLiteral(" ... [cut, %1 characters]").arg(text.size());
    return out;
}

bool LogHelper::appendLine(QString const& path, QString const& time, QString const& tag, QString const& message,
                           bool fold, qint64 nowMSecs)
{
    QString const text = oneLine(message);
    QMutexLocker const lock(&logMutex());
    DailyLogState& state = dailyLogState();

    auto pending = state.folds.find(path);
    if (pending != state.folds.end()) {
        Fold& last = pending.value();
        if (fold && last.tag == tag && last.message == text && nowMSecs - last.firstMSecs < FoldWindowMSecs) {
            ++last.repeats;
            last.lastTime = time;
            return true;
        }
        DailyLogState::writeCount(path, last);
        state.folds.erase(pending);
    }

    if (state.full.contains(path))
        return false;
    QByteArray const line = QStringLiteral("[%0]\t%1\t%2\n").arg(time, tag, text).toUtf8();
    if (!makeRoom(state, path, line.size())) {
        state.full.insert(path);
        writeBytes(path, QStringLiteral("[%0]\t%1\t(the log folder reached its limit of %2 bytes; the lines that "
                                        "follow today are dropped)\n")
                             .arg(time, tag, QString::number(state.limit))
                             .toUtf8());
        return false;
    }
    if (!appendBytes(path, line))
        return false;
    if (fold)
        state.folds.insert(path, Fold{tag, text, time, nowMSecs, 0});
    return true;
}

void LogHelper::flushFolded()
{
    QMutexLocker const lock(&logMutex());
    DailyLogState& state = dailyLogState();
    for (auto it = state.folds.constBegin(); it != state.folds.constEnd(); ++it)
        DailyLogState::writeCount(it.key(), it.value());
    state.folds.clear();
}

qint64 LogHelper::folderLimit()
{
    QMutexLocker const lock(&logMutex());
    return dailyLogState().limit;
}

void LogHelper::setFolderLimit(qint64 bytes)
{
    QMutexLocker const lock(&logMutex());
    DailyLogState& state = dailyLogState();
    state.limit = bytes;
    state.sinceChecked.clear();
    state.full.clear();
}

bool LogHelper::ensureFolder(QString const& folder)
{
    if (QFileInfo(folder).isDir())
        return true;
    if (!QDir().mkpath(folder))
        return false;
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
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
    if (!ensureFolder(root))
        return;
    removeOldLogs(root);

    QString const line =
        QStringLiteral("%0\t%1\t%2:%3\t%4\t%5\r\n")
            .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODate), QString::number(content.level), content.file,
                 QString::number(content.line), oneLine(content.function), oneLine(content.message));
    writeBytes(logFilename(root, content.name), line.toUtf8());
}
} // namespace Orvane::Library::Helpers
