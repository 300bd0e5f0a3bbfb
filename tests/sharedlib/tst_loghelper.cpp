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
QString const Folder = QStringLiteral("Skyrelay/");

QByteArray readAll(QString const& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

using Entry = void (*)(QString const&, int, QString const&, QString const&, QString const&, QString const&);
} // namespace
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

private:
    QString m_root;
};

void TestLogHelper::init()
{
    m_root = LogHelper::logFileRoot(Folder);
    QDir(m_root).removeRecursively();
}

void TestLogHelper::paths()
{
    // The program's own data folder is dropped: every program shares ".../Orvane/".
    QCOMPARE(m_root, qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Orvane/Skyrelay/logs/"));
    QCOMPARE(LogHelper::logFileRoot(QStringLiteral("Skyrelay"), QStringLiteral("ignored")),
             qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Orvane/Skyrelaylogs/"));

    QVERIFY(QRegularExpression(QStringLiteral("^\\d{12}$")).match(LogHelper::runStamp()).hasMatch());
    QCOMPARE(LogHelper::logFilename(m_root, QStringLiteral("skyrelay")),
             m_root + QStringLiteral("skyrelay[") + LogHelper::runStamp() + QStringLiteral("Z].log"));
    QCOMPARE(LogHelper::logFilename(QStringLiteral("/a//b/"), QStringLiteral("n")),
             QStringLiteral("/a/b/n[%1Z].log").arg(LogHelper::runStamp()));
}

void TestLogHelper::lineLayout()
{
    LogHelper::info(QStringLiteral("main"), 42, QStringLiteral("start"), QStringLiteral("ready"),
                    QStringLiteral("skyrelay"), Folder);
    QByteArray const content = readAll(LogHelper::logFilename(m_root, QStringLiteral("skyrelay")));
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
    QCOMPARE(line.split('\t').value(1), QByteArray::number(level));
}

void TestLogHelper::oneFilePerNameAndRun()
{
    for (int i = 0; i < 3; ++i)
        LogHelper::info(QStringLiteral("a"), i, QStringLiteral("f"), QStringLiteral("m"), QStringLiteral("first"),
                        Folder);
    LogHelper::info(QStringLiteral("b"), 1, QStringLiteral("f"), QStringLiteral("m"), QStringLiteral("second"), Folder);
    QStringList const files = QDir(m_root).entryList(QDir::Files, QDir::Name);
    QCOMPARE(files,
             (QStringList{"first[" + LogHelper::runStamp() + "Z].log", "second[" + LogHelper::runStamp() + "Z].log"}));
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
        QVERIFY(file.setFileTime(now.addDays(-daysOld), QFileDevice::FileModificationTime));
    };
    for (int i = 1; i <= 6; ++i)
        make(QStringLiteral("older%1[200101000000Z].log").arg(i), i);
    // Another program's daily log in the same folder is not the helper's to delete.
    make(QStringLiteral("skyrelay_2020-01-01.dlog"), 100);

    LogHelper::info(QStringLiteral("main"), 1, QStringLiteral("f"), QStringLiteral("m"), QStringLiteral("run"), Folder);
    QStringList logs = QDir(m_root).entryList({QStringLiteral("*.log")}, QDir::Files);
    QCOMPARE(logs.size(), 6);
    QVERIFY(!logs.contains(QStringLiteral("older6[200101000000Z].log")));
    QVERIFY(logs.contains(QStringLiteral("run[%1Z].log").arg(LogHelper::runStamp())));

    LogHelper::info(QStringLiteral("main"), 2, QStringLiteral("f"), QStringLiteral("m"), QStringLiteral("run"), Folder);
    logs = QDir(m_root).entryList({QStringLiteral("*.log")}, QDir::Files);
    QCOMPARE(logs.size(), 5);
    QVERIFY(!logs.contains(QStringLiteral("older5[200101000000Z].log")));
    QVERIFY(logs.contains(QStringLiteral("run[%1Z].log").arg(LogHelper::runStamp())));
    QVERIFY(QFile::exists(m_root + QStringLiteral("skyrelay_2020-01-01.dlog")));
}

QTEST_GUILESS_MAIN(TestLogHelper)
#include "tst_loghelper.moc"
