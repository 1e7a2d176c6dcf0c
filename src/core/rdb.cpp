#include "core/rdb.h"

#include "core/recordio.h"
#include "core/recordrows.h"
#include "core/rfile.h"
#include "head/codecs.h"
#include "head/globals.h"
#include "head/rdata.h"
#include "platform/fileread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString BinDataName = QStringLiteral("bindata");
constexpr int TextColumnBytes = 100;
constexpr int NumberColumnBytes = 4;
constexpr int WideNumberColumnBytes = 8; // a column holding values past 32 bits

struct DbCloser {
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
    void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

QString DbError(sqlite3 *db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("内存不足");
}

// Prepares sql (built only from constant text and quoted identifiers).
Stmt Prepare(sqlite3 *db, const QString &sql, QString &error)
{
    sqlite3_stmt *raw = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &raw, nullptr) != SQLITE_OK) {
        error = DbError(db);
        sqlite3_finalize(raw);
        return nullptr;
    }
    return Stmt(raw);
}

bool Exec(sqlite3 *db, const QString &sql, QString &error)
{
    Stmt s = Prepare(db, sql, error);
    if (!s)
        return false;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        error = DbError(db);
        return false;
    }
    return true;
}

// Far more than a slot's tables hold: a file past it is no save slot.
constexpr qint64 MaxDatabaseBytes = qint64(1) << 30;

// The size of a rollback journal's header. A program in journal_mode=PERSIST
// zeroes it at each commit and leaves the file: such a journal holds nothing
// unfinished, and SQLite reads past it.
constexpr qsizetype JournalHeaderBytes = 28;

