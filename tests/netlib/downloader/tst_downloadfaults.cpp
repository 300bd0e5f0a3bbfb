// The download engine against a scripted server: every way an answer can be wrong ends in its own error
// object, nothing damaged is reported finished, and nothing stays mapped or open.

#include "netlib/downloader/controllers/DownloadCacheController.h"
#include "netlib/downloader/controllers/DownloadController.h"
#include "netlib/downloader/delegates/DownloadDelegate.h"
#include "netlib/downloader/helpers/DownloadHelper.h"
#include "netlib/downloader/helpers/ErrorFactory.h"
#include "netlib/downloader/models/DownloadModel.h"
#include "netlib/downloader/workers/GenericDownloader.h"
#include "tests/support/ScriptedHttpServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <stdexcept>

using namespace Orvane::Library::Downloader;
using Controllers::DownloadCacheController;
using Controllers::DownloadController;
using Helpers::DownloadHelper;
using Helpers::ErrorFactory;
using Models::DownloadDescription;
using Models::FileDescription;
using Skyrelay::Test::RecordedRequest;
using Skyrelay::Test::ScriptedHttpServer;
using Skyrelay::Test::ScriptedReply;

namespace
{
// Chooses the wrong answer FileServer gives. None, and any value the GET switch does not name,
// fall through to the normal ranged answer.
enum class Fault
{
    None,
    NotFound,     // HEAD answers 404
    EmptySize,    // HEAD answers Content-Length 0
    ServerError,  // GET answers 500
    Forbidden,    // GET answers 403
    IgnoresRange, // GET answers 200 with the whole file
    WrongRange,   // GET answers 206 for other bytes
    CutBody,      // GET body stops half-way, connection closed
    Hang,         // GET never answered
    SizeChanged,  // GET's Content-Range names another total
    EtagChanged,  // GET carries another ETag
    RedirectAway  // GET redirected to another host
};

// Serves one file with ranges and ETag, with a fault on every GET (or only the first `faultyGets`).
struct FileServer
{
    // The file's bytes. init() replaces them before each test, and every Range is cut from them.
    QByteArray content;
    // These are read by answer() and written by the tests. They are atomic so that a handler
    // running on another thread does not race with the tests.
    std::atomic<Fault> fault{Fault::None};
    // Counts how many GETs receive the fault. The default 1 << 30 covers every GET of a test, and
    // 2 means the first two are faulty and the rest are normal.
    std::atomic<int> faultyGets{1 << 30};
    std::atomic<int> gets{0};
    // Port written into the redirect Location.
    quint16 port = 0;

