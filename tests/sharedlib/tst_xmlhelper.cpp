/*
 * Tests for XmlHelper and the XML insertion and removal models. Before every test row, init gives
 * the test a new temporary directory. The test then either copies a fixture into it or writes raw
 * bytes there. Next it builds an XmlInsertionModel from JSON made by catalogueEntry or
 * removalOnly, and runs insertValues or removeConfig on an XmlHelper bound to that file. Each case
 * checks the return value and the file afterwards: its exact bytes, or the Path texts read back by
 * entryPaths. Taken together, the cases require edits to keep the file's encoding, line ends, byte
 * order mark and indentation, and require refused edits to leave the file untouched.
 */
#include "sharedlib/helpers/XmlHelper.h"
#include "sharedlib/models/XmlInsertionModel.h"
#include "sharedlib/models/XmlRemovalModel.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

using Orvane::Library::Helpers::XmlHelper;
using Orvane::Library::Models::XmlConfigModel;
using Orvane::Library::Models::XmlInsertionModel;
using Orvane::Library::Models::XmlRemovalModel;

namespace
{
// Default parent path. The part before the last slash names the element the entry goes under, and
// the last part names the entry itself. insertPaths reads the parent's tag back with section(-2).
QString const AddonPath = QStringLiteral("/SimBase.Document/Launch.Addon");
// "Météo Française Wetterdienst" as the simulator stores it: Windows-1252.
QByteArray const MeteoName("<Name>M\xE9t\xE9o Fran\xE7"
                           "aise Wetterdienst</Name>");

// An unreadable or missing file gives an empty array, so a file that was never created reads the
// same as an empty one.
QByteArray readAll(QString const& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds a catalogue-style entry with an "add" part and a "remove" part on the same parent. The
// remove part matches by Name, so inserting it first drops any earlier copy of this entry.
QJsonObject catalogueEntry(QString const& parent = AddonPath,
                           QString const& dll = QStringLiteral("GaugesOrvaneSkyrelay_64.dll"))
{
    // The order of this array sets the order of the child elements; the expected byte strings in
    // buildContent and OurEntry depend on it.
    QJsonArray contents{QJsonObject{{"key", "Name"}, {"value", "Orvane Skyrelay"}},
                        QJsonObject{{"key", "Disabled"}, {"value", "False"}},
                        QJsonObject{{"key", "Path"}, {"value", dll}}};
    return QJsonObject{{"file", "dll.xml"},
                       {"add", QJsonObject{{"parent", parent}, {"contents", contents}}},
                       {"remove", QJsonObject{{"parent", parent}, {"key", "Name"}, {"value", "Orvane Skyrelay"}}}};
}

// A bare removal object, used inside {"remove": ...}. With no "add", the model takes its parent
// path from here.
QJsonObject removalOnly(QString const& value, QString const& key = QStringLiteral("Name"))
{
    return QJsonObject{{"parent", AddonPath}, {"key", key}, {"value", value}};
}

/// The "Path" texts of all entries, in document order.
QStringList entryPaths(QString const& file)
{
    // If the file does not parse, this returns a one-item list that can never equal any expected
    // list, so the comparison fails instead of matching an empty list.
    QDomDocument document;
    if (!document.setContent(readAll(file)))
        return {QStringLiteral("<does not parse>")};
    QStringList result;
    // elementsByTagName searches every depth, so nested Launch.Addon elements are counted too. An
    // entry with no Path child adds an empty string.
    QDomNodeList const entries = document.elementsByTagName(QStringLiteral("Launch.Addon"));
    for (int i = 0; i < entries.size(); ++i)
        result << entries.at(i).firstChildElement(QStringLiteral("Path")).text();
    return result;
}
} // namespace

// QtTest runs each private slot as a test. Slots ending in _data supply the rows that the slot of
// the same name reads with QFETCH.
class TestXmlHelper : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void models_data();
    void models();
    void buildContent();
    void removeMatching_data();
    void removeMatching();
    void removeLaterDuplicateOnly();
    void removeWithoutRemovalReadsNothing();
    void insertReplacesEntryKeepingEncoding();
    void insertTwiceLeavesOneEntry();
    void insertPaths_data();
    void insertPaths();
    void insertCreatesMissingFile();
    void insertWithoutAdd();
    void insertEscapesAndKeepsUnencodable();
    void unusableFilesStayUntouched_data();
    void unusableFilesStayUntouched();
    void utf8FileStaysUtf8();
    void oddFiles_data();
    void oddFiles();
    void deepNesting_data();
    void deepNesting();
    void utf16_data();
    void utf16();

private:
    QString fixture(QString const& name);
    // Replaced in init before each test row, so rows that reuse a file name such as dll.xml never
    // see another row's output.
    QScopedPointer<QTemporaryDir> m_dir;
};

