#include "sharedlib/helpers/CryptoHelper.h"

#include "sharedlib/algorithms/Crc32.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>

namespace Orvane::Library::Helpers
{
namespace
{
constexpr qint64 FileBlockSize = 1 << 20;

struct DigestContextDeleter
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

/// Hashes data fed in pieces with one of OpenSSL's digests.
class Digest
{
public:
    explicit Digest(EVP_MD const* algorithm) : m_context(EVP_MD_CTX_new())
    {
        m_ok = m_context && EVP_DigestInit_ex(m_context.get(), algorithm, nullptr) == 1;
    }

    void add(char const* data, qint64 length)
    {
        if (m_ok && length > 0)
            m_ok = EVP_DigestUpdate(m_context.get(), data, static_cast<size_t>(length)) == 1;
    }

    QByteArray result()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (!m_ok || EVP_DigestFinal_ex(m_context.get(), digest, &size) != 1)
            return QByteArray();
        return QByteArray(reinterpret_cast<char const*>(digest), static_cast<int>(size));
    }

private:
    DigestContext m_context;
    bool m_ok = false;
};

QByteArray digestOf(EVP_MD const* algorithm, QByteArray const& data)
{
    Digest digest(algorithm);
    digest.add(data.constData(), data.size());
    return digest.result();
}

// Empty when the file cannot be opened or a read fails part-way: a digest of what happened to be read would
// pass for the digest of the file, and a check against it could accept a truncated download.
QByteArray digestOfFile(EVP_MD const* algorithm, QString const& path)
{
    Digest digest(algorithm);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray block;
    block.resize(static_cast<int>(FileBlockSize));
    for (;;) {
        qint64 const read = file.read(block.data(), FileBlockSize);
        if (read < 0 || file.error() != QFileDevice::NoError)
            return QByteArray();
        if (read == 0)
            break;
        digest.add(block.constData(), read);
    }
    return digest.result();
}

QString hex(QByteArray const& digest)
{
    return QString::fromLatin1(digest.toHex());
}
} // namespace

QString CryptoHelper::toBase64(QString const& text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

QString CryptoHelper::fromBase64(QString const& text)
{
    QByteArray const bytes = QByteArray::fromBase64(text.toLatin1());
    return QString::fromUtf8(bytes.constData());
}

// Texts are hashed as UTF-8, the local 8-bit encoding of the platforms served, whatever the
// process's locale: a fingerprint must not change with LANG.
QString CryptoHelper::toMd5(QString const& text)
{
    return hex(toMd5(text.toUtf8()));
}

QByteArray CryptoHelper::toMd5(QByteArray const& data)
{
    return digestOf(EVP_md5(), data);
}

QString CryptoHelper::toSha1(QString const& text)
{
    return hex(toSha1(text.toUtf8()));
}

QByteArray CryptoHelper::toSha1(QByteArray const& data)
{
    return digestOf(EVP_sha1(), data);
}

QString CryptoHelper::toSha256(QString const& text)
{
    return hex(toSha256(text.toUtf8()));
}

QByteArray CryptoHelper::toSha256(QByteArray const& data)
{
    return digestOf(EVP_sha256(), data);
}

QString CryptoHelper::hashFile(QFileInfo const& file)
{
    QString const content = md5OfFile(file.absoluteFilePath());
    if (content.isEmpty())
        return QString(); // unreadable: no fingerprint rather than half of one
    QString const identity = QStringLiteral("%0%1").arg(file.fileName(), QString::number(file.size()));
    return toMd5(identity) + content;
}

QString CryptoHelper::toCRC32(QFileInfo const& file)
{
    Algorithms::Crc32 crc;
    return QString::number(crc.calculateFromFile(file.absoluteFilePath()), 16).toUpper();
}

QString CryptoHelper::md5OfFile(QString const& path)
{
    return hex(digestOfFile(EVP_md5(), path));
}

QString CryptoHelper::sha256OfFile(QString const& path)
{
    return hex(digestOfFile(EVP_sha256(), path));
}
} // namespace Orvane::Library::Helpers