    // HEAD replies give the size and ETag. A GET has its "bytes=a-b" Range parsed, the end clamped
    // to the last byte, and the reply chosen by fault and by the GET count.
    ScriptedReply answer(RecordedRequest const& request)
    {
        QByteArray const etag = "\"v1\"";
        if (request.method == "HEAD") {
            if (fault == Fault::NotFound)
                return ScriptedReply::text(404, "missing");
            if (fault == Fault::EmptySize)
                return ScriptedReply::text(200, QByteArray());
            return ScriptedReply::text(200, content, "application/octet-stream").withHeader("ETag", etag);
        }
        // If no Range matches, both captures are empty, so first is 0, last is 0 and the slice is
        // one byte. For a tail request "bytes=196608-262143" on 196731 bytes, last is clamped to
        // 196730 and the slice is 123 bytes.
        auto const match = QRegularExpression(QStringLiteral("bytes=(\\d+)-(\\d+)"))
                               .match(QString::fromLatin1(request.header("Range")));
        qint64 const first = match.captured(1).toLongLong();
        qint64 const last = qMin<qint64>(match.captured(2).toLongLong(), content.size() - 1);
        QByteArray const slice = content.mid(first, last - first + 1);
        // Builds a 206 reply with "Content-Range: bytes from-to/total" and ETag "v1". The faults
        // below bend its arguments.
        auto ranged = [&](qint64 from, qint64 to, qint64 total, QByteArray const& body) {
            return ScriptedReply::text(206, body, "application/octet-stream")
                .withHeader("Content-Range", QByteArray("bytes ") + QByteArray::number(from) + '-' +
                                                 QByteArray::number(to) + '/' + QByteArray::number(total))
                .withHeader("ETag", etag);
        };
        // The post-increment compares the count from before this GET. With faultyGets 2, GETs 0
        // and 1 are faulty and the third onward are served normally.
        if (gets++ >= faultyGets)
            return ranged(first, last, content.size(), slice);
        switch (fault.load()) {
        case Fault::ServerError:
            return ScriptedReply::json(500, "{}");
        case Fault::Forbidden:
            return ScriptedReply::json(403, "{}");
        case Fault::IgnoresRange:
            return ScriptedReply::text(200, content, "application/octet-stream").withHeader("ETag", etag);
        case Fault::WrongRange:
            // Sends bytes from offset 0 with the slice's length. For the chunk that starts at 0
            // this is the correct answer, so the mismatch shows from the second chunk on.
            return ranged(0, slice.size() - 1, content.size(), content.left(slice.size()));
        case Fault::CutBody:
            // The Content-Length announces the whole slice while only half is sent before the
            // close. For a 65536-byte chunk, 65536 is announced and 32768 arrive.
            return ranged(first, last, content.size(), slice.left(slice.size() / 2))
                .withHeader("Content-Length", QByteArray::number(slice.size()))
                .thenClose();
        case Fault::Hang:
            return ScriptedReply::hang();
        case Fault::SizeChanged:
            // The total is one byte more than the HEAD reported.
            return ranged(first, last, content.size() + 1, slice);
        case Fault::EtagChanged:
            return ranged(first, last, content.size(), slice).withHeader("ETag", "\"v2\"");
        case Fault::RedirectAway:
            // The Location keeps the port and path but names the host "localhost".
            return ScriptedReply::text(302, QByteArray())
                .withHeader("Location", "http://localhost:" + QByteArray::number(port) + "/file.bin");
        default:
            return ranged(first, last, content.size(), slice);
        }
    }
};

// Each test gets new random content, so a file left by an earlier test cannot match the new
// content by chance.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// True when this process still has `path` open or mapped.
bool stillHeld(QString const& path)
{
    // Reads Linux /proc. The maps check is a substring search, so a longer path that begins with
    // path also counts. The fd entries are links that resolve to the open files.
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (maps.open(QIODevice::ReadOnly) && maps.readAll().contains(path.toUtf8())) {
        qWarning("still mapped: %s", qPrintable(path));
        return true;
    }
    QDir const descriptors(QStringLiteral("/proc/self/fd"));
    for (QString const& entry : descriptors.entryList(QDir::NoDotAndDotDot | QDir::AllEntries))
        if (QFileInfo(descriptors.filePath(entry)).symLinkTarget() == path) {
            qWarning("still open: %s", qPrintable(path));
            return true;
        }
    return false;
}

// Keeps the error objects GenericDownloader reports so productWorkerSequencesFiles can inspect
// them. The other callbacks do nothing.
class RecordingDelegate final : public Delegates::DownloadDelegate
{
public:
    void paused(QSharedPointer<DownloadDescription>) override {}
    void aborted(QSharedPointer<DownloadDescription>) override {}
    void resumed(QSharedPointer<DownloadDescription>) override {}
    void downloadError(QSharedPointer<DownloadDescription>, QJsonObject const& error) override { errors.append(error); }
    QList<QJsonObject> errors;
};
} // namespace

// Needed so QTest::addColumn<Fault> and QFETCH can store Fault in test data.
Q_DECLARE_METATYPE(Fault)

class TestDownloadFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void newControllerWithoutUserAgent();
    void downloadsInChunks();
    void fault_data();
    void fault();
    void targetCannotBeCreated();
    void cutBodyIsContinuedOnRetry();
    void queueRunsInOrder();
    void hashCheck_data();
    void hashCheck();
    void productWorkerSequencesFiles();
    void cacheController();

