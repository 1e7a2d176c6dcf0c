#include "core/xlsxread.h"

#include <QFile>
#include <QXmlStreamReader>

#include <zip.h>

#include <map>

namespace {

// No part of a workbook this program reads may unpack to more than this.
constexpr qint64 MaxEntryBytes = qint64(256) << 20;
constexpr qint64 MaxArchiveBytes = qint64(1) << 30;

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
    QByteArray bytes; // the archive; the zip source reads it in place
    zip_t *archive = nullptr;
    QStringList names;
    std::map<QString, QString> sheetPaths; // sheet name -> entry
    QStringList shared;

    ~Impl()
    {
        if (archive)
            zip_discard(archive);
    }

    // The entry's bytes; false (with error) when it is missing, damaged or too large.
    bool entry(const QString &name, QByteArray &out, QString &error, bool required = true) const
    {
        out.clear();
        const QByteArray n = name.toUtf8();
        zip_int64_t index = zip_name_locate(archive, n.constData(), ZIP_FL_NOCASE);
        if (index < 0) {
            if (required)
                error = Malformed(QStringLiteral("缺少 %1").arg(name));
            return !required;
        }
        zip_file_t *file = zip_fopen_index(archive, zip_uint64_t(index), 0);
        if (!file) {
            error = Malformed(
                QStringLiteral("无法解压 %1：%2").arg(name, QString::fromUtf8(zip_strerror(archive))));
            return false;
        }
        char buffer[65536];
        zip_int64_t got;
        while ((got = zip_fread(file, buffer, sizeof buffer)) > 0) {
            if (out.size() + got > MaxEntryBytes) {
                zip_fclose(file);
                error = Malformed(QStringLiteral("%1 过大").arg(name));
                return false;
            }
            out.append(buffer, qsizetype(got));
        }
        const QString reason = QString::fromUtf8(zip_file_strerror(file));
        zip_fclose(file);
        if (got < 0) {
            error = Malformed(QStringLiteral("无法解压 %1：%2").arg(name, reason));
            return false;
        }
        return true;
    }

    // Id -> target of a relationships part (absent part: none).
    bool relations(const QString &part, const QString &base, std::map<QString, QString> &targets,
                   std::map<QString, QString> *types, QString &error) const
    {
        QByteArray xml;
        if (!entry(part, xml, error, false))
            return false;
        QXmlStreamReader r(xml);
        while (!r.atEnd()) {
            r.readNext();
            if (r.isStartElement() && r.name() == QLatin1String("Relationship")) {
                const QString id = r.attributes().value(QLatin1String("Id")).toString();
                const QString target =
                    JoinTarget(base, r.attributes().value(QLatin1String("Target")).toString());
                targets[id] = target;
                if (types)
                    (*types)[r.attributes().value(QLatin1String("Type")).toString()] = target;
            }
        }
        if (r.hasError()) {
            error = Malformed(QStringLiteral("%1：%2").arg(part, r.errorString()));
            return false;
        }
        return true;
    }

    bool load(QString &error)
    {
        zip_error_t ze;
        zip_error_init(&ze);
        zip_source_t *source =
            zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &ze);
        if (source)
            archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &ze);
        if (!archive) {
            error = Malformed(
                QStringLiteral("不是有效的压缩包（%1）").arg(QString::fromUtf8(zip_error_strerror(&ze))));
            if (source)
                zip_source_free(source);
            zip_error_fini(&ze);
            return false;
        }
        zip_error_fini(&ze);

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

        QByteArray xml;
        if (!entry(workbook, xml, error))
            return false;
        QXmlStreamReader r(xml);
        while (!r.atEnd()) {
            r.readNext();
            if (r.isStartElement() && r.name() == QLatin1String("sheet")) {
                const QString name = r.attributes().value(QLatin1String("name")).toString();
                QString id;
                for (const QXmlStreamAttribute &a : r.attributes())
                    if (a.name() == QLatin1String("id"))
                        id = a.value().toString();
                const auto it = ids.find(id);
                names << name;
                if (it != ids.end())
                    sheetPaths.emplace(name, it->second);
            }
        }
        if (r.hasError()) {
            error = Malformed(QStringLiteral("%1：%2").arg(workbook, r.errorString()));
            return false;
        }

        QString sharedPart = base + QStringLiteral("sharedStrings.xml");
        for (const auto &[type, target] : types)
            if (type.endsWith(QLatin1String("/sharedStrings")))
                sharedPart = target;
        if (!entry(sharedPart, xml, error, false))
            return false;
        if (!xml.isEmpty())
            return readShared(xml, sharedPart, error);
        return true;
    }

    // Texts of <t> inside item (phonetic runs left out), until item's end.
    static QString itemText(QXmlStreamReader &r, const QString &item)
    {
        QString text;
        int phonetic = 0;
        while (!r.atEnd()) {
            r.readNext();
            if (r.isStartElement()) {
                if (r.name() == QLatin1String("rPh"))
                    ++phonetic;
                else if (r.name() == QLatin1String("t") && phonetic == 0)
                    text += r.readElementText(QXmlStreamReader::IncludeChildElements);
            } else if (r.isEndElement()) {
                if (r.name() == QLatin1String("rPh"))
                    --phonetic;
                else if (r.name() == item)
                    break;
            }
        }
        return text;
    }

    bool readShared(const QByteArray &xml, const QString &part, QString &error)
    {
        QXmlStreamReader r(xml);
        while (!r.atEnd()) {
            r.readNext();
            if (r.isStartElement() && r.name() == QLatin1String("si"))
                shared << itemText(r, QStringLiteral("si"));
        }
        if (r.hasError()) {
            error = Malformed(QStringLiteral("%1：%2").arg(part, r.errorString()));
            return false;
        }
        return true;
    }
};

