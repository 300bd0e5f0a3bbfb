/*
 * Reads chosen keys from a Wine text registry file and maps Windows drive paths into a Wine
 * prefix. read streams the file line by line. A "[...]" header makes its key current when it is
 * among the wanted keys, and each quoted name=value line under such a key is decoded by unquote
 * and stored in m_values by lower-cased key and name. A header of an unwanted key clears the
 * current key, so the values below it are skipped. value looks entries up ignoring case, and the
 * static toLinuxPath works without any read.
 */
#include "setup/simdetect/WineRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Orvane::SimDetect
{
namespace
{
// Value of one hex digit, or -1, which stops the \x loop in unquote at the first non-digit.
int hexValue(QChar c)
{
    ushort const u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

/// Undoes Wine's escapes (\\, \", \n, \r, \t, \0, \xHHHH) in a quoted text starting at `*pos` (just past
/// the opening quote); `*pos` ends past the closing quote. False when the quote is not closed.
bool unquote(QString const& line, int* pos, QString* out)
{
    out->clear();
    while (*pos < line.size()) {
        QChar const c = line.at((*pos)++);
        if (c == QLatin1Char('"'))
            return true;
        // A backslash that is the line's last character is kept as a literal.
        if (c != QLatin1Char('\\') || *pos >= line.size()) {
            out->append(c);
            continue;
        }
        QChar const escaped = line.at((*pos)++);
        switch (escaped.unicode()) {
        case 'n':
            out->append(QLatin1Char('\n'));
            break;
        case 'r':
            out->append(QLatin1Char('\r'));
            break;
        case 't':
            out->append(QLatin1Char('\t'));
            break;
        case '0':
            out->append(QChar(0));
            break;
        case 'x': {
            int digits = 0;
            int code = 0;
            // At most four hex digits are taken: "\x4G" gives code 4 followed by a plain "G", and
            // "\x" with no digit appends a NUL.
            while (digits < 4 && *pos < line.size() && hexValue(line.at(*pos)) >= 0) {
                code = code * 16 + hexValue(line.at((*pos)++));
                ++digits;
            }
            out->append(QChar(static_cast<ushort>(code)));
            break;
        }
        default:
            out->append(escaped); // \\ and \" and anything Wine might add
        }
    }
    return false;
}
} // namespace

bool WineRegistry::read(QString const& path, QStringList const& keys)
{
    // Earlier results are dropped first, so each read starts empty, even one that fails.
    m_values.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // readLine(64) reads at most 63 bytes; a file without the Wine signature returns false with no
    // values.
    if (!file.readLine(64).startsWith("WINE REGISTRY Version"))
        return false;

    QStringList wanted;
    for (QString const& key : keys)
        wanted << key.toLower();
    QString current; // the wanted key whose values follow, else empty
    while (!file.atEnd()) {
        QString const line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // "[Software\\Lockheed Martin\\Prepar3D v5] 1650000000": the key, backslashes doubled.
            int const end = line.lastIndexOf(QLatin1Char(']'));
            // Takes the text between "[" and the last "]", dropping the timestamp after it; each
            // doubled backslash becomes one, so "[Software\\A]" gives "software\a".
            QString const key = line.mid(1, end - 1).replace(QLatin1String("\\\\"), QLatin1String("\\")).toLower();
            // A header with no "]" (end is -1) or with an unwanted key clears current, so the
            // lines below it are skipped.
            current = end > 0 && wanted.contains(key) ? key : QString();
            continue;
        }
        // Lines such as "#time=..." or "@=" default values, and all lines outside wanted keys, are
        // ignored.
        if (current.isEmpty() || !line.startsWith(QLatin1Char('"')))
            continue;
        int pos = 1;
        QString name;
        QString value;
        // The name must be followed directly by "="; an unclosed name or a space before "=" skips
        // the line.
        if (!unquote(line, &pos, &name) || line.mid(pos, 1) != QLatin1String("="))
            continue;
        ++pos;
        // A plain string, or an expandable one ("str(2):").
        if (line.midRef(pos).startsWith(QLatin1String("str(2):")))
            pos += 7;
        // Only quoted strings go on; "dword:" and "hex:" values fail this test and are skipped.
        if (line.mid(pos, 1) != QLatin1String("\""))
            continue;
        ++pos;
        // A repeated name under the same key overwrites the earlier value.
        if (unquote(line, &pos, &value))
            m_values[current].insert(name.toLower(), value);
    }
    return true;
}

QString WineRegistry::value(QString const& key, QString const& name) const
{
    // A missing key or name gives an empty text through QMap's default values.
    return m_values.value(key.toLower()).value(name.toLower());
}

QString WineRegistry::toLinuxPath(QString const& prefix, QString const& windowsPath)
{
    QString const path = windowsPath.trimmed();
    // Requires an ASCII letter followed by ":"; relative paths and paths without a drive letter
    // give an empty text.
    if (path.size() < 2 || !path.at(0).isLetter() || path.at(0).unicode() > 127 || path.at(1) != QLatin1Char(':'))
        return QString();
    QString rest = path.mid(2);
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A path with a ".." segment gives an empty text, so the cleanPath calls below have no parent
    // steps to resolve.
    if (rest.split(QLatin1Char('/')).contains(QLatin1String("..")))
        return QString();
    QChar const drive = path.at(0).toLower();
    // Drive C maps straight into drive_c: "C:\FSX\" becomes "/FSX/", and cleanPath turns
    // "<prefix>/drive_c//FSX/" into "<prefix>/drive_c/FSX".
    if (drive == QLatin1Char('c'))
        return QDir::cleanPath(prefix + QStringLiteral("/drive_c/") + rest);
    // Other drives go through the prefix's link such as "dosdevices/d:"; a missing or broken link
    // makes canonicalFilePath empty.
    QString const device =
        QFileInfo(prefix + QStringLiteral("/dosdevices/") + drive + QLatin1Char(':')).canonicalFilePath();
    if (device.isEmpty())
        return QString();
    return QDir::cleanPath(device + QLatin1Char('/') + rest);
}
} // namespace Orvane::SimDetect
