#pragma once

#include "netlib/OrvaneNetGlobal.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

namespace Orvane::Library::Downloader::Helpers
{
/// Builds the download engine's error objects: {"message": text, "id": a fixed eight-character code}, one
/// code per place of failure, so a caller (or a support person reading a log) can tell them apart.
class ORVANENET_EXPORT ErrorFactory final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ErrorFactory)

public:
    static QJsonObject create(QString const& message, QString const& id);

    // The codes.
    static constexpr char const* kSizeQuery = "cC6s4fm2";    // size query failed
    static constexpr char const* kOpenFile = "Ktb9MWdp";     // target cannot be created or opened
    static constexpr char const* kFileInUse = "Bf4v4d5e";    // target cannot be mapped
    static constexpr char const* kHttpStatus = "Hq3Zr8Tn";   // a chunk answered with an unexpected status
    static constexpr char const* kRangeIgnored = "Wm5Yx2Ka"; // the server did not answer the range asked for
    static constexpr char const* kInterrupted = "Pv7Lc4Ds";  // the body stopped short or the connection failed
    static constexpr char const* kStalled = "Nz2Gq9Fb";      // no data for the stall time
    static constexpr char const* kChanged = "Rj6Ke3Wu";      // the file changed on the server meanwhile
    static constexpr char const* kDiskFull = "Td8Vb5Mh";     // no room for the file
    static constexpr char const* kRedirect = "Yc5Pw2Lr";     // redirected to another host
    static constexpr char const* kCorrupt = "Xe3Hf6Uj";      // whole, but its MD5 is not the expected one

    static QJsonObject sizeQueryFailed(QString const& status);
    static QJsonObject cannotOpen(QString const& path);
    static QJsonObject inUse(QString const& path);
    static QJsonObject httpStatus(int status, QString const& range, QString const& url);
    static QJsonObject rangeIgnored(QString const& range, QString const& url);
    static QJsonObject interrupted(QString const& url, qint64 received, qint64 expected, QString const& reason);
    static QJsonObject stalled(QString const& url, int seconds);
    static QJsonObject changed(QString const& url);
    static QJsonObject diskFull(QString const& path);
    static QJsonObject redirected(QString const& url);

    /// True for failures another attempt may get past (the network, the server's load, a file that was
    /// replaced on the server); false for those that will fail the same way again (no such file, a
    /// target that cannot be written, a server without ranges, a full disk).
    static bool isTransient(QJsonObject const& error);

private:
    ErrorFactory() = default;
};
} // namespace Orvane::Library::Downloader::Helpers
