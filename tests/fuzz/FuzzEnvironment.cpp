#include "tests/fuzz/FuzzEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>

namespace Skyrelay::Fuzz
{

namespace
{
QTemporaryDir* g_root = nullptr;
QCoreApplication* g_application = nullptr;

void tearDown()
{
    delete g_root; // removes the folder
    g_root = nullptr;
}
} // namespace

void setUp()
{
    if (g_root)
        return;
    // Not named after the program: the shared data path drops every occurrence of the program's
    // name from itself, which would put the files beside this folder instead of inside it.
    g_root = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/fuzzing-home.XXXXXX"));
    const QString root = g_root->path();
    for (const char* folder : {"home", "data", "config", "runtime"})
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(folder));
    QFile::setPermissions(root + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", (root + QStringLiteral("/home")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (root + QStringLiteral("/runtime")).toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::atexit(tearDown);

    static int argc = 1;
    static char name[] = "skyrelay-fuzz";
    static char* argv[] = {name, nullptr};
    g_application = new QCoreApplication(argc, argv);
}

QString dataHome()
{
    return qEnvironmentVariable("XDG_DATA_HOME");
}

void writeFile(const QString& path, const unsigned char* data, size_t size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
}

} // namespace Skyrelay::Fuzz
