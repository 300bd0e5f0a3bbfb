// The download engine and the fetch tool against nginx on loopback: real HEAD, ranges and ETags, a
// pause in the middle, a file replaced on the server, and a fetch killed mid-download and run again.

#include "netlib/downloader/controllers/DownloadController.h"
#include "netlib/downloader/helpers/DownloadHelper.h"
#include "netlib/downloader/models/DownloadModel.h"
#include "tests/netlib/downloader/NginxServer.h"
#include "tests/support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace Orvane::Library::Downloader;
using Controllers::DownloadController;
using Helpers::DownloadHelper;
using Skyrelay::Test::NginxLogEntry;
using Skyrelay::Test::NginxServer;

namespace
{
// Fills whole 32-bit words from the global random generator, because fillRange only writes whole
// words. Each of the last 0 to 3 bytes is then set from its own index. Example: 2101249 bytes take
// 525312 words (2101248 bytes), and byte 2101248 is set by the loop. size must fit in an int.
QByteArray randomBytes(qint64 size)
{
    QByteArray bytes(static_cast<int>(size), Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    for (int i = bytes.size() / 4 * 4; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i);
    return bytes;
}

// Gives the MD5 digest as lowercase hexadecimal text; one test upper-cases it before passing it to
// the controller.
QString md5Of(QByteArray const& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Bytes of the file still missing according to a store file; -1 when the store holds no such file.
qint64 storedRemaining(QString const& store, QString const& path)
{
    Models::DownloadModel model;
    model.setStorePath(store);
    model.read();
    // Only the download stored under pid 0 is consulted, and a matching file with no chunks counts
    // as absent.
    if (auto const files = model.getDownload(0))
        for (auto const& file : files->files())
            if (file->path() == path && !file->chunks().isEmpty())
                return file->remainingBytes();
    return -1;
}

// Each test phase sets its own user agent, so selecting by agent separates that phase's requests
// from everything else in the shared access log.
QList<NginxLogEntry> requestsBy(QList<NginxLogEntry> const& log, QString const& userAgent)
{
    QList<NginxLogEntry> selected;
    for (NginxLogEntry const& entry : log)
        if (entry.userAgent == userAgent)
            selected.append(entry);
    return selected;
}

// Reads the first number of "bytes=START-END" by skipping the six characters of "bytes=" and
// stopping at the dash. Example: "bytes=1048576-2097151" gives 1048576.
qint64 rangeStart(QString const& range)
{
    return range.mid(6, range.indexOf(QLatin1Char('-')) - 6).toLongLong();
}
} // namespace

// Drives the download controller singleton and the fetch tool against a local nginx, then checks
// the nginx access log. Agents named slow are used where a test must stop a download partway, and
// other agents label the requests to be checked.
class TestDownloadNginx : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void rangesFromRealServer();
    void pauseStopsTheRequestAndResumeContinues();
    void fileReplacedOnServerStartsOver();
    void fetchKilledAndRunAgainFetchesOnlyWhatIsMissing();
    void fetchReportsFailure();

private:
    void publish(QString const& name, QByteArray const& content);
    bool waitFor(QSignalSpy const& completed, QSignalSpy const& errors, int timeoutMs = 20000);

    NginxServer m_nginx;
    QTemporaryDir m_folder;
    // Fresh random content for each test, published under a different name by each test.
    QByteArray m_content;
};

void TestDownloadNginx::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QString why;
    // Without nginx the suite is skipped, except when CI is "true", where it fails instead.
    if (!m_nginx.start(&why)) {
        if (qgetenv("CI") == "true")
            QFAIL(qPrintable(why));
        QSKIP(qPrintable(why));
    }
    // The tests look for the controller's store as "fdb" in this folder.
    QDir::setCurrent(m_folder.path());
    DownloadController* controller = DownloadController::instance();
    controller->setUserAgent(QStringLiteral("skyrelay-test"));
    // With 1 MiB chunks, the 2 MiB + 4097-byte content makes three requests, and a zero retry
    // delay keeps retries from slowing the tests.
    controller->setChunkSize(1048576);
    controller->setRetryDelay(0);
}

