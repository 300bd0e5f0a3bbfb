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
#include <QVector>
#include <QXmlStreamReader>

#include <algorithm>

namespace Orvane::Library::Helpers
{
namespace
{
Q_LOGGING_CATEGORY(lcXml, "orvane.shared.xml")

QByteArray const Utf8Bom("\xEF\xBB\xBF");
QByteArray const Utf16LeBom("\xFF\xFE");
QByteArray const Utf16BeBom("\xFE\xFF");

/// Deeper documents are refused before Qt's DOM sees them: its parser and writer recurse once per level.
constexpr int MaxDepth = 256;

enum class Encoding
{
    AsciiCompatible, // UTF-8, Windows-1252, ...: the codec the declaration names
    Utf16Le,
    Utf16Be
};

struct LoadedFile
{
    enum class State
    {
        Blank,   // missing, or nothing but white space
        Parsed,  // a document to edit
        Unusable // unreadable, not well-formed or not supported: never rewritten
    };

    State state = State::Blank;
    QDomDocument document;
    Encoding encoding = Encoding::AsciiCompatible;
    QByteArray byteOrderMark; // as the file had it
    bool crlf = false;
    QString declaration; // the XML declaration exactly as written, or empty
    // Elements with more than one attribute and their attributes in file order: Qt's DOM keeps attributes
    // in a hash whose order changes from process to process.
    QVector<QPair<QDomElement, QStringList>> attributeOrders;
};

/// The encoding named by the document's XML declaration, or an empty text.
QString declaredEncoding(QString const& declaration)
{
    static QRegularExpression const encoding(QStringLiteral("encoding\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)')"));
    QRegularExpressionMatch const match = encoding.match(declaration);
    if (!match.hasMatch())
        return QString();
    return match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
}

bool isUtfWide(QTextCodec const* codec)
{
    int const mib = codec->mibEnum();
    return mib == 1013 || mib == 1014 || mib == 1015 || mib == 1017 || mib == 1018 || mib == 1019;
}

/// The codec the file is written in: UTF-16 as found, else the declared one, else UTF-8.
QTextCodec* outputCodec(LoadedFile const& file)
{
    if (file.encoding == Encoding::Utf16Le)
        return QTextCodec::codecForName("UTF-16LE");
    if (file.encoding == Encoding::Utf16Be)
        return QTextCodec::codecForName("UTF-16BE");
    QString const name = declaredEncoding(file.declaration);
    QTextCodec* codec = name.isEmpty() ? nullptr : QTextCodec::codecForName(name.toLatin1());
    return codec ? codec : QTextCodec::codecForName("UTF-8");
}

bool isValidUtf8(QByteArray const& bytes)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

/// What Qt's DOM does not keep, learnt from the file itself in one pass of the stream reader (which
/// does not recurse, so any depth is safe to look at).
struct ElementFacts
{
    QStringList attributeOrder; // when the element has more than one attribute
    QString blankText;          // the element's whole content, when that is white space only
};

bool scan(QByteArray const& bytes, QVector<ElementFacts>* facts, QString* problem)
{
    struct Open
    {
        int index;
        QString text;
        bool onlyBlankText;
    };
    QXmlStreamReader reader(bytes);
    reader.setNamespaceProcessing(false);
    QVector<Open> open;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            if (open.size() >= MaxDepth) {
                *problem = QStringLiteral("nested deeper than %0 levels").arg(MaxDepth);
                return false;
            }
            if (!open.isEmpty())
                open.last().onlyBlankText = false;
            ElementFacts element;
            QXmlStreamAttributes const attributes = reader.attributes();
            if (attributes.size() > 1) {
                for (QXmlStreamAttribute const& attribute : attributes)
                    element.attributeOrder << attribute.qualifiedName().toString();
            }
            open.append({facts->size(), QString(), true});
            facts->append(element);
            break;
        }
        case QXmlStreamReader::EndElement: {
            Open const element = open.takeLast();
            if (element.onlyBlankText && !element.text.isEmpty())
                (*facts)[element.index].blankText = element.text;
            break;
        }
        case QXmlStreamReader::Characters:
            if (!open.isEmpty()) {
                open.last().text += reader.text();
                if (!reader.isWhitespace())
                    open.last().onlyBlankText = false;
            }
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
        case QXmlStreamReader::EntityReference:
            if (!open.isEmpty())
                open.last().onlyBlankText = false;
            break;
        case QXmlStreamReader::DTD:
            // Simulator add-on files have none; entity declarations would only open a door.
            *problem = QStringLiteral("has a document type declaration");
            return false;
        default:
            break;
        }
    }
    if (reader.hasError()) {
        *problem = QStringLiteral("not well-formed (line %0, column %1: %2)")
                       .arg(reader.lineNumber())
                       .arg(reader.columnNumber())
                       .arg(reader.errorString());
        return false;
    }
    return true;
}

