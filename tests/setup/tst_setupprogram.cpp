// The real skyrelaysettings run on fixture homes, as the relay or a pilot's terminal starts it.
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

using Skyrelay::Test::binDir;
using Skyrelay::Test::readFile;
using Skyrelay::Test::testRoot;
using Skyrelay::Test::writeFile;

namespace
{
// exitCode stays -1 and output stays empty when the program times out; exitCode is also -1 if the
// program does not exit normally.
struct Run
{
    int exitCode = -1;
    QString output;
};

// The home directory the tests treat as the fixture home: cleanup wipes and recreates it after
// every test.
QString home()
{
    return QDir::homePath();
}

// A JSON array of objects with a "name" field, read by mappings() and mappedNames().
QString mappingFile()
{
    return Skyrelay::Test::dataHome() + QStringLiteral("/Orvane/Skyrelay/.mapping");
}

QString xplane()
{
    return home() + QStringLiteral("/X-Plane 12");
}
QString xplanePlugin()
{
    return xplane() + QStringLiteral("/Resources/plugins/OrvaneSkyrelay/lin_x64/OrvaneSkyrelay.xpl");
}

// The Proton prefix path under Steam's compatdata where this test places MSFS 2020's dll.xml.
QString msfsPrefix()
{
    return home() + QStringLiteral("/.local/share/Steam/steamapps/compatdata/1250410/pfx/drive_c");
}
QString msfsAddonFile()
{
    return msfsPrefix() + QStringLiteral("/users/steamuser/AppData/Roaming/Microsoft Flight Simulator/dll.xml");
}

QString fsx()
{
    return home() + QStringLiteral("/.wine/drive_c/Program Files (x86)/Microsoft Games/Microsoft Flight Simulator X");
}
QString fsxAddonFile()
{
    return home() + QStringLiteral("/.wine/drive_c/users/pilot/AppData/Roaming/Microsoft/FSX/dll.xml");
}

// Another add-on's entry, in Windows-1252 with a non-ASCII name, as its own installer wrote it. Its lines
// must come through every run byte for byte (the editor may indent them anew).
QList<QByteArray> otherAddonLines()
{
    // The escaped bytes are not valid UTF-8 sequences. Any decode and re-encode through UTF-8
    // would alter them, so an exact match proves the file was kept byte for byte.
    return {QByteArray("<Name>M\xe9t\xe9o Fran\xe7"
                       "aise</Name>"),
            QByteArray("<Path>C:\\M\xe9t\xe9o\\meteo.dll</Path>")};
}
QByteArray otherAddonFile()
{
    // CRLF line endings and a Windows-1252 declaration, like a file written by a Windows
    // installer.
    return QByteArray("<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\r\n"
                      "<SimBase.Document Type=\"Launch\" version=\"1,0\">\r\n"
                      "  <Descr>Launch</Descr>\r\n"
                      "  <Launch.Addon>\r\n    ") +
           otherAddonLines().at(0) + QByteArray("\r\n    <Disabled>False</Disabled>\r\n    ") +
           otherAddonLines().at(1) + QByteArray("\r\n  </Launch.Addon>\r\n</SimBase.Document>\r\n");
}

// Each line must appear exactly once; a lost line and a duplicated one both fail.
bool holdsOtherAddon(QByteArray const& xml)
{
    for (const QByteArray& line : otherAddonLines()) {
        if (xml.count(line) != 1)
            return false;
    }
    return true;
}

QStringList backupsOf(QString const& file)
{
    const QFileInfo info(file);
    return info.dir().entryList({info.fileName() + QStringLiteral("_orvane_skyrelay_before_*.bak")}, QDir::Files);
}
} // namespace

class TestSetupProgram : public QObject
{
    Q_OBJECT

private:
    QString m_program;

    // Merged channels put stderr into output, so error lines can be searched too. After 60 seconds
    // the process is killed and reaped, and the default Run is returned.
    Run run(QStringList const& arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(m_program + QStringLiteral("/skyrelaysettings"), arguments);
        Run result;
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            return result;
        }
        // A crash reports -1 rather than a meaningless exit code.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.output = QString::fromUtf8(process.readAll());
        return result;
    }

    // A missing or unreadable mapping file yields an empty array, which tests use to mean nothing
    // is mapped.
    QJsonArray mappings() const { return QJsonDocument::fromJson(readFile(mappingFile())).array(); }

    QStringList mappedNames() const
    {
        QStringList names;
        for (const QJsonValue& value : mappings())
            names << value.toObject().value(QStringLiteral("name")).toString();
        // Sorted, so the comparison does not depend on the order the program wrote entries.
        names.sort();
        return names;
    }

