#include "core/xlsxread.h"

#include "platform/safewrite.h"

#include <QFile>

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
// sheet and their texts, and the pieces of the XML it keeps at a time.
constexpr qsizetype MaxCellChars = 32767;
constexpr qsizetype MaxSharedStrings = qsizetype(1) << 20;
constexpr qsizetype MaxSharedChars = qsizetype(1) << 24;
constexpr qint64 MaxSheetCells = qint64(1) << 22;
constexpr qint64 MaxSheetChars = qint64(1) << 24;
constexpr qsizetype MaxRelations = 65536;
constexpr qsizetype MaxSheets = 65536;
constexpr int MaxDepth = 256;
constexpr qsizetype MaxName = 1024;
constexpr int MaxAttributes = 256;
constexpr qsizetype MaxAttributeBytes = 65536;
constexpr qsizetype TextPiece = 65536;

QString Malformed(const QString &what)
{
    return QStringLiteral("Excel文件格式错误：%1").arg(what);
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

// The bytes of one zip entry, inflated piece by piece, at most MaxEntryBytes.
class EntryStream {
  public:
    EntryStream(zip_file_t *file, const QString &name) : file_(file), name_(name) {}
    ~EntryStream() { zip_fclose(file_); }
    EntryStream(const EntryStream &) = delete;
    EntryStream &operator=(const EntryStream &) = delete;

    int peek()
    {
        if (pos_ == len_ && !fill())
            return -1;
        return uchar(buffer_[pos_]);
    }
    int get()
    {
        const int c = peek();
        if (c >= 0)
            ++pos_;
        return c;
    }
    bool failed() const { return !error_.isEmpty(); }
    const QString &error() const { return error_; }
    qint64 consumed() const { return total_ - (len_ - pos_); }

  private:
    bool fill()
    {
        if (done_)
            return false;
        const zip_int64_t got = zip_fread(file_, buffer_, sizeof buffer_);
        if (got < 0) {
            error_ =
                QStringLiteral("无法解压 %1：%2").arg(name_, QString::fromUtf8(zip_file_strerror(file_)));
            done_ = true;
            return false;
        }
        if (got == 0) {
            done_ = true;
            return false;
        }
        if (total_ + got > MaxEntryBytes) {
            error_ = QStringLiteral("%1 解压后超过 %2 MB").arg(name_).arg(MaxEntryBytes >> 20);
            done_ = true;
            return false;
        }
        total_ += got;
        pos_ = 0;
        len_ = qsizetype(got);
        return true;
    }

    zip_file_t *file_;
    QString name_, error_;
    char buffer_[65536];
    qsizetype pos_ = 0, len_ = 0;
    qint64 total_ = 0;
    bool done_ = false;
};

bool IsSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void AppendUtf8(QByteArray &out, uint32_t u)
{
    if (u < 0x80) {
        out.append(char(u));
    } else if (u < 0x800) {
        out.append(char(0xC0 | (u >> 6)));
        out.append(char(0x80 | (u & 0x3F)));
    } else if (u < 0x10000) {
        out.append(char(0xE0 | (u >> 12)));
        out.append(char(0x80 | ((u >> 6) & 0x3F)));
        out.append(char(0x80 | (u & 0x3F)));
    } else {
        out.append(char(0xF0 | (u >> 18)));
        out.append(char(0x80 | ((u >> 12) & 0x3F)));
        out.append(char(0x80 | ((u >> 6) & 0x3F)));
        out.append(char(0x80 | (u & 0x3F)));
    }
}

// A small pull reader of the XML the workbook parts are written in, on a
// stream: elements with their local names and attributes, and text in pieces
// of at most TextPiece bytes (UTF-8, references resolved). Comments and
// processing instructions are skipped, CDATA is text; a document type (and so
// any entity of its own) is refused. Names, attributes and nesting are
// bounded, so whatever the part, the reader holds a few pieces at a time.
class XmlPull {
  public:
    enum Token { Start, End, Text, Done, Error };

    explicit XmlPull(EntryStream &in) : in_(in) {}

    Token next();
    // Start and End: the element's local name; Start: its attributes.
    const QByteArray &name() const { return name_; }
    QByteArray attribute(QByteArrayView local) const
    {
        for (const auto &[n, v] : attributes_)
            if (n == local)
                return v;
        return QByteArray();
    }
    bool hasAttribute(QByteArrayView local) const
    {
        for (const auto &a : attributes_)
            if (a.first == local)
                return true;
        return false;
    }
    // Text: the piece.
    const QByteArray &text() const { return text_; }
    const QString &error() const { return error_; }

  private:
    Token fail(const QString &why)
    {
        if (error_.isEmpty())
            error_ = in_.failed() ? in_.error() : why;
        return Error;
    }
    static QByteArray Local(const QByteArray &qname)
    {
        const qsizetype colon = qname.lastIndexOf(':');
        return colon < 0 ? qname : qname.mid(colon + 1);
    }
    bool readName(QByteArray &out)
    {
        out.clear();
        for (int c = in_.peek(); c >= 0 && !IsSpace(c) && c != '/' && c != '>' && c != '=' && c != '<';
             c = in_.peek()) {
            if (out.size() >= MaxName)
                return false;
            out.append(char(in_.get()));
        }
        return !out.isEmpty();
    }
    void skipSpace()
    {
        while (IsSpace(in_.peek()))
            in_.get();
    }
    // After '&': a reference up to ';', appended to out as UTF-8.
    bool reference(QByteArray &out)
    {
        QByteArray ref;
        for (int c = in_.get(); c != ';'; c = in_.get()) {
            if (c < 0 || ref.size() > 12)
                return false;
            ref.append(char(c));
        }
        if (ref == "lt")
            out.append('<');
        else if (ref == "gt")
            out.append('>');
        else if (ref == "amp")
            out.append('&');
        else if (ref == "quot")
            out.append('"');
        else if (ref == "apos")
            out.append('\'');
        else if (ref.startsWith('#')) {
            bool ok = false;
            const uint u = ref.startsWith("#x") ? ref.mid(2).toUInt(&ok, 16) : ref.mid(1).toUInt(&ok, 10);
            if (!ok || u == 0 || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF))
                return false;
            AppendUtf8(out, u);
        } else {
            return false;
        }
        return true;
    }
    // Skips to and past the end mark (of a comment or an instruction).
    bool skipPast(QByteArrayView mark)
    {
        QByteArray last;
        for (int c = in_.get(); c >= 0; c = in_.get()) {
            last.append(char(c));
            if (last.size() > mark.size())
                last.remove(0, 1);
            if (last == mark)
                return true;
        }
        return false;
    }
    // A piece of CDATA after what text_ holds already, up to its end mark.
    Token cdataPiece()
    {
        while (text_.size() < TextPiece) {
            const int c = in_.get();
            if (c < 0)
                return fail(QStringLiteral("CDATA 没有结束"));
            text_.append(char(c));
            if (text_.endsWith("]]>")) {
                text_.chop(3);
                inCdata_ = false;
                return Text;
            }
        }
        // A piece must not end inside the end mark: its last brackets start the next.
        while (heldBrackets_ < 2 && text_.endsWith(']')) {
            text_.chop(1);
            ++heldBrackets_;
        }
        return Text;
    }
    Token startTag();

    EntryStream &in_;
    QByteArray name_, text_;
    std::vector<std::pair<QByteArray, QByteArray>> attributes_;
    std::vector<QByteArray> open_; // qualified names of the open elements
    QString error_;
    bool pendingEnd_ = false, started_ = false, inCdata_ = false;
    int heldBrackets_ = 0;
};

