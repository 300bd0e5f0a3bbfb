#pragma once

#include "netlib/OrvaneNetGlobal.h"

#include <QString>

namespace Orvane::Library::Controllers
{

// The one place that writes the signed-in session to the shared settings file: the access token
// ("user/token"), the refresh token ("user/refresh_token") and the time the tokens came
// ("user/lasttokentime", seconds since the epoch; the sign-in's clock check reads it).
class ORVANENET_EXPORT SessionStore final
{
public:
    // True when the settings file holds them; otherwise they are held in memory for this run (see
    // ConfigurationCore::setValue) and ConfigurationCore::writeError() says why.
    static bool storeTokens(const QString& accessToken, const QString& refreshToken);
    // 0 lets the next sign-in attempt pass the clock check.
    static void storeTokenTime(qint64 seconds);
    static void forgetTokenTime();
    // Signed out: the tokens and their time are removed.
    static void forget();

private:
    SessionStore() = delete;
};

} // namespace Orvane::Library::Controllers