// QtTest calls this before every test function and every data row. A directory that cannot be
// created fails the test at once.
void TestXmlHelper::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

// Copies a fixture from the source tree, found through an environment variable, into the temporary
// directory and returns the copy's path.
QString TestXmlHelper::fixture(QString const& name)
{
    QString const source =
        qEnvironmentVariable("SKYRELAY_SOURCE_DIR") + QStringLiteral("/tests/sharedlib/fixtures/") + name;
    QString const target = m_dir->filePath(name);
    // QFile::copy does not overwrite, so any earlier copy is deleted first.
    QFile::remove(target);
    if (!QFile::copy(source, target))
        qFatal("missing fixture %s", qPrintable(source));
    // Makes the copy readable and writable by its owner whatever the source's permissions are, so
    // the helper can write it back.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    return target;
}

// contents is the expected number of key/value entries; hasRemoval says whether the model built a
// removal part.
void TestXmlHelper::models_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<int>("contents");
    QTest::addColumn<bool>("hasRemoval");

    QTest::newRow("add and remove") << catalogueEntry() << AddonPath << 3 << true;
    // With no "add", the parent path comes from the removal, here AddonPath.
    QTest::newRow("remove only: parent from removal")
        << QJsonObject{{"file", "x"}, {"remove", removalOnly("A")}} << AddonPath << 0 << true;
    QTest::newRow("add only") << QJsonObject{{"add", QJsonObject{{"parent", "/a/b"}, {"contents", QJsonArray{}}}}}
                              << "/a/b" << 0 << false;
    // Empty "add" and "remove" objects give an empty parent and no removal at all.
    QTest::newRow("empty add and remove objects")
        << QJsonObject{{"file", "x"}, {"add", QJsonObject{}}, {"remove", QJsonObject{}}} << "" << 0 << false;
}

void TestXmlHelper::models()
{
    QFETCH(QJsonObject, json);
    QFETCH(QString, parent);
    QFETCH(int, contents);
    QFETCH(bool, hasRemoval);
    // The file path is read straight from the "file" key; rows without one expect an empty string.
    XmlInsertionModel model(nullptr, json);
    QCOMPARE(model.filePath(), json.value("file").toString());
    QCOMPARE(model.parentPath(), parent);
    QCOMPARE(model.contents().size(), contents);
    QCOMPARE(model.removal() != nullptr, hasRemoval);
    if (hasRemoval) {
        // The removal is a child QObject of the model, uses the Name key from catalogueEntry, and
        // does not delete its parent unless told to.
        QCOMPARE(model.removal()->parent(), &model);
        QCOMPARE(model.removal()->key(), QStringLiteral("Name"));
        QVERIFY(!model.removal()->deleteParent());
    }

    // A removal built from only delete_parent keeps that flag and leaves parent, key and value
    // empty.
    XmlRemovalModel const removal(nullptr, QJsonObject{{"delete_parent", true}});
    QVERIFY(removal.deleteParent());
    QVERIFY(removal.parentPath().isEmpty() && removal.key().isEmpty() && removal.value().isEmpty());
    // A config model built without JSON has no file, no parent and no removal.
    XmlConfigModel const config(nullptr);
    QVERIFY(config.filePath().isEmpty() && config.parentPath().isEmpty() && !config.removal());
}

void TestXmlHelper::buildContent()
{
    // The DLL path contains "&", "<" and ">" so that escaping is checked.
    XmlInsertionModel const model(nullptr, catalogueEntry(AddonPath, QStringLiteral("C:\\A & B\\<x>.dll")));
    // Each contents item is a single-pair map, in array order.
    QCOMPARE(model.contents().at(0), (QMap<QString, QString>{{"Name", "Orvane Skyrelay"}}));
    // Items are joined with CRLF, with no line end after the last one. In text, "&", "<" and ">"
    // become entities.
    QCOMPARE(model.buildContent(), QStringLiteral("<Name>Orvane Skyrelay</Name>\r\n<Disabled>False</Disabled>\r\n"
                                                  "<Path>C:\\A &amp; B\\&lt;x&gt;.dll</Path>"));
}

