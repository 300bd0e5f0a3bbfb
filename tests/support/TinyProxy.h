#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace Skyrelay::Test
{

// An HTTP proxy with Basic authentication (tinyproxy) on a free loopback port, for one test: it marks
// every request it forwards with "Via: 1.1 skyrelay-test-proxy", so the peer behind it can tell a
// proxied request from a direct one. Stopped by the destructor.
class TinyProxy final
{
public:
    static constexpr const char* kViaName = "skyrelay-test-proxy";

    TinyProxy() = default;
    ~TinyProxy();
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;

    // Why the proxy cannot run here, empty when it can.
    static QString missing();
    // Starts it accepting `user` with `password`; false (errorString() says why) when it does not
    // listen within 10 s.
    bool start(const QString& user, const QString& password);
    void stop();
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    quint16 port() const { return m_port; }
    QString errorString() const { return m_error; }
    // The proxy's log so far (one line per connection and refusal).
    QByteArray log() const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace Skyrelay::Test
