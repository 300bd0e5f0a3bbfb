#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace Skyrelay::Test
{

// The development stack (tools/devstack) for one test: started on free loopback ports, its ready
// file and output in a folder of its own, stopped by the destructor. Control calls and sign-in are
// synchronous; the caller's event loop keeps turning while they wait.
class DevStack final
{
public:
    DevStack() = default;
    ~DevStack();
    DevStack(const DevStack&) = delete;
    DevStack& operator=(const DevStack&) = delete;

    // False (with `why` set) when node or the stack's packages are missing: the test skips then.
    static bool available(QString* why);
    // Starts the stack writing its endpoints file under `dataDir` (`extraArguments` go to devstack.mjs,
    // e.g. "--access-token-ttl", "70"); waits for its ready file. On failure errorString() says why.
    bool start(const QString& dataDir, const QStringList& extraArguments = {});
    void stop();
    QString errorString() const { return m_error; }

    // The ready file's contents: the endpoints ("identity", "traffic", "web", "control", ...), the
    // client and the demo account ("sub", "audience", ...).
    QJsonObject ready() const { return m_ready; }
    QString value(const char* key) const { return m_ready.value(QLatin1String(key)).toString(); }

    // What the stack printed so far (one line per notable event).
    QByteArray output() const;

    // POST to the control API; true when it answered 200.
    bool control(const QString& path, const QJsonObject& body);
    // POST to the control API: its answer (null when it gave none).
    QJsonDocument controlPost(const QString& path, const QJsonObject& body);
    // GET from the control API ("/control/reports", "/control/requests").
    QJsonDocument controlGet(const QString& path);

    // Signs the demo account in (scripted browser, code exchange) within `waitMs`: the token answer,
    // or an empty object on failure (errorString() says why).
    QJsonObject signIn(int waitMs = 90000);

private:
    QByteArray controlRequest(const QByteArray& method, const QString& path, const QJsonObject& body, int* status);

    QTemporaryDir m_dir;
    QProcess m_process;
    QJsonObject m_ready;
    QString m_error;
};

} // namespace Skyrelay::Test
