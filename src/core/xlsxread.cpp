#include "core/xlsxread.h"

#include "platform/fileread.h"
#include "platform/safewrite.h"

#include <QFile>
#include <QXmlStreamReader>

#include <zip.h>

#include <map>

namespace {

// No part of a workbook this program reads may unpack to more than this; the
// parts are read as a stream, so this bounds the time a part takes, not the
// memory.
constexpr qint64 MaxEntryBytes = qint64(256) << 20;
constexpr qint64 MaxArchiveBytes = qint64(1) << 30;
// What the reader holds is bounded by construction: a cell's text (the most a
// spreadsheet program lets a cell hold), the shared strings, the cells of one
// sheet and their texts, and the XML it holds at a time.
constexpr qsizetype MaxCellChars = 32767;
constexpr qsizetype MaxSharedStrings = qsizetype(1) << 20;
constexpr qsizetype MaxSharedChars = qsizetype(1) << 24;
constexpr qint64 MaxSheetCells = qint64(1) << 22;
constexpr qint64 MaxSheetChars = qint64(1) << 24;
constexpr qsizetype MaxRelations = 65536;
constexpr qsizetype MaxSheets = 65536;
constexpr int MaxDepth = 256;
// Qt's reader keeps a token until it is whole (a text with its references
// resolved, a tag with its attributes), so no token may take more bytes of the
// part than a cell's longest text written out, even as references of eight
// bytes a character ("&#x4E2D;"), and some room.
constexpr qint64 MaxTokenBytes = qint64(MaxCellChars) * 8 + 65536;
constexpr qsizetype ChunkBytes = 65536;

QString Malformed(const QString &what)
{
    return QStringLiteral("Excel文件格式错误：%1").arg(what);
}

QString CellTooLong()
{
    return QStringLiteral("单元格文字超过 %1 个字符").arg(MaxCellChars);
}

// "xl/" + "worksheets/sheet1.xml", or an absolute target from the root.
QString JoinTarget(const QString &base, const QString &target)
{
    QString path = target.startsWith(QLatin1Char('/')) ? target.mid(1) : base + target;
    QStringList parts;
    for (const QString &p : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (p == QLatin1String(".."))
            parts.isEmpty() ? void() : parts.removeLast();
        else if (p != QLatin1String("."))
            parts << p;
    }
    return parts.join(QLatin1Char('/'));
}

// The XML of one zip entry as Qt's stream reader gives it, the entry inflated
// a piece at a time and fed to the reader only as it asks for more. Elements
// are named by their local names (Qt's namespace processing takes off the
// prefixes a writer chose). A document type is refused before its entities
// could be used, and the nesting and the bytes of a token are bounded, so the
// reader holds a few pieces of the entry at a time, whatever the entry.
class PartXml {
  public:
    using Token = QXmlStreamReader::TokenType;

    PartXml(zip_file_t *file, const QString &name) : file_(file), name_(name)
    {
        // No entity expands through another, should a document type ever pass.
        xml_.setEntityExpansionLimit(0);
    }
    ~PartXml() { zip_fclose(file_); }
    PartXml(const PartXml &) = delete;
    PartXml &operator=(const PartXml &) = delete;

    // The next token; Invalid (with error) when the entry is damaged, passes a
    // bound or is asked for past its end.
    Token next();
    QStringView name() const { return xml_.name(); }
    QStringView text() const { return xml_.text(); }
    QString attribute(QLatin1StringView local) const
    {
        for (const QXmlStreamAttribute &a : xml_.attributes())
            if (a.name() == local)
                return a.value().toString();
        return QString();
    }
    const QString &error() const { return error_; }
    // Characters of the entry read so far.
    qint64 charactersRead() const { return xml_.characterOffset(); }

  private:
    Token fail(const QString &why)
    {
        if (error_.isEmpty())
            error_ = why;
        return QXmlStreamReader::Invalid;
    }
    bool feed();

