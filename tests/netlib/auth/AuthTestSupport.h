#pragma once

#include <QByteArray>
#include <QString>

namespace Skyrelay::Test
{

// Points the library's endpoints file at `identity` (the identity service's base URL).
bool writeIdentityEndpoint(const QString& identity);
// A URL on 127.0.0.1 where nothing listens.
QString closedLoopbackUrl();
// Writes an executable shell script.
bool writeScript(const QString& path, const QByteArray& body);
// The first bytes of the sign-in hand-off record, or an empty array when it cannot be attached.
QByteArray handOffRecordStart(int count);
// Writes `url` into the hand-off record the way the relay's URL handler does.
bool writeHandOffRecord(const QByteArray& url);

} // namespace Skyrelay::Test
