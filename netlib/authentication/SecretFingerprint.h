#pragma once

#include "netlib/OrvaneNetGlobal.h"

#include <QString>
#include <string>

namespace Orvane::Library::Authentication
{

// The one way the relay, the settings program and the network library show a secret (access, refresh and
// identity tokens, codes, passwords) in the log: its first 8 characters and its length, "eyJhbGci...(812)";
// "(none)" for an empty one, so a missing token is told apart from a short one.
ORVANENET_EXPORT QString fingerprint(const QString& secret);
ORVANENET_EXPORT QString fingerprint(const std::string& secret);

// A URL as it may appear in the log: every query or fragment value is fingerprinted except the few
// that carry no secret (client, scope, redirect and response type, errors).
ORVANENET_EXPORT QString redactedUrl(const QString& url);

} // namespace Orvane::Library::Authentication
