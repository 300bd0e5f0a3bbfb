/*
 * Looks up one named line in /proc/self/status and parses its first number; residentKiB and
 * threadCount each ask for one field.
 */
#include "tests/support/ProcessStatus.h"

#include <QByteArray>
#include <QFile>
#include <QList>

namespace Skyrelay::Test
{

namespace
{
qint64 statusField(const char* name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(static_cast<int>(qstrlen(name))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}
} // namespace

qint64 residentKiB()
{
    return statusField("VmRSS:");
}

int threadCount()
{
    return static_cast<int>(statusField("Threads:"));
}

} // namespace Skyrelay::Test