/// Gives back to the DOM what its parser dropped (white-space-only content) and notes the attribute
/// order of each element. False when the DOM and the stream disagree about the elements.
bool applyFacts(LoadedFile* file, QVector<ElementFacts> const& facts)
{
    int index = 0;
    QDomNode node = file->document.documentElement();
    while (!node.isNull()) {
        if (node.isElement()) {
            if (index >= facts.size())
                return false;
            QDomElement element = node.toElement();
            ElementFacts const& fact = facts.at(index++);
            if (!fact.blankText.isEmpty() && !element.hasChildNodes())
                element.appendChild(file->document.createTextNode(fact.blankText));
            if (!fact.attributeOrder.isEmpty())
                file->attributeOrders.append({element, fact.attributeOrder});
        }
        // Next in document order: first child, else the next sibling of the nearest ancestor that has one.
        QDomNode next = node.isElement() ? node.firstChild() : QDomNode();
        while (next.isNull() && !node.isNull()) {
            next = node.nextSibling();
            if (next.isNull()) {
                node = node.parentNode();
                if (node.isDocument())
                    node = QDomNode();
            }
        }
        node = next;
    }
    return index == facts.size();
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
    auto refuse = [&](QString const& why) {
        qCWarning(lcXml).noquote() << "XmlHelper: left untouched:" << target << why;
        result.state = LoadedFile::State::Unusable;
        return result;
    };

    // The file's own form, to be written back the same way: UTF-16 byte order, byte order mark, line ends.
    if (bytes.startsWith(Utf16LeBom) || (bytes.size() > 1 && bytes.at(0) != 0 && bytes.at(1) == 0)) {
        result.encoding = Encoding::Utf16Le;
        result.byteOrderMark = bytes.startsWith(Utf16LeBom) ? Utf16LeBom : QByteArray();
    } else if (bytes.startsWith(Utf16BeBom) || (bytes.size() > 1 && bytes.at(0) == 0 && bytes.at(1) != 0)) {
        result.encoding = Encoding::Utf16Be;
        result.byteOrderMark = bytes.startsWith(Utf16BeBom) ? Utf16BeBom : QByteArray();
    } else if (bytes.startsWith(Utf8Bom)) {
        result.byteOrderMark = Utf8Bom;
    }
    QByteArray const body = bytes.mid(result.byteOrderMark.size());
    QString text;
    if (result.encoding == Encoding::Utf16Le)
        text = QTextCodec::codecForName("UTF-16LE")->toUnicode(body);
    else if (result.encoding == Encoding::Utf16Be)
        text = QTextCodec::codecForName("UTF-16BE")->toUnicode(body);
    else
        text = QString::fromLatin1(body.left(1024)); // enough for the declaration, which is ASCII
    if (result.encoding != Encoding::AsciiCompatible &&
        (body.size() % 2 != 0 || bytes.startsWith(QByteArray("\xFF\xFE\0\0", 4)) || bytes.startsWith(QByteArray(2, 0))))
        return refuse(QStringLiteral("neither UTF-16 nor an 8-bit encoding (UTF-32?)"));
    if (result.encoding == Encoding::AsciiCompatible ? body.trimmed().isEmpty() : text.trimmed().isEmpty())
        return result;
    result.crlf = result.encoding == Encoding::AsciiCompatible ? bytes.contains("\r\n") : text.contains("\r\n");
    static QRegularExpression const declaration(QStringLiteral("^<\\?xml\\s[^?]*\\?>"));
    result.declaration = declaration.match(text).captured(0);

    QVector<ElementFacts> facts;
    QString problem;
    if (!scan(bytes, &facts, &problem))
        return refuse(problem);
    QString error;
    int line = 0;
    int column = 0;
    if (!result.document.setContent(bytes, false, &error, &line, &column))
        return refuse(QStringLiteral("not well-formed (line %0, column %1: %2)").arg(line).arg(column).arg(error));
    if (!applyFacts(&result, facts))
        return refuse(QStringLiteral("read differently by the DOM"));

    // Without a declaration XML is UTF-8; a file that is not (a Windows-1252 file lacking its
    // declaration, say) would lose its non-ASCII characters when written back.
    QString const encoding = declaredEncoding(result.declaration);
    QTextCodec* const declared = encoding.isEmpty() ? nullptr : QTextCodec::codecForName(encoding.toLatin1());
    if (!encoding.isEmpty() && !declared)
        return refuse(QStringLiteral("unknown encoding ") + encoding);
    if (result.encoding == Encoding::AsciiCompatible) {
        if (declared && isUtfWide(declared))
            return refuse(QStringLiteral("declares %0 but is not written in it").arg(encoding));
        if ((!declared || declared->mibEnum() == 106) && !isValidUtf8(body))
            return refuse(QStringLiteral("not valid UTF-8 though no other encoding is declared"));
    } else if (declared && declared->mibEnum() != 1013 && declared->mibEnum() != 1014 && declared->mibEnum() != 1015) {
        return refuse(QStringLiteral("written in UTF-16 but declares ") + encoding);
    }
    result.state = LoadedFile::State::Parsed;
    return result;
}