XmlPull::Token XmlPull::next()
{
    if (!error_.isEmpty())
        return Error;
    if (pendingEnd_) {
        pendingEnd_ = false;
        name_ = Local(open_.back());
        open_.pop_back();
        return End;
    }
    if (!started_) {
        started_ = true;
        if (in_.peek() == 0xEF) { // the UTF-8 mark
            in_.get();
            if (in_.get() != 0xBB || in_.get() != 0xBF)
                return fail(QStringLiteral("编码无效"));
        } else if (in_.peek() == 0xFE || in_.peek() == 0xFF || in_.peek() == 0) {
            return fail(QStringLiteral("只支持 UTF-8 编码"));
        }
    }
    if (inCdata_) {
        text_ = QByteArray(heldBrackets_, ']');
        heldBrackets_ = 0;
        return cdataPiece();
    }
    for (;;) {
        int c = in_.peek();
        if (c < 0) {
            if (in_.failed())
                return fail(QString());
            if (!open_.empty())
                return fail(QStringLiteral("文件意外结束"));
            return Done;
        }
        if (c != '<') {
            text_.clear();
            while ((c = in_.peek()) >= 0 && c != '<' && text_.size() < TextPiece) {
                in_.get();
                if (c == '&') {
                    if (!reference(text_))
                        return fail(QStringLiteral("无效的字符引用"));
                } else {
                    text_.append(char(c));
                }
            }
            return Text;
        }
        in_.get();
        c = in_.peek();
        if (c == '?') {
            if (!skipPast("?>"))
                return fail(QStringLiteral("处理指令没有结束"));
            continue;
        }
        if (c == '!') {
            in_.get();
            if (in_.peek() == '-') {
                in_.get();
                if (in_.get() != '-' || !skipPast("-->"))
                    return fail(QStringLiteral("注释无效"));
                continue;
            }
            if (in_.peek() == '[') {
                for (const char m : QByteArrayView("[CDATA["))
                    if (in_.get() != uchar(m))
                        return fail(QStringLiteral("CDATA 无效"));
                if (open_.empty())
                    return fail(QStringLiteral("CDATA 在元素之外"));
                inCdata_ = true;
                text_.clear();
                return cdataPiece();
            }
            return fail(QStringLiteral("不支持文档类型定义（<!DOCTYPE>）"));
        }
        if (c == '/') {
            in_.get();
            QByteArray qname;
            if (!readName(qname))
                return fail(QStringLiteral("结束标记无效"));
            skipSpace();
            if (in_.get() != '>' || open_.empty() || open_.back() != qname)
                return fail(QStringLiteral("结束标记 %1 不对应").arg(QString::fromUtf8(qname)));
            open_.pop_back();
            name_ = Local(qname);
            return End;
        }
        return startTag();
    }
}

