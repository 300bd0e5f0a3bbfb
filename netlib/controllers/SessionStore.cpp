/*
 * Writes and removes the session's three settings keys. The tokens go through
 * ConfigurationCore::setValue so that a failed write is reported, while the token time and all
 * removals go through ConfigurationController.
 */
#include "netlib/controllers/SessionStore.h"

#include "netlib/controllers/ConfigurationController.h"
#include "netlib/controllers/ConfigurationCore.h"

namespace Orvane::Library::Controllers
{

namespace
{
const QString kToken = QStringLiteral("user/token");
const QString kRefreshToken = QStringLiteral("user/refresh_token");
const QString kTokenTime = QStringLiteral("user/lasttokentime");
} // namespace

bool SessionStore::storeTokens(const QString& accessToken, const QString& refreshToken)
{
    // Both writes are made before the results are combined, so a failed access-token write does
    // not skip the refresh-token write.
    const bool access = ConfigurationCore::setValue(kToken, accessToken);
    return ConfigurationCore::setValue(kRefreshToken, refreshToken) && access;
}

void SessionStore::storeTokenTime(qint64 seconds)
{
    ConfigurationController::saveSettings(kTokenTime, seconds);
}

void SessionStore::forgetTokenTime()
{
    ConfigurationController::removeSettings(kTokenTime);
}

void SessionStore::forget()
{
    ConfigurationController::removeSettings(kToken);
    ConfigurationController::removeSettings(kRefreshToken);
    ConfigurationController::removeSettings(kTokenTime);
}

} // namespace Orvane::Library::Controllers
