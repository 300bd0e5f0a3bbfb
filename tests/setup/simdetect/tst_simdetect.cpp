/*
 * Tests two parts of simulator detection: the reader for quoted key/value block files, and the
 * functions that report simulator folders and Windows profile folders for a home directory. Each
 * test row gets a fresh temporary HOME with USER set to "pilot" and WINEPREFIX cleared. homes()
 * builds the row's files there and compares both maps exactly after replacing "$HOME" with the
 * real folder. vdf() checks both the accepted texts and the rejected ones, including that a failed
 * parse leaves the output node untouched.
 */
#include "setup/simdetect/SimDetect.h"
#include "setup/simdetect/VdfReader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using Orvane::SimDetect::VdfNode;
using Orvane::SimDetect::VdfReader;

using Files = QMap<QString, QString>;
using Paths = QMap<QString, QString>;
// Paths is the same QMap type, so this one declaration lets both aliases be used as data columns.
Q_DECLARE_METATYPE(Files)

namespace
{
// Shaped like the files Steam writes today: tabs, one block per library, an "apps" block in each.
QByteArray const LibraryFolders = R"("libraryfolders"
{
	"0"
	{
		"path"		"$HOME/.local/share/Steam"
		"label"		""
		"contentid"		"4406190524473127011"
		"totalsize"		"0"
		"apps"
		{
			"228980"		"487553210"
		}
	}
	"1"
	{
		"path"		"$HOME/Games/Steam Library"
		"label"		"Big disk"
		"apps"
		{
			"1250410"		"170911531008"
			"2014780"		"71213548544"
		}
	}
}
)";

// Produces a minimal app manifest in the same tab layout. Only appid and installdir vary.
QString manifest(QString const& appId, QString const& installDir)
{
    return QStringLiteral("\"AppState\"\n{\n\t\"appid\"\t\t\"%0\"\n\t\"Universe\"\t\t\"1\"\n\t\"name\"\t\t\"Sim\"\n"
                          "\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"%1\"\n}\n")
        .arg(appId, installDir);
}

// The compatdata prefix lies in the second library from LibraryFolders, whose apps block lists
// 1250410.
QString const MsfsPrefix = QStringLiteral("$HOME/Games/Steam Library/steamapps/compatdata/1250410/pfx");
QString const XPlaneSteam = QStringLiteral("$HOME/Games/Steam Library/steamapps/common/X-Plane 12");
} // namespace

class TestSimDetect : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void vdf_data();
    void vdf();
    void vdfNesting();
    void homes_data();
    void homes();

private:
    // Takes the text by value and replaces every "$HOME" with the temporary home.
    QString expand(QString text) const { return text.replace(QLatin1String("$HOME"), m_home->path()); }
    QScopedPointer<QTemporaryDir> m_home;
};

void TestSimDetect::init()
{
    // QtTest calls init() and cleanup() around every data row, so no row sees another row's files.
    m_home.reset(new QTemporaryDir);
    QVERIFY(m_home->isValid());
    // encodeName turns the path into the local 8-bit form that environment variables hold.
    qputenv("HOME", QFile::encodeName(m_home->path()));
    // "pilot" is the user whose profile folder is expected under a prefix's drive_c/users.
    qputenv("USER", "pilot");
    // Without this, a prefix set on the machine or by an earlier row would replace the default
    // ~/.wine.
    qunsetenv("WINEPREFIX");
}

void TestSimDetect::cleanup()
{
    m_home.reset();
}