    QXmlStreamReader xml_;
    zip_file_t *file_;
    QString name_, error_;
    qint64 inflated_ = 0, pending_ = 0; // bytes fed in all, and since the last token
    int depth_ = 0;
};

PartXml::Token PartXml::next()
{
    if (!error_.isEmpty())
        return QXmlStreamReader::Invalid;
    if (xml_.tokenType() == QXmlStreamReader::EndDocument)
        return fail(QStringLiteral("文件意外结束"));
    for (;;) {
        const Token t = xml_.readNext();
        if (t != QXmlStreamReader::Invalid) {
            pending_ = 0;
            if (t == QXmlStreamReader::DTD)
                return fail(QStringLiteral("不支持文档类型定义（<!DOCTYPE>）"));
            if (t == QXmlStreamReader::StartElement && ++depth_ > MaxDepth)
                return fail(QStringLiteral("元素嵌套超过 %1 层").arg(MaxDepth));
            if (t == QXmlStreamReader::EndElement)
                --depth_;
            return t;
        }
        if (xml_.error() != QXmlStreamReader::PrematureEndOfDocumentError)
            return fail(xml_.errorString());
        if (pending_ > MaxTokenBytes)
            return fail(CellTooLong() + QStringLiteral("，或标记过长"));
        if (!feed())
            return fail(QStringLiteral("文件意外结束"));
    }
}

// The next piece of the entry to the reader; false at its end or when it
// cannot be inflated or unpacks to too much (with error).
bool PartXml::feed()
{
    QByteArray chunk(ChunkBytes, Qt::Uninitialized);
    const zip_int64_t got = zip_fread(file_, chunk.data(), zip_uint64_t(chunk.size()));
    if (got < 0) {
        fail(QStringLiteral("无法解压 %1：%2").arg(name_, QString::fromUtf8(zip_file_strerror(file_))));
        return false;
    }
    if (got == 0)
        return false;
    if (inflated_ + got > MaxEntryBytes) {
        fail(QStringLiteral("%1 解压后超过 %2 MB").arg(name_).arg(MaxEntryBytes >> 20));
        return false;
    }
    inflated_ += got;
    pending_ += got;
    chunk.truncate(qsizetype(got));
    xml_.addData(chunk);
    return true;
}

// Adds a piece of a cell's text; false with error past the cell limit.
bool AppendCellText(QString &text, QStringView piece, QString &error)
{
    if (text.size() + piece.size() > MaxCellChars) {
        error = CellTooLong();
        return false;
    }
    text += piece;
    return true;
}

// A cell text with its escapes undone: XML cannot carry most control
// characters, so spreadsheet writers give a character as "_xHHHH_" (and an
// underscore that would start such an escape as "_x005F_").
void UnescapeXstring(QString &text)
{
    auto hex = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
    };
    qsizetype at = text.indexOf(QLatin1String("_x"));
    if (at < 0)
        return;
    QString out;
    qsizetype from = 0;
    for (; at >= 0; at = text.indexOf(QLatin1String("_x"), at)) {
        if (at + 7 <= text.size() && text[at + 6] == QLatin1Char('_') && hex(text[at + 2]) &&
            hex(text[at + 3]) && hex(text[at + 4]) && hex(text[at + 5])) {
            out += QStringView(text).mid(from, at - from);
            out += QChar(char16_t(QStringView(text).mid(at + 2, 4).toUInt(nullptr, 16)));
            at += 7;
            from = at;
        } else {
            at += 2;
        }
    }
    out += QStringView(text).mid(from);
    text = out;
}

// The texts of <t> inside an item (<si> or <is>) without the phonetic runs
// (<rPh>), until the item's end, escapes undone; false with error when the
// text passes the cell limit or the XML is damaged.
bool ItemText(PartXml &x, QLatin1StringView item, QString &text, QString &error)
{
    text.clear();
    int phonetic = 0, inText = 0;
    for (;;) {
        switch (x.next()) {
        case QXmlStreamReader::StartElement:
            if (x.name() == QLatin1String("rPh"))
                ++phonetic;
            else if (x.name() == QLatin1String("t"))
                ++inText;
            break;
        case QXmlStreamReader::EndElement:
            if (x.name() == QLatin1String("rPh"))
                --phonetic;
            else if (x.name() == QLatin1String("t"))
                --inText;
            else if (x.name() == item) {
                UnescapeXstring(text);
                return true;
            }
            break;
        case QXmlStreamReader::Characters:
            if (inText > 0 && phonetic == 0 && !AppendCellText(text, x.text(), error))
                return false;
            break;
        case QXmlStreamReader::Invalid:
            error = x.error();
            return false;
        default:
            break;
        }
    }
}

} // namespace