private:
    QString target(QString const& name) const { return m_folder.filePath(name); }
    QString url() const { return m_server.url(QStringLiteral("/file.bin")); }
    bool waitForOutcome(QSignalSpy const& completed, QSignalSpy const& errors, int timeoutMs = 15000);

    ScriptedHttpServer m_server;
    FileServer m_file;
    QTemporaryDir m_folder;
};

// Polls first for either outcome signal, then for the controller to stop being busy, both under
// one deadline. It returns true only when an outcome arrived and the controller is idle, so a
// timeout in either phase fails the caller's QVERIFY.
bool TestDownloadFaults::waitForOutcome(QSignalSpy const& completed, QSignalSpy const& errors, int timeoutMs)
{
    QDeadlineTimer const deadline(timeoutMs);
    while (completed.isEmpty() && errors.isEmpty() && !deadline.hasExpired())
        QTest::qWait(10);
    // Let the controller settle (a next start may be queued); then it must be idle.
    while (DownloadController::instance()->isBusy() && !deadline.hasExpired())
        QTest::qWait(10);
    return (!completed.isEmpty() || !errors.isEmpty()) && !DownloadController::instance()->isBusy();
}

void TestDownloadFaults::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QVERIFY(m_server.start());
    m_file.port = m_server.port();
    // Every request reaches m_file. Later tests that swap the handler set it back to this one.
    m_server.setHandler([this](RecordedRequest const& request) { return m_file.answer(request); });
    QDir::setCurrent(m_folder.path()); // the controller's store lives in the current folder
}

void TestDownloadFaults::init()
{
    // 3 * 65536 + 123 = 196731 bytes: three full 65536-byte chunks and a 123-byte tail, so the
    // last Range is short.
    m_file.content = randomBytes(3 * 65536 + 123);
    m_file.fault = Fault::None;
    m_file.faultyGets = 1 << 30;
    m_file.gets = 0;
    m_server.clearRequests();
    // fault() lowers the stall timeout for Hang, so it is restored here before each test.
    DownloadHelper::setStallTimeout(5000);
    DownloadController* controller = DownloadController::instance();
    // While no user agent is set, newControllerWithoutUserAgent has not yet run. Leaving the chunk
    // size alone lets that test still see the default of 15728640.
    if (!controller->userAgent().isNull())
        controller->setChunkSize(65536);
    // No pause between retries, so the seven-attempt faults finish within waitForOutcome's 15
    // seconds.
    controller->setRetryDelay(0);
}

void TestDownloadFaults::cleanup()
{
    // Every test must leave the controller idle, or the next test's requests would mix with
    // leftovers.
    QVERIFY(!DownloadController::instance()->isBusy());
}

// QtTest runs slots in declaration order, so this sees the controller untouched. It then sets the
// user agent and the 65536-byte chunk size that later tests rely on.
void TestDownloadFaults::newControllerWithoutUserAgent()
{
    DownloadController* controller = DownloadController::instance();
    qint64 done = -1;
    qint64 total = -1;
    controller->bytesDownloaded(&done, &total);
    QCOMPARE(done, qint64(0));
    QCOMPARE(total, qint64(0));
    QCOMPARE(controller->chunkSize(), qint64(15728640));
    try {
        controller->download(QUrl(url()), url(), target("a.bin"), QString());
        QFAIL("no exception");
    } catch (std::logic_error const& error) {
        QCOMPARE(QString(error.what()), QString("Useragent not specified."));
    }
    QVERIFY(!controller->isBusy());
    // The throw happens before any request is sent.
    QCOMPARE(m_server.requestCount(), 0);
    controller->setUserAgent("skyrelay-test/1.0");
    controller->setChunkSize(65536);
}

