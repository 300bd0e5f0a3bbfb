#pragma once

#include "netlib/OrvaneNetGlobal.h"
#include "netlib/authentication/LOGIN_ERROR.h"

#include <QJsonDocument>
#include <QObject>
#include <QString>
#include <string>

class QNetworkProxy;

namespace web::http::oidc::experimental
{
class oidc_config;
}

namespace Orvane::Library::Authentication::Controllers
{

class orvOIDCUtility;

// The relay's entry to signing in. Each login() runs one attempt to its end before it returns; its
// outcome arrives as loggedIn or loginError while login() is still on the stack.
//
//   login ─ read identity URL, "user/refresh_token", "user/timeoffset", "user/lasttokentime"
//         ─ orvOIDCUtility::run()   (clock check, discovery, silent renewal or browser; see
//                                    oidc_session_sample.h for the chain)
//             oidcResponse ─> store "user/token", "user/refresh_token", "user/lasttokentime"
//                             ─> loggedIn(access, refresh, seconds left)
//             oidcError ────> "user/lasttokentime" = 0 ─> loginError(code, reason)
//
// The subject of the signed-in user is kept between attempts: a renewal whose ID token names someone
// else ends the session (SESSION_EXPIRED) instead of quietly switching users.
//
// The rotated refresh token is stored before loggedIn goes out, so no reaction to the signal can
// renew with the old one (the identity service revokes the whole grant when a rotated token is
// reused). Only one attempt runs at a time: a login() while one runs (the browser phase keeps the
// event loop turning) is ignored.
class ORVANENET_EXPORT LoginController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(LoginController)

public:
    // The process-wide instance. `proxy` replaces the stored one on every call and carries every
    // request of the next attempts to the identity service (an HTTP proxy, with its user and password
    // when it has them); the instance keeps no parent, so it lives until the process ends whatever
    // `parent` is given.
    static LoginController* instance(QObject* parent = nullptr, QNetworkProxy* proxy = nullptr);

    // True while an attempt runs.
    bool isSigningIn() const { return m_signingIn; }
    // How long the browser phase waits for the redirect (default 5 minutes).
    void setBrowserPhaseLimit(int msecs) { m_browserPhaseLimitMs = msecs; }
    // How long one request to the identity service may take (default 10 s); the requests of one
    // network phase share twice that.
    void setRequestTimeLimit(int msecs) { m_requestTimeLimitMs = msecs; }

signals:
    void loggedIn(QString accessToken, QString refreshToken, int expiresIn);
    void loginError(Orvane::Library::Authentication::Controllers::LOGIN_ERROR error, const QString& reason);
    void loggedOut();

public slots:
    // Both arguments are ignored: the attempt reads the stored refresh token itself.
    void login(QString token, QString refreshToken);
    void logout();
    void loginResponseSucceed(const QJsonDocument& response);
    void loginResponseError(int status, const QJsonDocument& response);

private:
    LoginController();
    ~LoginController() override;

    void onOidcResponse(orvOIDCUtility* utility, web::http::oidc::experimental::oidc_config* config);
    void onOidcError(orvOIDCUtility* utility, const QString& message, int code);
    // Hands the stored proxy, with its credentials, to the attempt's identity-service requests.
    void useProxy(web::http::oidc::experimental::oidc_config& config) const;

    QNetworkProxy* m_proxy = nullptr;
    bool m_signingIn = false;
    int m_browserPhaseLimitMs = 5 * 60 * 1000;
    int m_requestTimeLimitMs = 10 * 1000;
    QString m_accessToken;
    QString m_refreshToken;
    // The user signed in with this process's last successful attempt: a renewal must name the same.
    std::string m_subject;
};

} // namespace Orvane::Library::Authentication::Controllers