void TestDownloadNginx::init()
{
    DownloadHelper::setStallTimeout(5000);
    // 2101249 bytes split into chunks of 1048576, 1048576 and 4097 bytes.
    m_content = randomBytes(2 * 1048576 + 4097);
}

void TestDownloadNginx::publish(QString const& name, QByteArray const& content)
{
    // Writes into the directory nginx serves, so the content is available at /name.
    QVERIFY(Skyrelay::Test::writeFile(m_nginx.files() + QLatin1Char('/') + name, content));
}

bool TestDownloadNginx::waitFor(QSignalSpy const& completed, QSignalSpy const& errors, int timeoutMs)
{
    // qWait keeps processing events while it polls, so the signals can arrive. The result is true
    // once either signal has fired and false on timeout, so callers still check the error spy
    // themselves.
    QDeadlineTimer const deadline(timeoutMs);
    while (completed.isEmpty() && errors.isEmpty() && !deadline.hasExpired())
        QTest::qWait(10);
    return !completed.isEmpty() || !errors.isEmpty();
}

void TestDownloadNginx::rangesFromRealServer()
{
    publish("real.bin", m_content);
    DownloadHelper::RemoteFile const remote =
        DownloadHelper::remoteFile(QUrl(m_nginx.url("/real.bin")), QStringLiteral("skyrelay-test"));
    QCOMPARE(remote.status, 200);
    QCOMPARE(remote.size, qint64(m_content.size()));
    QVERIFY(remote.validator.startsWith('"')); // nginx's ETag

    DownloadController* controller = DownloadController::instance();
    QSignalSpy completed(controller, &DownloadController::completed);
    QSignalSpy errors(controller, &DownloadController::error);
    // The expected MD5 is passed in upper case and still accepted.
    controller->download(QUrl(m_nginx.url("/real.bin")), m_nginx.url("/real.bin"), m_folder.filePath("real.bin"),
                         md5Of(m_content).toUpper());
    QVERIFY(waitFor(completed, errors));
    QVERIFY2(errors.isEmpty(),
             errors.isEmpty() ? "" : qPrintable(errors.at(0).at(0).toJsonObject().value("message").toString()));

    QList<NginxLogEntry> const log = requestsBy(m_nginx.accessLog(), "skyrelay-test");
    QStringList ranges;
    qint64 bytes = 0;
    for (NginxLogEntry const& entry : log) {
        if (entry.uri != "/real.bin" || entry.method != "GET")
            continue;
        QCOMPARE(entry.status, 206);
        ranges.append(entry.range);
        bytes += entry.bytes;
    }
    // Every GET of the file gets a 206 reply, one per chunk. The last range 2097152-2101248 is the
    // 4097-byte remainder, and the byte counts add up to the whole file.
    QCOMPARE(ranges, (QStringList{"bytes=0-1048575", "bytes=1048576-2097151", "bytes=2097152-2101248"}));
    QCOMPARE(bytes, qint64(m_content.size()));
    // A finished download leaves no store behind.
    QVERIFY(!QFile::exists(m_folder.filePath("fdb")));
}

