/*
 * Exercises the shared file helper's path building, text, binary and JSON storage, copying,
 * renaming, counting and removal, plus the downloader's FileHelper where it differs. Each test
 * works below one QTemporaryDir, reached through path(), and picks its own subfolder so tests and
 * data rows never share files. The local writeFile and readAll go straight through QFile, so the
 * helper under test is never used to set up or check its own results. Several cases rely on
 * case-sensitive names and symbolic links.
 */
#include "netlib/downloader/helpers/FileHelper.h"
#include "sharedlib/helpers/FileHelper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

using Orvane::Library::Helpers::FileHelper;

namespace
{
// Returns a null array when the file cannot be opened, so a missing file reads as empty content.
QByteArray readAll(QString const& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// On failure, QVERIFY and QCOMPARE return from this helper only, not from the calling test, which
// then carries on with the failure already recorded.
void writeFile(QString const& path, QByteArray const& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}
} // namespace

class TestFileHelper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fullPath_data();
    void fullPath();
    void combinePath_data();
    void combinePath();
    void saveTextEncodings_data();
    void saveTextEncodings();
    void saveTextCreatesFolderAndReplaces();
    void readTextMissingAndUtf8();
    void saveBinaryOverwriteRules_data();
    void saveBinaryOverwriteRules();
    void copy();
    void copyFailureKeepsDestination();
    void rename();
    void renameAcrossFileSystems();
    void fileCount();
    void removeDirectoryDoesNotFollowLinks();
    void filesInDirectoryAndRemoveFile();
    void json();
    void create();
    void downloaderHelper();

private:
    QTemporaryDir m_dir;
    // Joins name onto the temporary folder.
    QString path(QString const& name) const { return m_dir.filePath(name); }
};

void TestFileHelper::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestFileHelper::fullPath_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // Relative inputs are expected against the canonical folder of the test binary, so links in
    // the build path do not break the comparison.
    QString const app = QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath();
    QTest::newRow("relative") << "data/x.json" << app + "/data/x.json";
    // These rows pin the separator rules: a relative folder keeps its trailing slash, an absolute
    // one loses it, a trailing backslash counts as a separator, and "/" stays as it is.
    QTest::newRow("relative folder keeps separator") << "data/" << app + "/data/";
    QTest::newRow("absolute folder loses separator") << "/tmp/dir/"
                                                     << "/tmp/dir";
    QTest::newRow("absolute backslash") << "/tmp/dir\\"
                                        << "/tmp/dir";
    QTest::newRow("absolute file unchanged") << "/tmp/dir/file.txt"
                                             << "/tmp/dir/file.txt";
    QTest::newRow("root stays root") << "/"
                                     << "/";
}

void TestFileHelper::fullPath()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(FileHelper::fullPath(input), expected);
    // isAbsolutePath must agree with a leading '/' for every row.
    QCOMPARE(FileHelper::isAbsolutePath(input), input.startsWith(QLatin1Char('/')));
}

void TestFileHelper::combinePath_data()
{
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<QString>("expected");
    // Combined parts get a trailing separator unless the last part holds a dot, so "c.txt" ends
    // the path as a file.
    QTest::newRow("file last") << QStringList{"a/b", "c.txt"} << "a/b/c.txt";
    QTest::newRow("folder last") << QStringList{"a", "b"} << "a/b/";
    // A rooted first part yields two leading separators: "/x" and "y" give "//x/y/".
    QTest::newRow("rooted: two leading separators") << QStringList{"/x", "y"} << "//x/y/";
    QTest::newRow("rooted file") << QStringList{"/home/u/.local/share", "Vorlane"} << "//home/u/.local/share/Vorlane/";
    // A single part comes back unchanged, with no separator added.
    QTest::newRow("single element") << QStringList{"abc"} << "abc";
    QTest::newRow("doubled separators collapse") << QStringList{"a//b/", "/c"} << "a/b/c/";
    QTest::newRow("dot anywhere in last part") << QStringList{"a", "v1.2", "bin"} << "a/v1.2/bin/";
    // "/" followed by "" gives "//".
    QTest::newRow("root only") << QStringList{"/", ""} << "//";
    QTest::newRow("empty list") << QStringList{} << QString();
}

