/*
 * Keeps a per-user shared-memory record of waiting sign-in redirects, found through an id file in
 * a private runtime folder. Every access goes through withRecord, or through ensure for creation,
 * and each takes the process mutex and then the id file's exclusive flock. That order serialises
 * access both between threads and between processes. ensure creates or joins the segment and keeps
 * one attachment in s_id and s_address. The other public calls reuse that attachment or briefly
 * attach the segment the file names. parse and store read and write the list of length-prefixed
 * entries that encode produces.
 */
#include "netlib/authentication/SignInHandOff.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane::Library::Authentication
{

namespace
{
// The end mark that store appends and clear writes alone. parse stops at it because its length
// reads 1 and its one byte is NUL.
const char kCleared[] = {0, 0, 0, 1, 0};

// The process's own attachment (ensure() .. release()).
QMutex s_mutex;
// s_id and s_address are changed only under s_mutex, and they are both set or both reset together.
int s_id = -1;
void* s_address = nullptr;

// Returns an empty string, with `error` set, unless the folder exists, is a real directory owned
// by the effective user, and ends up with no group or other permission bits.
QString privateFolder(QString* error)
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) {
        *error = QStringLiteral("the user has no runtime folder ($XDG_RUNTIME_DIR)");
        return QString();
    }
    const QString folder = runtime + QStringLiteral("/skyrelay");
    const QByteArray path = QFile::encodeName(folder);
    // EEXIST is accepted here because the checks below decide whether an existing entry may be
    // used.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        *error = QStringLiteral("%0 cannot be created: %1").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return QString();
    }
    struct stat info
    {
    };
    // lstat does not follow a symbolic link, so a link placed at this path fails S_ISDIR.
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        *error = QStringLiteral("%0 is not a folder of this user").arg(folder);
        return QString();
    }
    // chmod is only attempted when group or other bits are set.
    if ((info.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) {
        *error = QStringLiteral("%0 cannot be made private").arg(folder);
        return QString();
    }
    return folder;
}

