#include "tests/netlib/auth/AuthTestSupport.h"

#include "netlib/controllers/ConfigurationController.h"
#include "tests/support/TestEnvironment.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QSettings>
#include <QSharedMemory>
#include <QTcpServer>
#include <cstring>

namespace Skyrelay::Test
{

namespace
{
const char* const kKey = "{F7668E3C-6120-1D18-3F58-F757173A7277}";
}

bool writeIdentityEndpoint(const QString& identity)
{
    const QString path = Orvane::Library::Controllers::ConfigurationController::appDataPath() + ".server";
    return writeFile(path, "[server]\nidentity=" + identity.toUtf8() + "\n");
}

QString closedLoopbackUrl()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

bool writeScript(const QString& path, const QByteArray& body)
{
    if (!writeFile(path, "#!/bin/sh\n" + body))
        return false;
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QByteArray handOffRecordStart(int count)
{
    QSharedMemory segment;
    segment.setKey(QLatin1String(kKey));
    if (!segment.attach(QSharedMemory::ReadOnly))
        return {};
    segment.lock();
    const QByteArray start(static_cast<const char*>(segment.constData()), qMin(count, segment.size()));
    segment.unlock();
    return start;
}

bool writeHandOffRecord(const QByteArray& url)
{
    QSharedMemory segment;
    segment.setKey(QLatin1String(kKey));
    if (!segment.attach(QSharedMemory::ReadWrite))
        return false;
    QByteArray record;
    {
        QBuffer buffer(&record);
        buffer.open(QIODevice::WriteOnly);
        QDataStream stream(&buffer);
        stream << url;
    }
    segment.lock();
    std::memcpy(segment.data(), record.constData(), static_cast<size_t>(qMin(record.size(), segment.size())));
    segment.unlock();
    return true;
}

} // namespace Skyrelay::Test
