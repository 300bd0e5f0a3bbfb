// The download descriptions, their JSON forms and store, and the chunk plan.

#include "netlib/downloader/helpers/FileHelper.h"
#include "netlib/downloader/models/ChunkDescription.h"
#include "netlib/downloader/models/DownloadDescription.h"
#include "netlib/downloader/models/DownloadModel.h"
#include "netlib/downloader/models/DownloadQueueDescription.h"
#include "netlib/downloader/models/FileDescription.h"
#include "netlib/downloader/workers/ChunkDownloader.h"
#include "netlib/downloader/workers/FileDownloader.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <stdexcept>

using namespace Orvane::Library::Downloader;
using Models::ChunkDescription;
using Models::DownloadDescription;
using Models::DownloadModel;
using Models::DownloadQueueDescription;
using Models::FileDescription;
using Workers::ChunkDownloader;
using Workers::FileDownloader;

namespace
{
// Builds a shared file description holding one chunk. The file size is offset + size, so the chunk
// ends at the end of the file. The current chunk is id - 1, so every chunk before this one counts
// as done. Example: id 3, offset 31457280, size 15728640 and completed 4096 give a file of
// 47185920 bytes with current chunk 2.
QSharedPointer<FileDescription> fileWithChunk(QString const& path, int id, qint64 offset, qint64 size, qint64 completed)
{
    auto file = QSharedPointer<FileDescription>::create();
    file->setPath(path);
    file->setUrl(QStringLiteral("http://127.0.0.1/x.bin"));
    file->setVersion(QStringLiteral("2.1"));
    file->setSize(offset + size);
    // A fixed file offset of 7, unlike any chunk value, lets the round trip show the file offset
    // is kept apart from the chunk offsets.
    file->setOffset(7);
    file->setCurrentChunk(id - 1);
    auto* chunk = new ChunkDescription;
    chunk->setId(id);
    chunk->setOffset(offset);
    chunk->setSize(size);
    chunk->setCompleted(completed);
    file->appendChunk(chunk);
    return file;
}
} // namespace

// Covers the JSON forms of the model types, the download store, and the static planning helpers of
// FileDownloader and ChunkDownloader. Each *_data slot feeds rows to the slot of the same name
// without that suffix.
class TestDownloadModels : public QObject
{
    Q_OBJECT

private slots:
    void chunkJson_data();
    void chunkJson();
    void chunkRejectsIncompleteObject();
    void fileRoundTripKeepsPendingChunksAndPosition();
    void fileReadsOlderStoreKey();
    void retryGrantsSixAttempts();
    void queueRoundTripKeepsProductsByPid();
    void storeReadsUpdatesAndSurvivesDamage();
    void modelUnimplementedOperationsThrow();
    void chunkLength_data();
    void chunkLength();
    void chunkPlan_data();
    void chunkPlan();
    void restoredChunkIsKept();
    void planRejectsChunksOfAnotherSize();
    void rangeText_data();
    void rangeText();
};

// Offsets, sizes and completed counts are written as lowercase hexadecimal text with no prefix,
// while id stays a JSON number. For example, 31457280 is "1e00000" and 15728640 is "f00000". The
// second row checks a value wider than 32 bits: 5000000000 is "12a05f200".
void TestDownloadModels::chunkJson_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("completed");
    QTest::addColumn<QString>("offsetText");
    QTest::addColumn<QString>("sizeText");
    QTest::addColumn<QString>("completedText");
    QTest::newRow("third 15 MiB chunk") << 3 << qint64(31457280) << qint64(15728640) << qint64(0) << "1e00000"
                                        << "f00000"
                                        << "0";
    QTest::newRow("beyond 4 GiB, part written") << 300 << qint64(5000000000) << qint64(1) << qint64(1) << "12a05f200"
                                                << "1"
                                                << "1";
}