void TestSimDetect::vdf_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QStringList>("paths"); // the "path" texts of the "libraryfolders" blocks

    QTest::newRow("several libraries, blanks in a path")
        << LibraryFolders << true << QStringList{"$HOME/.local/share/Steam", "$HOME/Games/Steam Library"};
    QTest::newRow("escaped backslashes and quotes")
        << QByteArray(R"("libraryfolders" { "0" { "path" "D:\\Steam \"Games\"\\lib" } })") << true
        << QStringList{R"(D:\Steam "Games"\lib)"};
    // The byte order mark, // comments and CRLF line ends are skipped. Lookup of "libraryfolders"
    // still finds the "LibraryFolders" root.
    QTest::newRow("comments, CRLF, byte order mark, upper-case root")
        << QByteArray("\xEF\xBB\xBF// written by Steam\r\n\"LibraryFolders\"\r\n{\r\n\t\"0\" // first\r\n\t{\r\n"
                      "\t\t\"path\"\t\"/srv/steam\"\r\n\t}\r\n}\r\n")
        << true << QStringList{"/srv/steam"};
    QTest::newRow("UTF-8 in a path") << QByteArray("\"libraryfolders\" { \"0\" { \"path\" \"/m\xC3\xA9t\xC3\xA9o\" } }")
                                     << true << QStringList{QStringLiteral("/m\u00e9t\u00e9o")};
    // Empty input parses to a root with no items, so no paths are found.
    QTest::newRow("empty text") << QByteArray() << true << QStringList{};
    QTest::newRow("unclosed text") << QByteArray("\"libraryfolders\" { \"0\" { \"path\" \"/srv/st") << false
                                   << QStringList{};
    QTest::newRow("unclosed block") << QByteArray("\"libraryfolders\" { \"0\" { \"path\" \"/srv\" }") << false
                                    << QStringList{};
    QTest::newRow("stray closing brace") << QByteArray("\"libraryfolders\" { } }") << false << QStringList{};
    QTest::newRow("unquoted word") << QByteArray("\"libraryfolders\" { \"0\" { path \"/srv\" } }") << false
                                   << QStringList{};
    // \S is not a known escape, so a Windows path written with single backslashes is rejected.
    QTest::newRow("unknown escape") << QByteArray(R"("libraryfolders" { "0" { "path" "C:\Steam" } })") << false
                                    << QStringList{};
    QTest::newRow("key without value") << QByteArray("\"libraryfolders\" { \"0\" }") << false << QStringList{};
    // The length is given so the leading zero byte is kept instead of ending the array.
    QTest::newRow("binary garbage") << QByteArray("\x00\x01\x02\"", 4) << false << QStringList{};
}

void TestSimDetect::vdf()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, readable);
    QFETCH(QStringList, paths);

    VdfNode root;
    // A marker key that proves a failed parse does not write into root.
    root.key = QStringLiteral("untouched");
    QString error;
    QCOMPARE(VdfReader::parse(text, &root, &error), readable);
    if (!readable) {
        // Every failure message is expected to carry its line position.
        QVERIFY(error.contains(QLatin1String("at line")));
        QCOMPARE(root.key, QStringLiteral("untouched"));
        return;
    }
    QStringList found;
    // find returns null when there is no such block, leaving the list empty.
    if (VdfNode const* const list = root.find(QStringLiteral("libraryfolders"))) {
        for (VdfNode const& library : list->items)
            found << library.text(QStringLiteral("path"));
    }
    QCOMPARE(found, paths);
}

void TestSimDetect::vdfNesting()
{
    // Deep nesting from a hostile or corrupt file is refused before it can exhaust the stack.
    QByteArray deep;
    // 100000 opening blocks and no closing ones. The error must name the depth, so the limit is
    // hit before the end of the unclosed text.
    for (int i = 0; i < 100000; ++i)
        deep += "\"k\" { ";
    VdfNode root;
    QString error;
    QVERIFY(!VdfReader::parse(deep, &root, &error));
    QVERIFY(error.contains(QLatin1String("too deep")));

    QByteArray allowed;
    // Wrapping by prepend and append gives exactly MaxDepth balanced levels, the deepest nesting
    // that is still accepted.
    for (int i = 0; i < VdfReader::MaxDepth; ++i)
        allowed.prepend("\"k\" { ").append(" }");
    QVERIFY(VdfReader::parse(allowed, &root));
}

