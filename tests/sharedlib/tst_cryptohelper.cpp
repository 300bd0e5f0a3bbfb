/*
 * Checks the shared crypto helper and CRC-32 class against known values and against
 * QCryptographicHash, and compares them with the download engine's helper of the same name. Every
 * test writes its input files under one QTemporaryDir member. Data-driven rows use their tag as
 * the file name to keep rows apart. CRC results are checked both through a whole-file call and
 * through the numbered-instance API (initInstance, pushData, releaseInstance), and the two must
 * agree. The fingerprint tests rebuild the expected value from toMd5 of a name-and-size text
 * followed by the MD5 of the content.
 */
#include "netlib/downloader/helpers/CryptoHelper.h"
#include "sharedlib/algorithms/Crc32.h"
#include "sharedlib/helpers/CryptoHelper.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <type_traits>

using Orvane::Library::Algorithms::Crc32;
using Orvane::Library::Helpers::CryptoHelper;

namespace
{
// Creates missing parent folders, then writes with truncation. Any failure ends the whole run with
// qFatal, since QVERIFY cannot be used in a function that returns a value.
QString writeFile(QString const& path, QByteArray const& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The fixed seed 42 gives the same bytes on every run, so a failing comparison can be reproduced.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    for (char& byte : bytes)
        byte = static_cast<char>(generator.bounded(256));
    return bytes;
}

// The download engine's helper has no CRC.
template <typename T, typename = void> struct HasToCRC32 : std::false_type
{
};
// Chosen only when T::toCRC32 accepts a QFileInfo. Otherwise substitution fails silently and the
// primary template's false_type applies.
template <typename T>
struct HasToCRC32<T, std::void_t<decltype(T::toCRC32(std::declval<QFileInfo>()))>> : std::true_type
{
};
// Checked at compile time: the shared helper must offer toCRC32 and the downloader's must not, so
// a change to either breaks the build rather than a test.
static_assert(HasToCRC32<CryptoHelper>::value);
static_assert(!HasToCRC32<Orvane::Library::Downloader::Helpers::CryptoHelper>::value);
} // namespace

class TestCryptoHelper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void crcVectors_data();
    void crcVectors();
    void crcFastPathMatchesTable();
    void crcInstances();
    void digests_data();
    void digests();
    void base64_data();
    void base64();
    void fileDigestsStream();
    void unreadableFilesHaveNoDigest_data();
    void unreadableFilesHaveNoDigest();
    void hashFile();
    void downloaderHashFile();

private:
    QTemporaryDir m_dir;
};

// Rows give the input bytes, the numeric CRC and the text toCRC32 returns. That text is upper-case
// hex without leading zeros, so empty input yields "0".
void TestCryptoHelper::crcVectors_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<quint32>("crc");
    QTest::addColumn<QString>("text");
    // "123456789" giving 0xCBF43926 is the standard CRC-32 check value.
    QTest::newRow("check value") << QByteArray("123456789") << 0xCBF43926u << "CBF43926";
    QTest::newRow("empty") << QByteArray() << 0u << "0";
    QTest::newRow("a") << QByteArray("a") << 0xE8B7BE43u << "E8B7BE43";
    QTest::newRow("fox") << QByteArray("The quick brown fox jumps over the lazy dog") << 0x414FA339u << "414FA339";
    // Fewer than eight digits: no leading zeros.
    QTest::newRow("leading zeros") << QByteArray("ae") << 0x00E7DDCEu << "E7DDCE";
}

void TestCryptoHelper::crcVectors()
{
    QFETCH(QByteArray, data);
    QFETCH(quint32, crc);
    QFETCH(QString, text);
    // The data tag becomes the file name, so each row writes its own file under crc/.
    QString const file = writeFile(m_dir.filePath(QStringLiteral("crc/%1").arg(QTest::currentDataTag())), data);
    Crc32 crc32;
    QCOMPARE(crc32.calculateFromFile(file), crc);
    QCOMPARE(CryptoHelper::toCRC32(QFileInfo(file)), text);

    // The same bytes pushed in one piece through instance 7 must give the whole-file result.
    crc32.initInstance(7);
    crc32.pushData(7, data.data(), data.size());
    QCOMPARE(crc32.releaseInstance(7), crc);
}

