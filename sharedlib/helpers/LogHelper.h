#pragma once

#include "sharedlib/OrvaneSharedGlobal.h"
#include "sharedlib/helpers/LogContent.h"

#include <QObject>
#include <QString>

namespace Orvane::Library::Helpers
{
/// File logger: one tab-separated line per call, appended to a per-run file
/// "<application data>/Orvane/<folder>logs/<name>[<run stamp>Z].log"; at most five log files per folder
/// are kept before a line is written.
class ORVANESHARED_EXPORT LogHelper : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(LogHelper)

public:
    static void scopeEnterExit(QString const& file, int line, QString const& function, QString const& message,
                               QString const& name, QString const& folder);
    static void debug(QString const& file, int line, QString const& function, QString const& message,
                      QString const& name, QString const& folder);
    static void trace(QString const& file, int line, QString const& function, QString const& message,
                      QString const& name, QString const& folder);
    static void info(QString const& file, int line, QString const& function, QString const& message,
                     QString const& name, QString const& folder);
    static void warning(QString const& file, int line, QString const& function, QString const& message,
                        QString const& name, QString const& folder);
    static void error(QString const& file, int line, QString const& function, QString const& message,
                      QString const& name, QString const& folder);
    static void crash(QString const& file, int line, QString const& function, QString const& message,
                      QString const& name, QString const& folder);

    static void log(LogContent content, QString const& folder);
    static QString logFileRoot(QString const& folder, QString const& unused = QString());
    static QString logFilename(QString const& root, QString const& name);

    /// The stamp shared by every file of this run: UTC "yyMMddHHmmss" when the library was loaded.
    static QString runStamp();

    /// A logged text made fit for one log line: backslashes, line breaks, tabs and other control
    /// characters are escaped ("\\", "\n", "\r", "\t", "\xNN", "\uNNNN"), so every line of a log
    /// starts with its time stamp; a text longer than `MaxLoggedCharacters` keeps its first
    /// `MaxLoggedCharacters` characters followed by " ... [cut, N characters]".
    static QString oneLine(QString const& text);
    static constexpr int MaxLoggedCharacters = 1024;

    /// Appends "[<time>]\t<tag>\t<message as oneLine>" and a line break to the log file `path`.
    /// The file is created readable by its owner only (0600), in a folder made owner-only (0700)
    /// when missing. With `fold` set, a line whose tag and message equal the previous folded line of
    /// the same file is counted instead of written; the count goes out as one line
    /// "(last message repeated N more times)" when any other line is written to that file, when the
    /// first repeat is a minute old, and at `flushFolded()`. `nowMSecs` is the caller's clock.
    /// Before writing, the log files ("*.dlog", "*.log") of the folder are kept within
    /// `folderLimit()` bytes by deleting the oldest; when the file of the day alone reaches the limit
    /// one note says so and later lines of that file are dropped. False when nothing was written.
    static bool appendLine(QString const& path, QString const& time, QString const& tag, QString const& message,
                           bool fold, qint64 nowMSecs);
    /// Writes the count of any folded repeats now (the relay calls it when it ends).
    static void flushFolded();

    /// The most the log folder may hold, in bytes (50 MB unless set).
    static qint64 folderLimit();
    static void setFolderLimit(qint64 bytes);
    /// Creates `folder` (owner-only) when missing; true when it exists afterwards.
    static bool ensureFolder(QString const& folder);

private:
    LogHelper() = default;
    static void write(int level, QString const& file, int line, QString const& function, QString const& message,
                      QString const& name, QString const& folder);
};
} // namespace Orvane::Library::Helpers
