#pragma once

#include "netlib/OrvaneNetGlobal.h"
#include "netlib/authentication/orvane_session_sample.h"

#include <QObject>
#include <QString>

namespace Orvane::Library::Authentication::Controllers
{

// One sign-in attempt as LoginController runs it: the session's outcome turned into signals.
//   auth_success ─ save_refresh_token_to_disk ─> oidcResponse(&config)
//   auth_error(message, code) ─────────────────> oidcError(message, code)
class ORVANENET_EXPORT orvOIDCUtility final : public orvane_session_sample
{
    Q_OBJECT
    Q_DISABLE_COPY(orvOIDCUtility)

public:
    explicit orvOIDCUtility(std::string identityServer);
    ~orvOIDCUtility() override;

    void auth_success() override;
    void auth_error(QString message, int code) override;

signals:
    void oidcResponse(web::http::oidc::experimental::oidc_config* config);
    void oidcError(QString message, int code);
};

} // namespace Orvane::Library::Authentication::Controllers