int XlsxColumnOfReference(const QString &reference)
{
    int column = 0, letters = 0;
    for (const QChar c : reference) {
        const char16_t u = c.unicode();
        if (u >= 'A' && u <= 'Z')
            column = column * 26 + (u - 'A' + 1);
        else if (u >= 'a' && u <= 'z')
            column = column * 26 + (u - 'a' + 1);
        else
            break;
        if (++letters > 3)
            return -1;
    }
    if (letters == 0 || column > 16384)
        return -1;
    return column - 1;
}

QString XlsxColumnName(int column)
{
    QString name;
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        name.prepend(QChar(u'A' + (c - 1) % 26));
    return name;
}

struct TXlsxReader::Impl {
    QByteArray bytes; // the archive, for openBytes; the zip source reads it in place
    zip_t *archive = nullptr;
    QStringList names;
    std::map<QString, QString> sheetPaths; // sheet name -> entry
    // The workbook asks to be computed anew when it is opened (calcPr
    // fullCalcOnLoad): its writer computed no formula, and what it stored as a
    // formula's result (XlsxWriter stores 0, openpyxl nothing) is no result.
    bool recomputes = false;
    // The shared strings back to back, and where each ends.
    QString sharedChars;
    std::vector<qsizetype> sharedEnds;

    ~Impl()
    {
        if (archive)
            zip_discard(archive);
    }

    qsizetype sharedCount() const { return qsizetype(sharedEnds.size()); }
    QString shared(qsizetype i) const
    {
        const qsizetype from = i == 0 ? 0 : sharedEnds[size_t(i - 1)];
        return sharedChars.mid(from, sharedEnds[size_t(i)] - from);
    }

    // The entry's XML, read as a stream; null (with error when required) when
    // it is missing or cannot be opened.
    std::unique_ptr<PartXml> entry(const QString &name, QString &error, bool required = true) const
    {
        const QByteArray n = name.toUtf8();
        const zip_int64_t index = zip_name_locate(archive, n.constData(), ZIP_FL_NOCASE);
        if (index < 0) {
            if (required)
                error = Malformed(QStringLiteral("缺少 %1").arg(name));
            return nullptr;
        }
        zip_file_t *file = zip_fopen_index(archive, zip_uint64_t(index), 0);
        if (!file) {
            error = Malformed(
                QStringLiteral("无法解压 %1：%2").arg(name, QString::fromUtf8(zip_strerror(archive))));
            return nullptr;
        }
        return std::make_unique<PartXml>(file, name);
    }

    // Calls each for every start element of the part until it returns false
    // (with error) or the part ends. A missing part that is not required has
    // no elements.
    template <class Each>
    bool elements(const QString &part, bool required, QString &error, const Each &each) const
    {
        QString why;
        std::unique_ptr<PartXml> in = entry(part, why, required);
        if (!in) {
            error = why;
            return why.isEmpty();
        }
        for (;;) {
            switch (in->next()) {
            case QXmlStreamReader::StartElement:
                if (!each(*in, why)) {
                    error = Malformed(QStringLiteral("%1：%2").arg(part, why));
                    return false;
                }
                break;
            case QXmlStreamReader::Invalid:
                error = Malformed(QStringLiteral("%1：%2").arg(part, in->error()));
                return false;
            case QXmlStreamReader::EndDocument:
                return true;
            default:
                break;
            }
        }
    }

