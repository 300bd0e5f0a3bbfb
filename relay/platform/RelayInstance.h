#pragma once

#include <QObject>
#include <memory>

namespace Orvane::Skyrelay::Platform
{

// The running relay's presence in the user's session: only one relay runs per session, and the
// desktop hands it the sign-in redirect URLs of the "orvane-traffic-desktop" scheme. On Linux the
// relay owns the session-bus name com.orvane.skyrelay and serves OpenUrl(s) on /com/orvane/skyrelay;
// a second skyrelayapp started with a URL passes it on and exits.
class RelayInstance : public QObject
{
    Q_OBJECT

public:
    enum class Claim
    {
        Owned,          // this process is the relay of the session
        AlreadyRunning, // another relay owns the session
        Unavailable     // no session channel: the relay runs without it
    };

    using QObject::QObject;

    virtual Claim claim(QString* error) = 0;
    // Starts accepting URLs; each arrives as urlReceived on this object's thread.
    virtual bool installUrlHandler(QString* error) = 0;
    // Hands `url` to the running relay; false, with `error` set, when none answers.
    virtual bool forwardUrl(const QString& url, QString* error) = 0;

    static std::unique_ptr<RelayInstance> create(QObject* parent = nullptr);

signals:
    void urlReceived(const QString& url);
};

} // namespace Orvane::Skyrelay::Platform
