#pragma once

#include "netlib/OrvaneNetGlobal.h"

#include <QString>
#include <QVariant>

namespace Orvane::Library::Controllers
{

// Settings read on a hot path (every flight-data message): the whole settings file is kept in
// memory and read again only when it changed. Each read costs one stat of the file (its identity,
// size and times are compared) instead of opening and parsing it, so a change by another process
// is still seen at the next read, and a write by this process is seen at once. Everything else
// keeps using ConfigurationCore::value, which opens the file afresh on every call.
class ORVANENET_EXPORT SettingsSnapshot final
{
public:
    static QVariant value(const QString& key, const QVariant& fallback = QVariant());

private:
    SettingsSnapshot() = delete;
};

} // namespace Orvane::Library::Controllers