void TestSimDetect::homes_data()
{
    // Files to create below the fixture home ("$HOME" in names and contents is the home): a name ending in
    // "/" is a folder, "->" makes a symbolic link.
    QTest::addColumn<Files>("files");
    QTest::addColumn<QString>("winePrefix");
    QTest::addColumn<Paths>("expected");
    QTest::addColumn<Paths>("profiles");

    // Each row gives the files, an optional WINEPREFIX, and the exact simcode-to-path maps
    // expected from both lookups.
    QTest::newRow("nothing at all") << Files{} << QString() << Paths{} << Paths{};
    // Folders that exist but hold nothing yield no simulators at all.
    QTest::newRow("empty Steam, empty Wine prefix, empty install list")
        << Files{{".local/share/Steam/steamapps/", ""},
                 {".wine/drive_c/users/pilot/", ""},
                 {".x-plane/x-plane_install_12.txt", ""}}
        << QString() << Paths{} << Paths{};

    // Missing, blank and relative lines are skipped. The first existing absolute folder wins with
    // its trailing "/" and CR removed. The X-Plane 11 list names only a gone folder, so there is
    // no XPLANE11.
    QTest::newRow("X-Plane 12 from its install list, stale lines skipped")
        << Files{{".x-plane/x-plane_install_12.txt", "/gone/X-Plane 12/\n\nrelative/folder\n$HOME/X-Plane 12/\r\n"
                                                     "$HOME/Second X-Plane\n"},
                 {"X-Plane 12/Resources/plugins/", ""},
                 {"Second X-Plane/", ""},
                 {".x-plane/x-plane_install_11.txt", "/gone/X-Plane 11\n"}}
        << QString() << Paths{{"XPLANE12", "$HOME/X-Plane 12"}} << Paths{};

    QTest::newRow("X-Plane 12 from Steam, second library")
        << Files{{".local/share/Steam/steamapps/libraryfolders.vdf", QString::fromUtf8(LibraryFolders)},
                 {"Games/Steam Library/steamapps/appmanifest_2014780.acf", manifest("2014780", "X-Plane 12")},
                 {"Games/Steam Library/steamapps/common/X-Plane 12/Resources/", ""}}
        << QString() << Paths{{"XPLANE12", XPlaneSteam}} << Paths{};

    // The .steam/steam link leads to the same Steam root, and each simcode still appears once.
    // Folders under common are found without any manifest.
    QTest::newRow("X-Plane 12 under Steam without manifest, Steam link to the same root")
        << Files{{".local/share/Steam/steamapps/libraryfolders.vdf", QString::fromUtf8(LibraryFolders)},
                 {".steam/steam", "->$HOME/.local/share/Steam"},
                 {"Games/Steam Library/steamapps/common/X-Plane 12/", ""},
                 {"Games/Steam Library/steamapps/common/X-Plane 11/", ""}}
        << QString()
        << Paths{{"XPLANE12", XPlaneSteam}, {"XPLANE11", "$HOME/Games/Steam Library/steamapps/common/X-Plane 11"}}
        << Paths{};

    // The install list's folder is chosen even though the Steam library folder also exists.
    QTest::newRow("install list wins over Steam")
        << Files{{".x-plane/x-plane_install_12.txt", "$HOME/X-Plane 12\n"},
                 {"X-Plane 12/", ""},
                 {".local/share/Steam/steamapps/libraryfolders.vdf", QString::fromUtf8(LibraryFolders)},
                 {"Games/Steam Library/steamapps/common/X-Plane 12/", ""}}
        << QString() << Paths{{"XPLANE12", "$HOME/X-Plane 12"}} << Paths{};

    // An installdir that climbs out with ".." is not followed, and a manifest naming a missing
    // folder adds nothing.
    QTest::newRow("manifests that lead nowhere")
        << Files{{".local/share/Steam/steamapps/libraryfolders.vdf", QString::fromUtf8(LibraryFolders)},
                 {"Games/Steam Library/steamapps/appmanifest_2014780.acf", manifest("2014780", "../../../X-Plane")},
                 {"X-Plane/", ""},
                 {"Games/Steam Library/steamapps/appmanifest_269950.acf", manifest("269950", "Missing")}}
        << QString() << Paths{} << Paths{};

    // For a prefix, the simulator path is its drive_c and the profile is steamuser's Roaming
    // folder.
    QTest::newRow("MSFS 2020 in a Proton prefix")
        << Files{{".local/share/Steam/steamapps/libraryfolders.vdf", QString::fromUtf8(LibraryFolders)},
                 {"Games/Steam Library/steamapps/compatdata/1250410/pfx/drive_c/users/steamuser/AppData/Roaming/"
                  "Microsoft Flight Simulator/dll.xml",
                  "<?xml version='1.0' encoding='Windows-1252'?>\r\n<SimBase.Document/>\r\n"},
                 // A prefix Steam made without a drive_c is not a simulator.
                 {".local/share/Steam/steamapps/compatdata/2537590/pfx/", ""}}
        << QString() << Paths{{"MSFS2020", MsfsPrefix + "/drive_c"}}
        << Paths{{"MSFS2020", MsfsPrefix + "/drive_c/users/steamuser/AppData/Roaming"}};

    QTest::newRow("FSX: SE and MSFS 2024 under Flatpak Steam")
        << Files{{".var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/compatdata/314160/pfx/drive_c/", ""},
                 {".var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/compatdata/2537590/pfx/drive_c/", ""}}
        << QString()
        << Paths{{"FSXSE", "$HOME/.var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/compatdata/314160/"
                           "pfx/drive_c"},
                 {"MSFS2024", "$HOME/.var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/compatdata/"
                              "2537590/pfx/drive_c"}}
        << Paths{{"FSXSE", "$HOME/.var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/compatdata/314160/"
                           "pfx/drive_c/users/steamuser/AppData/Roaming"},
                 {"MSFS2024", "$HOME/.var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/compatdata/"
                              "2537590/pfx/drive_c/users/steamuser/AppData/Roaming"}};

    // The broken file gives no library paths, so only the root's own common folder is scanned and
    // the second library's prefix goes unseen.
    QTest::newRow("unreadable library list: the Steam root is still a library")
        << Files{{".local/share/Steam/steamapps/libraryfolders.vdf",
                  "\"libraryfolders\" { \"1\" { \"path\" \"$HOME/Ga"},
                 {".local/share/Steam/steamapps/common/X-Plane 11/", ""},
                 {"Games/Steam Library/steamapps/compatdata/1250410/pfx/drive_c/", ""}}
        << QString() << Paths{{"XPLANE11", "$HOME/.local/share/Steam/steamapps/common/X-Plane 11"}} << Paths{};

    // The older layout maps a numeric key straight to a library path string. Here it is found
    // through ~/.steam/steam.
    QTest::newRow("library list of before 2021")
        << Files{{".steam/steam/steamapps/libraryfolders.vdf",
                  "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1600000000\"\n\t\"ContentStatsID\"\t\t"
                  "\"-1\"\n\t\"1\"\t\t\"$HOME/Games/Steam Library\"\n}\n"},
                 {"Games/Steam Library/steamapps/compatdata/1250410/pfx/drive_c/", ""}}
        << QString() << Paths{{"MSFS2020", MsfsPrefix + "/drive_c"}}
        << Paths{{"MSFS2020", MsfsPrefix + "/drive_c/users/steamuser/AppData/Roaming"}};

    // The profile is the USER's folder, not Public.
    QTest::newRow("FSX in ~/.wine")
        << Files{{".wine/drive_c/Program Files (x86)/Microsoft Games/Microsoft Flight Simulator X/fsx.exe", "MZ"},
                 {".wine/drive_c/users/Public/AppData/Roaming/", ""},
                 {".wine/drive_c/users/pilot/AppData/Roaming/Microsoft/FSX/dll.xml", "<SimBase.Document/>"}}
        << QString()
        << Paths{{"FSX", "$HOME/.wine/drive_c/Program Files (x86)/Microsoft Games/Microsoft Flight Simulator X"}}
        << Paths{{"FSX", "$HOME/.wine/drive_c/users/pilot/AppData/Roaming"}};

    // P3DV4 has only a profile folder, so its path is the prefix's drive_c. The profile user is
    // "simmer" even though USER is "pilot". Prepar3D v6 in ~/.wine is not reported once WINEPREFIX
    // is set.
    QTest::newRow("Prepar3D in $WINEPREFIX, ~/.wine ignored")
        << Files{{"prefixes/p3d/drive_c/Program Files/Lockheed Martin/Prepar3D v5/", ""},
                 // Installed to another folder: its profile folder tells.
                 {"prefixes/p3d/drive_c/users/simmer/AppData/Roaming/Lockheed Martin/Prepar3D v4/", ""},
                 {".wine/drive_c/Program Files/Lockheed Martin/Prepar3D v6/", ""}}
        << "$HOME/prefixes/p3d/"
        << Paths{{"P3DV5", "$HOME/prefixes/p3d/drive_c/Program Files/Lockheed Martin/Prepar3D v5"},
                 {"P3DV4", "$HOME/prefixes/p3d/drive_c"}}
        << Paths{{"P3DV5", "$HOME/prefixes/p3d/drive_c/users/simmer/AppData/Roaming"},
                 {"P3DV4", "$HOME/prefixes/p3d/drive_c/users/simmer/AppData/Roaming"}};

    // The C++ escapes leave single backslash pairs as in the registry file, and the \xe9 escapes
    // must come out as é in the expected folder. The str(2): typed value and the unterminated
    // "Broken" line must not stop the other keys being read.
    QString const registry = QStringLiteral(
        "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n"
        "[Software\\\\Lockheed Martin\\\\Prepar3D v5] 1650000000\n#time=1d8a7e3c2b1f0e0\n"
        "\"SetupPath\"=\"C:\\\\Sims\\\\M\\xe9t\\xe9o P3D\\\\\"\n\"Version\"=dword:00000005\n\n"
        "[Software\\\\Wow6432Node\\\\Microsoft\\\\Microsoft Games\\\\Flight Simulator\\\\10.0] 1650000000\n"
        "\"SetupPath\"=str(2):\"d:\\\\FSX\"\n\n"
        "[Software\\\\Lockheed Martin\\\\Prepar3D v6] 1650000000\n\"SetupPath\"=\"C:\\\\Removed\\\\\"\n"
        "\"Broken\"=\"no closing quote\n");
    // The d: drive resolves through dosdevices/d:, which links to $HOME/Games. The missing
    // C:\Removed folder falls back to the default Program Files folder for P3DV6.
    QTest::newRow("Wine registry: Prepar3D and FSX where they were installed")
        << Files{{".wine/system.reg", registry},
                 {".wine/drive_c/Sims/M\u00e9t\u00e9o P3D/", ""},
                 {".wine/dosdevices/d:", "->$HOME/Games"},
                 {"Games/FSX/", ""},
                 // A folder the registry names but that is gone: the default folder counts then.
                 {".wine/drive_c/Program Files/Lockheed Martin/Prepar3D v6/", ""},
                 {".wine/drive_c/users/pilot/AppData/Roaming/", ""}}
        << QString()
        << Paths{{"P3DV5", QStringLiteral("$HOME/.wine/drive_c/Sims/M\u00e9t\u00e9o P3D")},
                 {"FSX", "$HOME/Games/FSX"},
                 {"P3DV6", "$HOME/.wine/drive_c/Program Files/Lockheed Martin/Prepar3D v6"}}
        << Paths{{"P3DV5", "$HOME/.wine/drive_c/users/pilot/AppData/Roaming"},
                 {"FSX", "$HOME/.wine/drive_c/users/pilot/AppData/Roaming"},
                 {"P3DV6", "$HOME/.wine/drive_c/users/pilot/AppData/Roaming"}};

    // A WINEPREFIX without drive_c yields nothing, and ~/.wine is not used in its place.
    QTest::newRow("WINEPREFIX that is no prefix")
        << Files{{"prefixes/empty/", ""}, {".wine/drive_c/Program Files/Lockheed Martin/Prepar3D v6/", ""}}
        << "$HOME/prefixes/empty" << Paths{} << Paths{};
}