    // Id -> target of a relationships part (absent part: none).
    bool relations(const QString &part, const QString &base, std::map<QString, QString> &targets,
                   std::map<QString, QString> *types, QString &error) const
    {
        return elements(part, false, error, [&](PartXml &r, QString &why) {
            if (r.name() != QLatin1String("Relationship"))
                return true;
            if (qsizetype(targets.size()) >= MaxRelations) {
                why = QStringLiteral("关系超过 %1 个").arg(MaxRelations);
                return false;
            }
            const QString target = JoinTarget(base, r.attribute(QLatin1String("Target")));
            targets[r.attribute(QLatin1String("Id"))] = target;
            if (types)
                (*types)[r.attribute(QLatin1String("Type"))] = target;
            return true;
        });
    }

    bool open(QString &error)
    {
        std::map<QString, QString> rootIds, rootTypes;
        if (!relations(QStringLiteral("_rels/.rels"), QString(), rootIds, &rootTypes, error))
            return false;
        QString workbook = QStringLiteral("xl/workbook.xml");
        for (const auto &[type, target] : rootTypes)
            if (type.endsWith(QLatin1String("/officeDocument")))
                workbook = target;
        const QString base =
            workbook.contains(QLatin1Char('/')) ? workbook.left(workbook.lastIndexOf('/') + 1) : QString();
        const QString rels =
            base + QStringLiteral("_rels/") + workbook.mid(base.size()) + QStringLiteral(".rels");
        std::map<QString, QString> ids, types;
        if (!relations(rels, base, ids, &types, error))
            return false;

        const bool listed = elements(workbook, true, error, [&](PartXml &r, QString &why) {
            if (r.name() == QLatin1String("calcPr")) {
                const QString full = r.attribute(QLatin1String("fullCalcOnLoad"));
                recomputes = full == QLatin1String("1") || full == QLatin1String("true");
                return true;
            }
            if (r.name() != QLatin1String("sheet"))
                return true;
            if (names.size() >= MaxSheets) {
                why = QStringLiteral("工作表超过 %1 个").arg(MaxSheets);
                return false;
            }
            const QString name = r.attribute(QLatin1String("name"));
            const auto it = ids.find(r.attribute(QLatin1String("id")));
            names << name;
            if (it != ids.end())
                sheetPaths.emplace(name, it->second);
            return true;
        });
        if (!listed)
            return false;

        QString sharedPart = base + QStringLiteral("sharedStrings.xml");
        for (const auto &[type, target] : types)
            if (type.endsWith(QLatin1String("/sharedStrings")))
                sharedPart = target;
        return readShared(sharedPart, error);
    }

    bool readShared(const QString &part, QString &error)
    {
        return elements(part, false, error, [&](PartXml &r, QString &why) {
            if (r.name() != QLatin1String("si"))
                return true;
            QString text;
            if (!ItemText(r, QLatin1String("si"), text, why))
                return false;
            if (sharedCount() >= MaxSharedStrings) {
                why = QStringLiteral("共享字符串超过 %1 个").arg(MaxSharedStrings);
                return false;
            }
            if (sharedChars.size() + text.size() > MaxSharedChars) {
                why = QStringLiteral("共享字符串的文字超过 %1 个字符").arg(MaxSharedChars);
                return false;
            }
            sharedChars += text;
            sharedEnds.push_back(sharedChars.size());
            return true;
        });
    }
};

TXlsxReader::TXlsxReader() : d(std::make_unique<Impl>()) {}
TXlsxReader::~TXlsxReader() = default;

bool TXlsxReader::open(const QString &path, QString &error)
{
    // The temporary of an export that was killed goes (a running one keeps its own).
    if (const SaveResult settled = RecoverFile(path); !settled) {
        error = settled.error;
        return false;
    }
    QFile file(path);
    if (QString why; !OpenFileToRead(file, why)) {
        error = QStringLiteral("无法打开文件 %1：%2").arg(path, why);
        return false;
    }
    if (file.size() > MaxArchiveBytes) {
        error = Malformed(QStringLiteral("文件过大"));
        return false;
    }
    return openBytes(file.readAll(), error);
}

