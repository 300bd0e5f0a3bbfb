#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Skyrelay::Test
{

QString sourceDir()
{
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
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(text) == text.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace Skyrelay::Test