void TestCryptoHelper::crcFastPathMatchesTable()
{
    // The fast path must give exactly the table method's bytes, also across block boundaries.
    QByteArray data = randomBytes(3 * 256 * 1024 + 13);
    Crc32 crc32;
    // Reference value: the table method seeded with 0xFFFFFFFF and the result inverted, the usual
    // CRC-32 initial value and final XOR. The file path must reproduce it.
    quint32 const expected = crc32.updateWithTable(0xFFFFFFFFu, data.constData(), data.size()) ^ 0xFFFFFFFFu;
    QString const file = writeFile(m_dir.filePath(QStringLiteral("crc/random")), data);
    QCOMPARE(crc32.calculateFromFile(file), expected);

    crc32.initInstance(1);
    // Piece sizes grow 1, 4, 13, 40, 121 and so on, so chunks start at many unaligned offsets.
    // qMin trims the last piece to what remains.
    for (int offset = 0, piece = 1; offset < data.size(); offset += piece, piece = piece * 3 + 1)
        crc32.pushData(1, data.data() + offset, qMin(piece, data.size() - offset));
    QCOMPARE(crc32.releaseInstance(1), expected);

    // A missing file gives 0 as a number and "0" as text, the same as an empty file.
    QCOMPARE(crc32.calculateFromFile(m_dir.filePath(QStringLiteral("crc/none"))), 0u);
    QCOMPARE(CryptoHelper::toCRC32(QFileInfo(m_dir.filePath(QStringLiteral("crc/none")))), QStringLiteral("0"));
}

void TestCryptoHelper::crcInstances()
{
    Crc32 crc32;
    char first[] = "1234";
    char second[] = "56789";
    // "1234" then "56789" on instance 1 make "123456789", so getting the check value proves that
    // instance 2's interleaved data did not leak in.
    crc32.initInstance(1);
    crc32.initInstance(2);
    crc32.pushData(1, first, 4);
    crc32.pushData(2, second, 5);
    crc32.pushData(1, second, 5);
    QCOMPARE(crc32.releaseInstance(1), 0xCBF43926u);
    // Releasing closes the instance, so a second release returns 0.
    QCOMPARE(crc32.releaseInstance(1), 0u);

    // Pushing to an instance never opened (or already released) changes nothing.
    crc32.pushData(3, first, 4);
    QCOMPARE(crc32.releaseInstance(3), 0u);
    crc32.pushData(1, first, 4);
    QCOMPARE(crc32.releaseInstance(1), 0u);

    // Reopening starts afresh.
    crc32.initInstance(2);
    crc32.pushData(2, first, 4);
    crc32.pushData(2, second, 5);
    QCOMPARE(crc32.releaseInstance(2), 0xCBF43926u);

    // An open instance with no data yet gives the CRC of nothing.
    crc32.initInstance(4);
    QCOMPARE(crc32.releaseInstance(4), 0u);
}

// Each row gives MD5, SHA-1 and SHA-256 as lower-case hex. The non-ASCII row computes its expected
// values from the UTF-8 bytes of é, so the helpers must hash the UTF-8 form.
void TestCryptoHelper::digests_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("md5");
    QTest::addColumn<QString>("sha1");
    QTest::addColumn<QString>("sha256");
    QTest::newRow("abc") << "abc"
                         << "900150983cd24fb0d6963f7d28e17f72"
                         << "a9993e364706816aba3e25717850c26c9cd0d89d"
                         << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    QTest::newRow("empty") << ""
                           << "d41d8cd98f00b204e9800998ecf8427e"
                           << "da39a3ee5e6b4b0d3255bfef95601890afd80709"
                           << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    QTest::newRow("non-ASCII as UTF-8")
        << QStringLiteral("\u00e9")
        << QString::fromLatin1(QCryptographicHash::hash("\xC3\xA9", QCryptographicHash::Md5).toHex())
        << QString::fromLatin1(QCryptographicHash::hash("\xC3\xA9", QCryptographicHash::Sha1).toHex())
        << QString::fromLatin1(QCryptographicHash::hash("\xC3\xA9", QCryptographicHash::Sha256).toHex());
}

void TestCryptoHelper::digests()
{
    QFETCH(QString, text);
    QFETCH(QString, md5);
    QFETCH(QString, sha1);
    QFETCH(QString, sha256);
    QCOMPARE(CryptoHelper::toMd5(text), md5);
    QCOMPARE(CryptoHelper::toSha1(text), sha1);
    QCOMPARE(CryptoHelper::toSha256(text), sha256);
    // These length checks guard the table itself: 32, 40 and 64 hex digits for 16-, 20- and
    // 32-byte digests.
    QCOMPARE(md5.size(), 32);
    QCOMPARE(sha1.size(), 40);
    QCOMPARE(sha256.size(), 64);

    // The QByteArray overloads return raw digest bytes, not hex, so they are compared against the
    // decoded hex.
    QByteArray const bytes = text.toUtf8();
    QCOMPARE(CryptoHelper::toMd5(bytes), QByteArray::fromHex(md5.toLatin1()));
    QCOMPARE(CryptoHelper::toSha1(bytes).size(), 20);
    QCOMPARE(CryptoHelper::toSha256(bytes), QByteArray::fromHex(sha256.toLatin1()));
}

void TestCryptoHelper::base64_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("encoded");
    QTest::newRow("abc") << "abc"
                         << "YWJj";
    QTest::newRow("padding") << "ab"
                             << "YWI=";
    QTest::newRow("UTF-8") << QStringLiteral("\u00e9t\u00e9") << "w6l0w6k=";
    QTest::newRow("empty") << ""
                           << "";
}

