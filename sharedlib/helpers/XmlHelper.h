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
/// - a file that has content but does not parse is left byte for byte as it was and the edit fails;
/// - the file keeps the encoding its XML declaration names (Windows-1252 for the classic simulators),
///   its UTF-8 byte order mark and its line endings;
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

    /// Removes at most one element: the last one of the parent path's last tag that holds, at any depth, a
    /// child named by the removal's key whose first child's text equals its value exactly. True when an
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
