/*
 * Builds setup-program fixtures inside the test root: a program folder with its flightsims.json
 * catalogue and plugins folder, plug-in files inside that folder, and catalogue entries with their
 * file pairs and optional dll.xml edit. Callers make the folder first and then add plug-ins with
 * the returned path as the base.
 */
#include "tests/setup/SetupFixture.h"

#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

namespace Skyrelay::Test::Setup
{
QString makeProgramFolder(QString const& name, QJsonArray const& catalogue)
{
    // The name is joined to testRoot() unchanged, so the same name used twice reuses the same
    // folder.
    const QString folder = testRoot() + QStringLiteral("/") + name;
    QDir().mkpath(folder + QStringLiteral("/plugins"));
    // The catalogue is stored as indented JSON text of the given array.
    writeFile(folder + QStringLiteral("/flightsims.json"), QJsonDocument(catalogue).toJson());
    return folder;
}

void addPlugin(QString const& programFolder, QString const& source, QByteArray const& bytes)
{
    // source may hold sub-folders. writeFile is given the full path below plugins.
    writeFile(programFolder + QStringLiteral("/plugins/") + source, bytes);
}

QJsonObject file(QString const& source, QString const& destination)
{
    return QJsonObject{{QStringLiteral("source"), source}, {QStringLiteral("destination"), destination}};
}

QJsonObject entry(QString const& name, QString const& simcode, QJsonArray const& files, QString const& configFile)
{
    // "type" is 1 when no config file is given and 0 when one is. This agrees with the config
    // block being added only for type 0.
    QJsonObject object{{QStringLiteral("name"), name},
                       {QStringLiteral("simcode"), simcode},
                       {QStringLiteral("location"), 4},
                       {QStringLiteral("type"), configFile.isEmpty() ? 1 : 0},
                       {QStringLiteral("files"), files}};
    if (!configFile.isEmpty()) {
        // The removal matches Launch.Addon entries under SimBase.Document whose Name is "Orvane
        // Skyrelay", the same name the added entry gets.
        const QJsonObject remove{{QStringLiteral("parent"), QStringLiteral("/SimBase.Document/Launch.Addon")},
                                 {QStringLiteral("key"), QStringLiteral("Name")},
                                 {QStringLiteral("value"), QStringLiteral("Orvane Skyrelay")}};
        const QJsonArray contents{
            QJsonObject{{QStringLiteral("key"), QStringLiteral("Name")},
                        {QStringLiteral("value"), QStringLiteral("Orvane Skyrelay")}},
            QJsonObject{{QStringLiteral("key"), QStringLiteral("Disabled")},
                        {QStringLiteral("value"), QStringLiteral("False")}},
            QJsonObject{{QStringLiteral("key"), QStringLiteral("Path")},
                        {QStringLiteral("value"), QStringLiteral("OrvaneSkyrelay\\GaugesOrvaneSkyrelay_64.dll")}}};
        // The config file path is taken relative to the Windows profile folder, which the sim
        // detector reports per simcode.
        object.insert(
            QStringLiteral("config"),
            QJsonObject{{QStringLiteral("file"), configFile},
                        {QStringLiteral("relative_to"), QStringLiteral("windows_profile")},
                        {QStringLiteral("add"),
                         QJsonObject{{QStringLiteral("parent"), QStringLiteral("/SimBase.Document/Launch.Addon")},
                                     {QStringLiteral("contents"), contents}}},
                        {QStringLiteral("remove"), remove}});
    }
    return object;
}
} // namespace Skyrelay::Test::Setup