void TestDownloadFaults::downloadsInChunks()
{
    DownloadController* controller = DownloadController::instance();
    QSignalSpy completed(controller, &DownloadController::completed);
    QSignalSpy finished(controller, &DownloadController::downloadFinished);
    QSignalSpy errors(controller, &DownloadController::error);
    controller->download(QUrl(url()), url(), target("chunks.bin"), QString());
    QVERIFY(waitForOutcome(completed, errors));
    QCOMPARE(errors.count(), 0);
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.at(0).at(0).toUrl(), QUrl(url()));
    QCOMPARE(finished.count(), 1);

    QVERIFY(!stillHeld(target("chunks.bin")));
    QFile file(target("chunks.bin"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == m_file.content);
    QVERIFY(!QFile::exists(m_folder.filePath("fdb"))); // nothing left to continue

    QList<QByteArray> ranges;
    for (RecordedRequest const& request : m_server.requests()) {
        QCOMPARE(request.header("User-Agent"), QByteArray("skyrelay-test/1.0"));
        if (request.method == "GET")
            ranges.append(request.header("Range"));
    }
    QCOMPARE(m_server.requests().constFirst().method, QByteArray("HEAD"));
    // The ranges follow from 65536-byte chunks over 196731 bytes, and the last is clamped to byte
    // 196730.
    QCOMPARE(ranges,
             (QList<QByteArray>{"bytes=0-65535", "bytes=65536-131071", "bytes=131072-196607", "bytes=196608-196730"}));
}

void TestDownloadFaults::fault_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("attempts"); // transient faults are retried six times, the others not at all
    QTest::newRow("size query 404") << Fault::NotFound << ErrorFactory::kSizeQuery << 1;
    QTest::newRow("no size") << Fault::EmptySize << ErrorFactory::kSizeQuery << 1;
    QTest::newRow("server error") << Fault::ServerError << ErrorFactory::kHttpStatus << 7;
    QTest::newRow("forbidden") << Fault::Forbidden << ErrorFactory::kHttpStatus << 1;
    QTest::newRow("range ignored") << Fault::IgnoresRange << ErrorFactory::kRangeIgnored << 1;
    QTest::newRow("other range") << Fault::WrongRange << ErrorFactory::kRangeIgnored << 1;
    QTest::newRow("body cut") << Fault::CutBody << ErrorFactory::kInterrupted << 7;
    QTest::newRow("hang") << Fault::Hang << ErrorFactory::kStalled << 7;
    QTest::newRow("size changed") << Fault::SizeChanged << ErrorFactory::kChanged << 7;
    QTest::newRow("etag changed") << Fault::EtagChanged << ErrorFactory::kChanged << 7;
    QTest::newRow("redirect to another host") << Fault::RedirectAway << ErrorFactory::kRedirect << 1;
}

void TestDownloadFaults::fault()
{
    QFETCH(Fault, fault);
    QFETCH(QString, id);
    QFETCH(int, attempts);
    m_file.fault = fault;
    if (fault == Fault::Hang)
        DownloadHelper::setStallTimeout(300); // seven attempts of 0.3 s
    DownloadController* controller = DownloadController::instance();
    QSignalSpy completed(controller, &DownloadController::completed);
    QSignalSpy errors(controller, &DownloadController::error);
    // The name comes from the data tag with spaces replaced, so "size query 404" gives
    // "fault-size-query-404.bin".
    QString const path = target(QStringLiteral("fault-%1.bin").arg(QTest::currentDataTag()).replace(' ', '-'));
    controller->download(QUrl(url()), url(), path, QString());
    QVERIFY(waitForOutcome(completed, errors));

    QCOMPARE(completed.count(), 0);
    QCOMPARE(errors.count(), 1);
    QJsonObject const error = errors.at(0).at(0).toJsonObject();
    QCOMPARE(error.value("id").toString(), id);
    QVERIFY(!error.value("message").toString().isEmpty());
    QVERIFY(!error.value("url").toString().isEmpty());
    // Each attempt starts with a HEAD, so the HEAD count stands for the attempts: 7 is the first
    // try and six retries.
    int heads = 0;
    for (RecordedRequest const& request : m_server.requests())
        heads += request.method == "HEAD";
    QCOMPARE(heads, attempts);
    if (fault == Fault::NotFound) {
        QCOMPARE(error.value("httpCode").toInt(), 404);
        QCOMPARE(error.value("description").toString(),
                 QString("Unexpected remote file size (-1). File might not exist."));
        QVERIFY(!QFile::exists(path));
    }
    QVERIFY(!stillHeld(path));
    // A file given up after transient failures stays in the store, so a later download continues it.
    Models::DownloadModel store;
    store.read();
    bool stored = false;
    if (auto const files = store.getDownload(0))
        for (auto const& file : files->files())
            stored = stored || file->path() == path;
    // Only faults that were retried (attempts above 1) leave their file recorded in the store.
    QCOMPARE(stored, attempts > 1);
}