// The id file, opened and locked for the caller; -1 when it cannot be.
class LockedIdFile final
{
public:
    // With `create` false, a missing file leaves the object closed, so readers never create the id
    // file; only ensure does.
    LockedIdFile(bool create, QString* error)
    {
        const QString folder = privateFolder(error);
        if (folder.isEmpty())
            return;
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/signin-handoff"));
        m_fd = ::open(path.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
        if (m_fd < 0) {
            *error = QStringLiteral("the hand-off file cannot be opened: %0")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        struct stat info
        {
        };
        // flock blocks until any other holder of the lock closes its descriptor. On any failed
        // check the descriptor is closed and isOpen() is false.
        if (::fstat(m_fd, &info) != 0 || info.st_uid != ::geteuid() || !S_ISREG(info.st_mode) ||
            ::flock(m_fd, LOCK_EX) != 0) {
            *error = QStringLiteral("the hand-off file is not this user's");
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~LockedIdFile()
    {
        if (m_fd >= 0)
            ::close(m_fd); // closing releases the lock
    }
    Q_DISABLE_COPY(LockedIdFile)

    bool isOpen() const { return m_fd >= 0; }

    // Reads at most 31 bytes from offset 0. "123\n" gives 123, while an empty file or text that is
    // not a number gives -1.
    int id() const
    {
        char text[32] = {};
        const ssize_t count = ::pread(m_fd, text, sizeof text - 1, 0);
        if (count <= 0)
            return -1;
        bool ok = false;
        const int id = QByteArray(text, static_cast<int>(count)).trimmed().toInt(&ok);
        return ok ? id : -1;
    }

    bool setId(int id)
    {
        const QByteArray text = QByteArray::number(id) + '\n';
        // Truncating first matters: writing "5\n" over "12345\n" without it would leave "5\n345\n"
        // behind.
        return ::ftruncate(m_fd, 0) == 0 && ::pwrite(m_fd, text.constData(), static_cast<size_t>(text.size()), 0) ==
                                                static_cast<ssize_t>(text.size());
    }

private:
    int m_fd = -1;
};

// A segment this user made, that nobody else may touch, large enough for the record.
bool isOwnSegment(int id)
{
    // Both the creator and the current owner must be this user, group and other have no access,
    // and the segment holds at least kSize bytes. A negative id or a failed IPC_STAT gives false.
    if (id < 0)
        return false;
    struct shmid_ds info
    {
    };
    if (::shmctl(id, IPC_STAT, &info) != 0)
        return false;
    const uid_t self = ::geteuid();
    return info.shm_perm.cuid == self && info.shm_perm.uid == self && (info.shm_perm.mode & 077) == 0 &&
           info.shm_segsz >= static_cast<size_t>(SignInHandOff::kSize);
}

// Runs `use` on the record's memory under the id file's lock: the process's own attachment, or a
// short one of the segment the id file names.
template <typename Use> bool withRecord(Use use)
{
    QString error;
    QMutexLocker lock(&s_mutex);
    LockedIdFile file(false, &error);
    if (!file.isOpen())
        return false;
    // The process's own attachment is reused only while the file still names it and it still
    // passes the checks. Otherwise the segment the file names is attached only for this one use.
    if (s_address && s_id == file.id() && isOwnSegment(s_id)) {
        use(static_cast<char*>(s_address));
        return true;
    }
    const int id = file.id();
    if (!isOwnSegment(id))
        return false;
    void* address = ::shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1))
        return false;
    use(static_cast<char*>(address));
    ::shmdt(address);
    return true;
}
} // namespace

// Runs the same folder creation and checks as the other calls, but drops the error text and
// returns an empty string on failure.
QString SignInHandOff::idFile()
{
    QString error;
    const QString folder = privateFolder(&error);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/signin-handoff");
}

int SignInHandOff::segmentId()
{
    QMutexLocker lock(&s_mutex);
    return s_address ? s_id : -1;
}

bool SignInHandOff::ensure(QString* error)
{
    QMutexLocker lock(&s_mutex);
    LockedIdFile file(true, error);
    if (!file.isOpen())
        return false;
    int id = file.id();
    // When the attachment is current, nothing is done. A stale attachment is detached before the
    // file's segment is joined or a new one is created.
    if (s_address && s_id == id && isOwnSegment(id))
        return true;
    if (s_address) {
        ::shmdt(s_address);
        s_address = nullptr;
        s_id = -1;
    }
    if (!isOwnSegment(id)) {
        // None yet, gone, or someone else's (ids are reused): a new one that only this user can reach.
        id = ::shmget(IPC_PRIVATE, kSize, IPC_CREAT | IPC_EXCL | 0600);
        if (id < 0) {
            *error = QStringLiteral("the hand-off segment cannot be created: %0")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        // The new segment is removed again when its id cannot be recorded, so no segment is left
        // that no file names.
        if (!file.setId(id)) {
            ::shmctl(id, IPC_RMID, nullptr);
            *error = QStringLiteral("the hand-off file cannot be written");
            return false;
        }
    }
    void* address = ::shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        *error = QStringLiteral("the hand-off segment cannot be attached: %0")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Removed by the kernel once the last relay of this user has detached or ended (Linux still lets
    // the other relays attach it by id until then).
    ::shmctl(id, IPC_RMID, nullptr);
    s_id = id;
    s_address = address;
    return true;
}

void SignInHandOff::release()
{
    QMutexLocker lock(&s_mutex);
    if (!s_address)
        return;
    ::shmdt(s_address);
    s_address = nullptr;
    s_id = -1;
}

namespace
{
constexpr int kMaxEntries = 8;

// The waiting redirects of the record at `memory`.
QList<QByteArray> parse(const char* memory)
{
    QList<QByteArray> list;
    qint64 offset = 0;
    // Stops after kMaxEntries entries, or when no 4-byte length fits before kSize.
    while (list.size() < kMaxEntries && offset + 4 <= SignInHandOff::kSize) {
        quint32 length = 0;
        std::memcpy(&length, memory + offset, sizeof length);
        length = qFromBigEndian(length);
        // A zero length, QDataStream's null-array length 0xffffffff, or a length running past
        // kSize all end the list, as though the end mark had been reached.
        if (length == 0 || length == 0xffffffffu || length > static_cast<quint32>(SignInHandOff::kSize - offset - 4))
            break;
        const QByteArray entry(memory + offset + 4, static_cast<int>(length));
        if (entry == QByteArray(1, '\0'))
            break;
        list.append(entry);
        // An entry of 20 bytes moves the offset from 0 to 24, the start of the next length field.
        offset += 4 + length;
    }
    return list;
}

// Writes `list` (cut from the oldest end until it fits) and the end mark.
void store(char* memory, QList<QByteArray> list)
{
    QByteArray record;
    // Each entry costs 4 + length bytes and the end mark 5 more. The oldest entries are dropped
    // until the record fits, but the last remaining entry is never dropped.
    for (;;) {
        record.clear();
        for (const QByteArray& entry : list)
            record += SignInHandOff::encode(entry);
        record += QByteArray(kCleared, sizeof kCleared);
        if (record.size() <= SignInHandOff::kSize || list.size() <= 1)
            break;
        list.removeFirst();
    }
    // The copy is capped at kSize, so an oversized single entry cannot write past the segment.
    std::memcpy(memory, record.constData(), static_cast<size_t>(qMin(record.size(), SignInHandOff::kSize)));
}
} // namespace

std::optional<QByteArray> SignInHandOff::read()
{
    const auto list = entries();
    if (!list)
        return std::nullopt;
    // An empty list gives the NUL array of the cleared form, so callers can tell "record exists
    // but is empty" from nullopt.
    return list->isEmpty() ? QByteArray(1, '\0') : list->first();
}

std::optional<QList<QByteArray>> SignInHandOff::entries()
{
    QList<QByteArray> list;
    if (!withRecord([&list](const char* memory) { list = parse(memory); }))
        return std::nullopt;
    return list;
}

bool SignInHandOff::write(const QByteArray& bytes)
{
    return withRecord([&bytes](char* memory) {
        QList<QByteArray> list = parse(memory);
        // Removing equal entries before appending moves a repeated redirect to the newest end
        // instead of storing it twice.
        list.removeAll(bytes);
        list.append(bytes);
        while (list.size() > kMaxEntries)
            list.removeFirst();
        store(memory, list);
    });
}

std::optional<QByteArray> SignInHandOff::take(const std::function<bool(const QByteArray&)>& wanted)
{
    std::optional<QByteArray> taken;
    withRecord([&](char* memory) {
        QList<QByteArray> list = parse(memory);
        // The record is rewritten only when an entry is taken. With no match it stays as it was.
        for (int i = 0; i < list.size(); ++i) {
            if (wanted(list.at(i))) {
                taken = list.takeAt(i);
                store(memory, list);
                return;
            }
        }
    });
    // Stays nullopt both when nothing matched and when withRecord found no record.
    return taken;
}

bool SignInHandOff::clear()
{
    // Only the first 5 bytes change. Older bytes behind them remain, but parse stops at the end
    // mark.
    return withRecord([](char* memory) { std::memcpy(memory, kCleared, sizeof kCleared); });
}

// QDataStream writes the 32-bit length big-endian, then the bytes, so a 3-byte array becomes 7
// bytes.
QByteArray SignInHandOff::encode(const QByteArray& bytes)
{
    QByteArray record;
    QBuffer buffer(&record);
    buffer.open(QIODevice::WriteOnly);
    QDataStream stream(&buffer);
    stream << bytes;
    return record;
}

QByteArray SignInHandOff::decode(const QByteArray& record)
{
    QByteArray bytes;
    QDataStream stream(record);
    stream >> bytes;
    // A truncated or malformed record gives an empty array rather than a partial one.
    if (stream.status() != QDataStream::Ok)
        return QByteArray();
    return bytes;
}

} // namespace Orvane::Library::Authentication