void TestFileHelper::combinePath()
{
    QFETCH(QStringList, parts);
    QFETCH(QString, expected);
    QCOMPARE(FileHelper::combinePath(parts), expected);
    // Only an empty list gives a null string.
    QCOMPARE(FileHelper::combinePath(parts).isNull(), parts.isEmpty());
    // With two parts, the two-argument overload must match the list form.
    if (parts.size() == 2)
        QCOMPARE(FileHelper::combinePath(parts.at(0), parts.at(1)), expected);
}

void TestFileHelper::saveTextEncodings_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QByteArray>("expected");
    // The codec name is matched regardless of case, and é becomes the single byte 0xE9. Empty,
    // null or unknown names fall back to UTF-8, where é is C3 A9.
    QTest::newRow("windows-1252") << "windows-1252" << QByteArray("caf\xE9");
    QTest::newRow("Windows-1252 any case") << "Windows-1252" << QByteArray("caf\xE9");
    QTest::newRow("empty name: UTF-8") << "" << QByteArray("caf\xC3\xA9");
    QTest::newRow("null: UTF-8") << QString() << QByteArray("caf\xC3\xA9");
    QTest::newRow("unknown codec: UTF-8") << "no-such-codec" << QByteArray("caf\xC3\xA9");
}

void TestFileHelper::saveTextEncodings()
{
    QFETCH(QString, encoding);
    QFETCH(QByteArray, expected);
    // One file per row, named by the data tag.
    QString const target = path(QStringLiteral("enc/%1.txt").arg(QTest::currentDataTag()));
    QVERIFY(FileHelper::saveText(target, QStringLiteral("caf\u00e9"), encoding));
    QCOMPARE(readAll(target), expected);
}

void TestFileHelper::saveTextCreatesFolderAndReplaces()
{
    QString const target = path(QStringLiteral("missing/deeper/file.txt"));
    // A longer first text followed by a shorter one shows that the file is truncated, not
    // overwritten in place.
    QVERIFY(FileHelper::saveText(target, QStringLiteral("a much longer first text"), QString()));
    QVERIFY(FileHelper::saveText(target, QStringLiteral("short"), QString()));
    QCOMPARE(readAll(target), QByteArray("short"));
    QCOMPARE(FileHelper::readText(target), QStringLiteral("short"));
    // No temporary file is left beside the target.
    QCOMPARE(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{"file.txt"});

    // A folder in the way cannot be replaced: reported, not claimed.
    QDir().mkpath(path(QStringLiteral("aFolder")));
    // saveText must return false and leave the folder in place.
    QVERIFY(!FileHelper::saveText(path(QStringLiteral("aFolder")), QStringLiteral("x"), QString()));
    QVERIFY(QFileInfo(path(QStringLiteral("aFolder"))).isDir());
}

void TestFileHelper::readTextMissingAndUtf8()
{
    // A missing file reads as a null string, and fileExists reports false.
    QCOMPARE(FileHelper::readText(path(QStringLiteral("nothing-here.txt"))), QString());
    QVERIFY(!FileHelper::fileExists(path(QStringLiteral("nothing-here.txt"))));
    writeFile(path(QStringLiteral("utf8.txt")), QByteArray("\xC3\xA9t\xC3\xA9\n"));
    // Bytes are decoded as UTF-8, and the newline is kept.
    QCOMPARE(FileHelper::readText(path(QStringLiteral("utf8.txt"))), QStringLiteral("\u00e9t\u00e9\n"));
    QVERIFY(FileHelper::exists(path(QStringLiteral("utf8.txt"))));
}

void TestFileHelper::saveBinaryOverwriteRules_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QByteArray>("content"); // null: no file

    // A new file is written, and an existing one is kept unless overwrite is set. Empty bytes are
    // refused whether or not a file exists, and any old data stays.
    QTest::newRow("new file") << false << false << QByteArray("new") << true << QByteArray("new");
    QTest::newRow("existing, no overwrite") << true << false << QByteArray("new") << false << QByteArray("old data");
    QTest::newRow("existing, overwrite") << true << true << QByteArray("new") << true << QByteArray("new");
    QTest::newRow("empty bytes, new") << false << true << QByteArray() << false << QByteArray();
    QTest::newRow("empty bytes, existing") << true << true << QByteArray() << false << QByteArray("old data");
}