void TestDownloadModels::chunkJson()
{
    QFETCH(int, id);
    QFETCH(qint64, offset);
    QFETCH(qint64, size);
    QFETCH(qint64, completed);
    ChunkDescription chunk;
    chunk.setId(id);
    chunk.setOffset(offset);
    chunk.setSize(size);
    chunk.setCompleted(completed);
    QFETCH(QString, offsetText);
    QFETCH(QString, sizeText);
    QFETCH(QString, completedText);
    // One row is checked both ways: first the text form written by serialize, then the values read
    // back through the constructor that takes a JSON object.
    QJsonObject const object = chunk.serialize().toObject();
    QCOMPARE(object.value("id").toInt(), id);
    QCOMPARE(object.value("offset").toString(), offsetText);
    QCOMPARE(object.value("size").toString(), sizeText);
    QCOMPARE(object.value("completed").toString(), completedText);

    ChunkDescription back(object);
    QCOMPARE(back.id(), id);
    QCOMPARE(back.offset(), offset);
    QCOMPARE(back.size(), size);
    QCOMPARE(back.completed(), completed);
}

// deserialize returns false for an object without "completed" and leaves the chunk as it was. Id 4
// and size 10 survive instead of becoming 1 and 5, so a failed read does not half-update the
// chunk.
void TestDownloadModels::chunkRejectsIncompleteObject()
{
    ChunkDescription chunk;
    chunk.setId(4);
    chunk.setSize(10);
    QVERIFY(!chunk.deserialize(QJsonObject{{"id", 1}, {"offset", "0"}, {"size", "5"}}));
    QCOMPARE(chunk.id(), 4);
    QCOMPARE(chunk.size(), qint64(10));
}

void TestDownloadModels::fileRoundTripKeepsPendingChunksAndPosition()
{
    auto const file = fileWithChunk("/data/x.bin", 3, 31457280, 15728640, 4096);
    file->setEtag("\"abc\"");
    QJsonObject const object = file->serialize().toObject();
    QCOMPARE(object.value("type").toString(), QString("file"));
    // The file never sets a thread count, yet it is written as the text "1".
    QCOMPARE(object.value("threads").toString(), QString("1"));
    QCOMPARE(object.value("currentChunk").toInt(), 2);

    FileDescription back(object);
    QCOMPARE(back.url(), file->url());
    QCOMPARE(back.path(), file->path());
    QCOMPARE(back.size(), file->size());
    QCOMPARE(back.offset(), qint64(7));
    QCOMPARE(back.version(), QString("2.1"));
    QCOMPARE(back.threads(), 0);      // "1" is text; read as a number it is 0
    QCOMPARE(back.currentChunk(), 2); // a restored file continues after its done chunks
    QCOMPARE(back.etag(), QString("\"abc\""));
    QCOMPARE(back.chunks().size(), 1);
    ChunkDescription const* chunk = back.chunks().constFirst();
    QCOMPARE(chunk->id(), 3);
    QCOMPARE(chunk->completed(), qint64(4096));
    // The chunk never had a URL of its own; reading gives it the file's URL and makes the restored
    // file its parent.
    QCOMPARE(chunk->url(), file->url());
    QCOMPARE(chunk->parent(), &back);

    // Reading again replaces the pending chunks rather than adding to them.
    QVERIFY(back.deserialize(object));
    QCOMPARE(back.chunks().size(), 1);
    // A file object without "version" is not read.
    QJsonObject partial = object;
    partial.remove("version");
    QVERIFY(!back.deserialize(partial));
}

// With "currentChunk" removed, the current chunk is taken from the "current" key instead.
void TestDownloadModels::fileReadsOlderStoreKey()
{
    QJsonObject object = fileWithChunk("/data/x.bin", 5, 0, 1, 0)->serialize().toObject();
    object.remove("currentChunk");
    object.insert("current", 4);
    QCOMPARE(FileDescription(object).currentChunk(), 4);
}