void TestDownloadFaults::targetCannotBeCreated()
{
    // A folder that cannot be made (a file is in the way): the same answer as a read-only folder.
    QVERIFY(QFile(target("blocker")).open(QIODevice::WriteOnly));
    DownloadController* controller = DownloadController::instance();
    QSignalSpy completed(controller, &DownloadController::completed);
    QSignalSpy errors(controller, &DownloadController::error);
    controller->download(QUrl(url()), url(), target("blocker/sub/x.bin"), QString());
    QVERIFY(waitForOutcome(completed, errors));
    QCOMPARE(completed.count(), 0);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toJsonObject().value("id").toString(), QString(ErrorFactory::kOpenFile));
}

void TestDownloadFaults::cutBodyIsContinuedOnRetry()
{
    m_file.fault = Fault::CutBody;
    // With faultyGets 2, the third GET for the first chunk is answered whole.
    m_file.faultyGets = 2; // the first chunk is cut, then cut again on its first retry
    DownloadController* controller = DownloadController::instance();
    QSignalSpy completed(controller, &DownloadController::completed);
    QSignalSpy errors(controller, &DownloadController::error);
    QByteArray const md5 = QCryptographicHash::hash(m_file.content, QCryptographicHash::Md5).toHex();
    controller->download(QUrl(url()), url(), target("cut.bin"), QString::fromLatin1(md5));
    QVERIFY(waitForOutcome(completed, errors));
    QCOMPARE(errors.count(), 0);
    QCOMPARE(completed.count(), 1);

    QList<QByteArray> ranges;
    for (RecordedRequest const& request : m_server.requests())
        if (request.method == "GET")
            ranges.append(request.header("Range"));
    // Each retry asks only for what is still missing of the chunk (half of it, then half of the rest,
    // when the cut-off bytes reached the client before the connection closed).
    QCOMPARE(ranges.size(), 6);
    qint64 previousStart = -1;
    for (QByteArray const& range : ranges.mid(0, 3)) {
        QVERIFY2(range.endsWith("-65535"), range.constData());
        // mid(6, ...) skips the six characters of "bytes=" and reads the start offset up to the
        // dash.
        qint64 const start = range.mid(6, range.indexOf('-') - 6).toLongLong();
        // The starts need not grow strictly, because cut bytes that never reached the client are
        // asked for again from the same offset.
        QVERIFY2(start >= previousStart, range.constData());
        previousStart = start;
    }
    QCOMPARE(ranges.at(3), QByteArray("bytes=65536-131071"));
}

