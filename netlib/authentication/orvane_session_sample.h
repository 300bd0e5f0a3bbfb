#pragma once

#include "netlib/OrvaneNetGlobal.h"
#include "netlib/authentication/oidc_session_sample.h"

#include <QObject>

namespace Orvane::Library::Authentication::Controllers
{

// The sign-in session of the traffic desktop client: the fixed client registration, the identity
// service named by the caller.
class ORVANENET_EXPORT orvane_session_sample : public oidc_session_sample, public QObject
{
    Q_DISABLE_COPY(orvane_session_sample)

public:
    static const char* const kSessionName;
    static const char* const kClientId;
    static const char* const kClientSecret;
    static const char* const kScope;

    explicit orvane_session_sample(std::string identity_base_uri);
    ~orvane_session_sample() override;
};

} // namespace Orvane::Library::Authentication::Controllers