private slots:
    // The program as built, with its catalogue, beside a "plugins" folder of fixture plug-in files.
    void init()
    {
        // Copies the built program and its catalogue into a private folder, so the program
        // resolves "plugins" and ".path" relative to it.
        m_program = testRoot() + QStringLiteral("/program");
        QDir().mkpath(m_program);
        for (const char* name : {"skyrelaysettings", "flightsims.json"})
            QVERIFY(QFile::copy(binDir() + QStringLiteral("/") + QLatin1String(name),
                                m_program + QStringLiteral("/") + QLatin1String(name)));
        // Owner read, write and execute, so QProcess can start the copy.
        QFile::setPermissions(m_program + QStringLiteral("/skyrelaysettings"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Distinct contents ("xpl", "dll64", "dll32") let tests tell which source reached which
        // simulator.
        writeFile(m_program + QStringLiteral("/plugins/OrvaneSkyrelay/lin_x64/OrvaneSkyrelay.xpl"), "xpl");
        writeFile(m_program + QStringLiteral("/plugins/windows/GaugesOrvaneSkyrelay_64.dll"), "dll64");
        writeFile(m_program + QStringLiteral("/plugins/windows/GaugesOrvaneSkyrelay.dll"), "dll32");
    }

    void cleanup()
    {
        // Home and data home are emptied after every test; home is recreated because the next test
        // writes into it.
        QDir(home()).removeRecursively();
        QDir().mkpath(home());
        QDir(Skyrelay::Test::dataHome()).removeRecursively();
        QDir(m_program).removeRecursively();
    }

    // X-Plane 12 from its install list (behind a stale line), MSFS 2020 in a Proton prefix and FSX in a
    // Wine prefix, both with another add-on in their dll.xml.
    void installRepairUninstall()
    {
        // The stale "/gone" line comes first and the real path has a trailing slash; the test
        // expects X-Plane 12 in the real folder only.
        writeFile(home() + QStringLiteral("/.x-plane/x-plane_install_12.txt"),
                  (QStringLiteral("/gone/X-Plane 12\n") + xplane() + QStringLiteral("/\n")).toUtf8());
        QDir().mkpath(xplane() + QStringLiteral("/Resources/plugins"));
        writeFile(msfsAddonFile(), otherAddonFile());
        writeFile(fsx() + QStringLiteral("/fsx.exe"), "MZ");
        writeFile(fsxAddonFile(), otherAddonFile());

        // A second install must not duplicate anything. The checks below expect one entry and one
        // installation backup after both passes, and status 2 each time.
        for (int pass = 0; pass < 2; ++pass) {
            const Run install = run({QStringLiteral("--INSTALL"), QStringLiteral("1")});
            QCOMPARE(install.exitCode, 2);
        }
        QCOMPARE(readFile(xplanePlugin()), QByteArray("xpl"));
        QCOMPARE(readFile(msfsPrefix() + QStringLiteral("/OrvaneSkyrelay/GaugesOrvaneSkyrelay_64.dll")),
                 QByteArray("dll64"));
        QCOMPARE(readFile(fsx() + QStringLiteral("/OrvaneSkyrelay/GaugesOrvaneSkyrelay.dll")), QByteArray("dll32"));
        for (const QString& addonFile : {msfsAddonFile(), fsxAddonFile()}) {
            const QByteArray xml = readFile(addonFile);
            QCOMPARE(xml.count("<Name>Orvane Skyrelay</Name>"), 1);
            QVERIFY2(holdsOtherAddon(xml), xml.constData());
            // The first run found no entry of ours: the file as it was is kept once, dated.
            const QStringList backups = backupsOf(addonFile).filter(QStringLiteral("_before_installation_"));
            QCOMPARE(backups.size(), 1);
            // The date part is eight digits, then "_", then six digits.
            QVERIFY(QRegularExpression(QStringLiteral("_before_installation_\\d{8}_\\d{6}\\.bak$"))
                        .match(backups.first())
                        .hasMatch());
            // The backup equals the file exactly as written before the first run.
            QCOMPARE(readFile(QFileInfo(addonFile).absolutePath() + QStringLiteral("/") + backups.first()),
                     otherAddonFile());
        }
        QCOMPARE(mappedNames(), (QStringList{"FSX", "Microsoft Flight Simulator 2020", "X-Plane 12"}));
        // The .path file holds the program folder plus "/skyrelayapp", with no trailing newline.
        QCOMPARE(readFile(Skyrelay::Test::dataHome() + QStringLiteral("/Orvane/Skyrelay/.path")),
                 (m_program + QStringLiteral("/skyrelayapp")).toUtf8());

        // Lower-case "--repair" here and "--REPAIR" in missingPluginFile are both accepted.
        const Run repair = run({QStringLiteral("--repair"), QStringLiteral("1")});
        QCOMPARE(repair.exitCode, 0);
        for (const char* line : {"X-Plane 12: Updated", "Microsoft Flight Simulator 2020: Updated", "FSX: Updated"})
            QVERIFY2(repair.output.contains(QLatin1String(line)), qPrintable(repair.output));
        QCOMPARE(readFile(xplanePlugin()), QByteArray("xpl"));
        QCOMPARE(readFile(msfsAddonFile()).count("<Name>Orvane Skyrelay</Name>"), 1);

        const Run uninstall = run({QStringLiteral("--UNINSTALL"), QStringLiteral("1")});
        QCOMPARE(uninstall.exitCode, 0);
        for (const char* line :
             {"X-Plane 12: Uninstalled", "Microsoft Flight Simulator 2020: Uninstalled", "FSX: Uninstalled"})
            QVERIFY2(uninstall.output.contains(QLatin1String(line)), qPrintable(uninstall.output));
        // Only the plug-in's own folder goes; the simulator's "plugins" folder and fsx.exe stay.
        QVERIFY(!QFileInfo::exists(xplane() + QStringLiteral("/Resources/plugins/OrvaneSkyrelay")));
        QVERIFY(QFileInfo(xplane() + QStringLiteral("/Resources/plugins")).isDir());
        QVERIFY(!QFileInfo::exists(msfsPrefix() + QStringLiteral("/OrvaneSkyrelay")));
        QVERIFY(QFileInfo(fsx() + QStringLiteral("/fsx.exe")).isFile());
        for (const QString& addonFile : {msfsAddonFile(), fsxAddonFile()}) {
            const QByteArray xml = readFile(addonFile);
            QVERIFY2(!xml.contains("Orvane Skyrelay"), xml.constData());
            QVERIFY2(holdsOtherAddon(xml), xml.constData());
        }
        // Uninstalling every simulator leaves the mapping file with an empty array.
        QVERIFY(mappings().isEmpty());
    }

    // A plug-in file the build did not provide is reported, never taken for a success.
    void missingPluginFile()
    {
        // Here the install list is a single path with no newline.
        writeFile(home() + QStringLiteral("/.x-plane/x-plane_install_12.txt"), xplane().toUtf8());
        QDir().mkpath(xplane());
        // Removing the source makes the copy fail; the test expects the exact "Unable to copy"
        // line and the "Not installed" status.
        QVERIFY(QFile::remove(m_program + QStringLiteral("/plugins/OrvaneSkyrelay/lin_x64/OrvaneSkyrelay.xpl")));

        const Run install = run({QStringLiteral("--INSTALL"), QStringLiteral("1")});
        QCOMPARE(install.exitCode, 2);
        QVERIFY2(install.output.contains(QStringLiteral("Unable to copy '%0/plugins/OrvaneSkyrelay/lin_x64/"
                                                        "OrvaneSkyrelay.xpl' to '%1'")
                                             .arg(m_program, xplanePlugin())),
                 qPrintable(install.output));
        QVERIFY2(install.output.contains(QLatin1String("X-Plane 12: Not installed")), qPrintable(install.output));
        QVERIFY(!QFileInfo::exists(xplanePlugin()));

        const Run repair = run({QStringLiteral("--REPAIR"), QStringLiteral("1")});
        QCOMPARE(repair.exitCode, 2);
        QVERIFY2(repair.output.contains(QLatin1String("X-Plane 12: Not updated")), qPrintable(repair.output));
    }

    // A plug-in file that cannot be removed (here a folder in its place) makes the removal fail: the
    // line says so, the status is 2, and the pilot's file in that folder is left alone.
    void uninstallFailure()
    {
        writeFile(home() + QStringLiteral("/.x-plane/x-plane_install_12.txt"), xplane().toUtf8());
        // writeFile creates the parent folders, so a directory now stands where the plug-in file
        // would go.
        QVERIFY(writeFile(xplanePlugin() + QStringLiteral("/something"), "x"));
        // Install ends with status 2; what matters is that X-Plane 12 gets a mapping to uninstall
        // from.
        QCOMPARE(run({QStringLiteral("--INSTALL"), QStringLiteral("1")}).exitCode, 2);

        const Run uninstall = run({QStringLiteral("--UNINSTALL"), QStringLiteral("1")});
        QCOMPARE(uninstall.exitCode, 2);
        QVERIFY2(uninstall.output.contains(QLatin1String("X-Plane 12: Not uninstalled")), qPrintable(uninstall.output));
        QVERIFY2(uninstall.output.contains(
                     QStringLiteral("Unable to remove file '%0' from X-Plane 12.").arg(xplanePlugin())),
                 qPrintable(uninstall.output));
        // The file inside the blocking folder must survive the failed removal.
        QVERIFY(QFileInfo(xplanePlugin() + QStringLiteral("/something")).isFile());
    }

    // A home without simulators: nothing installed, nothing to say.
    void nothingFound()
    {
        const Run install = run({QStringLiteral("--INSTALL"), QStringLiteral("1")});
        QCOMPARE(install.exitCode, 2);
        QVERIFY(mappings().isEmpty());
        // Run without the "1" argument; with nothing mapped it exits 0 and prints no "Uninstalled"
        // line.
        const Run uninstall = run({QStringLiteral("--UNINSTALL")});
        QCOMPARE(uninstall.exitCode, 0);
        QVERIFY2(!uninstall.output.contains(QLatin1String("Uninstalled")), qPrintable(uninstall.output));
    }
};

QTEST_GUILESS_MAIN(TestSetupProgram)
#include "tst_setupprogram.moc"
