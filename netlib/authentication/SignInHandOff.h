#pragma once

#include "netlib/OrvaneNetGlobal.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace Orvane::Library::Authentication
{

// The sign-in hand-off record: a System V shared-memory segment of 100 KiB into which the relay's URL
// handler copies the browser's redirect and from which the sign-in flow takes it. Its content is one
// QDataStream byte array from offset 0 (32-bit big-endian length, then the bytes), followed by any
// further redirects waiting in the same form, and ended by the form of a one-byte array holding NUL
// (00 00 00 01 00), which alone is the empty record.
//
// The record is private to the user: the segment is created owner-only with a private key
// (IPC_PRIVATE) and its id is kept in a file in the user's runtime folder ($XDG_RUNTIME_DIR/skyrelay,
// 0700), so nobody else can create it first or find it. A segment named by that file that belongs to
// another user, or that others may read or write, is refused and replaced. The file's lock (flock)
// serialises every access between the relays of one user. The segment is marked for removal as soon as
// it exists, so the kernel frees it when its last user ends, however that happens.
class ORVANENET_EXPORT SignInHandOff final
{
public:
    static constexpr int kSize = 102400;

    // Creates the record, or joins the one another relay of this user holds, and keeps it attached for
    // the rest of the process (until release()). False, with `error` set, when there is no private
    // place for it or the segment cannot be made.
    static bool ensure(QString* error);
    // Detaches the process's own attachment; the segment goes away with its last user. Safe to call
    // from any thread and more than once.
    static void release();

    // The first byte array held by the record (the cleared form's NUL when none waits); nothing when no
    // record exists for this user.
    static std::optional<QByteArray> read();
    // Every redirect waiting in the record, oldest first; nothing when no record exists.
    static std::optional<QList<QByteArray>> entries();
    // Adds `bytes` to the waiting redirects (two sign-ins of this user may wait at once; the oldest
    // goes when there is no room); false when no record exists.
    static bool write(const QByteArray& bytes);
    // Takes out the first waiting redirect for which `wanted` is true, so it is never taken twice;
    // nothing when none is wanted or no record exists.
    static std::optional<QByteArray> take(const std::function<bool(const QByteArray&)>& wanted);
    // Empties the record (00 00 00 01 00); false when no record exists.
    static bool clear();

    // The file that names the segment: <runtime folder>/skyrelay/signin-handoff.
    static QString idFile();
    // The id of the process's attached segment, -1 when none (for tests and diagnostics).
    static int segmentId();

    // The record's format, owned here: one QDataStream byte array.
    static QByteArray encode(const QByteArray& bytes);
    static QByteArray decode(const QByteArray& record);

private:
    SignInHandOff() = delete;
};

} // namespace Orvane::Library::Authentication