void TestDownloadFaults::queueRunsInOrder()
{
    DownloadController* controller = DownloadController::instance();
    QSignalSpy completed(controller, &DownloadController::completed);
    QSignalSpy errors(controller, &DownloadController::error);
    // The query only tells the two downloads apart in the request log; FileServer ignores it and
    // serves the same content.
    controller->download(QUrl(m_server.url("/file.bin?first")), m_server.url("/file.bin?first"), target("q1.bin"),
                         QString());
    controller->download(QUrl(m_server.url("/file.bin?second")), m_server.url("/file.bin?second"), target("q2.bin"),
                         QString());
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 2, 10000);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(completed.at(0).at(0).toUrl().query(), QString("first"));
    QCOMPARE(completed.at(1).at(0).toUrl().query(), QString("second"));
    // Every request for the first file comes before any for the second.
    QList<RecordedRequest> const requests = m_server.requests();
    // lastFirst is the last request for the first file, and firstSecond the first request for
    // anything else. The sentinel requests.size() keeps the check true when no other request is
    // found.
    int lastFirst = -1;
    int firstSecond = requests.size();
    for (int i = 0; i < requests.size(); ++i) {
        if (requests.at(i).target.endsWith("first"))
            lastFirst = i;
        else if (firstSecond == requests.size())
            firstSecond = i;
    }
    QVERIFY(lastFirst < firstSecond);
}

void TestDownloadFaults::hashCheck_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("lower case") << "lower";
    QTest::newRow("upper case") << "upper";
    QTest::newRow("different") << "different";
}

void TestDownloadFaults::hashCheck()
{
    QFETCH(QString, kind);
    QString md5 = QString::fromLatin1(QCryptographicHash::hash(m_file.content, QCryptographicHash::Md5).toHex());
    // An upper-case expected hash must also be accepted, so the comparison cannot depend on letter
    // case.
    if (kind == "upper")
        md5 = md5.toUpper();
    if (kind == "different")
        md5 = QString(32, QLatin1Char('0'));
    DownloadController* controller = DownloadController::instance();
    QSignalSpy completed(controller, &DownloadController::completed);
    QSignalSpy errors(controller, &DownloadController::error);
    // The "sub" folder does not exist yet, so the engine must create it. The error details name
    // only the file's base name.
    controller->download(QUrl(url()), url(), target("sub/hash.bin"), md5);
    QVERIFY(waitForOutcome(completed, errors));
    if (kind != "different") {
        QCOMPARE(completed.count(), 1);
        QCOMPARE(errors.count(), 0);
        return;
    }
    QCOMPARE(completed.count(), 0);
    QCOMPARE(errors.count(), 1);
    QJsonObject const error = errors.at(0).at(0).toJsonObject();
    QCOMPARE(error.value("httpCode").toInt(), 200);
    QCOMPARE(error.value("description").toString(), QString("Download failed. Please try again."));
    QString const actual =
        QString::fromLatin1(QCryptographicHash::hash(m_file.content, QCryptographicHash::Md5).toHex());
    // The details quote the computed hash in lower case and the expected hash exactly as passed
    // in.
    QCOMPARE(error.value("details").toString(),
             QString("Corrupt file 'hash.bin'. File hash is '%1'. Expected hash is '%2'").arg(actual, md5));
}

