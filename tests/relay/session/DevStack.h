#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace Skyrelay::Test
{

// The development stack (tools/devstack) for one test: started with its endpoints file in the
// test's data folder, stopped by the destructor. Control calls and sign-in are synchronous.
class DevStack final
{
public:
    DevStack() = default;
    ~DevStack();
    DevStack(const DevStack&) = delete;
    DevStack& operator=(const DevStack&) = delete;

    // False (with `why` set) when node or the stack's packages are missing: the test skips then.
    static bool available(QString* why);
    // Starts the stack writing its endpoints file under `dataDir`; waits for it to be ready.
    bool start(const QString& dataDir);
    void stop();

    QJsonObject ready() const { return m_ready; }
    QString value(const char* key) const { return m_ready.value(QLatin1String(key)).toString(); }

    // What the stack printed so far (one line per notable event).
    QByteArray output() const;

    // POST to the control API; true when it answered 200.
    bool control(const QString& path, const QJsonObject& body);
    // GET from the control API ("/control/reports", "/control/requests").
    QJsonDocument controlGet(const QString& path);

    // Signs the demo account in (scripted browser, code exchange): the token answer, or an empty
    // object on failure.
    QJsonObject signIn();

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QJsonObject m_ready;
};

// Resident memory and thread count of this process (from /proc/self/status).
qint64 residentKiB();
int threadCount();

} // namespace Skyrelay::Test
