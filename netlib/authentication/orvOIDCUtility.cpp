/*
 * Turns the session's single outcome into Qt signals, saving the refresh token to disk before
 * success is announced.
 */
#include "netlib/authentication/orvOIDCUtility.h"

namespace Orvane::Library::Authentication::Controllers
{

orvOIDCUtility::orvOIDCUtility(std::string identityServer) : orvane_session_sample(std::move(identityServer)) {}

orvOIDCUtility::~orvOIDCUtility() = default;

void orvOIDCUtility::auth_success()
{
    // Saved before emitting, so receivers run after the token is stored.
    save_refresh_token_to_disk();
    emit oidcResponse(&config());
}

void orvOIDCUtility::auth_error(QString message, int code)
{
    emit oidcError(message, code);
}

} // namespace Orvane::Library::Authentication::Controllers
