#include "sharedlib/helpers/XmlHelper.h"

#include "sharedlib/helpers/FileHelper.h"
#include "sharedlib/models/XmlInsertionModel.h"
#include "sharedlib/models/XmlRemovalModel.h"

#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTextCodec>
#include <QTextStream>

namespace Orvane::Library::Helpers
{
namespace
{
Q_LOGGING_CATEGORY(lcXml, "orvane.shared.xml")

QByteArray const Utf8Bom("\xEF\xBB\xBF");

struct LoadedFile
{
    enum class State
    {
        Blank,   // missing, or nothing but white space
        Parsed,  // a document to edit
        Unusable // unreadable or not well-formed: never rewritten
    };

    State state = State::Blank;
    QDomDocument document;
    bool byteOrderMark = false;
    bool crlf = false;
};

/// The encoding named by the document's XML declaration, or an empty text.
QString declaredEncoding(QDomDocument const& document)
{
    QDomNode const first = document.firstChild();
    if (!first.isProcessingInstruction() || first.nodeName() != QLatin1String("xml"))
        return QString();
    static QRegularExpression const encoding(QStringLiteral("encoding\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)')"));
    QRegularExpressionMatch const match = encoding.match(first.toProcessingInstruction().data());
    if (!match.hasMatch())
        return QString();
    return match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
}

/// The codec the file is written in: the declared one, UTF-8 when none is declared.
QTextCodec* outputCodec(QDomDocument const& document)
{
    QString const name = declaredEncoding(document);
    QTextCodec* codec = name.isEmpty() ? nullptr : QTextCodec::codecForName(name.toLatin1());
    return codec ? codec : QTextCodec::codecForName("UTF-8");
}

bool isValidUtf8(QByteArray const& bytes)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

LoadedFile load(QString const& path)
{
    LoadedFile result;
    // A blank file starts as an empty document: no root, no declaration, no doctype.
    result.document = QDomDocument(QDomDocumentType());
    QString const target = FileHelper::fullPath(path);
    if (!QFileInfo::exists(target))
        return result;

    QFile file(target);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcXml) << "XmlHelper: cannot read" << target << file.errorString();
        result.state = LoadedFile::State::Unusable;
        return result;
    }
    QByteArray const bytes = file.readAll();
    result.byteOrderMark = bytes.startsWith(Utf8Bom);
    result.crlf = bytes.contains("\r\n");
    QByteArray const body = result.byteOrderMark ? bytes.mid(Utf8Bom.size()) : bytes;
    if (body.trimmed().isEmpty())
        return result;

    QString error;
    int line = 0;
    int column = 0;
    if (!result.document.setContent(bytes, false, &error, &line, &column)) {
        qCWarning(lcXml) << "XmlHelper: not well-formed, left untouched:" << target << line << column << error;
        result.state = LoadedFile::State::Unusable;
        return result;
    }
    // Without a declaration XML is UTF-8; a file that is not (a Windows-1252 file lacking its
    // declaration, say) would lose its non-ASCII characters when written back.
    QString const encoding = declaredEncoding(result.document);
    if (!encoding.isEmpty() && !QTextCodec::codecForName(encoding.toLatin1())) {
        qCWarning(lcXml) << "XmlHelper: unknown encoding" << encoding << "left untouched:" << target;
        result.state = LoadedFile::State::Unusable;
        return result;
    }
    bool const utf16 = bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
    if (!utf16 && (encoding.isEmpty() || encoding.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0) &&
        !isValidUtf8(body)) {
        qCWarning(lcXml) << "XmlHelper: not valid UTF-8 though no other encoding is declared, left untouched:"
                         << target;
        result.state = LoadedFile::State::Unusable;
        return result;
    }
    result.state = LoadedFile::State::Parsed;
    return result;
}

bool write(QString const& path, LoadedFile const& file)
{
    QTextCodec* const codec = outputCodec(file.document);
    QByteArray bytes;
    {
        QTextStream stream(&bytes, QIODevice::WriteOnly);
        // Qt picks the declared codec itself (UTF-8 without a declaration) and keeps the declaration as
        // it was; characters that codec cannot hold are written as character references.
        file.document.save(stream, 4, QDomNode::EncodingFromDocument);
    }
    bool const asciiCompatible = codec->fromUnicode(QStringLiteral("\n")) == "\n";
    if (file.crlf && asciiCompatible)
        bytes.replace("\n", "\r\n");
    if (file.byteOrderMark && codec->mibEnum() == 106)
        bytes.prepend(Utf8Bom);
    if (!FileHelper::saveBinary(bytes, path, true)) {
        qCWarning(lcXml) << "XmlHelper: cannot write" << FileHelper::fullPath(path);
        return false;
    }
    return true;
}