XmlPull::Token XmlPull::startTag()
{
    QByteArray qname;
    if (!readName(qname))
        return fail(QStringLiteral("元素名无效"));
    if (int(open_.size()) >= MaxDepth)
        return fail(QStringLiteral("元素嵌套超过 %1 层").arg(MaxDepth));
    attributes_.clear();
    for (;;) {
        skipSpace();
        const int c = in_.peek();
        if (c == '>') {
            in_.get();
            break;
        }
        if (c == '/') {
            in_.get();
            if (in_.get() != '>')
                return fail(QStringLiteral("元素 %1 的标记无效").arg(QString::fromUtf8(qname)));
            pendingEnd_ = true;
            break;
        }
        QByteArray attr;
        if (!readName(attr))
            return fail(QStringLiteral("元素 %1 的属性无效").arg(QString::fromUtf8(qname)));
        skipSpace();
        if (in_.get() != '=')
            return fail(QStringLiteral("属性 %1 没有值").arg(QString::fromUtf8(attr)));
        skipSpace();
        const int quote = in_.get();
        if (quote != '"' && quote != '\'')
            return fail(QStringLiteral("属性 %1 的值无效").arg(QString::fromUtf8(attr)));
        QByteArray value;
        for (int v = in_.get(); v != quote; v = in_.get()) {
            if (v < 0 || v == '<' || value.size() > MaxAttributeBytes)
                return fail(QStringLiteral("属性 %1 的值无效").arg(QString::fromUtf8(attr)));
            if (v == '&') {
                if (!reference(value))
                    return fail(QStringLiteral("无效的字符引用"));
            } else {
                value.append(char(v));
            }
        }
        if (int(attributes_.size()) >= MaxAttributes)
            return fail(QStringLiteral("元素 %1 的属性过多").arg(QString::fromUtf8(qname)));
        attributes_.emplace_back(Local(attr), std::move(value));
    }
    name_ = Local(qname);
    open_.push_back(std::move(qname));
    return Start;
}