bool TXlsxReader::openBytes(const QByteArray &bytes, QString &error)
{
    d = std::make_unique<Impl>();
    d->bytes = bytes;
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t *source =
        zip_source_buffer_create(d->bytes.constData(), zip_uint64_t(d->bytes.size()), 0, &ze);
    if (source)
        d->archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &ze);
    if (!d->archive) {
        error = Malformed(
            QStringLiteral("不是有效的压缩包（%1）").arg(QString::fromUtf8(zip_error_strerror(&ze))));
        if (source)
            zip_source_free(source);
        zip_error_fini(&ze);
        d = std::make_unique<Impl>();
        return false;
    }
    zip_error_fini(&ze);
    if (d->open(error))
        return true;
    d = std::make_unique<Impl>();
    return false;
}

QStringList TXlsxReader::sheetNames() const
{
    return d->names;
}

XlsxCellKind XlsxKindAt(const XlsxKinds &kinds, size_t row, int column)
{
    if (row >= kinds.size() || column < 0 || size_t(column) >= kinds[row].size())
        return XlsxCellKind::Text;
    return kinds[row][size_t(column)];
}

bool TXlsxReader::readSheet(const QString &name, XlsxRows &rows, QString &error, int maxRows, int maxColumns,
                            std::vector<int> *rowNumbers, XlsxKinds *kinds) const
{
    rows.clear();
    if (rowNumbers)
        rowNumbers->clear();
    if (kinds)
        kinds->clear();
    const auto it = d->sheetPaths.find(name);
    if (!d->archive || it == d->sheetPaths.end()) {
        error = QStringLiteral("Excel文件中没有工作表“%1”").arg(name);
        return false;
    }
    QString why;
    std::unique_ptr<PartXml> in = d->entry(it->second, why);
    if (!in) {
        error = why;
        return false;
    }
    auto fail = [&](const QString &what) {
        rows.clear();
        if (rowNumbers)
            rowNumbers->clear();
        if (kinds)
            kinds->clear();
        error = Malformed(QStringLiteral("工作表“%1”：%2").arg(name, what));
        return false;
    };
    PartXml &r = *in;
    QStringList row;
    std::vector<XlsxCellKind> rowKinds;
    bool rowHasData = false;
    int column = -1;
    int rowNumber = 0; // of the row being read; a row without its number follows the one before
    // Rows are filled with empty cells up to their last cell, so a few bytes of a
    // far cell reference ask for thousands of cells: all rows together may hold
    // no more cells than the sheet has characters so far, beside one full row,
    // and never more than MaxSheetCells; their texts no more than MaxSheetChars.
    qint64 held = 0, chars = 0;
    for (;;) {
        const PartXml::Token t = r.next();
        if (t == QXmlStreamReader::EndDocument)
            return true;
        if (t == QXmlStreamReader::Invalid)
            return fail(r.error());
        if (t == QXmlStreamReader::StartElement && r.name() == QLatin1String("row")) {
            row.clear();
            rowKinds.clear();
            rowHasData = false;
            column = -1;
            bool numbered = false;
            const int given = r.attribute(QLatin1String("r")).toInt(&numbered);
            rowNumber = numbered && given > rowNumber && given <= 1048576 ? given : rowNumber + 1;
        } else if (t == QXmlStreamReader::EndElement && r.name() == QLatin1String("row")) {
            if (rowHasData) {
                if (int(rows.size()) >= maxRows)
                    return fail(QStringLiteral("超过 %1 行").arg(maxRows));
                while (!row.isEmpty() && row.last().isEmpty())
                    row.removeLast();
                held += row.size();
                if (held > r.charactersRead() + 16384)
                    return fail(QStringLiteral("空单元格过多"));
                if (held > MaxSheetCells)
                    return fail(QStringLiteral("单元格超过 %1 个").arg(MaxSheetCells));
                rows.push_back(row);
                if (rowNumbers)
                    rowNumbers->push_back(rowNumber);
                if (kinds) {
                    rowKinds.resize(size_t(row.size()), XlsxCellKind::Text);
                    kinds->push_back(rowKinds);
                }
            }
        } else if (t == QXmlStreamReader::StartElement && r.name() == QLatin1String("c")) {
            const QString ref = r.attribute(QLatin1String("r"));
            const QString type = r.attribute(QLatin1String("t"));
            if (ref.isEmpty()) {
                ++column;
            } else {
                const int c = XlsxColumnOfReference(ref);
                if (c < 0)
                    return fail(QStringLiteral("单元格位置 %1 无效").arg(ref));
                column = c;
            }
            QString value, inlineText, formula;
            bool hasInline = false, hasFormula = false, hasValue = false;
            int inValue = 0, inFormula = 0;
            for (bool inCell = true; inCell;) {
                switch (r.next()) {
                case QXmlStreamReader::StartElement:
                    if (r.name() == QLatin1String("v")) {
                        ++inValue;
                        hasValue = true;
                    } else if (r.name() == QLatin1String("f")) {
                        ++inFormula;
                        hasFormula = true;
                    } else if (r.name() == QLatin1String("is")) {
                        if (!ItemText(r, QLatin1String("is"), inlineText, why))
                            return fail(why);
                        hasInline = true;
                    }
                    break;
                case QXmlStreamReader::EndElement:
                    if (r.name() == QLatin1String("v"))
                        --inValue;
                    else if (r.name() == QLatin1String("f"))
                        --inFormula;
                    else if (r.name() == QLatin1String("c"))
                        inCell = false;
                    break;
                case QXmlStreamReader::Characters:
                    if (inValue > 0 && !AppendCellText(value, r.text(), why))
                        return fail(why);
                    if (inFormula > 0 && !AppendCellText(formula, r.text(), why))
                        return fail(why);
                    break;
                case QXmlStreamReader::Invalid:
                    return fail(r.error());
                default:
                    break;
                }
            }
            QString text = hasInline ? inlineText : value;
            XlsxCellKind kind = XlsxCellKind::Text;
            // A formula's stored result is its value only when the writer computed
            // it: not in a workbook that asks to be computed on opening (openpyxl,
            // XlsxWriter and so pandas, for every text that begins with "="), and
            // not when none is stored. A text result may be the empty text
            // (LibreOffice's =IF(A1>9;"x";"") as <v></v>); a number result may not.
            const bool textResult = type == QLatin1String("str") && hasValue;
            const bool noResult = !hasInline && value.isEmpty() && !textResult;
            if (hasFormula && (d->recomputes || noResult)) {
                kind = noResult ? XlsxCellKind::Formula : XlsxCellKind::Uncomputed;
                text = (QLatin1Char('=') + formula).left(MaxCellChars);
            } else if (type == QLatin1String("s")) {
                bool ok = false;
                const qlonglong index = value.trimmed().toLongLong(&ok);
                if (!ok || index < 0 || index >= d->sharedCount())
                    return fail(
                        QStringLiteral("单元格 %1 的共享字符串序号 %2 无效").arg(ref, value.left(64)));
                text = d->shared(qsizetype(index));
            } else if (type == QLatin1String("e")) {
                kind = XlsxCellKind::Error;
                if (text.isEmpty()) // an error without its name is still no value
                    text = QStringLiteral("#N/A");
            } else if (!hasInline && (type.isEmpty() || type == QLatin1String("n"))) {
                kind = XlsxCellKind::Number;
            } else if (!hasInline && type == QLatin1String("b")) {
                kind = XlsxCellKind::Boolean;
            }
            if (text.isEmpty())
                continue;
            if (column >= maxColumns)
                return fail(QStringLiteral("单元格 %1 超过 %2 列").arg(ref).arg(maxColumns));
            chars += text.size();
            if (chars > MaxSheetChars)
                return fail(QStringLiteral("单元格的文字超过 %1 个字符").arg(MaxSheetChars));
            if (held + column + 1 > MaxSheetCells)
                return fail(QStringLiteral("单元格超过 %1 个").arg(MaxSheetCells));
            while (row.size() <= column)
                row << QString();
            row[column] = text;
            if (kinds && (kind != XlsxCellKind::Text || size_t(column) < rowKinds.size())) {
                if (rowKinds.size() <= size_t(column))
                    rowKinds.resize(size_t(column) + 1, XlsxCellKind::Text);
                rowKinds[size_t(column)] = kind;
            }
            rowHasData = true;
        }
    }
}
