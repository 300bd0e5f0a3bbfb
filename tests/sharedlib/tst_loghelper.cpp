/*
 * Checks the log helper's two output styles. The first is per-run ".log" files with numbered
 * levels and CRLF line ends. The second is daily ".dlog" lines written through appendLine, which
 * can fold repeats and obeys a folder size limit. init runs before every test and deletes the log
 * root below XDG_DATA_HOME, so each test starts from an empty folder. Expected run file names are
 * rebuilt from runStamp, which the tests expect to stay the same within one run. Some tests
 * backdate files through their modification time, and the oldest by that time are the ones
 * expected to be removed.
 */
#include "sharedlib/helpers/LogHelper.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

using Orvane::Library::Helpers::LogContent;
using Orvane::Library::Helpers::LogHelper;

namespace
{
// This folder is passed to every logging call; its trailing slash matters, as paths shows.
QString const Folder = QStringLiteral("Skyrelay/");

QByteArray readAll(QString const& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

using Entry = void (*)(QString const&, int, QString const&, QString const&, QString const&, QString const&);
} // namespace
// Registers Entry, whose signature matches each level function, so it can serve as a data column
// in levels_data.
Q_DECLARE_METATYPE(Entry)

class TestLogHelper : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void paths();
    void lineLayout();
    void levels_data();
    void levels();
    void oneFilePerNameAndRun();
    void keepsFiveLogFiles();
    void oneLine_data();
    void oneLine();
    void dailyLinesOwnerOnly();
    void repeatedErrorsFold();
    void folderLimit();

private:
    QString m_root;
};

// Qt calls init before each test function, and removing the root clears files left by the previous
// test.
void TestLogHelper::init()
{
    m_root = LogHelper::logFileRoot(Folder);
    QDir(m_root).removeRecursively();
}