// Whether what stands at the journal's name may hold a transaction another
// program did not finish: a journal whose header is not all zero bytes, or
// anything there that is no regular file or cannot be read.
bool JournalUnfinished(const QString &journal)
{
    const int fd = ::open(QFile::encodeName(journal).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno != ENOENT;
    char header[JournalHeaderBytes] = {};
    struct stat st;
    const ssize_t got = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::pread(fd, header, sizeof header, 0) : -1;
    ::close(fd);
    return got < 0 || std::any_of(header, header + got, [](char c) { return c != 0; });
}

// The database file at path as the schema of db, in memory and read-only.
// SQLite opens no file whose path has 512 bytes or more (it would save a
// slot there that it never reads back); its bytes read here have no such
// limit, and are the file as it stands under the reader's lock. A journal or
// log of a transaction another program left beside is not settled here: the
// file is refused with its name.
bool OpenDatabaseFile(sqlite3 *db, const char *schema, const QString &path, QString &error)
{
    for (const QLatin1String suffix : {QLatin1String("-journal"), QLatin1String("-wal")}) {
        const QFileInfo beside(path + suffix);
        const bool journal = suffix == QLatin1String("-journal");
        if (beside.exists() && beside.size() > 0 && (!journal || JournalUnfinished(beside.filePath()))) {
            error =
                QStringLiteral("数据库旁有另一个程序未完成的日志文件 %1，请先用那个程序打开并关闭这个数据库")
                    .arg(QDir::toNativeSeparators(beside.filePath()));
            return false;
        }
    }
    QFile file(path);
    if (!OpenFileToRead(file, error))
        return false;
    const qint64 size = file.size();
    if (size > MaxDatabaseBytes) {
        error = QStringLiteral("文件太大，不是SQLite存档");
        return false;
    }
    auto *image = static_cast<unsigned char *>(sqlite3_malloc64(sqlite3_uint64(std::max<qint64>(size, 1))));
    if (!image) {
        error = QStringLiteral("内存不足");
        return false;
    }
    qint64 got = 0;
    for (qint64 n = 0; got < size && (n = file.read(reinterpret_cast<char *>(image) + got, size - got)) > 0;)
        got += n;
    if (got != size) {
        sqlite3_free(image);
        error = file.errorString();
        return false;
    }
    // A database in WAL mode whose log is empty holds everything itself.
    if (size >= 20 && image[18] == 2 && image[19] == 2)
        image[18] = image[19] = 1;
    if (sqlite3_deserialize(db, schema, image, size, size,
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY) != SQLITE_OK) {
        error = DbError(db);
        return false;
    }
    return true;
}

ReadResult ReadFailed(const QString &path, const QString &reason)
{
    ReadResult r;
    r.message = RFileReadFailedText;
    r.problems.push_back({QString(), QDir::toNativeSeparators(path), reason});
    return r;
}

SaveResult WriteFailed(const QString &path, const QString &reason)
{
    SaveResult r;
    r.error = QStringLiteral("无法写入SQLite存档 %1：%2").arg(QDir::toNativeSeparators(path), reason);
    return r;
}

// The first type whose reference list holds |stem|, else -1.
int16_t QuotedType(const QString &column)
{
    const QString mark = QLatin1Char('|') + ColumnStem(column) + QLatin1Char('|');
    for (int j = 0; j < RTypeRefs.size(); ++j)
        if (RTypeRefs[j].contains(mark))
            return int16_t(j);
    return -1;
}

// Where a value stands: the table, the row as a database program counts it
// (from 1, with the record number it fills), and the column.
QString DbPlace(const QString &table, int64_t row, int64_t record, const QString &column)
{
    return QStringLiteral("表“%1”第 %2 行（记录 %3）列“%4”").arg(table).arg(row + 1).arg(record).arg(column);
}

// The first column's name that pandas' to_sql gives the frame's index it
// writes by default.
const QString PandasIndexColumn = QStringLiteral("index");

// A table's rows as the row checks read them (RecordRows): row i's cells
// from record i of records, or, with no records, the first column's numbers
// alone; each row's place is its row in the table (from 1), rowOf[i] where
// the rows were read by their numbers.
RecordRows TableRows(const QString &table, const TRini &layout, int type, size_t count,
                     const std::vector<TRdata> *records, const std::vector<std::optional<int64_t>> &firsts,
                     const std::vector<size_t> &rowOf)
{
    QStringList names;
    for (const TRtermini &line : layout.Rterm)
        names << line.name;
    const auto dbRow = [&rowOf](size_t line) -> int64_t {
        return rowOf.empty() ? int64_t(line) : int64_t(rowOf[line - 1]) + 1;
    };
    return RecordRows{
        .layout = layout,
        .type = type,
        .count = count,
        .kind =
            [records, &firsts](size_t row, int column) {
                if (records)
                    return (*records)[row].value(column, 0, 0).datatype == 1 ? XlsxCellKind::Text
                                                                             : XlsxCellKind::Number;
                return column == 0 && firsts[row] ? XlsxCellKind::Number : XlsxCellKind::Error;
            },
        .cell =
            [records, &firsts](size_t row, int column) {
                if (!records)
                    return column == 0 && firsts[row] ? QString::number(*firsts[row]) : QString();
                const TRconstsingle value = (*records)[row].value(column, 0, 0);
                return value.datatype == 1 ? RdataToText(value) : QString::number(GetRdataInt(value));
            },
        // Lines follow one another: a table has no empty rows.
        .rowNumber = [](size_t line) { return int(line); },
        .place =
            [table, names, records, dbRow](int line, int column) {
                const int64_t row = dbRow(size_t(line)) - 1;
                return records ? DbPlace(table, row, line - 1, names.value(column))
                               : QStringLiteral("表“%1”第 %2 行列“%3”")
                                     .arg(table)
                                     .arg(row + 1)
                                     .arg(names.value(column));
            },
        .firstRecordRow = 1,
        .written = QStringLiteral("保存"),
        .again = QStringLiteral("再读取"),
    };
}

bool IsDecimalText(const QString &text)
{
    qsizetype i = text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+')) ? 1 : 0;
    if (i >= text.size())
        return false;
    for (; i < text.size(); ++i)
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            return false;
    return true;
}

// The value of an integer column: the writer writes integers, and a database
// program stores what is typed into an INTEGER column as one whenever it is a
// whole number. A column declared otherwise (VARCHAR, say) may keep the digits
// as text, which count too. A real, any other text, a blob or NULL is no value
// the record can hold: false with the reason.
bool DbInteger(sqlite3_stmt *s, int c, int64_t &value, QString &why)
{
    switch (sqlite3_column_type(s, c)) {
    case SQLITE_INTEGER:
        value = sqlite3_column_int64(s, c);
        return true;
    case SQLITE_TEXT: {
        const QString text = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, c)),
                                               sqlite3_column_bytes(s, c));
        if (IsDecimalText(text) && TryStrToInt64(text, value))
            return true;
        why = QStringLiteral("文字“%1”不是整数").arg(text.left(64));
        return false;
    }
    case SQLITE_FLOAT:
        why = QStringLiteral("实数 %1 不是整数").arg(sqlite3_column_double(s, c), 0, 'g', 17);
        return false;
    case SQLITE_NULL:
        why = QStringLiteral("为空值（NULL），不是整数");
        return false;
    default:
        why = QStringLiteral("是二进制数据（BLOB），不是整数");
        return false;
    }
}