// duplicates.xml holds five entries whose Paths are listed in all. Rows that expect all five back
// expect no removal.
void TestXmlHelper::removeMatching_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("remaining");
    QStringList const all{"first.dll", "other.dll", "second.dll", "blank.dll", "nested.dll"};

    QTest::newRow("exact") << "Name"
                           << "Other Addon" << QStringList{"first.dll", "second.dll", "blank.dll", "nested.dll"};
    // The file stores this name with a leading blank, so only blank.dll matches, and one call
    // removes a single entry.
    QTest::newRow("leading blank in file only")
        << "Name"
        << " Orvane Skyrelay" << QStringList{"first.dll", "other.dll", "second.dll", "nested.dll"};
    // The identifying key must be the entry's own child.
    QTest::newRow("identifier deeper down") << "Name"
                                            << "Nested Addon" << all;
    // Matching is case-sensitive.
    QTest::newRow("case differs") << "Name"
                                  << "other addon" << all;
    // Blanks and a newline around the requested value are ignored, so it matches "Other Addon"
    // exactly.
    QTest::newRow("blanks around the value") << "Name"
                                             << " Other Addon\n"
                                             << QStringList{"first.dll", "second.dll", "blank.dll", "nested.dll"};
    // The value is looked up under the Path key, where it does not occur, so nothing matches.
    QTest::newRow("other key") << "Path"
                               << "Other Addon" << all;
    // An empty key matches nothing.
    QTest::newRow("empty key") << ""
                               << "Other Addon" << all;
}

void TestXmlHelper::removeMatching()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QStringList, remaining);
    QString const file = fixture(QStringLiteral("duplicates.xml"));
    QByteArray const before = readAll(file);

    XmlInsertionModel model(nullptr, QJsonObject{{"remove", removalOnly(value, key)}});
    XmlHelper helper(nullptr, file);
    // The row expects a removal exactly when fewer than all five entries remain; otherwise the
    // bytes must be identical.
    bool const removed = remaining.size() < 5;
    QCOMPARE(helper.removeConfig(&model), removed);
    QCOMPARE(entryPaths(file), remaining);
    if (!removed)
        QCOMPARE(readAll(file), before);
}

// Repeats the removal until nothing matches, checking after each call which entry went.
void TestXmlHelper::removeLaterDuplicateOnly()
{
    QString const file = fixture(QStringLiteral("duplicates.xml"));
    XmlInsertionModel model(nullptr, QJsonObject{{"remove", removalOnly("Orvane Skyrelay")}});
    XmlHelper helper(nullptr, file);

    // " Orvane Skyrelay" in the file is ours as well: the last of the three goes first.
    QVERIFY(helper.removeConfig(&model));
    QCOMPARE(entryPaths(file), (QStringList{"first.dll", "other.dll", "second.dll", "nested.dll"}));
    // Second call: second.dll goes, leaving first.dll as the last match.
    QVERIFY(helper.removeConfig(&model));
    QCOMPARE(entryPaths(file), (QStringList{"first.dll", "other.dll", "nested.dll"}));
    QVERIFY(helper.removeConfig(&model));
    QCOMPARE(entryPaths(file), (QStringList{"other.dll", "nested.dll"}));
    QByteArray const after = readAll(file);
    // Once no entry matches, the call reports false and does not rewrite the file.
    QVERIFY(!helper.removeConfig(&model));
    QCOMPARE(readAll(file), after);

    // Written back as it came: Windows-1252 declaration, CRLF, indentation of four.
    QVERIFY(after.startsWith("<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\r\n"));
    QVERIFY(after.contains("\r\n    <Launch.Addon>\r\n        <Name>Other Addon</Name>\r\n"));
    // Rules out a doubled CR or LF, which would appear if line ends were converted twice.
    QVERIFY(!after.contains("\n\n") && !after.contains("\r\r"));
}

// A model without a removal, and a null model, both make the calls return false and leave the
// bytes unchanged.
void TestXmlHelper::removeWithoutRemovalReadsNothing()
{
    QString const file = fixture(QStringLiteral("dll.xml"));
    QByteArray const before = readAll(file);
    XmlInsertionModel model(nullptr, QJsonObject{{"add", QJsonObject{{"parent", AddonPath}}}});
    XmlHelper helper(nullptr, file);
    QVERIFY(!helper.removeConfig(&model));
    QVERIFY(!helper.removeConfig(nullptr));
    QVERIFY(!helper.insertValues(nullptr));
    QCOMPARE(readAll(file), before);
}