void TestCryptoHelper::base64()
{
    QFETCH(QString, text);
    QFETCH(QString, encoded);
    QCOMPARE(CryptoHelper::toBase64(text), encoded);
    // fromBase64 must invert toBase64, including for the UTF-8 row and the empty string.
    QCOMPARE(CryptoHelper::fromBase64(encoded), text);
}

void TestCryptoHelper::fileDigestsStream()
{
    // Larger than one read block, not a multiple of it.
    QByteArray const data = randomBytes(3 * 1024 * 1024 + 7);
    QString const file = writeFile(m_dir.filePath(QStringLiteral("digest/big.bin")), data);
    // Reading the file must give the same digest as hashing all its bytes at once.
    QCOMPARE(CryptoHelper::md5OfFile(file),
             QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex()));
    QCOMPARE(CryptoHelper::sha256OfFile(file),
             QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()));
}

void TestCryptoHelper::unreadableFilesHaveNoDigest_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("missing") << m_dir.filePath(QStringLiteral("digest/none"));
    // A directory exists but cannot be read as a file.
    QTest::newRow("directory") << m_dir.path();
    // Opens, then every read fails (EIO): what was read so far must not pass for the file's digest.
    QTest::newRow("read error") << QStringLiteral("/proc/self/mem");
}

void TestCryptoHelper::unreadableFilesHaveNoDigest()
{
    QFETCH(QString, path);
    // Every failing case must give a null QString, not an empty or partial digest.
    QCOMPARE(CryptoHelper::md5OfFile(path), QString());
    QCOMPARE(CryptoHelper::sha256OfFile(path), QString());
    // No half fingerprint (the name part alone) either, which a comparison could take for a whole one.
    QCOMPARE(CryptoHelper::hashFile(QFileInfo(path)), QString());
    QCOMPARE(Orvane::Library::Downloader::Helpers::CryptoHelper::hashFile(1, QFileInfo(path), m_dir.path()), QString());
}

void TestCryptoHelper::hashFile()
{
    QString const a = writeFile(m_dir.filePath(QStringLiteral("fingerprint/a.txt")), "same content");
    QString const b = writeFile(m_dir.filePath(QStringLiteral("fingerprint/b.txt")), "same content");
    // The two files have equal content but different names, so only the first 32 characters,
    // derived from the name and size, differ.
    QString const fa = CryptoHelper::hashFile(QFileInfo(a));
    QString const fb = CryptoHelper::hashFile(QFileInfo(b));
    QCOMPARE(fa.size(), 64);
    QVERIFY(fa != fb);
    QCOMPARE(fa.right(32), fb.right(32));
    // Worked value: the name "a.txt" followed by 12, the size of "same content", hashed, then the
    // MD5 of the content.
    QCOMPARE(fa, CryptoHelper::toMd5(QStringLiteral("a.txt12")) + CryptoHelper::toMd5(QStringLiteral("same content")));

    // A name with a placeholder-like "%1" is taken literally.
    QString const odd = writeFile(m_dir.filePath(QStringLiteral("fingerprint/x%1.txt")), "");
    // The empty file contributes size "0" and the MD5 of nothing, the same digest as in
    // digests_data.
    QCOMPARE(CryptoHelper::hashFile(QFileInfo(odd)),
             CryptoHelper::toMd5(QStringLiteral("x%1.txt0")) + QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
}

void TestCryptoHelper::downloaderHashFile()
{
    using Orvane::Library::Downloader::Helpers::CryptoHelper;
    QString const root = m_dir.filePath(QStringLiteral("product"));
    QString const file = writeFile(root + QStringLiteral("/sub/file.bin"), "bytes");
    // Worked value: "file.bin", size 5, the first argument 3, and the path relative to root
    // written as "./sub/file.bin", all hashed together, followed by the MD5 of "bytes".
    QString const fingerprint = CryptoHelper::hashFile(3, QFileInfo(file), root);
    QCOMPARE(fingerprint, CryptoHelper::toMd5(QStringLiteral("file.bin53./sub/file.bin")) +
                              CryptoHelper::toMd5(QStringLiteral("bytes")));
    // Changing the first argument to 4 changes only the name half; the content half stays.
    QVERIFY(CryptoHelper::hashFile(4, QFileInfo(file), root).left(32) != fingerprint.left(32));
    QCOMPARE(CryptoHelper::hashFile(4, QFileInfo(file), root).right(32), fingerprint.right(32));
    // A root given with a trailing separator is the same root.
    QCOMPARE(CryptoHelper::hashFile(3, QFileInfo(file), root + QLatin1Char('/')), fingerprint);
    // The downloader's helper gives the same toBase64 result as the shared one.
    QCOMPARE(CryptoHelper::toBase64(QStringLiteral("abc")), QStringLiteral("YWJj"));
}

QTEST_GUILESS_MAIN(TestCryptoHelper)
#include "tst_cryptohelper.moc"