// The value of a text column: UTF-8 text, NULL as an empty text; a blob or
// bytes that are no UTF-8 give false with the reason.
bool DbText(sqlite3_stmt *s, int c, QString &text, QString &why)
{
    const int type = sqlite3_column_type(s, c);
    if (type == SQLITE_NULL) {
        text.clear();
        return true;
    }
    if (type == SQLITE_BLOB) {
        why = QStringLiteral("是二进制数据（BLOB），不是文字");
        return false;
    }
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(s, c));
    const QByteArrayView utf8(bytes, bytes ? sqlite3_column_bytes(s, c) : 0);
    if (!utf8.isValidUtf8()) {
        why = QStringLiteral("不是有效的 UTF-8 文字");
        return false;
    }
    text = QString::fromUtf8(utf8);
    return true;
}

// Column names of a type's layout: every member of every repetition, numbered
// from ListBeginNum when the group repeats.
struct ColumnDef {
    QString name;
    bool text = false;
};
std::vector<ColumnDef> LayoutColumns(const TRini &layout)
{
    std::vector<ColumnDef> columns;
    const std::vector<TRtermini> &lines = layout.Rterm;
    for (const RecordField &f : RecordFields(layout, SIZE_MAX)) {
        const TRtermini &line = lines[size_t(f.line)];
        QString name = line.name;
        if (lines[size_t(f.head)].datanum > 1)
            name += QString::number(int64_t(f.repetition - 1) + ListBeginNum);
        columns.push_back({name, line.isstr != 0});
    }
    return columns;
}

} // namespace