// dll.xml holds another add-on's entry in Windows-1252 plus an older copy of ours. Inserting with
// the catalogue entry's removal replaces ours and leaves two entries.
void TestXmlHelper::insertReplacesEntryKeepingEncoding()
{
    QString const file = fixture(QStringLiteral("dll.xml"));
    XmlInsertionModel model(nullptr, catalogueEntry(AddonPath, QStringLiteral("NewSkyrelay_64.dll")));
    XmlHelper helper(nullptr, file);
    QVERIFY(helper.insertValues(&model));

    QByteArray const bytes = readAll(file);
    // The other add-on's entry keeps its Windows-1252 bytes; nothing turned into UTF-8.
    QVERIFY(bytes.contains(MeteoName));
    QVERIFY(bytes.contains("<Path>C:\\Addons\\M\xE9t\xE9o\\m\xE9t\xE9o_64.dll</Path>"));
    // No two-byte UTF-8 sequence may appear, which shows the file was not re-encoded.
    QVERIFY(!bytes.contains("\xC3\xA9"));
    QVERIFY(bytes.startsWith("<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\r\n"));
    QCOMPARE(entryPaths(file),
             (QStringList{"C:\\Addons\\M\u00e9t\u00e9o\\m\u00e9t\u00e9o_64.dll", "NewSkyrelay_64.dll"}));
    // The new entry goes at the end of the root and follows the file's CRLF line ends and
    // four-space indentation.
    QVERIFY(bytes.endsWith(
        "    <Launch.Addon>\r\n        <Name>Orvane Skyrelay</Name>\r\n        <Disabled>False</Disabled>\r\n"
        "        <Path>NewSkyrelay_64.dll</Path>\r\n    </Launch.Addon>\r\n</SimBase.Document>\r\n"));

    // A removal of the other add-on keeps the encoding as well.
    XmlInsertionModel removal(nullptr, QJsonObject{{"remove", removalOnly("Orvane Skyrelay")}});
    // Uses the same helper on the rewritten file; only the other add-on's entry stays.
    QVERIFY(helper.removeConfig(&removal));
    QVERIFY(readAll(file).contains(MeteoName));
    QCOMPARE(entryPaths(file).size(), 1);
}

// The second insert first removes the copy made by the first, so the bytes come out identical and
// only one entry of ours exists.
void TestXmlHelper::insertTwiceLeavesOneEntry()
{
    QString const file = fixture(QStringLiteral("exe.xml"));
    XmlInsertionModel model(nullptr, catalogueEntry());
    XmlHelper helper(nullptr, file);
    QVERIFY(helper.insertValues(&model));
    QByteArray const once = readAll(file);
    QVERIFY(helper.insertValues(&model));
    QCOMPARE(readAll(file), once);
    QCOMPARE(entryPaths(file), (QStringList{"C:\\Tools\\Kneeboard\\kneeboard.exe", "GaugesOrvaneSkyrelay_64.dll"}));
}

void TestXmlHelper::insertPaths_data()
{
    QTest::addColumn<QString>("fixtureName");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("rootTag"); // after the edit
    QTest::addColumn<int>("entries");

    QTest::newRow("rooted path on existing file") << "dll.xml" << AddonPath << true << "SimBase.Document" << 3;
    QTest::newRow("rooted path on empty file") << "empty.xml" << AddonPath << true << "SimBase.Document" << 1;
    // Missing elements along the path, here Group, are created.
    QTest::newRow("deeper chain on empty file")
        << "empty.xml"
        << "/SimBase.Document/Group/Launch.Addon" << true << "SimBase.Document" << 1;
    // Without the leading "/" the first component is skipped: the entry would become the document's root.
    QTest::newRow("no leading slash, empty file") << "empty.xml"
                                                  << "SimBase.Document/Launch.Addon" << true << "Launch.Addon" << 1;
    // ... which a file that already has a root cannot take: refused, file untouched.
    QTest::newRow("no leading slash, existing root")
        << "dll.xml"
        << "SimBase.Document/Launch.Addon" << false << "SimBase.Document" << 2;
    // A path whose root differs from the file's root is refused.
    QTest::newRow("other root tag") << "dll.xml"
                                    << "/Other.Document/Launch.Addon" << false << "SimBase.Document" << 2;
    // A trailing slash leaves an empty last component, and the insert is refused.
    QTest::newRow("trailing slash") << "dll.xml"
                                    << "/SimBase.Document/" << false << "SimBase.Document" << 2;
    // rootTag and entries are not checked for refused rows.
    QTest::newRow("empty path") << "empty.xml"
                                << "" << false << "" << 0;
}

