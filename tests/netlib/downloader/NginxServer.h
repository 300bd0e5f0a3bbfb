#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace Skyrelay::Test
{
// One request as nginx logged it.
struct NginxLogEntry
{
    QString method;
    QString uri;
    QString range; // the Range header, "-" when none was sent
    int status = 0;
    qint64 bytes = 0; // body bytes sent
    QString userAgent;
};

// nginx on 127.0.0.1 with a throwaway configuration, serving files from its own folder (files()), as
// the download engine's real range server. One process (no master), no root rights needed; requests
// whose User-Agent contains "slow" are sent at 1 MiB/s, so a test can catch a download in the middle.
// stop() (also run by the destructor) ends nginx; the folder goes with the object.
class NginxServer final
{
public:
    NginxServer();
    ~NginxServer();
    Q_DISABLE_COPY(NginxServer)

    // False with the reason in `why` when nginx is not installed or does not come up.
    bool start(QString* why);
    void stop();

    QString files() const;                  // the document root
    QString url(QString const& path) const; // "http://127.0.0.1:<port>" + path
    QList<NginxLogEntry> accessLog() const;

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    quint16 m_port = 0;
};
} // namespace Skyrelay::Test
