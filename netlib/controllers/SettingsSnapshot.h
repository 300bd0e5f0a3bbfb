#pragma once

#include "netlib/OrvaneNetGlobal.h"

#include <QString>
#include <QVariant>

namespace Orvane::Library::Controllers
{

// Settings read on a hot path (every flight-data message): the whole settings file is kept in
// memory and read again only when it changed. A write by this process is seen at once; a change by
// another process is noticed within RecheckMs (the file's identity, size and times are compared,
// one stat at most per RecheckMs). Everything else keeps using ConfigurationCore::value, which
// opens the file afresh on every call.
class ORVANENET_EXPORT SettingsSnapshot final
{
public:
    static constexpr qint64 RecheckMs = 100;

    static QVariant value(const QString& key, const QVariant& fallback = QVariant());

private:
    SettingsSnapshot() = delete;
};

} // namespace Orvane::Library::Controllers
