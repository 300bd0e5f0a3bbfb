#include "netlib/authentication/SignInHandOff.h"

#include <QDataStream>
#include <QSharedMemory>
#include <cstring>

namespace Orvane::Library::Authentication
{

const char* const SignInHandOff::kKey = "{F7668E3C-6120-1D18-3F58-F757173A7277}";

std::optional<QByteArray> SignInHandOff::read()
{
    QSharedMemory segment;
    segment.setKey(QLatin1String(kKey));
    if (!segment.attach(QSharedMemory::ReadWrite))
        return std::nullopt;
    segment.lock();
    const QByteArray copy(static_cast<const char*>(segment.constData()), segment.size());
    segment.unlock();
    segment.detach();

    QByteArray record;
    QDataStream stream(copy);
    stream >> record;
    if (stream.status() != QDataStream::Ok)
        return QByteArray();
    return record;
}

bool SignInHandOff::clear()
{
    static const char kCleared[] = {0, 0, 0, 1, 0};
    QSharedMemory segment;
    segment.setKey(QLatin1String(kKey));
    if (!segment.attach(QSharedMemory::ReadWrite))
        return false;
    segment.lock();
    if (segment.size() >= static_cast<int>(sizeof kCleared))
        std::memcpy(segment.data(), kCleared, sizeof kCleared);
    segment.unlock();
    segment.detach();
    return true;
}

} // namespace Orvane::Library::Authentication