QString QuoteSqlIdentifier(const QString &name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString ColumnStem(const QString &name)
{
    for (qsizetype i = 0; i < name.size(); ++i)
        if (name[i] >= QLatin1Char('0') && name[i] <= QLatin1Char('9'))
            return name.left(i);
    return name;
}

int64_t CountRows(sqlite3_stmt *query)
{
    int64_t rows = 0;
    int rc;
    while ((rc = sqlite3_step(query)) == SQLITE_ROW)
        ++rows;
    const bool ok = rc == SQLITE_DONE;
    sqlite3_reset(query);
    return ok ? rows : -1;
}

ReadResult ReadRdb(const QString &path, TRFile &target)
{
    // A missing file is refused: reading must never leave an empty database behind.
    if (!QFileInfo::exists(path))
        return ReadFailed(path, QStringLiteral("文件不存在"));
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr);
    Db db(raw);
    if (rc != SQLITE_OK)
        return ReadFailed(path, DbError(db.get()));
    if (QString why; !OpenDatabaseFile(db.get(), "main", path, why))
        return ReadFailed(path, why);
    QString error;
    const int32_t types = std::max<int32_t>(0, RTypeCount);
    // Every record type needs its table: a slot without one is refused by
    // name, so that no type reads as empty, or keeps what another slot had.
    Stmt exists = Prepare(db.get(),
                          QStringLiteral("SELECT 1 FROM sqlite_master WHERE type IN ('table','view') "
                                         "AND name = ?1 COLLATE NOCASE"),
                          error);
    if (!exists)
        return ReadFailed(path, error);
    ReadResult missing;
    missing.message = RFileReadFailedText;
    for (int t = 0; t < types; ++t) {
        const QString name = RTypeNames.value(t);
        if (name == BinDataName)
            continue;
        const QByteArray utf8 = name.toUtf8();
        sqlite3_reset(exists.get());
        sqlite3_bind_text(exists.get(), 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        const int found = sqlite3_step(exists.get());
        if (found == SQLITE_DONE)
            missing.problems.push_back(
                {QString(), QDir::toNativeSeparators(path),
                 QStringLiteral("类型 %1（%2）：数据库中没有表“%2”").arg(t).arg(name)});
        else if (found != SQLITE_ROW)
            return ReadFailed(path, DbError(db.get()));
    }
    exists.reset();
    if (!missing.problems.empty())
        return missing;

    std::vector<TRini> layouts = RLayout;
    std::vector<int32_t> lineCounts = RLineCounts;
    layouts.resize(size_t(types));
    lineCounts.resize(size_t(types), 0);
    // The slot's records come from its own tables alone; what the target held
    // (this slot as read before, or another slot) only lends the bytes of
    // values that read back as written.
    TRFile file;
    file.typenumber = types;
    file.Rtype.resize(size_t(types));

    int64_t members = 0;
    for (int i = 0; i < types; ++i) {
        const QString name = RTypeNames.value(i);
        if (name == BinDataName)
            continue; // no record type: nothing of it is read
        Stmt rows = Prepare(db.get(), QStringLiteral("SELECT * FROM ") + QuoteSqlIdentifier(name), error);
        if (!rows)
            return ReadFailed(path, QStringLiteral("类型 %1（%2）：%3").arg(i).arg(name, error));
        const int columns = sqlite3_column_count(rows.get());
        std::vector<bool> text(static_cast<size_t>(columns), false);
        for (int c = 0; c < columns; ++c) {
            const char *decl = sqlite3_column_decltype(rows.get(), c);
            text[size_t(c)] =
                decl && QString::fromUtf8(decl).compare(QLatin1String("TEXT"), Qt::CaseInsensitive) == 0;
        }
        // A first pass counts the rows and finds the integer columns that need
        // 8 bytes (the writer writes 64-bit values), so that the slot comes back
        // from its next write as it was.
        std::vector<bool> wide(static_cast<size_t>(columns), false);
        std::vector<std::optional<int64_t>> firsts; // the first column's integers, which may number the rows
        int64_t count = 0;
        int step;
        while ((step = sqlite3_step(rows.get())) == SQLITE_ROW) {
            ++count;
            firsts.emplace_back();
            for (int c = 0; c < columns; ++c) {
                int64_t v = 0;
                QString why;
                if (text[size_t(c)] || !DbInteger(rows.get(), c, v, why))
                    continue;
                if (v < INT32_MIN || v > INT32_MAX)
                    wide[size_t(c)] = true;
                if (c == 0)
                    firsts.back() = v;
            }
            if (count * columns > MaxMembersPerRead - members)
                return ReadFailed(path, QStringLiteral("类型 %1（%2）的数据过多，拒绝读取").arg(i).arg(name));
        }
        if (step != SQLITE_DONE)
            return ReadFailed(path, QStringLiteral("类型 %1（%2）：%3").arg(i).arg(name, DbError(db.get())));
        sqlite3_reset(rows.get());
        members += count * columns;

        TRini layout;
        layout.Rterm.resize(size_t(columns));
        for (int c = 0; c < columns; ++c) {
            TRtermini &line = layout.Rterm[size_t(c)];
            line.datanum = 1;
            line.incnum = 1;
            line.datalen =
                int16_t(text[size_t(c)] ? TextColumnBytes
                                        : (wide[size_t(c)] ? WideNumberColumnBytes : NumberColumnBytes));
            line.isstr = text[size_t(c)] ? 1 : 0;
            line.name = QString::fromUtf8(sqlite3_column_name(rows.get(), c));
            line.isname = line.name == RNameColumns.value(i) ? 1 : 0;
            line.quote = QuotedType(line.name);
        }

        // pandas' to_sql writes the frame's index before its columns unless
        // told not to: every value would stand one member on. A layout that
        // does not begin so (the slot as read before) tells it.
        const std::vector<TRtermini> noLines;
        const std::vector<TRtermini> &was = size_t(i) < RLayout.size() ? RLayout[size_t(i)].Rterm : noLines;
        if (columns > 1 && layout.Rterm[0].name == PandasIndexColumn && !was.empty() &&
            was[0].name != PandasIndexColumn)
            return ReadFailed(path,
                              QStringLiteral("表“%1”的第一列“%2”不是当前布局的列（当前布局的第一列是“%3”），"
                                             "是 pandas 的 to_sql 默认写入的行索引，各项数值因此右移了一列；"
                                             "请不带这一列写回（to_sql 加上 index=False）后再读取")
                                  .arg(name, PandasIndexColumn, was[0].name));

        TRtype &type = file.Rtype[size_t(i)];
        // What the type held before: a value that reads as the writer wrote it
        // from the record there keeps that record's bytes.
        const TRtype noType;
        const TRtype &before = size_t(i) < target.Rtype.size() ? target.Rtype[size_t(i)] : noType;
        // A database program keeps a table's rows in no order (a table made
        // anew from a sorted query, a frame sorted and written back): where
        // the first column numbers the records, each row is the record of its
        // number.
        const std::vector<size_t> byPosition;
        const RecordOrder order = RecordsByNumber(
            TableRows(name, layout, i, size_t(count), nullptr, firsts, byPosition), before.Rdata);
        if (!order.refusal.isEmpty())
            return ReadFailed(path, order.refusal);
        std::vector<size_t> rowOf(order.recordOf.size());
        for (size_t row = 0; row < order.recordOf.size(); ++row)
            rowOf[order.recordOf[row]] = row;
        type.Rdata.reserve(size_t(count));
        for (int64_t r = 0; r < count; ++r)
            AddRdata(file, i, layout);
        int64_t r = 0;
        while ((step = sqlite3_step(rows.get())) == SQLITE_ROW && r < count) {
            const size_t k = order.recordOf.empty() ? size_t(r) : order.recordOf[size_t(r)];
            TRdata &record = type.Rdata[k];
            const TRdata *old = k < before.Rdata.size() ? &before.Rdata[k] : nullptr;
            for (int c = 0; c < columns && c < record.num(); ++c) {
                if (!record.has(c, 0, 0))
                    continue;
                const TRdatasingle value = record.value(c, 0, 0);
                const std::optional<TRconstsingle> prior = old ? old->find(c, 0, 0) : std::nullopt;
                QString why;
                if (value.datatype == 1) {
                    QString s;
                    if (DbText(rows.get(), c, s, why) &&
                        !(prior && prior->datatype == 1 && RdataToText(*prior) == s &&
                          KeepRdataBytes(value, prior)))
                        why = ImportRdataText(value, s);
                } else {
                    int64_t v = 0;
                    if (DbInteger(rows.get(), c, v, why) &&
                        !(prior && prior->datatype == 0 && GetRdataInt(*prior) == v &&
                          KeepRdataBytes(value, prior)))
                        why = ImportRdataInt(value, v);
                }
                if (!why.isEmpty())
                    return ReadFailed(path, DbPlace(name, r, int64_t(k), layout.Rterm[size_t(c)].name) +
                                                QStringLiteral("：") + why);
            }
            ++r;
        }
        if (step != SQLITE_ROW && step != SQLITE_DONE)
            return ReadFailed(path, QStringLiteral("类型 %1（%2）：%3").arg(i).arg(name, DbError(db.get())));
        // Each row must stand for the record it is read as, as the spreadsheet
        // import judges its rows: a table stored again in another order, or
        // one whose row was deleted, would give every later record another's
        // values.
        if (const QString why =
                RecordRowsOutOfPlace(TableRows(name, layout, i, size_t(count), &type.Rdata, firsts, rowOf),
                                     before.Rdata, type.Rdata, size_t(count), size_t(count));
            !why.isEmpty())
            return ReadFailed(path, why);
        if (columns > 0 && layout.Rterm[0].isname == 1)
            type.namepos = 0;
        lineCounts[size_t(i)] = columns;
        layouts[size_t(i)] = std::move(layout);
    }
    RLayout = std::move(layouts);
    RLineCounts = std::move(lineCounts);
    target = std::move(file);
    ReadResult result;
    result.ok = true;
    return result;
}

SaveResult WriteRdb(const QString &path, const TRFile &source)
{
    // The database is built in memory and written whole by the safe writer, so the
    // old file stays as it was until the new one is complete.
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Db db(raw);
    if (rc != SQLITE_OK)
        return WriteFailed(path, DbError(db.get()));
    QString error;
    if (!Exec(db.get(), QStringLiteral("BEGIN"), error))
        return WriteFailed(path, error);

    QStringList written;
    for (int t = 0; t < RTypeCount; ++t) {
        const QString name = RTypeNames.value(t);
        if (name == BinDataName)
            continue; // never read as a record type; its old table is carried over below
        const TRini empty;
        const TRini &layout = size_t(t) < RLayout.size() ? RLayout[size_t(t)] : empty;
        const std::vector<ColumnDef> columns = LayoutColumns(layout);
        const QString where = QStringLiteral("类型 %1（%2）").arg(t).arg(name);
        if (columns.empty())
            return WriteFailed(path, where + QStringLiteral("没有任何列"));
        QStringList defs, marks;
        for (const ColumnDef &c : columns) {
            defs << QuoteSqlIdentifier(c.name) +
                        (c.text ? QStringLiteral(" TEXT") : QStringLiteral(" INTEGER"));
            marks << QStringLiteral("?");
        }
        const QString table = QuoteSqlIdentifier(name);
        if (!Exec(db.get(), QStringLiteral("CREATE TABLE %1 (%2)").arg(table, defs.join(QLatin1Char(','))),
                  error))
            return WriteFailed(path, where + QStringLiteral("：") + error);
        written << name;
        Stmt insert = Prepare(
            db.get(), QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(table, marks.join(QLatin1Char(','))),
            error);
        if (!insert)
            return WriteFailed(path, where + QStringLiteral("：") + error);
        if (size_t(t) >= source.Rtype.size() || t >= source.typenumber)
            continue;
        const std::vector<TRdata> &records = source.Rtype[size_t(t)].Rdata;
        for (size_t r = 0; r < records.size(); ++r) {
            sqlite3_reset(insert.get());
            sqlite3_clear_bindings(insert.get());
            int k = 0;
            records[r].forEachValue([&](int, int, int, TRconstsingle m) {
                if (m.datalen <= 0)
                    return;
                ++k;
                if (k > int(columns.size()))
                    return;
                if (m.datatype == 1) {
                    const QByteArray text = RdataToText(m).toUtf8();
                    sqlite3_bind_text(insert.get(), k, text.constData(), int(text.size()), SQLITE_TRANSIENT);
                } else {
                    sqlite3_bind_int64(insert.get(), k, GetRdataInt(m));
                }
            });
            if (k != int(columns.size()))
                return WriteFailed(
                    path,
                    where +
                        QStringLiteral("第 %1 项有 %2 个值，而表有 %3 列").arg(r).arg(k).arg(columns.size()));
            if (sqlite3_step(insert.get()) != SQLITE_DONE)
                return WriteFailed(path, where + QStringLiteral("：") + DbError(db.get()));
        }
    }
    if (!Exec(db.get(), QStringLiteral("COMMIT"), error))
        return WriteFailed(path, error);

    // Tables of the old file that hold no record type (binary data of the game, say) survive.
    // An old file that cannot be read fails the write: its tables would be lost.
    if (QFileInfo(path).isFile()) {
        if (!Exec(db.get(), QStringLiteral("ATTACH DATABASE ':memory:' AS old"), error))
            return WriteFailed(path, error);
        if (QString why; !OpenDatabaseFile(db.get(), "old", path, why))
            return WriteFailed(path, why);
        {
            Stmt list = Prepare(db.get(),
                                QStringLiteral("SELECT name FROM old.sqlite_master WHERE type='table' AND "
                                               "name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"),
                                error);
            QStringList keep;
            while (list && sqlite3_step(list.get()) == SQLITE_ROW) {
                const QString name =
                    QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(list.get(), 0)));
                const bool isType = std::any_of(written.begin(), written.end(), [&](const QString &w) {
                    return w.compare(name, Qt::CaseInsensitive) == 0;
                });
                if (!isType)
                    keep << name;
            }
            list.reset();
            // An old file that is no database has nothing to keep; a table that cannot be copied fails the
            // write.
            for (const QString &name : keep) {
                const QString q = QuoteSqlIdentifier(name);
                if (!Exec(db.get(), QStringLiteral("CREATE TABLE main.%1 AS SELECT * FROM old.%1").arg(q),
                          error))
                    return WriteFailed(path, QStringLiteral("保留表 %1：%2").arg(name, error));
            }
            Exec(db.get(), QStringLiteral("DETACH DATABASE old"), error);
        }
    }

    sqlite3_int64 size = 0;
    unsigned char *image = sqlite3_serialize(db.get(), "main", &size, 0);
    if (!image)
        return WriteFailed(path, DbError(db.get()));
    const QByteArray bytes(reinterpret_cast<const char *>(image), qsizetype(size));
    sqlite3_free(image);
    db.reset();
    return SafeWriteFile(path, bytes);
}

void InstallRdbHandlers()
{
    SetRdbHandlers(&ReadRdb, &WriteRdb);
}
