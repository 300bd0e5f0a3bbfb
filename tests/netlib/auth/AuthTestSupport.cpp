#include "tests/netlib/auth/AuthTestSupport.h"

#include "netlib/authentication/SignInHandOff.h"
#include "netlib/controllers/ConfigurationController.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QSettings>
#include <QTcpServer>

namespace Skyrelay::Test
{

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
    const auto record = Orvane::Library::Authentication::SignInHandOff::read();
    if (!record)
        return {};
    return Orvane::Library::Authentication::SignInHandOff::encode(*record).left(count);
}

bool writeHandOffRecord(const QByteArray& url)
{
    return Orvane::Library::Authentication::SignInHandOff::write(url);
}

} // namespace Skyrelay::Test
