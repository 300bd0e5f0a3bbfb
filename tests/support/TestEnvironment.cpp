/*
 * Helpers for an isolated test run. Folder locations come from environment variables the run sets.
 * There are small file read and write helpers, probes that name a missing peer program, and a way
 * to run this test program again with one extra environment variable. peerMissing leaves a mark
 * under the test root and tells the caller whether the absence should fail instead of skip.
 */
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "tests/support/DevStack.h"

namespace Skyrelay::Test
{

QString sourceDir()
{
    // Empty when the variable is unset, as are the three lookups below; callers that join paths
    // onto it get a relative path.
    return qEnvironmentVariable("SKYRELAY_SOURCE_DIR");
}

QString binDir()
{
    return qEnvironmentVariable("SKYRELAY_BIN_DIR");
}

QString testRoot()
{
    return qEnvironmentVariable("SKYRELAY_TEST_ROOT");
}

QString dataHome()
{
    return qEnvironmentVariable("XDG_DATA_HOME");
}

bool writeFile(const QString& path, const QByteArray& text)
{
    // Makes the parent folder first, so a path into a new folder works; if mkpath fails, the open
    // below fails too.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write returns false, although the partial file stays on disk.
    return file.write(text) == text.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array, the same as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool peerMissing(const QString& why)
{
    // run-isolated reads this file after a clean exit and reports the run as skipped.
    if (!testRoot().isEmpty()) {
        // Appends, so each missing peer in one run leaves its own line.
        QFile mark(testRoot() + QStringLiteral("/peer-missing"));
        if (mark.open(QIODevice::WriteOnly | QIODevice::Append))
            mark.write(why.toUtf8() + '\n');
    }
    // Only the exact value "true" counts; CI=1 or CI=TRUE still skips.
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

QString devStackMissing()
{
    QString why;
    return DevStack::available(&why) ? QString() : why;
}

QString programMissing(const QString& program)
{
    if (QStandardPaths::findExecutable(program).isEmpty())
        return program + QStringLiteral(" is not installed");
    return {};
}

bool runSelf(const QString& variable, const QString& value, const QStringList& arguments, QByteArray* output)
{
    QProcess copy;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(variable, value);
    copy.setProcessEnvironment(environment);
    copy.setProcessChannelMode(QProcess::MergedChannels);
    copy.start(QCoreApplication::applicationFilePath(), arguments);
    // Waits at most 60 s. A copy still running is killed and reaped, and it counts as failed
    // whatever its exit code.
    const bool finished = copy.waitForFinished(60000);
    if (!finished) {
        copy.kill();
        copy.waitForFinished();
    }
    *output = copy.readAll();
    return finished && copy.exitStatus() == QProcess::NormalExit && copy.exitCode() == 0;
}

} // namespace Skyrelay::Test