// Each successful retry appends the same file pointer to the end of the list again. The first six
// calls return true; the seventh returns false and adds nothing, leaving the original entry plus
// six copies, 7 in all.
void TestDownloadModels::retryGrantsSixAttempts()
{
    DownloadDescription product;
    auto const file = QSharedPointer<FileDescription>::create();
    product.appendFile(file);
    for (int i = 1; i <= 6; ++i) {
        // The message is the attempt number, so a failure shows which attempt was refused.
        QVERIFY2(product.retry(file), qPrintable(QString::number(i)));
        QCOMPARE(product.files().size(), i + 1);
        QCOMPARE(product.files().constLast(), file);
    }
    QVERIFY(!product.retry(file));
    QCOMPARE(product.files().size(), 7);
}

void TestDownloadModels::queueRoundTripKeepsProductsByPid()
{
    DownloadQueueDescription queue;
    // The pids are inserted out of order (42, 7, 19) so the serialized list shows they come out
    // sorted by pid.
    for (int pid : {42, 7, 19}) {
        auto product = QSharedPointer<DownloadDescription>::create();
        product->setPid(pid);
        product->setVersion(QString::number(pid));
        product->appendFile(fileWithChunk(QString("/p/%1").arg(pid), 1, 0, pid, 0));
        queue.insert(product);
    }
    queue.setActive(3);
    QJsonObject const object = queue.serialize().toObject();
    QJsonArray const products = object.value("products").toArray();
    QCOMPARE(products.size(), 3);
    QCOMPARE(products.at(0).toObject().value("pid").toInt(), 7);
    QCOMPARE(products.at(2).toObject().value("pid").toInt(), 42);
    // Product 19's single file is 19 bytes long (offset 0 + size 19), and the product's size text
    // equals that value.
    QCOMPARE(products.at(1).toObject().value("size").toString(), QString("13")); // 19 in hexadecimal

    DownloadQueueDescription back;
    // The -5 outlives deserialize even though the source queue had 3, so "active" is not taken
    // from the JSON.
    back.setActive(-5);
    QVERIFY(back.deserialize(object));
    QCOMPARE(back.active(), -5);
    QCOMPARE(back.products().keys(), (QList<int>{7, 19, 42}));
    QCOMPARE(back.products().value(19)->files().constFirst()->path(), QString("/p/19"));
    // An object with only "active" and no "products" is refused.
    QVERIFY(!back.deserialize(QJsonObject{{"active", "0"}}));
}

// Exercises the store file behind DownloadModel. Reading a missing store changes nothing. A save
// followed by a read restores the state into the existing product objects, and a second model sees
// the same data. Damaged contents are ignored, and saving an empty model removes the file.
void TestDownloadModels::storeReadsUpdatesAndSurvivesDamage()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QString const store = folder.filePath("fdb");

    DownloadModel model;
    model.setStorePath(store);
    model.read(); // no store yet: nothing changes
    QVERIFY(model.downloads().isEmpty());

    auto product = QSharedPointer<DownloadDescription>::create();
    product->setPid(9);
    product->setVersion("1");
    product->appendFile(fileWithChunk("/p/a", 2, 100, 50, 10));
    model.addOrUpdate(9, product);
    QVERIFY(model.save());

    product->setVersion("0"); // changed in memory; read() brings back the stored state in place
    model.read();
    QCOMPARE(model.downloads().size(), 1);
    // The same pointer comes back, so read updated the existing object rather than swapping in a
    // new one.
    QCOMPARE(model.getDownload(9), product);
    QCOMPARE(product->version(), QString("1"));
    QCOMPARE(product->files().size(), 1);

    DownloadModel other;
    other.setStorePath(store);
    other.read();
    // The 10 completed bytes of the chunk survive a save and a read in a model that never held the
    // product.
    QCOMPARE(other.getDownload(9)->files().constFirst()->chunks().constFirst()->completed(), qint64(10));
    // A pid that was never stored gives a null pointer, not an empty product.
    QVERIFY(other.getDownload(1).isNull());

    // A damaged store and a store of JSON text are ignored, never a crash.
    for (QByteArray const& junk : {QByteArray("\x01\x02garbage"), QByteArray("[{\"pid\": 1}]")}) {
        // Each round overwrites the store and reads it with a fresh model, so no state left from
        // earlier can hide the result.
        QFile file(store);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(junk);
        file.close();
        DownloadModel damaged;
        damaged.setStorePath(store);
        damaged.read();
        QVERIFY(damaged.downloads().isEmpty());
    }

    // remove takes both the pid and the product pointer; once the last product is gone, saving
    // deletes the store.
    other.remove(9, other.getDownload(9));
    QVERIFY(other.downloads().isEmpty());
    QVERIFY(other.save());
    QVERIFY(!QFile::exists(store)); // nothing left to keep
}