void TestDownloadFaults::productWorkerSequencesFiles()
{
    // The first pass downloads both files normally. The second points the first file's size query
    // at "/missing" to check that the second file still arrives and the product is not reported
    // finished.
    for (bool const withMissingFile : {false, true}) {
        m_file.fault = Fault::None;
        auto product = QSharedPointer<DownloadDescription>::create();
        product->setPid(5);
        for (char const* name : {"p1.bin", "p2.bin"}) {
            auto file = QSharedPointer<FileDescription>::create();
            file->setUrl(url());
            file->setPath(target(QLatin1String(name)));
            product->appendFile(file);
        }
        if (withMissingFile)
            product->files().constFirst()->setSizeQueryUrl(m_server.url("/missing"));
        m_server.setDefaultReply(ScriptedReply::text(404, "missing"));
        // "/missing" goes through the handler too; answer it 404 there.
        m_server.setHandler([this](RecordedRequest const& request) {
            if (request.target.startsWith("/missing"))
                return ScriptedReply::text(404, "missing");
            return m_file.answer(request);
        });
        RecordingDelegate delegate;
        // The product worker is used directly, with the same user agent and 65536-byte chunks as
        // the controller.
        Workers::GenericDownloader worker(product, "skyrelay-test/1.0", 65536, &delegate);
        QSignalSpy finished(&worker, &Workers::GenericDownloader::finishedSignal);
        worker.start();
        if (withMissingFile) {
            QTRY_COMPARE_WITH_TIMEOUT(delegate.errors.size(), 1, 5000);
            // The first file's failure does not stop the second file, which arrives whole.
            QTRY_VERIFY_WITH_TIMEOUT(QFile(target("p2.bin")).size() == m_file.content.size(), 5000);
            // A short wait gives a late finishedSignal time to show up before its absence is
            // checked.
            QTest::qWait(100);
            QCOMPARE(finished.count(), 0); // a product missing a file is not finished
            QCOMPARE(delegate.errors.at(0).value("httpCode").toInt(), 404);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
            QCOMPARE(finished.at(0).at(0).value<QSharedPointer<DownloadDescription>>(), product);
            QVERIFY(delegate.errors.isEmpty());
            for (char const* name : {"p1.bin", "p2.bin"}) {
                QFile file(target(QLatin1String(name)));
                QVERIFY(file.open(QIODevice::ReadOnly));
                QVERIFY(file.readAll() == m_file.content);
            }
        }
        QFile::remove(target("p1.bin"));
        QFile::remove(target("p2.bin"));
    }
    // Restores the plain file handler for later tests.
    m_server.setHandler([this](RecordedRequest const& request) { return m_file.answer(request); });
}

void TestDownloadFaults::cacheController()
{
    DownloadCacheController* cache = DownloadCacheController::instance();
    auto file = QSharedPointer<FileDescription>::create();
    file->setUrl(m_server.url("/big"));
    file->setPath(target("cache/big.bin"));
    // Without a user agent the cache controller throws before sending any request.
    QVERIFY_EXCEPTION_THROWN(cache->createFileCache(file), std::logic_error);
    cache->setUserAgent("skyrelay-test/1.0");

    QSignalSpy created(cache, &DownloadCacheController::emptyFileCreated);
    QSignalSpy failed(cache, &DownloadCacheController::fileCreateError);
    QSignalSpy product(cache, &DownloadCacheController::fileCacheCreated);
    // "/big" announces 5000000000 bytes in its Content-Length with an empty body, and every other
    // target answers 404.
    m_server.setHandler([](RecordedRequest const& request) {
        if (request.target == "/big")
            return ScriptedReply::text(200, QByteArray()).withHeader("Content-Length", "5000000000");
        return ScriptedReply::text(404, "missing");
    });
    auto missing = QSharedPointer<FileDescription>::create();
    missing->setUrl(m_server.url("/missing"));
    missing->setPath(target("cache/missing.bin"));
    auto description = QSharedPointer<DownloadDescription>::create();
    description->appendFile(file);
    description->appendFile(missing);
    cache->createCache(description);

    QCOMPARE(created.count(), 1);
    // 5000000000 is above 2^32 = 4294967296, so any 32-bit size along the way would show here.
    QCOMPARE(created.at(0).at(1).toLongLong(), qint64(5000000000)); // more than 32 bits hold
    // The cache file is created at its full announced size.
    QCOMPARE(QFileInfo(target("cache/big.bin")).size(), qint64(5000000000));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).value<QSharedPointer<FileDescription>>(), missing);
    QVERIFY(!QFile::exists(target("cache/missing.bin")));
    // fileCacheCreated fires once for the whole description, even though one of its two files
    // failed.
    QCOMPARE(product.count(), 1);
    QFile::remove(target("cache/big.bin"));
    // Restores the plain file handler for any test after this one.
    m_server.setHandler([this](RecordedRequest const& request) { return m_file.answer(request); });
}

QTEST_GUILESS_MAIN(TestDownloadFaults)
#include "tst_downloadfaults.moc"