void TestFileHelper::saveBinaryOverwriteRules()
{
    QFETCH(bool, existing);
    QFETCH(bool, overwrite);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, result);
    QFETCH(QByteArray, content);
    // Each row uses its own folder named by the tag, so an earlier row's file cannot make "new
    // file" look existing.
    QString const target = path(QStringLiteral("binary/%1/file.bin").arg(QTest::currentDataTag()));
    if (existing)
        writeFile(target, "old data");
    QCOMPARE(FileHelper::saveBinary(bytes, target, overwrite), result);
    // A null expected content means no file may exist afterwards.
    QCOMPARE(QFileInfo::exists(target), !content.isNull());
    if (!content.isNull())
        QCOMPARE(readAll(target), content);
    // readBinary must return the same bytes, or nothing for a missing file.
    QCOMPARE(FileHelper::readBinary(target), content);
}

void TestFileHelper::copy()
{
    QString const source = path(QStringLiteral("copy/Source.txt"));
    writeFile(source, "payload");

    // Into a missing folder, and over an existing file.
    QString const target = path(QStringLiteral("copy/out/deep/target.txt"));
    // The destination's missing folders are created.
    QVERIFY(FileHelper::copy(source, target));
    QCOMPARE(readAll(target), QByteArray("payload"));
    // Writing a longer file first shows that the copy replaces the whole file rather than leaving
    // a tail.
    writeFile(target, "older and longer content");
    QVERIFY(FileHelper::copy(source, target));
    QCOMPARE(readAll(target), QByteArray("payload"));

    // Onto itself, directly and through a link: nothing changes.
    QVERIFY(FileHelper::copy(source, source));
    QVERIFY(QFile::link(source, path(QStringLiteral("copy/link.txt"))));
    // QFile::link makes a symbolic link here. Copying over a link that points to the source must
    // not truncate the source.
    QVERIFY(FileHelper::copy(source, path(QStringLiteral("copy/link.txt"))));
    QCOMPARE(readAll(source), QByteArray("payload"));

    // Names differing in case are two files on this file system: the copy really happens.
    QVERIFY(FileHelper::copy(source, path(QStringLiteral("copy/source.txt"))));
    QCOMPARE(readAll(path(QStringLiteral("copy/source.txt"))), QByteArray("payload"));

    // A missing source returns false.
    QVERIFY(!FileHelper::copy(path(QStringLiteral("copy/missing.txt")), target));
}

void TestFileHelper::copyFailureKeepsDestination()
{
    // A source that cannot be read as a file (a folder here: works whatever the user's rights) must not
    // cost the file at the destination.
    QString const source = path(QStringLiteral("copyfail/folder"));
    QString const target = path(QStringLiteral("copyfail/target.txt"));
    QDir().mkpath(source);
    writeFile(target, "keep me");
    QVERIFY(!FileHelper::copy(source, target));
    QCOMPARE(readAll(target), QByteArray("keep me"));
    // rename with the same unusable source must also fail and leave both paths as they were.
    QVERIFY(!FileHelper::rename(source, target));
    QCOMPARE(readAll(target), QByteArray("keep me"));
    QVERIFY(QFileInfo(source).isDir());
}

void TestFileHelper::rename()
{
    QString const source = path(QStringLiteral("rename/a.txt"));
    QString const target = path(QStringLiteral("rename/sub/b.txt"));
    writeFile(source, "moving");
    // rename moves the file into a folder that did not exist yet.
    QVERIFY(FileHelper::rename(source, target));
    QVERIFY(!QFileInfo::exists(source));
    QCOMPARE(readAll(target), QByteArray("moving"));

    // Over an existing file: replaced.
    writeFile(source, "newer");
    QVERIFY(FileHelper::rename(source, target));
    QCOMPARE(readAll(target), QByteArray("newer"));

    // Onto itself: the file survives.
    QVERIFY(FileHelper::rename(target, target));
    QCOMPARE(readAll(target), QByteArray("newer"));

    // A missing source fails, and the existing target is not touched.
    QVERIFY(!FileHelper::rename(path(QStringLiteral("rename/none.txt")), target));
    QCOMPARE(readAll(target), QByteArray("newer"));
}

