#pragma once

#include <QByteArray>
#include <optional>

namespace Orvane::Library::Authentication
{

// The library's side of the sign-in hand-off record: a shared-memory segment that the relay creates
// at start-up and into which its URL handler copies the browser's redirect, as one QDataStream byte
// array (32-bit big-endian length, then the bytes). Every access holds the segment's own lock only
// for the copy.
class SignInHandOff final
{
public:
    static const char* const kKey;

    // The byte array held by the record; nothing when the segment cannot be attached.
    static std::optional<QByteArray> read();
    // Overwrites the record's start with the form of a one-byte array holding NUL (00 00 00 01 00),
    // so a redirect is never taken twice; false when the segment cannot be attached.
    static bool clear();

private:
    SignInHandOff() = delete;
};

} // namespace Orvane::Library::Authentication