void TestSimDetect::homes()
{
    QFETCH(Files, files);
    QFETCH(QString, winePrefix);
    QFETCH(Paths, expected);
    QFETCH(Paths, profiles);

    QDir const home(m_home->path());
    // Keys and contents are both expanded, so link targets and file texts can mention "$HOME".
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        QString const name = expand(it.key());
        QString const content = expand(it.value());
        if (name.endsWith(QLatin1Char('/'))) {
            QVERIFY(home.mkpath(name));
            continue;
        }
        // The parent folders are made first so that a file or link can be created at any depth.
        QVERIFY(home.mkpath(QFileInfo(home.filePath(name)).path()));
        if (content.startsWith(QLatin1String("->"))) {
            // After "->" comes the link target. The link is created at the named path.
            QVERIFY(QFile::link(content.mid(2), home.filePath(name)));
            continue;
        }
        QFile file(home.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Contents are written as UTF-8, which keeps é in the registry text.
        file.write(content.toUtf8());
    }
    // WINEPREFIX is only set when the row gives one. Otherwise the value cleared in init() stays
    // cleared.
    if (!winePrefix.isEmpty())
        qputenv("WINEPREFIX", QFile::encodeName(expand(winePrefix)));

    auto expandAll = [this](Paths paths) {
        for (auto it = paths.begin(); it != paths.end(); ++it)
            *it = expand(*it);
        return paths;
    };
    // QCOMPARE on the maps also fails on any extra simcode, not only on a missing one.
    QCOMPARE(Orvane::SimDetect::GetAllSimPaths(), expandAll(expected));
    QCOMPARE(Orvane::SimDetect::GetWindowsProfilePaths(), expandAll(profiles));
}

// Runs with a QCoreApplication, since no widgets are involved.
QTEST_GUILESS_MAIN(TestSimDetect)
#include "tst_simdetect.moc"