void TestXmlHelper::insertPaths()
{
    QFETCH(QString, fixtureName);
    QFETCH(QString, parent);
    QFETCH(bool, result);
    QFETCH(QString, rootTag);
    QFETCH(int, entries);
    QString const file = fixture(fixtureName);
    QByteArray const before = readAll(file);

    QJsonObject json = catalogueEntry(parent);
    // Without the remove part nothing is replaced, so on dll.xml the existing two entries stay and
    // a third is added.
    json.remove(QStringLiteral("remove"));
    XmlInsertionModel model(nullptr, json);
    XmlHelper helper(nullptr, file);
    QCOMPARE(helper.insertValues(&model), result);
    if (!result) {
        // A refused insert must leave every byte as it was.
        QCOMPARE(readAll(file), before);
        return;
    }
    QDomDocument document;
    QVERIFY(document.setContent(readAll(file)));
    QCOMPARE(document.documentElement().tagName(), rootTag);
    QDomNodeList const added = document.elementsByTagName(QStringLiteral("Launch.Addon"));
    QCOMPARE(added.size(), entries);
    // The entry just inserted is the last one in document order.
    QDomElement const last = added.at(added.size() - 1).toElement();
    QCOMPARE(last.firstChildElement(QStringLiteral("Name")).text(), QStringLiteral("Orvane Skyrelay"));
    // For "/SimBase.Document/Group/Launch.Addon", section(-2, -2) gives "Group"; for AddonPath it
    // gives "SimBase.Document". Rows whose root is the entry itself have no parent element to
    // check.
    if (rootTag == QLatin1String("SimBase.Document"))
        QCOMPARE(last.parentNode().nodeName(), parent.section(QLatin1Char('/'), -2, -2));
}

void TestXmlHelper::insertCreatesMissingFile()
{
    // Neither the file nor its folders exist yet.
    QString const file = m_dir->filePath(QStringLiteral("new/folder/dll.xml"));
    XmlInsertionModel model(nullptr, catalogueEntry());
    XmlHelper helper(nullptr, file);
    // A removal on a missing file reports false and must not create it.
    QVERIFY(!helper.removeConfig(&model));
    QVERIFY(!QFile::exists(file));
    QVERIFY(helper.insertValues(&model));
    // A new file gets LF line ends, four-space indentation and a trailing newline, with no XML
    // declaration.
    QCOMPARE(readAll(file), QByteArray("<SimBase.Document>\n    <Launch.Addon>\n        <Name>Orvane Skyrelay</Name>\n"
                                       "        <Disabled>False</Disabled>\n"
                                       "        <Path>GaugesOrvaneSkyrelay_64.dll</Path>\n"
                                       "    </Launch.Addon>\n</SimBase.Document>\n"));
}

// The model has only a removal. insertValues still succeeds: it removes our entry and appends an
// empty Launch.Addon under the removal's parent.
void TestXmlHelper::insertWithoutAdd()
{
    QString const file = fixture(QStringLiteral("dll.xml"));
    XmlInsertionModel model(nullptr, QJsonObject{{"remove", removalOnly("Orvane Skyrelay")}});
    XmlHelper helper(nullptr, file);
    QVERIFY(helper.insertValues(&model));
    QByteArray const bytes = readAll(file);
    QVERIFY(bytes.endsWith("    </Launch.Addon>\r\n    <Launch.Addon/>\r\n</SimBase.Document>\r\n"));
    QVERIFY(!bytes.contains("Orvane Skyrelay"));
}

void TestXmlHelper::insertEscapesAndKeepsUnencodable()
{
    QString const file = fixture(QStringLiteral("dll.xml"));
    // "&" and "<" in a path, and a character Windows-1252 has no byte for.
    QString const dll = QStringLiteral("C:\\A & B <x>\\\u03a9mega.dll");
    XmlInsertionModel model(nullptr, catalogueEntry(AddonPath, dll));
    XmlHelper helper(nullptr, file);
    QVERIFY(helper.insertValues(&model));
    QByteArray const bytes = readAll(file);
    // In text, only "&" and "<" are escaped; ">" is written as it is.
    QVERIFY(bytes.contains("&amp; B &lt;x>"));
    // An unencodable character is written as a hexadecimal character reference, and parsing reads
    // back the original string.
    QVERIFY(bytes.contains("&#x3a9;mega.dll"));
    QCOMPARE(entryPaths(file).last(), dll);
}

