/*
 * Supplies the fixed client registration (session name, client identifier, secret and scope) to
 * the generic sign-in session, with the identity service base URI chosen by the caller.
 */
#include "netlib/authentication/orvane_session_sample.h"

#include "netlib/controllers/ConfigurationController.h"

namespace Orvane::Library::Authentication::Controllers
{

const char* const orvane_session_sample::kSessionName = "traffic-desktop";
const char* const orvane_session_sample::kClientId = "traffic-desktop";
const char* const orvane_session_sample::kClientSecret = "7d1c3e95-2b64-4f0a-9e57-c81a04f6b3d2";
const char* const orvane_session_sample::kScope = "openid+traffic+userinfo+offline_access+charts";

// Passes the loopback address as listen base with port 0; the QObject base gets no parent, so
// whoever creates the session owns it.
orvane_session_sample::orvane_session_sample(std::string identity_base_uri)
    : oidc_session_sample(kSessionName, kClientId, kClientSecret, std::move(identity_base_uri), "http://127.0.0.1", 0,
                          kScope),
      QObject(nullptr)
{
}

orvane_session_sample::~orvane_session_sample() = default;

} // namespace Orvane::Library::Authentication::Controllers
