/*
 * Parses VDF key-value text into a tree of VdfNode values with a recursive-descent Parser that
 * walks the bytes once, sharing its read position and first error message across calls.
 * VdfReader::parse builds a fresh root block and hands it to Parser::parseItems. That method reads
 * a quoted key, then reads either a quoted value through readString or a nested block by calling
 * itself one level deeper, with skipBlanks run before each token. The caller's root is written
 * only after a full parse, so a failed parse leaves it as it was. parseFile adds a size cap and
 * I/O error reporting in front of parse.
 */
#include "setup/simdetect/VdfReader.h"

#include <QFile>

namespace Orvane::SimDetect
{
namespace
{
// Files above 4 MiB (4,194,304 bytes) are refused before readAll, so such a file is never loaded
// into memory.
constexpr qint64 MaxFileSize = 4 * 1024 * 1024;

class Parser
{
public:
    explicit Parser(QByteArray const& text) : m_text(text)
    {
        // A UTF-8 byte-order mark is skipped, so the first key's opening quote is the first byte
        // examined.
        if (m_text.startsWith("\xEF\xBB\xBF"))
            m_pos = 3;
    }

    // Appends items to block until its closing brace (nested) or the end of text (top level); the
    // two ends are errors the other way round.
    bool parseItems(VdfNode* block, int depth, bool topLevel)
    {
        for (;;) {
            skipBlanks();
            if (atEnd()) {
                if (topLevel)
                    return true;
                return fail(QStringLiteral("a block is not closed"));
            }
            char const c = m_text.at(m_pos);
            if (c == '}') {
                if (topLevel)
                    return fail(QStringLiteral("a closing brace without a block"));
                ++m_pos;
                return true;
            }
            VdfNode item;
            if (!readString(&item.key))
                return false;
            skipBlanks();
            if (atEnd())
                return fail(QStringLiteral("a key without a value"));
            if (m_text.at(m_pos) == '{') {
                // depth counts enclosing blocks: at depth 31 a '{' opens depth 32 and is accepted,
                // while at depth 32 a further '{' fails.
                if (depth + 1 > VdfReader::MaxDepth)
                    return fail(QStringLiteral("blocks nested too deep"));
                ++m_pos;
                item.isBlock = true;
                if (!parseItems(&item, depth + 1, false))
                    return false;
            } else if (!readString(&item.value)) {
                return false;
            }
            // The item is appended only once it and all its children parsed, so a failing nested
            // block never shows up half-read.
            block->items.append(item);
        }
    }

    QString error() const { return m_error; }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }

    bool fail(QString const& what)
    {
        if (m_error.isEmpty())
            m_error = QStringLiteral("%0 at line %1").arg(what).arg(m_text.left(m_pos).count('\n') + 1);
        return false;
    }

    void skipBlanks()
    {
        while (!atEnd()) {
            char const c = m_text.at(m_pos);
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++m_pos;
            } else if (c == '/' && m_pos + 1 < m_text.size() && m_text.at(m_pos + 1) == '/') {
                while (!atEnd() && m_text.at(m_pos) != '\n')
                    ++m_pos;
            } else {
                return;
            }
        }
    }

    bool readString(QString* out)
    {
        // Both callers reach this only after skipBlanks and an atEnd check, so m_pos is in range
        // here.
        if (m_text.at(m_pos) != '"')
            return fail(QStringLiteral("an unquoted text"));
        ++m_pos;
        // Bytes are gathered raw and decoded as UTF-8 once at the end, so multi-byte characters
        // stay whole.
        QByteArray bytes;
        for (;;) {
            if (atEnd())
                return fail(QStringLiteral("a text is not closed"));
            char const c = m_text.at(m_pos++);
            if (c == '"')
                break;
            if (c != '\\') {
                bytes.append(c);
                continue;
            }
            if (atEnd())
                return fail(QStringLiteral("a text is not closed"));
            char const escaped = m_text.at(m_pos++);
            switch (escaped) {
            case '\\':
            case '"':
                bytes.append(escaped);
                break;
            case 'n':
                bytes.append('\n');
                break;
            case 't':
                bytes.append('\t');
                break;
            default:
                return fail(QStringLiteral("an unknown escape"));
            }
        }
        *out = QString::fromUtf8(bytes);
        return true;
    }

    // A reference: the text given to the constructor must outlive the parser, as it does inside
    // parse.
    QByteArray const& m_text;
    int m_pos = 0;
    QString m_error;
};
} // namespace

VdfNode const* VdfNode::find(QString const& name) const
{
    for (VdfNode const& item : items) {
        // The first match wins, block or text, so a later item with the same key is never
        // returned.
        if (item.key.compare(name, Qt::CaseInsensitive) == 0)
            return &item;
    }
    return nullptr;
}

QString VdfNode::text(QString const& name) const
{
    for (VdfNode const& item : items) {
        // Blocks are skipped, so a block sharing a name with a later text item does not hide that
        // text.
        if (!item.isBlock && item.key.compare(name, Qt::CaseInsensitive) == 0)
            return item.value;
    }
    return QString();
}

bool VdfReader::parse(QByteArray const& text, VdfNode* root, QString* error)
{
    VdfNode result;
    result.isBlock = true;
    Parser parser(text);
    // The parser fills a local root, so the caller's root is untouched on failure.
    if (!parser.parseItems(&result, 0, true)) {
        if (error)
            *error = parser.error();
        return false;
    }
    *root = result;
    return true;
}

bool VdfReader::parseFile(QString const& path, VdfNode* root, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (file.size() > MaxFileSize) {
        if (error)
            *error = QStringLiteral("larger than %0 bytes").arg(MaxFileSize);
        return false;
    }
    QByteArray const text = file.readAll();
    // A read error after the size check fails the call rather than parsing a partial text.
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return parse(text, root, error);
}
} // namespace Orvane::SimDetect