void TestXmlHelper::unusableFilesStayUntouched_data()
{
    QTest::addColumn<QByteArray>("content");
    // A null array keeps the broken.xml fixture; every other row overwrites it.
    QTest::newRow("missing closing tag") << QByteArray(); // the broken.xml fixture
    QTest::newRow("declaration only") << QByteArray("<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\r\n");
    QTest::newRow("two roots") << QByteArray("<a/><b/>");
    QTest::newRow("Windows-1252 bytes, no declaration")
        << QByteArray("<SimBase.Document><Launch.Addon><Name>M\xE9t\xE9o</Name></Launch.Addon></SimBase.Document>");
    QTest::newRow("unknown encoding") << QByteArray(
        "<?xml version=\"1.0\" encoding=\"x-nothing\"?><SimBase.Document/>");
    // Entity declarations could blow a small file up in memory; add-on files never have a DTD.
    QTest::newRow("document type declaration")
        << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE SimBase.Document [<!ENTITY a \"aaaaaaaa\"><!ENTITY b "
                      "\"&a;&a;&a;&a;&a;&a;&a;&a;\">]>\n<SimBase.Document><Descr>&b;</Descr></SimBase.Document>\n");
    // The length is given explicitly because the literal contains NUL bytes, which would otherwise
    // end it early.
    QTest::newRow("UTF-32") << QByteArray("\xFF\xFE\0\0<\0\0\0/\0\0\0>\0\0\0", 16);
    QTest::newRow("declares UTF-16, written in 8 bits")
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<SimBase.Document/>\n");
}

// Every row must make both calls fail without writing the file. The modification time is checked
// too, so writing back identical bytes would also fail the test.
void TestXmlHelper::unusableFilesStayUntouched()
{
    QFETCH(QByteArray, content);
    QString const file = fixture(QStringLiteral("broken.xml"));
    // Only the first row has a null array; an empty but non-null array would still overwrite the
    // fixture.
    if (!content.isNull()) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(content);
    }
    QByteArray const before = readAll(file);
    QDateTime const modified = QFileInfo(file).lastModified();

    XmlInsertionModel model(nullptr, catalogueEntry());
    XmlHelper helper(nullptr, file);
    QVERIFY(!helper.insertValues(&model));
    QVERIFY(!helper.removeConfig(&model));
    QCOMPARE(readAll(file), before);
    QCOMPARE(QFileInfo(file).lastModified(), modified);
}

// exe.xml is UTF-8 with LF line ends. The insert must keep both and write new non-ASCII text as
// UTF-8.
void TestXmlHelper::utf8FileStaysUtf8()
{
    QString const file = fixture(QStringLiteral("exe.xml"));
    XmlInsertionModel model(nullptr, catalogueEntry(AddonPath, QStringLiteral("Z\u00fcrich.dll")));
    XmlHelper helper(nullptr, file);
    QVERIFY(helper.insertValues(&model));
    QByteArray const bytes = readAll(file);
    QVERIFY(bytes.contains("<Name>Kneeboard \xC3\x9C"
                           "bersicht</Name>"));
    QVERIFY(bytes.contains("<Path>Z\xC3\xBCrich.dll</Path>"));
    QVERIFY(!bytes.contains("\r\n"));

    // A byte order mark stays.
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write("\xEF\xBB\xBF" + bytes);
    out.close();
    XmlInsertionModel removal(nullptr, QJsonObject{{"remove", removalOnly("Orvane Skyrelay")}});
    QVERIFY(helper.removeConfig(&removal));
    QVERIFY(readAll(file).startsWith("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"));
    QCOMPARE(entryPaths(file).size(), 1);
}

// Our entry as the catalogue adds it, at the end of the root element (LF line ends).
QByteArray const
    OurEntry("    <Launch.Addon>\n        <Name>Orvane Skyrelay</Name>\n        <Disabled>False</Disabled>\n"
             "        <Path>GaugesOrvaneSkyrelay_64.dll</Path>\n    </Launch.Addon>\n");