bool isElementName(QString const& name)
{
    static QRegularExpression const pattern(QStringLiteral("^[\\p{L}_:][\\p{L}\\p{N}\\p{Mn}\\p{Mc}._:\\-]*$"));
    return pattern.match(name).hasMatch();
}

QString parentPathOf(Models::XmlConfigModel const* model)
{
    if (!model->parentPath().isEmpty() || !model->removal())
        return model->parentPath();
    return model->removal()->parentPath();
}

/// Removes the last element of the target tag that identifies as the removal describes.
bool removeEntry(QDomDocument& document, Models::XmlConfigModel const* model)
{
    Models::XmlRemovalModel const* const removal = model->removal();
    QString const tag = parentPathOf(model).split(QLatin1Char('/'), Qt::KeepEmptyParts).last();
    if (!removal || tag.isEmpty() || removal->key().isEmpty())
        return false;

    QDomNodeList const targets = document.elementsByTagName(tag);
    for (int i = targets.size() - 1; i >= 0; --i) {
        QDomElement target = targets.at(i).toElement();
        QDomNodeList const identifiers = target.elementsByTagName(removal->key());
        for (int j = 0; j < identifiers.size(); ++j) {
            if (identifiers.at(j).firstChild().nodeValue() == removal->value()) {
                target.parentNode().removeChild(target);
                return true;
            }
        }
    }
    return false;
}

/// Appends the model's new element at its parent path (the first component is skipped: catalogue paths
/// start with "/").
bool appendEntry(QDomDocument& document, Models::XmlInsertionModel const* model)
{
    QStringList const components = parentPathOf(model).split(QLatin1Char('/'), Qt::KeepEmptyParts);
    QString const tag = components.last();
    if (!isElementName(tag)) {
        qCWarning(lcXml) << "XmlHelper: not an element name:" << tag;
        return false;
    }

    QDomNode node = document;
    for (int i = 1; i < components.size() - 1; ++i) {
        QString const& component = components.at(i);
        if (!isElementName(component)) {
            qCWarning(lcXml) << "XmlHelper: not an element name:" << component;
            return false;
        }
        QDomElement next;
        for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
            if (child.isElement() && child.toElement().tagName() == component) {
                next = child.toElement();
                break;
            }
        }
        if (next.isNull()) {
            if (node.isDocument() && !document.documentElement().isNull()) {
                qCWarning(lcXml) << "XmlHelper: the document's root is" << document.documentElement().tagName() << "not"
                                 << component;
                return false;
            }
            next = document.createElement(component);
            node.appendChild(next);
        }
        node = next;
    }
    if (node.isDocument() && !document.documentElement().isNull()) {
        qCWarning(lcXml) << "XmlHelper: would add a second root element" << tag;
        return false;
    }

    QDomElement element = document.createElement(tag);
    for (auto const& pair : model->contents()) {
        for (auto it = pair.constBegin(); it != pair.constEnd(); ++it) {
            if (!isElementName(it.key())) {
                qCWarning(lcXml) << "XmlHelper: not an element name:" << it.key();
                return false;
            }
            QDomElement child = document.createElement(it.key());
            child.appendChild(document.createTextNode(it.value()));
            element.appendChild(child);
        }
    }
    node.appendChild(element);
    qCDebug(lcXml).noquote() << "node tag name: " + node.nodeName();
    return true;
}
} // namespace

XmlHelper::XmlHelper(QObject* parent, QString const& path) : QObject(parent), m_path(path) {}

bool XmlHelper::removeConfig(Models::XmlConfigModel* model)
{
    if (!model || !model->removal())
        return false;
    LoadedFile file = load(m_path);
    if (file.state != LoadedFile::State::Parsed)
        return false;
    if (!removeEntry(file.document, model))
        return false;
    return write(m_path, file);
}

bool XmlHelper::insertValues(Models::XmlInsertionModel* model)
{
    if (!model)
        return false;
    LoadedFile file = load(m_path);
    if (file.state == LoadedFile::State::Unusable)
        return false;
    if (file.state == LoadedFile::State::Parsed && model->removal())
        removeEntry(file.document, model);
    if (!appendEntry(file.document, model))
        return false;
    return write(m_path, file);
}
} // namespace Orvane::Library::Helpers
