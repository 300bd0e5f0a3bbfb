#pragma once

#include <QObject>
#include <QString>

namespace Orvane::Skyrelay::Models
{

// The signed-in user as the claims of the access token describe them. Missing claims read as
// empty strings and 0.
class User final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(User)

public:
    explicit User(QObject* parent = nullptr);

    QString name() const { return m_name; }
    QString givenName() const { return m_givenName; }
    QString familyName() const { return m_familyName; }
    // The "sub" claim: the user's id at the account service.
    QString subject() const { return m_subject; }
    // Seconds since the epoch; 0 when the token did not say.
    int authTime() const { return m_authTime; }
    int updateTime() const { return m_updateTime; }

    void setName(const QString& name) { m_name = name; }
    void setGivenName(const QString& givenName) { m_givenName = givenName; }
    void setFamilyName(const QString& familyName) { m_familyName = familyName; }
    void setSubject(const QString& subject) { m_subject = subject; }
    void setAuthTime(int authTime) { m_authTime = authTime; }
    void setUpdateTime(int updateTime) { m_updateTime = updateTime; }

private:
    QString m_name;
    QString m_givenName;
    QString m_familyName;
    QString m_subject;
    int m_authTime = 0;
    int m_updateTime = 0;
};

} // namespace Orvane::Skyrelay::Models
