#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

namespace Orvane::SimDetect
{
/// One key of a Valve KeyValues ("VDF") text: either a quoted text value or a block of further keys.
struct VdfNode
{
    QString key;
    QString value;          // for a text value
    QVector<VdfNode> items; // for a block, in file order
    bool isBlock = false;

    /// The first item whose key equals `key` ignoring case (Steam writes "LibraryFolders" and
    /// "libraryfolders" alike), or null.
    VdfNode const* find(QString const& key) const;
    /// The text of the first such item that holds text, or an empty text.
    QString text(QString const& key) const;
};

/// A small, strict reader for the VDF texts Steam keeps (libraryfolders.vdf, appmanifest_*.acf):
///
///   file   := item* EOF
///   item   := string ( string | '{' item* '}' )
///   string := '"' ( any character but '"' and '\' | '\\' | '\"' | '\n' | '\t' )* '"'
///
/// with blanks, line breaks and "//" comments between tokens. Anything else (an unquoted word, an
/// unknown escape, an unclosed string or block, a stray brace, blocks nested deeper than 32) makes the
/// whole text unreadable: the caller then learns nothing from it rather than half of it.
class VdfReader final
{
public:
    static constexpr int MaxDepth = 32;

    /// The top-level items of `text` (UTF-8), or false with `error` saying where reading stopped.
    static bool parse(QByteArray const& text, VdfNode* root, QString* error = nullptr);
    /// Reads a file of at most 4 MiB; false when it cannot be read or parsed.
    static bool parseFile(QString const& path, VdfNode* root, QString* error = nullptr);
};
} // namespace Orvane::SimDetect