// DownloadModel has filename, serialize and deserialize members that throw std::logic_error; the
// store goes through read and save instead.
void TestDownloadModels::modelUnimplementedOperationsThrow()
{
    DownloadModel model;
    QVERIFY_EXCEPTION_THROWN(model.filename(), std::logic_error);
    QVERIFY_EXCEPTION_THROWN(model.serialize(), std::logic_error);
    QVERIFY_EXCEPTION_THROWN(model.deserialize(QJsonValue()), std::logic_error);
}

// chunkSize returns 15 MiB and multiples of 64 KiB unchanged, while 100000 becomes 134464, so
// other lengths are adjusted rather than passed through.
void TestDownloadModels::chunkLength_data()
{
    QTest::addColumn<qint64>("configured");
    QTest::addColumn<qint64>("length");
    QTest::newRow("15 MiB") << qint64(15728640) << qint64(15728640);
    QTest::newRow("multiple of 64 KiB") << qint64(65536 * 3) << qint64(65536 * 3);
    QTest::newRow("100000") << qint64(100000) << qint64(134464);
}

void TestDownloadModels::chunkLength()
{
    QFETCH(qint64, configured);
    QFETCH(qint64, length);
    QCOMPARE(FileDownloader::chunkSize(configured), length);
}

// createChunks cuts the total into chunks of the given length, and the last chunk takes the
// remainder. It skips the first currentChunk chunks as done. Example: 31457281 bytes in
// 15728640-byte chunks gives offsets 0, 15728640 and 31457280 with sizes 15728640, 15728640 and 1.
// With currentChunk 2, only that last 1-byte chunk is made. When currentChunk equals the chunk
// count, nothing is made.
void TestDownloadModels::chunkPlan_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("currentChunk");
    QTest::addColumn<QList<qint64>>("offsets");
    QTest::addColumn<QList<qint64>>("sizes");
    qint64 const s = 15728640;
    QTest::newRow("one byte over two chunks")
        << qint64(31457281) << 0 << QList<qint64>{0, s, 2 * s} << QList<qint64>{s, s, 1};
    QTest::newRow("exactly two chunks") << 2 * s << 0 << QList<qint64>{0, s} << QList<qint64>{s, s};
    QTest::newRow("smaller than a chunk") << qint64(10) << 0 << QList<qint64>{0} << QList<qint64>{10};
    QTest::newRow("two chunks done") << qint64(31457281) << 2 << QList<qint64>{2 * s} << QList<qint64>{1};
    QTest::newRow("all done") << 2 * s << 2 << QList<qint64>{} << QList<qint64>{};
}

