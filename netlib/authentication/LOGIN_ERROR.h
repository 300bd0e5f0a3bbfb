#pragma once

#include <QMetaType>

namespace Orvane::Library::Authentication::Controllers
{

// Why a sign-in or a token renewal failed; the integers travel in signals and reach the relay.
// Passing failures (NETWORK_ERROR, CLOCK_MISMATCH, IDENTITY_SERVER_UNREACHABLE) leave the session in
// place; the others end it. The type is int: the relay also passes its own codes (-1, 0) through it.
enum LOGIN_ERROR : int
{
    INVALID_CREDENTIALS = 1,
    AUTHORIZATION_FAILED = 2,
    NETWORK_ERROR = 5,
    SESSION_EXPIRED = 6,
    CLOCK_MISMATCH = 7,
    IDENTITY_SERVER_UNREACHABLE = 8
};

} // namespace Orvane::Library::Authentication::Controllers

Q_DECLARE_METATYPE(Orvane::Library::Authentication::Controllers::LOGIN_ERROR)
