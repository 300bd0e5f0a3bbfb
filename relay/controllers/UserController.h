#pragma once

#include <QObject>
#include <QString>

namespace Orvane::Skyrelay::Models
{
class User;
}

namespace Orvane::Skyrelay::Controllers
{

// The profile of the signed-in user, read from the claims of each newly acquired access token.
// The tokens themselves are stored by the tray window; nothing here keeps them.
// Used on the main thread.
class UserController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(UserController)

public:
    static UserController* instance();

    // Replaces the current user with one built from the token's claims. A token without a payload
    // (fewer than two dot-separated parts) leaves the current user as it is.
    void setToken(const QString& accessToken);
    bool userExists() const;
    // The current user (a child of this controller), or null before the first token. A later
    // setToken schedules it for deletion: do not keep the pointer across event-loop turns.
    Models::User* currentUser() const;

private:
    UserController();

    Models::User* m_user = nullptr;
};

} // namespace Orvane::Skyrelay::Controllers
