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

private:
    LogHelper() = default;
    static void write(int level, QString const& file, int line, QString const& function, QString const& message,
                      QString const& name, QString const& folder);
};
} // namespace Orvane::Library::Helpers