void TestDownloadModels::chunkPlan()
{
    QFETCH(qint64, total);
    QFETCH(int, currentChunk);
    QFETCH(QList<qint64>, offsets);
    QFETCH(QList<qint64>, sizes);
    FileDescription file;
    file.setUrl("http://h/f");
    file.setCurrentChunk(currentChunk);
    // The file has no size set, so the plan comes only from the total and the chunk length passed
    // in.
    FileDownloader::createChunks(file, total, 15728640);
    QCOMPARE(file.chunks().size(), offsets.size());
    for (int i = 0; i < offsets.size(); ++i) {
        ChunkDescription const* chunk = file.chunks().at(i);
        // Ids are 1-based and carry on after the chunks already done.
        QCOMPARE(chunk->id(), currentChunk + i + 1);
        QCOMPARE(chunk->offset(), offsets.at(i));
        QCOMPARE(chunk->size(), sizes.at(i));
        QCOMPARE(chunk->url(), QString("http://h/f"));
        QCOMPARE(chunk->parent(), &file);
    }
    // matchesPlan accepts the chunks just made for the same total and length, including the empty
    // list when everything is done.
    QVERIFY(FileDownloader::matchesPlan(file, total, 15728640));
}

// A chunk already in the file (id 2, 999 bytes done) is not replaced. createChunks adds chunks 1
// and 3 around it and orders all three by position, keeping the same object with its progress.
void TestDownloadModels::restoredChunkIsKept()
{
    FileDescription file;
    auto* restored = new ChunkDescription;
    restored->setId(2);
    restored->setOffset(15728640);
    restored->setSize(15728640);
    restored->setCompleted(999);
    file.appendChunk(restored);
    FileDownloader::createChunks(file, 31457281, 15728640);
    QCOMPARE(file.chunks().size(), 3);
    QCOMPARE(file.chunks().at(0)->id(), 1);
    QCOMPARE(file.chunks().at(1), restored); // kept, now in file order
    QCOMPARE(restored->completed(), qint64(999));
    QCOMPARE(file.chunks().at(2)->id(), 3);
}

void TestDownloadModels::planRejectsChunksOfAnotherSize()
{
    // Stored with 1 MiB chunks, resumed with 15 MiB ones: the stored chunks cannot be trusted.
    FileDescription file;
    // 5 MiB in 1 MiB chunks gives five chunks.
    FileDownloader::createChunks(file, 5 * 1048576, 1048576);
    QVERIFY(FileDownloader::matchesPlan(file, 5 * 1048576, 1048576));
    // With the same total, a 15 MiB length would mean a single chunk, so the five stored ones do
    // not match.
    QVERIFY(!FileDownloader::matchesPlan(file, 5 * 1048576, 15728640));
    // A different total also fails, because the stored chunks cover 5 MiB, not 4 MiB + 512 bytes.
    QVERIFY(!FileDownloader::matchesPlan(file, 4 * 1048576 + 512, 1048576));
}

// rangeText gives an inclusive byte range from offset + completed to offset + size - 1. Example:
// offset 15728640, size 15728640 and completed 1000 give bytes=15729640-31457279. With a size of
// 1, the start and the end are the same byte.
void TestDownloadModels::rangeText_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("completed");
    QTest::addColumn<QString>("range");
    QTest::newRow("first") << qint64(0) << qint64(15728640) << qint64(0) << "bytes=0-15728639";
    QTest::newRow("second") << qint64(15728640) << qint64(15728640) << qint64(0) << "bytes=15728640-31457279";
    QTest::newRow("last byte") << qint64(31457280) << qint64(1) << qint64(0) << "bytes=31457280-31457280";
    QTest::newRow("continued") << qint64(15728640) << qint64(15728640) << qint64(1000) << "bytes=15729640-31457279";
    QTest::newRow("beyond 4 GiB") << qint64(4294967296) << qint64(10) << qint64(0) << "bytes=4294967296-4294967305";
}

void TestDownloadModels::rangeText()
{
    QFETCH(qint64, offset);
    QFETCH(qint64, size);
    QFETCH(qint64, completed);
    QFETCH(QString, range);
    ChunkDescription chunk;
    chunk.setOffset(offset);
    chunk.setSize(size);
    chunk.setCompleted(completed);
    QCOMPARE(ChunkDownloader::rangeText(chunk), range);
}

QTEST_GUILESS_MAIN(TestDownloadModels)
#include "tst_downloadmodels.moc"