// The texts of <t> inside an item (<si> or <is>) without the phonetic runs
// (<rPh>), until the item's end; false with error when the text passes the
// cell limit or the XML is damaged.
bool ItemText(XmlPull &r, QByteArrayView item, QByteArray &text, QString &error)
{
    text.clear();
    int phonetic = 0, inText = 0;
    for (;;) {
        switch (r.next()) {
        case XmlPull::Start:
            if (r.name() == "rPh")
                ++phonetic;
            else if (r.name() == "t")
                ++inText;
            break;
        case XmlPull::End:
            if (r.name() == "rPh")
                --phonetic;
            else if (r.name() == "t")
                --inText;
            else if (r.name() == item)
                return true;
            break;
        case XmlPull::Text:
            if (inText > 0 && phonetic == 0) {
                text += r.text();
                // Four bytes at most a character: the count is checked exactly later.
                if (text.size() > MaxCellChars * 4) {
                    error = QStringLiteral("单元格文字超过 %1 个字符").arg(MaxCellChars);
                    return false;
                }
            }
            break;
        case XmlPull::Done:
            error = QStringLiteral("文件意外结束");
            return false;
        case XmlPull::Error:
            error = r.error();
            return false;
        }
    }
}

// A cell's text from UTF-8, refused beyond the cell limit.
bool CellText(const QByteArray &utf8, QString &text, QString &error)
{
    text = QString::fromUtf8(utf8);
    if (text.size() > MaxCellChars) {
        error = QStringLiteral("单元格文字超过 %1 个字符").arg(MaxCellChars);
        return false;
    }
    return true;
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

struct TXlsxReader::Impl {
    QByteArray bytes; // the archive, for openBytes; the zip source reads it in place
    zip_t *archive = nullptr;
    QStringList names;
    std::map<QString, QString> sheetPaths; // sheet name -> entry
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

    // The entry as a stream; null (with error when required) when it is
    // missing or cannot be opened.
    std::unique_ptr<EntryStream> entry(const QString &name, QString &error, bool required = true) const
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
        return std::make_unique<EntryStream>(file, name);
    }

    // Calls each for every start element of the part until it returns false
    // (with error) or the part ends. A missing part that is not required has
    // no elements.
    template <class Each>
    bool elements(const QString &part, bool required, QString &error, const Each &each) const
    {
        QString why;
        std::unique_ptr<EntryStream> in = entry(part, why, required);
        if (!in) {
            error = why;
            return why.isEmpty();
        }
        XmlPull r(*in);
        for (;;) {
            switch (r.next()) {
            case XmlPull::Start:
                if (!each(r, why)) {
                    error = Malformed(QStringLiteral("%1：%2").arg(part, why));
                    return false;
                }
                break;
            case XmlPull::Error:
                error = Malformed(QStringLiteral("%1：%2").arg(part, r.error()));
                return false;
            case XmlPull::Done:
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
        return elements(part, false, error, [&](XmlPull &r, QString &why) {
            if (r.name() != "Relationship")
                return true;
            if (qsizetype(targets.size()) >= MaxRelations) {
                why = QStringLiteral("关系超过 %1 个").arg(MaxRelations);
                return false;
            }
            const QString id = QString::fromUtf8(r.attribute("Id"));
            const QString target = JoinTarget(base, QString::fromUtf8(r.attribute("Target")));
            targets[id] = target;
            if (types)
                (*types)[QString::fromUtf8(r.attribute("Type"))] = target;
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

        const bool listed = elements(workbook, true, error, [&](XmlPull &r, QString &why) {
            if (r.name() != "sheet")
                return true;
            if (names.size() >= MaxSheets) {
                why = QStringLiteral("工作表超过 %1 个").arg(MaxSheets);
                return false;
            }
            const QString name = QString::fromUtf8(r.attribute("name"));
            const auto it = ids.find(QString::fromUtf8(r.attribute("id")));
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
        return elements(part, false, error, [&](XmlPull &r, QString &why) {
            if (r.name() != "si")
                return true;
            QByteArray utf8;
            QString text;
            if (!ItemText(r, "si", utf8, why) || !CellText(utf8, text, why))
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
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("无法打开文件 %1：%2").arg(path, file.errorString());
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

bool TXlsxReader::readSheet(const QString &name, XlsxRows &rows, QString &error, int maxRows,
                            int maxColumns) const
{
    rows.clear();
    const auto it = d->sheetPaths.find(name);
    if (!d->archive || it == d->sheetPaths.end()) {
        error = QStringLiteral("Excel文件中没有工作表“%1”").arg(name);
        return false;
    }
    QString why;
    std::unique_ptr<EntryStream> in = d->entry(it->second, why);
    if (!in) {
        error = why;
        return false;
    }
    auto fail = [&](const QString &what) {
        rows.clear();
        error = Malformed(QStringLiteral("工作表“%1”：%2").arg(name, what));
        return false;
    };
    XmlPull r(*in);
    QStringList row;
    bool rowHasData = false;
    int column = -1;
    // Rows are filled with empty cells up to their last cell, so a few bytes of a
    // far cell reference ask for thousands of cells: all rows together may hold
    // no more cells than the sheet has bytes so far, beside one full row, and
    // never more than MaxSheetCells; their texts no more than MaxSheetChars.
    qint64 held = 0, chars = 0;
    for (;;) {
        const XmlPull::Token t = r.next();
        if (t == XmlPull::Done)
            return true;
        if (t == XmlPull::Error)
            return fail(r.error());
        if (t == XmlPull::Start && r.name() == "row") {
            row.clear();
            rowHasData = false;
            column = -1;
        } else if (t == XmlPull::End && r.name() == "row") {
            if (rowHasData) {
                if (int(rows.size()) >= maxRows)
                    return fail(QStringLiteral("超过 %1 行").arg(maxRows));
                while (!row.isEmpty() && row.last().isEmpty())
                    row.removeLast();
                held += row.size();
                if (held > in->consumed() + 16384)
                    return fail(QStringLiteral("空单元格过多"));
                if (held > MaxSheetCells)
                    return fail(QStringLiteral("单元格超过 %1 个").arg(MaxSheetCells));
                rows.push_back(row);
            }
        } else if (t == XmlPull::Start && r.name() == "c") {
            const QString ref = QString::fromUtf8(r.attribute("r"));
            const QByteArray type = r.attribute("t");
            if (ref.isEmpty()) {
                ++column;
            } else {
                const int c = XlsxColumnOfReference(ref);
                if (c < 0)
                    return fail(QStringLiteral("单元格位置 %1 无效").arg(ref));
                column = c;
            }
            QByteArray value, inlineText;
            bool hasInline = false;
            int inValue = 0;
            for (bool inCell = true; inCell;) {
                switch (r.next()) {
                case XmlPull::Start:
                    if (r.name() == "v") {
                        ++inValue;
                    } else if (r.name() == "is") {
                        if (!ItemText(r, "is", inlineText, why))
                            return fail(why);
                        hasInline = true;
                    }
                    break;
                case XmlPull::End:
                    if (r.name() == "v")
                        --inValue;
                    else if (r.name() == "c")
                        inCell = false;
                    break;
                case XmlPull::Text:
                    if (inValue > 0) {
                        value += r.text();
                        if (value.size() > MaxCellChars * 4)
                            return fail(QStringLiteral("单元格文字超过 %1 个字符").arg(MaxCellChars));
                    }
                    break;
                case XmlPull::Done:
                    return fail(QStringLiteral("文件意外结束"));
                case XmlPull::Error:
                    return fail(r.error());
                }
            }
            QString text;
            if (type == "s") {
                bool ok = false;
                const qlonglong index = value.trimmed().toLongLong(&ok);
                if (!ok || index < 0 || index >= d->sharedCount())
                    return fail(QStringLiteral("单元格 %1 的共享字符串序号 %2 无效")
                                    .arg(ref, QString::fromUtf8(value.left(64))));
                text = d->shared(qsizetype(index));
            } else if (!CellText(type == "inlineStr" || hasInline ? (hasInline ? inlineText : value) : value,
                                 text, why)) {
                return fail(why);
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
            rowHasData = true;
        }
    }
}
