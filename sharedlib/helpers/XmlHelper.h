#pragma once

#include "sharedlib/OrvaneSharedGlobal.h"

#include <QObject>
#include <QString>

namespace Orvane::Library::Models
{
class XmlConfigModel;
class XmlInsertionModel;
} // namespace Orvane::Library::Models

namespace Orvane::Library::Helpers
{
/// Edits one simulator add-on file (dll.xml, exe.xml, ...) as a whole DOM document.
///
/// The simulator runs what this file lists, so an edit never makes it worse:
/// - a file that has content but does not parse, is nested deeper than 256 levels, has a document type
///   declaration or is in an encoding it cannot write back is left byte for byte as it was, and the edit
///   fails (with a warning naming the file and the reason);
/// - everything but the edited entry keeps its bytes: the encoding the file is in (the declared one, or
///   UTF-16 in its byte order), its byte order mark, its line endings, its XML declaration, the order of
///   attributes and white-space-only text such as `<CommandLine> </CommandLine>`; only the indentation is
///   made that of four blanks. The same edit of the same file therefore gives the same bytes every time;
/// - the file is replaced atomically, and only once the whole edit succeeded.
///
///   insertValues(model):  read -> parse -> remove old entry (if any) -> append new element -> write once
///   removeConfig(model):  read -> parse -> remove the last matching entry -> write (only when one matched)
class ORVANESHARED_EXPORT XmlHelper final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(XmlHelper)

public:
    XmlHelper(QObject* parent, QString const& path);

    QString path() const { return m_path; }

    /// Removes at most one element: the last one of the parent path's last tag that has a child of its own
    /// named by the removal's key whose text, blanks around it aside, equals the removal's value (case
    /// counts). An add-on that names ours deeper inside (in a dependency list, say) is not ours. True when an
    /// element was removed and the file written.
    bool removeConfig(Models::XmlConfigModel* model);

    /// Takes out the entry the model's removal describes, then appends a new element at the model's
    /// parent path, creating missing ancestors. A missing or blank file gets a new document. False when the
    /// file cannot be read or parsed, the path or a key is not a valid element name, the new element would
    /// become a second root element, or the write fails; the file is then untouched.
    bool insertValues(Models::XmlInsertionModel* model);

private:
    QString m_path;
};
} // namespace Orvane::Library::Helpers