void TestDownloadNginx::pauseStopsTheRequestAndResumeContinues()
{
    publish("pause.bin", m_content);
    DownloadController* controller = DownloadController::instance();
    controller->setUserAgent(QStringLiteral("skyrelay-slow"));
    QSignalSpy completed(controller, &DownloadController::completed);
    QSignalSpy errors(controller, &DownloadController::error);
    controller->download(QUrl(m_nginx.url("/pause.bin")), m_nginx.url("/pause.bin"), m_folder.filePath("pause.bin"),
                         md5Of(m_content));
    qint64 done = 0;
    // The comma expression refreshes done on each poll, then waits until more than 64 KiB have
    // arrived.
    QTRY_VERIFY_WITH_TIMEOUT((controller->bytesDownloaded(&done, nullptr), done > 65536), 10000);
    controller->pause();
    // done is read again after pause, so it holds exactly what arrived before the stop.
    controller->bytesDownloaded(&done, nullptr);
    QTest::qWait(300); // paused: nothing more arrives
    qint64 after = 0;
    controller->bytesDownloaded(&after, nullptr);
    // Equal counts show that no bytes arrived while paused.
    QCOMPARE(after, done);
    controller->setUserAgent(QStringLiteral("skyrelay-test"));
    controller->resume();
    QVERIFY(waitFor(completed, errors));
    QVERIFY(errors.isEmpty());
    controller->setUserAgent(QStringLiteral("skyrelay-test"));

    // The paused request was cut where it stood; the resumed one asked for the rest of that chunk.
    QList<NginxLogEntry> const log = m_nginx.accessLog();
    QStringList ranges;
    for (NginxLogEntry const& entry : log)
        if (entry.uri == "/pause.bin" && entry.method == "GET")
            ranges.append(entry.range);
    QVERIFY2(ranges.size() >= 2, qPrintable(ranges.join(' ')));
    QCOMPARE(ranges.at(0), QString("bytes=0-1048575"));
    // The second GET starts at the byte count reached at the pause, not at the start of the chunk.
    QCOMPARE(rangeStart(ranges.at(1)), done);
}

void TestDownloadNginx::fileReplacedOnServerStartsOver()
{
    publish("replaced.bin", m_content);
    DownloadController* controller = DownloadController::instance();
    controller->setUserAgent(QStringLiteral("skyrelay-slow"));
    QString const path = m_folder.filePath("replaced.bin");
    controller->download(QUrl(m_nginx.url("/replaced.bin")), m_nginx.url("/replaced.bin"), path, QString());
    qint64 done = 0;
    QTRY_VERIFY_WITH_TIMEOUT((controller->bytesDownloaded(&done, nullptr), done > 65536), 10000);
    // abort leaves the store in place, still holding the missing bytes.
    controller->abort(); // the store keeps the place reached
    QVERIFY(storedRemaining(m_folder.filePath("fdb"), path) > 0);

    QByteArray const replacement = randomBytes(m_content.size());
    QTest::qWait(1100); // a new modification second: nginx's ETag changes
    publish("replaced.bin", replacement);
    controller->setUserAgent(QStringLiteral("skyrelay-again"));
    QSignalSpy completed(controller, &DownloadController::completed);
    QSignalSpy errors(controller, &DownloadController::error);
    // The replacement's MD5 is expected, so completing without an error means the new content was
    // written whole.
    controller->download(QUrl(m_nginx.url("/replaced.bin")), m_nginx.url("/replaced.bin"), path, md5Of(replacement));
    QVERIFY(waitFor(completed, errors));
    controller->setUserAgent(QStringLiteral("skyrelay-test"));
    QVERIFY(errors.isEmpty());
    QList<NginxLogEntry> const again = requestsBy(m_nginx.accessLog(), "skyrelay-again");
    QVERIFY(again.size() >= 2);
    // The first request of the rerun is skipped. The second asks for the first chunk again, so the
    // stored progress was dropped.
    QCOMPARE(again.at(1).range, QString("bytes=0-1048575")); // from the start: the old bytes are no use
}