// expected is null when the file must stay byte-for-byte as it was.
void TestXmlHelper::oddFiles_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("insert"); // else: remove "Orvane Skyrelay"
    QTest::addColumn<bool>("result");
    QTest::addColumn<QByteArray>("expected"); // null: the file stays as it was

    QByteArray const dependent("<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\n"
                               "<SimBase.Document Type=\"Launch\">\n"
                               "    <Launch.Addon>\n"
                               "        <Name>Dependent Addon</Name>\n"
                               "        <Dependencies>\n"
                               "            <Name>Orvane Skyrelay</Name>\n"
                               "        </Dependencies>\n"
                               "        <Path>dependent.dll</Path>\n"
                               "    </Launch.Addon>\n");
    // Our name appears only inside another entry's Dependencies, so there is nothing to remove and
    // the result is false.
    QTest::newRow("our name deeper inside another add-on: not ours to remove") << dependent + "</SimBase.Document>\n"
                                                                               << false << false << QByteArray();
    // Inserting appends our entry and keeps the other entry, name included.
    QTest::newRow("our name deeper inside another add-on: ours appended beside it")
        << dependent + "</SimBase.Document>\n"
        << true << true << dependent + OurEntry + "</SimBase.Document>\n";

    // The Name text is matched after trimming, so this entry counts as ours and is replaced.
    QTest::newRow("our name on lines of its own is still ours")
        << QByteArray("<SimBase.Document>\n    <Launch.Addon>\n        <Name>\n            Orvane Skyrelay\n"
                      "        </Name>\n        <Path>old.dll</Path>\n    </Launch.Addon>\n</SimBase.Document>\n")
        << true << true << "<SimBase.Document>\n" + OurEntry + "</SimBase.Document>\n";

    QByteArray const blanks("<SimBase.Document>\n    <Launch.Addon>\n        <Name>Kneeboard</Name>\n"
                            "        <CommandLine> </CommandLine>\n        <Arguments>\t</Arguments>\n"
                            "        <Empty></Empty>\n        <Text> a  b </Text>\n    </Launch.Addon>\n");
    // Text that is only white space stays as it is, but an empty element pair is written back in
    // its short form.
    QTest::newRow("white-space-only text of another add-on stays")
        << blanks + "</SimBase.Document>\n"
        << true << true
        << QByteArray(blanks).replace("<Empty></Empty>", "<Empty/>") + OurEntry + "</SimBase.Document>\n";

    // Many attributes, so that an order taken from a hash would hardly ever match the file's by luck.
    QByteArray const attributes("<SimBase.Document version=\"1,0\" Type=\"Launch\" zeta=\"z\" alpha=\"a\" "
                                "mid=\"m\" Beta=\"b\" q=\"&quot;&amp;&lt;\">\n"
                                "    <Descr kind=\"text\" lang=\"en\" id=\"1\">Launch</Descr>\n");
    // Attribute order and escaped attribute values must come back byte-for-byte.
    QTest::newRow("attributes keep their order") << attributes + "</SimBase.Document>\n"
                                                 << true << true << attributes + OurEntry + "</SimBase.Document>\n";

    QByteArray const meteo("<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\r\n"
                           "<SimBase.Document Type=\"Launch\" version=\"1,0\">\r\n"
                           "    <!-- M\xE9t\xE9o adds itself here -->\r\n"
                           "    <Launch.Addon>\r\n"
                           "        <Name>M\xE9t\xE9o Fran\xE7"
                           "aise \x80 \x9C</Name>\r\n"
                           "        <Path>C:\\Addons\\M\xE9t\xE9o\\m\xE9t\xE9o_64.dll</Path>\r\n"
                           "    </Launch.Addon>\r\n");
    // The comment and every Windows-1252 byte stay. Our entry takes the file's CRLF line ends.
    QTest::newRow("Windows-1252 file: another add-on's bytes stay")
        << meteo + "</SimBase.Document>\r\n"
        << true << true << meteo + QByteArray(OurEntry).replace("\n", "\r\n") + "</SimBase.Document>\r\n";
}