void TestLogHelper::paths()
{
    // The program's own data folder is dropped: every program shares ".../Orvane/".
    QCOMPARE(m_root, qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Orvane/Skyrelay/logs/"));
    // The second argument is ignored. A folder without a trailing slash is joined straight to
    // "logs/", giving "Skyrelaylogs/".
    QCOMPARE(LogHelper::logFileRoot(QStringLiteral("Skyrelay"), QStringLiteral("ignored")),
             qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Orvane/Skyrelaylogs/"));

    // runStamp is twelve digits, and the file name wraps it as "[stamp" + "Z].log".
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{12}$")).match(LogHelper::runStamp()).hasMatch());
    QCOMPARE(LogHelper::logFilename(m_root, QStringLiteral("skyrelay")),
             m_root + QStringLiteral("skyrelay[") + LogHelper::runStamp() + QStringLiteral("Z].log"));
    // Doubled separators in the root are collapsed.
    QCOMPARE(LogHelper::logFilename(QStringLiteral("/a//b/"), QStringLiteral("n")),
             QStringLiteral("/a/b/n[%1Z].log").arg(LogHelper::runStamp()));
}

void TestLogHelper::lineLayout()
{
    LogHelper::info(QStringLiteral("main"), 42, QStringLiteral("start"), QStringLiteral("ready"),
                    QStringLiteral("skyrelay"), Folder);
    QByteArray const content = readAll(LogHelper::logFilename(m_root, QStringLiteral("skyrelay")));
    // Line layout: UTC ISO time, level 3 for info, file:line, function and message, separated by
    // tabs and ended by CRLF.
    QRegularExpression const layout(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ)\\t3\\tmain:42\\tstart\\tready\\r\\n$"));
    QRegularExpressionMatch const match = layout.match(QString::fromUtf8(content));
    QVERIFY2(match.hasMatch(), content.constData());
    QVERIFY(QDateTime::fromString(match.captured(1), Qt::ISODate).isValid());

    // Appended, not replaced; non-ASCII text is UTF-8.
    LogHelper::log(LogContent{7, 5, QStringLiteral("f.cpp"), QStringLiteral("fn"), QStringLiteral("\u00e9"),
                              QStringLiteral("skyrelay")},
                   Folder);
    QByteArray const both = readAll(LogHelper::logFilename(m_root, QStringLiteral("skyrelay")));
    QVERIFY(both.startsWith(content));
    QVERIFY(both.endsWith("\t5\tf.cpp:7\tfn\t\xC3\xA9\r\n"));
}

void TestLogHelper::levels_data()
{
    QTest::addColumn<Entry>("entry");
    QTest::addColumn<int>("level");
    QTest::newRow("scopeEnterExit") << Entry(&LogHelper::scopeEnterExit) << 0;
    QTest::newRow("debug") << Entry(&LogHelper::debug) << 1;
    QTest::newRow("trace") << Entry(&LogHelper::trace) << 2;
    QTest::newRow("info") << Entry(&LogHelper::info) << 3;
    QTest::newRow("warning") << Entry(&LogHelper::warning) << 4;
    QTest::newRow("error") << Entry(&LogHelper::error) << 5;
    QTest::newRow("crash") << Entry(&LogHelper::crash) << 6;
}

void TestLogHelper::levels()
{
    QFETCH(Entry, entry);
    QFETCH(int, level);
    entry(QStringLiteral("file"), 1, QStringLiteral("function"), QStringLiteral("message"), QStringLiteral("levels"),
          Folder);
    QByteArray const line = readAll(LogHelper::logFilename(m_root, QStringLiteral("levels")));
    // The field after the time is the level, running from 0 for scopeEnterExit to 6 for crash.
    QCOMPARE(line.split('\t').value(1), QByteArray::number(level));
}

void TestLogHelper::oneFilePerNameAndRun()
{
    for (int i = 0; i < 3; ++i)
        LogHelper::info(QStringLiteral("a"), i, QStringLiteral("f"), QStringLiteral("m"), QStringLiteral("first"),
                        Folder);
    LogHelper::info(QStringLiteral("b"), 1, QStringLiteral("f"), QStringLiteral("m"), QStringLiteral("second"), Folder);
    // The three lines for "first" go to one file and "second" gets its own; both names carry the
    // same run stamp.
    QStringList const files = QDir(m_root).entryList(QDir::Files, QDir::Name);
    QCOMPARE(files,
             (QStringList{"first[" + LogHelper::runStamp() + "Z].log", "second[" + LogHelper::runStamp() + "Z].log"}));
    // Each entry ends with CRLF, so three entries give three.
    QCOMPARE(readAll(m_root + files.first()).count("\r\n"), 3);
}

void TestLogHelper::keepsFiveLogFiles()
{
    QDir().mkpath(m_root);
    QDateTime const now = QDateTime::currentDateTimeUtc();
    auto const make = [&](QString const& name, int daysOld) {
        QFile file(m_root + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old\r\n");
        file.flush();
        // Backdating makes older1 to older6 one to six days old.
        QVERIFY(file.setFileTime(now.addDays(-daysOld), QFileDevice::FileModificationTime));
    };
    for (int i = 1; i <= 6; ++i)
        make(QStringLiteral("older%1[200101000000Z].log").arg(i), i);
    // Another program's daily log in the same folder is not the helper's to delete.
    make(QStringLiteral("skyrelay_2020-01-01.dlog"), 100);

    // Six old logs exist before the first write. Pruning leaves the five newest, then the run file
    // is added, giving 6 with older6 gone.
    LogHelper::info(QStringLiteral("main"), 1, QStringLiteral("f"), QStringLiteral("m"), QStringLiteral("run"), Folder);
    QStringList logs = QDir(m_root).entryList({QStringLiteral("*.log")}, QDir::Files);
    QCOMPARE(logs.size(), 6);
    QVERIFY(!logs.contains(QStringLiteral("older6[200101000000Z].log")));
    QVERIFY(logs.contains(QStringLiteral("run[%1Z].log").arg(LogHelper::runStamp())));

    // Now there are five old logs plus the run file. One more prune removes older5 and leaves 5
    // including the run file, while the .dlog file is never counted.
    LogHelper::info(QStringLiteral("main"), 2, QStringLiteral("f"), QStringLiteral("m"), QStringLiteral("run"), Folder);
    logs = QDir(m_root).entryList({QStringLiteral("*.log")}, QDir::Files);
    QCOMPARE(logs.size(), 5);
    QVERIFY(!logs.contains(QStringLiteral("older5[200101000000Z].log")));
    QVERIFY(logs.contains(QStringLiteral("run[%1Z].log").arg(LogHelper::runStamp())));
    QVERIFY(QFile::exists(m_root + QStringLiteral("skyrelay_2020-01-01.dlog")));
}

void TestLogHelper::oneLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    QString const kib(1024, QLatin1Char('a'));
    QTest::newRow("plain") << QStringLiteral("ready [x] 100%") << QStringLiteral("ready [x] 100%");
    QTest::newRow("line breaks") << QStringLiteral("a\nb\r\nc") << QStringLiteral("a\\nb\\r\\nc");
    QTest::newRow("backslash and tab") << QStringLiteral("C:\\x\ty") << QStringLiteral("C:\\\\x\\ty");
    QTest::newRow("control and separators")
        << QString(QStringLiteral("a%1b%2c")).arg(QChar(0x1b), QChar(0x2028)) << QStringLiteral("a\\x1bb\\u2028c");
    // Up to 1024 characters pass whole. Longer text is cut to 1024 and gets a note with the
    // original length, 1024 + 5 = 1029 here, counted before escaping.
    QTest::newRow("exactly a KiB") << kib << kib;
    QTest::newRow("longer than a KiB") << kib + QStringLiteral("\nrest")
                                       << kib + QStringLiteral(" ... [cut, 1029 characters]");
    // A character outside the basic plane straddling the cut is not split.
    QTest::newRow("cut before a surrogate pair")
        << QString(1023, QLatin1Char('a')) + QStringLiteral("\U0001F600") + QStringLiteral("b")
        << QString(1023, QLatin1Char('a')) + QStringLiteral(" ... [cut, 1026 characters]");
}

void TestLogHelper::oneLine()
{
    QFETCH(QString, text);
    QFETCH(QString, line);
    QCOMPARE(LogHelper::oneLine(text), line);
}

void TestLogHelper::dailyLinesOwnerOnly()
{
    // ensureFolder must leave no group or other bits; 0x0077 masks both sets.
    QVERIFY(LogHelper::ensureFolder(m_root));
    QCOMPARE(QFile::permissions(m_root) & 0x0077, QFileDevice::Permissions());
    QString const path = m_root + QStringLiteral("day.dlog");
    QVERIFY(LogHelper::appendLine(path, QStringLiteral("2024-03-01 12:00:05"), QStringLiteral("[v]\t[ERROR]"),
                                  QStringLiteral("first\nsecond"), false, 0));
    // A daily line is "[time]", the prefix and the escaped message joined by tabs and ended by a
    // single LF.
    QCOMPARE(readAll(path), QByteArray("[2024-03-01 12:00:05]\t[v]\t[ERROR]\tfirst\\nsecond\n"));
    // Only owner read and write are set; ReadUser and WriteUser mirror them for the current user.
    QCOMPARE(QFile::permissions(path),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);

    // A file made earlier with wider rights is narrowed at the next line.
    QString const old = m_root + QStringLiteral("old.dlog");
    QVERIFY(QFile(old).open(QIODevice::WriteOnly));
    // Group and other read are added by hand so the file starts out wider than the helper allows.
    QVERIFY(QFile::setPermissions(old, QFile::permissions(old) | QFileDevice::ReadOther | QFileDevice::ReadGroup));
    QVERIFY(LogHelper::appendLine(old, QStringLiteral("t"), QStringLiteral("[v]\t[INFORMATION]"), QStringLiteral("x"),
                                  false, 0));
    QCOMPARE(QFile::permissions(old) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
}

void TestLogHelper::repeatedErrorsFold()
{
    QVERIFY(LogHelper::ensureFolder(m_root));
    QString const path = m_root + QStringLiteral("fold.dlog");
    QString const error = QStringLiteral("[v]\t[ERROR]");
    // now is passed in, so folding is tested without waiting on a clock.
    auto const line = [&](QString const& time, QString const& message, qint64 now, bool fold = true) {
        LogHelper::appendLine(path, time, error, message, fold, now);
    };
    // t2 and t3 repeat t1 and are only counted. t4's different message first writes that count,
    // stamped with t3's time, and then itself.
    line(QStringLiteral("t1"), QStringLiteral("refused"), 1000);
    line(QStringLiteral("t2"), QStringLiteral("refused"), 2000);
    line(QStringLiteral("t3"), QStringLiteral("refused"), 3000);
    line(QStringLiteral("t4"), QStringLiteral("other"), 4000); // writes the count first
    // A run longer than the minute is written as a count and starts over.
    line(QStringLiteral("t5"), QStringLiteral("other"), 5000);
    // t6 arrives more than 60000 after t4 and t5, so the pending count from t5 is written and t6
    // starts afresh. t7 is held until flushFolded writes its count.
    line(QStringLiteral("t6"), QStringLiteral("other"), 70000);
    line(QStringLiteral("t7"), QStringLiteral("other"), 71000);
    LogHelper::flushFolded();
    // Lines written without folding are never counted.
    line(QStringLiteral("t8"), QStringLiteral("info"), 72000, false);
    line(QStringLiteral("t9"), QStringLiteral("info"), 72000, false);
    QCOMPARE(QString::fromUtf8(readAll(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             (QStringList{"[t1]\t[v]\t[ERROR]\trefused", "[t3]\t[v]\t[ERROR]\t(last message repeated 2 more times)",
                          "[t4]\t[v]\t[ERROR]\tother", "[t5]\t[v]\t[ERROR]\t(last message repeated 1 more times)",
                          "[t6]\t[v]\t[ERROR]\tother", "[t7]\t[v]\t[ERROR]\t(last message repeated 1 more times)",
                          "[t8]\t[v]\t[ERROR]\tinfo", "[t9]\t[v]\t[ERROR]\tinfo"}));
}

void TestLogHelper::folderLimit()
{
    QVERIFY(LogHelper::ensureFolder(m_root));
    QDateTime const now = QDateTime::currentDateTimeUtc();
    auto const make = [&](QString const& name, int daysOld, int bytes) {
        QFile file(m_root + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(bytes, 'x'));
        file.flush();
        QVERIFY(file.setFileTime(now.addDays(-daysOld), QFileDevice::FileModificationTime));
    };
    // The three daily logs total 900 bytes. notes.txt is 5000 bytes but is not counted.
    make(QStringLiteral("skyrelay_2024-01-01.dlog"), 3, 400);
    make(QStringLiteral("skyrelay_2024-01-02.dlog"), 2, 400);
    make(QStringLiteral("notes.txt"), 4, 5000); // not a log: neither counted nor deleted
    QString const today = m_root + QStringLiteral("skyrelay_2024-01-03.dlog");
    make(QStringLiteral("skyrelay_2024-01-03.dlog"), 0, 100);

    // The limit is static helper state, so the old value is saved here and restored at the end.
    qint64 const before = LogHelper::folderLimit();
    LogHelper::setFolderLimit(1000);
    QString const line(150, QLatin1Char('m'));
    // 900 bytes and a line of about 170 need room: the oldest day goes, the newer one stays.
    QVERIFY(LogHelper::appendLine(today, QStringLiteral("t"), QStringLiteral("[v]\t[INFORMATION]"), line, false, 0));
    // 900 + about 170 is over 1000, so the 400-byte oldest day is deleted; 500 + 170 fits, so
    // 2024-01-02 stays.
    QVERIFY(!QFile::exists(m_root + QStringLiteral("skyrelay_2024-01-01.dlog")));
    QVERIFY(QFile::exists(m_root + QStringLiteral("skyrelay_2024-01-02.dlog")));
    QVERIFY(QFile::exists(m_root + QStringLiteral("notes.txt")));

    // Once only today's file is left and it is full, one note says so and lines are dropped.
    LogHelper::setFolderLimit(400);
    // With the limit at 400, today's file (about 270 bytes) plus 2024-01-02 (400) is over.
    // Deleting that day still leaves 270 + 170 over 400, so a note is written, the line dropped
    // and false returned.
    QVERIFY(!LogHelper::appendLine(today, QStringLiteral("t"), QStringLiteral("[v]\t[INFORMATION]"), line, false, 0));
    QVERIFY(!QFile::exists(m_root + QStringLiteral("skyrelay_2024-01-02.dlog")));
    // A second refused line adds no second note, and the file keeps only the first long line.
    QVERIFY(!LogHelper::appendLine(today, QStringLiteral("t"), QStringLiteral("[v]\t[INFORMATION]"), line, false, 0));
    QByteArray const content = readAll(today);
    QCOMPARE(content.count("reached its limit"), 1);
    QCOMPARE(content.count(line.toUtf8()), 1);
    LogHelper::setFolderLimit(before);
}

QTEST_GUILESS_MAIN(TestLogHelper)
#include "tst_loghelper.moc"