bool isAttached(QDomNode node)
{
    while (!node.parentNode().isNull())
        node = node.parentNode();
    return node.isDocument();
}

/// Writes a DOM the way Qt's own writer does (indentation of 4, text kept on its element's line), but
/// deterministically: attributes in the file's order, the XML declaration as the file had it.
class Writer
{
public:
    Writer(LoadedFile const& file, QTextCodec* codec) : m_file(file), m_codec(codec)
    {
        int const mib = codec->mibEnum();
        m_encodesAll = mib == 106 || mib == 1013 || mib == 1014 || mib == 1015;
    }

    QString write()
    {
        for (QDomNode child = m_file.document.firstChild(); !child.isNull(); child = child.nextSibling()) {
            if (child.isProcessingInstruction() && child.nodeName() == QLatin1String("xml")) {
                m_out += m_file.declaration.isEmpty()
                             ? QStringLiteral("<?xml %0?>").arg(child.toProcessingInstruction().data())
                             : m_file.declaration;
                m_out += QLatin1Char('\n');
            } else {
                node(child, 0);
            }
        }
        return m_out;
    }

private:
    static bool isText(QDomNode const& node) { return !node.isNull() && (node.isText() || node.isCDATASection()); }

    void indent(QDomNode const& node, int depth)
    {
        if (!isText(node.previousSibling()))
            m_out += QString(depth * 4, QLatin1Char(' '));
    }

    void lineEnd(QDomNode const& node)
    {
        if (!isText(node.nextSibling()))
            m_out += QLatin1Char('\n');
    }

    void node(QDomNode const& node, int depth)
    {
        switch (node.nodeType()) {
        case QDomNode::ElementNode:
            element(node.toElement(), depth);
            break;
        case QDomNode::TextNode:
            m_out += escaped(node.nodeValue(), false);
            break;
        case QDomNode::CDATASectionNode:
            cdata(node.nodeValue());
            break;
        case QDomNode::CommentNode:
            indent(node, depth);
            m_out += QStringLiteral("<!--") + node.nodeValue() +
                     (node.nodeValue().endsWith(QLatin1Char('-')) ? QStringLiteral(" -->") : QStringLiteral("-->"));
            lineEnd(node);
            break;
        case QDomNode::ProcessingInstructionNode:
            indent(node, depth);
            m_out += QStringLiteral("<?%0 %1?>").arg(node.nodeName(), node.toProcessingInstruction().data());
            lineEnd(node);
            break;
        case QDomNode::EntityReferenceNode:
            m_out += QLatin1Char('&') + node.nodeName() + QLatin1Char(';');
            break;
        default:
            break;
        }
    }

