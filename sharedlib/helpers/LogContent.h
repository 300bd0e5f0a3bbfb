#pragma once

#include <QString>
#include <QtGlobal>

namespace Orvane::Library::Helpers
{
/// One line of the shared file log.
struct LogContent
{
    qint32 line = 0;
    qint32 level = 0;
    QString file;
    QString function;
    QString message;
    /// Log name; part of the log file's name.
    QString name;
};
} // namespace Orvane::Library::Helpers