void TestFileHelper::renameAcrossFileSystems()
{
    QString const shm = QStringLiteral("/dev/shm");
    // /dev/shm serves as a second mount. The test is skipped when it is not writable or sits on
    // the same device as the temporary folder.
    if (!QFileInfo(shm).isWritable() || QStorageInfo(shm).device() == QStorageInfo(m_dir.path()).device())
        QSKIP("no second writable file system");
    QTemporaryDir other(shm + QStringLiteral("/filehelper-XXXXXX"));
    QVERIFY(other.isValid());
    QString const source = other.filePath(QStringLiteral("far.txt"));
    QString const target = path(QStringLiteral("rename-far/near.txt"));
    writeFile(source, "across");
    writeFile(target, "old");
    // A move between devices must still succeed, remove the source and replace the target.
    QVERIFY(FileHelper::rename(source, target));
    QVERIFY(!QFileInfo::exists(source));
    QCOMPARE(readAll(target), QByteArray("across"));
}

void TestFileHelper::fileCount()
{
    QString const root = path(QStringLiteral("count"));
    writeFile(root + QStringLiteral("/one.txt"), "1");
    writeFile(root + QStringLiteral("/two.txt"), "2");
    writeFile(root + QStringLiteral("/sub/three.txt"), "3");
    // Counting descends into subfolders: two top-level files plus one in sub give 3.
    QCOMPARE(FileHelper::fileCount(root), 3);
    // A file path counts as 1, and a missing path as 0.
    QCOMPARE(FileHelper::fileCount(root + QStringLiteral("/one.txt")), 1);
    QCOMPARE(FileHelper::fileCount(path(QStringLiteral("count-missing"))), 0);

    // A link back up the tree is not followed (it would never end).
    QVERIFY(QFile::link(root, root + QStringLiteral("/sub/loop")));
    QCOMPARE(FileHelper::fileCount(root), 3);

    // Passes as long as the call returns with a null counter; nothing else is checked.
    FileHelper::fileCounter(root, nullptr);
}

void TestFileHelper::removeDirectoryDoesNotFollowLinks()
{
    QString const outside = path(QStringLiteral("precious"));
    writeFile(outside + QStringLiteral("/keep.txt"), "keep");
    QString const tree = path(QStringLiteral("tree"));
    writeFile(tree + QStringLiteral("/a.txt"), "a");
    writeFile(tree + QStringLiteral("/sub/b.txt"), "b");
    // This symbolic link inside the tree points to a folder outside it.
    QVERIFY(QFile::link(outside, tree + QStringLiteral("/sub/linked")));

    // The trailing separator is accepted. Removal must delete the link itself, not what it points
    // to, so keep.txt survives.
    FileHelper::removeDirectory(tree + QLatin1Char('/'));
    QVERIFY(!QFileInfo::exists(tree));
    QCOMPARE(readAll(outside + QStringLiteral("/keep.txt")), QByteArray("keep"));

    // Given a file path, removeDirectory deletes that file.
    FileHelper::removeDirectory(outside + QStringLiteral("/keep.txt"));
    QVERIFY(!QFileInfo::exists(outside + QStringLiteral("/keep.txt")));
}

