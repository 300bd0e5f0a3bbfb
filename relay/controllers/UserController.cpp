/*
 * Builds a User from the payload of each access token passed to setToken and keeps the newest one,
 * owned by this controller, as the current user.
 */
#include "relay/controllers/UserController.h"

#include "netlib/authentication/JwtTokenUtilities.h"
#include "netlib/controllers/ProcessSingleton.h"
#include "relay/models/User.h"

namespace Orvane::Skyrelay::Controllers
{

using Orvane::Library::Authentication::JwtTokenUtilities;
using Orvane::Library::Controllers::ProcessSingleton;

namespace
{
// Seconds since the epoch from a numeric claim; 0 when the claim is missing.
int secondsClaim(const JwtTokenUtilities& claims, const QString& name)
{
    const QVariant value = claims.getValue(name);
    // The test is on the text form, so a claim that is present but empty also yields 0; the 64-bit
    // value is narrowed to int.
    if (value.toString().isEmpty())
        return 0;
    return static_cast<int>(value.toLongLong());
}
} // namespace

UserController::UserController() = default;

UserController* UserController::instance()
{
    return ProcessSingleton<UserController>::instance([] { return new UserController(); });
}

void UserController::setToken(const QString& accessToken)
{
    // Only the second dot-separated part is read: for "h.p.s" that is "p".
    const QStringList parts = accessToken.split(QLatin1Char('.'));
    if (parts.size() < 2)
        return;

    const JwtTokenUtilities claims(nullptr, parts.at(1));
    auto* user = new Models::User(this);
    user->setName(claims.getValue(QStringLiteral("name")).toString());
    user->setSubject(claims.getValue(QStringLiteral("sub")).toString());
    user->setGivenName(claims.getValue(QStringLiteral("given_name")).toString());
    user->setFamilyName(claims.getValue(QStringLiteral("family_name")).toString());
    user->setAuthTime(secondsClaim(claims, QStringLiteral("auth_time")));
    user->setUpdateTime(secondsClaim(claims, QStringLiteral("updated_at")));

    // deleteLater keeps the old user alive until the event loop next runs, so a pointer fetched
    // earlier in this turn stays valid.
    if (m_user)
        m_user->deleteLater();
    m_user = user;
}

bool UserController::userExists() const
{
    return m_user != nullptr;
}

Models::User* UserController::currentUser() const
{
    return m_user;
}

} // namespace Orvane::Skyrelay::Controllers