// Runs the fetch tool, kills it once its store next to the output (path + ".fdb") shows more than
// a chunk done, then runs it again with an MD5 check. The access log shows whether the second run
// fetched only what the store said was missing.
void TestDownloadNginx::fetchKilledAndRunAgainFetchesOnlyWhatIsMissing()
{
    QString const tool = Skyrelay::Test::binDir() + QStringLiteral("/skyrelay-fetch");
    QVERIFY2(QFileInfo(tool).isExecutable(), qPrintable(tool));
    QByteArray const content = randomBytes(4 * 1048576 + 333);
    publish("big.bin", content);
    QString const path = m_folder.filePath("out/big.bin");
    QString const store = path + QStringLiteral(".fdb");
    QStringList const common{m_nginx.url("/big.bin"), path, QStringLiteral("--chunk-size"), QStringLiteral("1048576"),
                             QStringLiteral("--quiet")};

    QProcess first;
    // The first run's output is forwarded to the test's own output. The second run's output is
    // merged so it can be printed if the run fails.
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(tool, common + QStringList{QStringLiteral("--user-agent"), QStringLiteral("fetch-slow")});
    QVERIFY(first.waitForStarted());
    // Kill it once it has kept more than a chunk's worth of progress.
    QTRY_VERIFY_WITH_TIMEOUT(
        storedRemaining(store, path) >= 0 && storedRemaining(store, path) < content.size() - 1048576, 15000);
    first.kill(); // SIGKILL: no chance to tidy up
    QVERIFY(first.waitForFinished(5000));
    // The store is read again after the kill, because that state is what the second run continues
    // from.
    qint64 const missing = storedRemaining(store, path);
    QVERIFY(missing > 0 && missing < content.size());
    qint64 const firstMissingByte = content.size() - missing; // chunks are fetched in file order

    QProcess second;
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(tool, common + QStringList{QStringLiteral("--user-agent"), QStringLiteral("fetch-again"),
                                            QStringLiteral("--md5"), md5Of(content)});
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QVERIFY2(second.exitCode() == 0, second.readAll().constData());

    QList<NginxLogEntry> const log = m_nginx.accessLog();
    qint64 firstRun = 0;
    for (NginxLogEntry const& entry : requestsBy(log, "fetch-slow"))
        firstRun += entry.bytes;
    QList<NginxLogEntry> const again = requestsBy(log, "fetch-again");
    qint64 secondRun = 0;
    QStringList ranges;
    for (NginxLogEntry const& entry : again) {
        if (entry.method != "GET")
            continue;
        QCOMPARE(entry.status, 206);
        ranges.append(entry.range);
        secondRun += entry.bytes;
    }
    // The second run asked for exactly the bytes the store said were missing, starting where they start,
    // and the first run had sent at least everything before that.
    QVERIFY(!ranges.isEmpty());
    QCOMPARE(rangeStart(ranges.constFirst()), firstMissingByte);
    // The second run fetched exactly the missing bytes and nothing already on disk.
    QCOMPARE(secondRun, missing);
    QVERIFY(firstRun >= firstMissingByte);
    // The output file matches the published content.
    QCOMPARE(md5Of(Skyrelay::Test::readFile(path)), md5Of(content));
    QVERIFY(!QFile::exists(store)); // done: nothing left to continue
}

// A file the server lacks gives exit code 1, an error text, and no output file. An argument that
// is not a URL gives exit code 2.
void TestDownloadNginx::fetchReportsFailure()
{
    QString const tool = Skyrelay::Test::binDir() + QStringLiteral("/skyrelay-fetch");
    QProcess fetch;
    fetch.setProcessChannelMode(QProcess::MergedChannels);
    fetch.start(tool, {m_nginx.url("/nothing-here.bin"), m_folder.filePath("nothing.bin"), QStringLiteral("--quiet")});
    QVERIFY(fetch.waitForFinished(30000));
    QCOMPARE(fetch.exitCode(), 1);
    QByteArray const output = fetch.readAll();
    QVERIFY2(output.contains("Unexpected remote file size") || output.contains("404"), output.constData());
    QVERIFY(!QFile::exists(m_folder.filePath("nothing.bin")));

    // The same QProcess is started again after the first run has finished.
    fetch.start(tool, {QStringLiteral("not a url")});
    QVERIFY(fetch.waitForFinished(10000));
    QCOMPARE(fetch.exitCode(), 2);
}

QTEST_GUILESS_MAIN(TestDownloadNginx)
#include "tst_downloadnginx.moc"