TXlsxReader::TXlsxReader() : d(std::make_unique<Impl>()) {}
TXlsxReader::~TXlsxReader() = default;

bool TXlsxReader::open(const QString &path, QString &error)
{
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
    if (d->load(error))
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
    QByteArray xml;
    if (!d->entry(it->second, xml, error))
        return false;
    QXmlStreamReader r(xml);
    QStringList row;
    bool rowHasData = false;
    int column = -1;
    // Rows are filled with empty cells up to their last cell, so a few bytes of a
    // far cell reference ask for thousands of cells: all rows together may hold
    // no more cells than the sheet has bytes, beside one full row.
    const qint64 maxHeld = xml.size() + 16384;
    qint64 held = 0;
    auto fail = [&](const QString &why) {
        rows.clear();
        error = Malformed(QStringLiteral("工作表“%1”：%2").arg(name, why));
        return false;
    };
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement() && r.name() == QLatin1String("row")) {
            row.clear();
            rowHasData = false;
            column = -1;
        } else if (r.isEndElement() && r.name() == QLatin1String("row")) {
            if (rowHasData) {
                if (int(rows.size()) >= maxRows)
                    return fail(QStringLiteral("超过 %1 行").arg(maxRows));
                while (!row.isEmpty() && row.last().isEmpty())
                    row.removeLast();
                held += row.size();
                if (held > maxHeld)
                    return fail(QStringLiteral("空单元格过多"));
                rows.push_back(row);
            }
        } else if (r.isStartElement() && r.name() == QLatin1String("c")) {
            const QString ref = r.attributes().value(QLatin1String("r")).toString();
            const QString type = r.attributes().value(QLatin1String("t")).toString();
            if (ref.isEmpty()) {
                ++column;
            } else {
                const int c = XlsxColumnOfReference(ref);
                if (c < 0)
                    return fail(QStringLiteral("单元格位置 %1 无效").arg(ref));
                column = c;
            }
            QString value, inlineText;
            bool hasInline = false;
            while (!r.atEnd()) {
                r.readNext();
                if (r.isStartElement() && r.name() == QLatin1String("v")) {
                    value = r.readElementText(QXmlStreamReader::SkipChildElements);
                } else if (r.isStartElement() && r.name() == QLatin1String("is")) {
                    inlineText = Impl::itemText(r, QStringLiteral("is"));
                    hasInline = true;
                } else if (r.isEndElement() && r.name() == QLatin1String("c")) {
                    break;
                }
            }
            QString text;
            if (type == QLatin1String("s")) {
                bool ok = false;
                const qlonglong index = value.trimmed().toLongLong(&ok);
                if (!ok || index < 0 || index >= d->shared.size())
                    return fail(QStringLiteral("单元格 %1 的共享字符串序号 %2 无效").arg(ref, value));
                text = d->shared[qsizetype(index)];
            } else if (type == QLatin1String("inlineStr") || hasInline) {
                text = hasInline ? inlineText : value;
            } else {
                text = value;
            }
            if (text.isEmpty())
                continue;
            if (column >= maxColumns)
                return fail(QStringLiteral("单元格 %1 超过 %2 列").arg(ref).arg(maxColumns));
            while (row.size() <= column)
                row << QString();
            row[column] = text;
            rowHasData = true;
        }
    }
    if (r.hasError())
        return fail(r.errorString());
    return true;
}