void TestFileHelper::filesInDirectoryAndRemoveFile()
{
    QString const root = path(QStringLiteral("listing"));
    writeFile(root + QStringLiteral("/visible.txt"), "v");
    writeFile(root + QStringLiteral("/.hidden"), "h");
    writeFile(root + QStringLiteral("/folder/inner.txt"), "i");
    // Only visible files directly in the folder are listed, by name; the hidden file and the
    // subfolder's content are left out.
    QCOMPARE(FileHelper::filesInDirectory(root), QStringList{"visible.txt"});
    QCOMPARE(FileHelper::filesInDirectory(path(QStringLiteral("listing-missing"))), QStringList());

    QVERIFY(FileHelper::removeFile(root + QStringLiteral("/visible.txt")));
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/visible.txt")));
    // Removing a file that is already gone still returns true.
    QVERIFY(FileHelper::removeFile(root + QStringLiteral("/visible.txt")));

    // An empty path fails, a path with a trailing separator creates every level, and an existing
    // folder counts as success.
    QVERIFY(!FileHelper::createDirectory(QString()));
    QVERIFY(FileHelper::createDirectory(root + QStringLiteral("/new/deep/")));
    QVERIFY(QFileInfo(root + QStringLiteral("/new/deep")).isDir());
    QVERIFY(FileHelper::createDirectory(root + QStringLiteral("/new/deep")));
}

void TestFileHelper::json()
{
    QJsonObject object{
        {"name", QStringLiteral("Gr\u00fc\u00dfe")}, {"size", 12345678901.0}, {"list", QJsonArray{1, "two"}}};
    QString const target = path(QStringLiteral("json/store"));
    QVERIFY(FileHelper::saveJson(target, QJsonDocument(object)));
    // The stored form is Qt's binary JSON, which starts with the "qbjs" tag, not JSON text.
    QVERIFY(readAll(target).startsWith("qbjs"));
    QCOMPARE(FileHelper::readJson(target).object(), object);

    // JSON text is not the stored form.
    writeFile(path(QStringLiteral("json/text.json")), QJsonDocument(object).toJson());
    // readJson gives a null document for JSON text, for a missing file, and for bytes that carry
    // the tag but have a broken body.
    QVERIFY(FileHelper::readJson(path(QStringLiteral("json/text.json"))).isNull());
    QVERIFY(FileHelper::readJson(path(QStringLiteral("json/missing"))).isNull());
    writeFile(path(QStringLiteral("json/garbage")), "qbjs\x01\x00\x00\x00garbage");
    QVERIFY(FileHelper::readJson(path(QStringLiteral("json/garbage"))).isNull());
}

void TestFileHelper::create()
{
    QString const target = path(QStringLiteral("create/sub/file.part"));
    // 5 GiB is beyond the 32-bit range. The file must reach exactly that size inside a folder that
    // did not exist.
    QVERIFY(FileHelper::create(target, 5LL * 1024 * 1024 * 1024, false));
    QCOMPARE(QFileInfo(target).size(), 5LL * 1024 * 1024 * 1024);

    // Size 0 keeps what is there.
    writeFile(path(QStringLiteral("create/kept")), "content");
    QVERIFY(FileHelper::create(path(QStringLiteral("create/kept")), 0, false));
    QCOMPARE(readAll(path(QStringLiteral("create/kept"))), QByteArray("content"));

    // An empty path and an existing folder both fail.
    QVERIFY(!FileHelper::create(QString(), 10, false));
    QVERIFY(!FileHelper::create(path(QStringLiteral("create/sub")), 10, false));
}

void TestFileHelper::downloaderHelper()
{
    using Orvane::Library::Downloader::Helpers::FileHelper;
    QString const target = path(QStringLiteral("downloader/state.txt"));
    // The downloader's two-argument saveText writes UTF-8.
    QVERIFY(FileHelper::saveText(target, QStringLiteral("\u00e9")));
    QCOMPARE(readAll(target), QByteArray("\xC3\xA9"));
    // Everything else is the shared helper.
    QCOMPARE(FileHelper::combinePath(QStringLiteral("/x"), QStringLiteral("y")), QStringLiteral("//x/y/"));

    QString const data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // The expected value puts "/" before the absolute data location, so it starts with "//", the
    // same form combinePath gives for rooted parts.
    QCOMPARE(FileHelper::appDataPath(), QStringLiteral("/") + data + QStringLiteral("/Vorlane/"));
    // Once resolved, the folder must lie under XDG_DATA_HOME.
    QVERIFY(QDir(FileHelper::appDataPath()).absolutePath().startsWith(qEnvironmentVariable("XDG_DATA_HOME")));
}

QTEST_GUILESS_MAIN(TestFileHelper)
#include "tst_filehelper.moc"