void TestXmlHelper::oddFiles()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, insert);
    QFETCH(bool, result);
    QFETCH(QByteArray, expected);
    // Opening with WriteOnly truncates, so each row starts from its own input.
    QString const file = m_dir->filePath(QStringLiteral("dll.xml"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(input);
    out.close();

    XmlInsertionModel model(nullptr, insert ? catalogueEntry()
                                            : QJsonObject{{"remove", removalOnly(QStringLiteral("Orvane Skyrelay"))}});
    XmlHelper helper(nullptr, file);
    QCOMPARE(insert ? helper.insertValues(&model) : helper.removeConfig(&model), result);
    QCOMPARE(readAll(file), expected.isNull() ? input : expected);
}

// The deepest path allowed is 256 elements counting the root; anything deeper must be refused
// whole.
void TestXmlHelper::deepNesting_data()
{
    QTest::addColumn<int>("levels"); // elements on the deepest path, the root included
    QTest::addColumn<bool>("editable");
    QTest::newRow("256 levels") << 256 << true;
    QTest::newRow("257 levels") << 257 << false;
    QTest::newRow("10000 levels") << 10000 << false;
}

void TestXmlHelper::deepNesting()
{
    QFETCH(int, levels);
    QFETCH(bool, editable);
    // Root plus levels-1 nested x elements: for 256 that is 1 + 255 = 256 elements on the deepest
    // path. The Launch.Addon branch is only two deep.
    QByteArray const input = "<SimBase.Document><Launch.Addon><Name>Orvane Skyrelay</Name></Launch.Addon>" +
                             QByteArray("<x>").repeated(levels - 1) + QByteArray("</x>").repeated(levels - 1) +
                             "</SimBase.Document>";
    QString const file = m_dir->filePath(QStringLiteral("deep.xml"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(input);
    out.close();

    XmlInsertionModel model(nullptr, catalogueEntry());
    XmlHelper helper(nullptr, file);
    // When editable, removal deletes our entry and insertion adds it back, leaving one entry.
    // Otherwise both calls fail and the input stays.
    QCOMPARE(helper.removeConfig(&model), editable);
    QCOMPARE(helper.insertValues(&model), editable);
    if (!editable)
        QCOMPARE(readAll(file), input);
    else
        QCOMPARE(entryPaths(file), QStringList{"GaugesOrvaneSkyrelay_64.dll"});
}

void TestXmlHelper::utf16_data()
{
    QTest::addColumn<QByteArray>("codec");
    QTest::addColumn<QByteArray>("byteOrderMark");
    QTest::addColumn<QString>("lineEnd");

    QTest::newRow("UTF-16LE with byte order mark, CRLF") << QByteArray("UTF-16LE") << QByteArray("\xFF\xFE") << "\r\n";
    QTest::newRow("UTF-16BE with byte order mark, LF") << QByteArray("UTF-16BE") << QByteArray("\xFE\xFF") << "\n";
    QTest::newRow("UTF-16LE without byte order mark") << QByteArray("UTF-16LE") << QByteArray() << "\r\n";
}

// Writes a UTF-16 file in the row's byte order, byte order mark and line end, then inserts our
// entry.
void TestXmlHelper::utf16()
{
    QFETCH(QByteArray, codec);
    QFETCH(QByteArray, byteOrderMark);
    QFETCH(QString, lineEnd);
    QTextCodec* const utf16 = QTextCodec::codecForName(codec);
    QString const head =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<SimBase.Document Type=\"Launch\">\n"
                       "    <Launch.Addon>\n        <Name>Kneeboard \u00dcbersicht \u2708</Name>\n"
                       "    </Launch.Addon>\n");
    // IgnoreHeader stops the encoder adding its own byte order mark; encode adds the row's mark,
    // or none.
    QScopedPointer<QTextEncoder> const encoder(utf16->makeEncoder(QTextCodec::IgnoreHeader));
    // Converts LF to the row's line end before encoding, so the input and the expected output are
    // built the same way.
    auto encode = [&](QString text) { return byteOrderMark + encoder->fromUnicode(text.replace("\n", lineEnd)); };
    QByteArray const input = encode(head + "</SimBase.Document>\n");
    QString const file = m_dir->filePath(QStringLiteral("exe.xml"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(input);
    out.close();

    XmlInsertionModel model(nullptr, catalogueEntry());
    XmlHelper helper(nullptr, file);
    // A file without a byte order mark may be refused, but then it must stay unchanged.
    bool const edited = helper.insertValues(&model);
    // Edited in its own encoding, byte order mark and line ends, or not at all.
    QCOMPARE(readAll(file), edited ? encode(head + QString::fromLatin1(OurEntry) + "</SimBase.Document>\n") : input);
    // With a byte order mark, the edit must succeed.
    if (!byteOrderMark.isEmpty())
        QVERIFY(edited);
}

// Runs the tests with a non-GUI application object. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestXmlHelper)
#include "tst_xmlhelper.moc"