    void element(QDomElement const& element, int depth)
    {
        indent(element, depth);
        m_out += QLatin1Char('<') + element.tagName();
        for (QString const& name : attributeNames(element))
            m_out += QStringLiteral(" %0=\"%1\"").arg(name, escaped(element.attribute(name), true));
        if (!element.hasChildNodes()) {
            m_out += QStringLiteral("/>");
        } else {
            m_out += QLatin1Char('>');
            if (!isText(element.firstChild()))
                m_out += QLatin1Char('\n');
            for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling())
                node(child, depth + 1);
            if (!isText(element.lastChild()))
                m_out += QString(depth * 4, QLatin1Char(' '));
            m_out += QStringLiteral("</") + element.tagName() + QLatin1Char('>');
        }
        lineEnd(element);
    }

    /// The file's order for the elements it had; sorted names for the rest (ours have none or one).
    QStringList attributeNames(QDomElement const& element)
    {
        QDomNamedNodeMap const attributes = element.attributes();
        QStringList names;
        for (int i = 0; i < attributes.count(); ++i)
            names << attributes.item(i).nodeName();
        std::sort(names.begin(), names.end());
        if (names.size() < 2)
            return names;
        // Elements are written in document order, and an edit only removes or adds whole elements, so the
        // recorded elements still in the document come up in the order they were recorded.
        auto const& orders = m_file.attributeOrders;
        while (m_next < orders.size() && !isAttached(orders.at(m_next).first))
            ++m_next;
        if (m_next >= orders.size() || orders.at(m_next).first != element)
            return names;
        QStringList ordered;
        for (QString const& name : orders.at(m_next++).second) {
            if (names.removeOne(name))
                ordered << name;
        }
        return ordered + names;
    }

    void cdata(QString const& value)
    {
        m_out += QStringLiteral("<![CDATA[");
        QString const safe = QString(value).replace(QLatin1String("]]>"), QLatin1String("]]]]><![CDATA[>"));
        for (int i = 0; i < safe.size(); ++i) {
            uint const code = codePoint(safe, &i);
            if (encodable(code))
                appendCodePoint(code);
            else
                m_out += QStringLiteral("]]>&#x%0;<![CDATA[").arg(code, 0, 16);
        }
        m_out += QStringLiteral("]]>");
    }

    QString escaped(QString const& value, bool attribute)
    {
        QString out;
        out.reserve(value.size());
        for (int i = 0; i < value.size(); ++i) {
            QChar const c = value.at(i);
            if (c == QLatin1Char('<'))
                out += QLatin1String("&lt;");
            else if (c == QLatin1Char('&'))
                out += QLatin1String("&amp;");
            else if (c == QLatin1Char('>') && (attribute || out.endsWith(QLatin1String("]]"))))
                out += QLatin1String("&gt;");
            else if (attribute && c == QLatin1Char('"'))
                out += QLatin1String("&quot;");
            else if (c == QLatin1Char('\r') || (attribute && (c == QLatin1Char('\n') || c == QLatin1Char('\t'))))
                out += QStringLiteral("&#x%0;").arg(c.unicode(), 0, 16);
            else {
                uint const code = codePoint(value, &i);
                if (encodable(code))
                    out += QString::fromUcs4(&code, 1);
                else
                    out += QStringLiteral("&#x%0;").arg(code, 0, 16);
            }
        }
        return out;
    }

    /// The code point at `*i` (a surrogate pair moves `*i` on); a lone surrogate becomes U+FFFD.
    static uint codePoint(QString const& text, int* i)
    {
        QChar const c = text.at(*i);
        if (c.isHighSurrogate() && *i + 1 < text.size() && text.at(*i + 1).isLowSurrogate())
            return QChar::surrogateToUcs4(c, text.at(++*i));
        return c.isSurrogate() ? 0xFFFD : c.unicode();
    }

    bool encodable(uint code) const { return m_encodesAll || m_codec->canEncode(QString::fromUcs4(&code, 1)); }

    void appendCodePoint(uint code) { m_out += QString::fromUcs4(&code, 1); }

    LoadedFile const& m_file;
    QTextCodec* m_codec;
    bool m_encodesAll = false;
    int m_next = 0;
    QString m_out;
};

bool write(QString const& path, LoadedFile const& file)
{
    QTextCodec* const codec = outputCodec(file);
    QString text = Writer(file, codec).write();
    if (file.crlf)
        text.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    // The encoder writes no byte order mark of its own: the file keeps the one it had, or none.
    QScopedPointer<QTextEncoder> const encoder(codec->makeEncoder(QTextCodec::IgnoreHeader));
    QByteArray bytes = encoder->fromUnicode(text);
    if (file.encoding != Encoding::AsciiCompatible || codec->mibEnum() == 106)
        bytes.prepend(file.byteOrderMark);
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

    // The identifying key is one of the entry's own children: another add-on that merely mentions ours
    // deeper down (a dependency list, say) is not ours. Blanks and line breaks around the text do not count.
    QString const value = removal->value().trimmed();
    QDomNodeList const targets = document.elementsByTagName(tag);
    for (int i = targets.size() - 1; i >= 0; --i) {
        QDomElement target = targets.at(i).toElement();
        for (QDomElement key = target.firstChildElement(removal->key()); !key.isNull();
             key = key.nextSiblingElement(removal->key())) {
            if (key.text().trimmed() == value) {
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
