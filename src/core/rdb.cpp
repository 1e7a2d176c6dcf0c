#include "core/rdb.h"

#include "core/recordio.h"
#include "core/rfile.h"
#include "head/codecs.h"
#include "head/globals.h"
#include "head/rdata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <memory>

namespace {

const QString BinDataName = QStringLiteral("bindata");
constexpr int TextColumnBytes = 100;
constexpr int NumberColumnBytes = 4;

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
    if (!QFileInfo(path).isFile())
        return ReadFailed(path, QStringLiteral("文件不存在"));
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    Db db(raw);
    if (rc != SQLITE_OK)
        return ReadFailed(path, DbError(db.get()));
    QString error;
    Stmt tables =
        Prepare(db.get(), QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='table'"), error);
    if (!tables || sqlite3_step(tables.get()) != SQLITE_ROW)
        return ReadFailed(path, error.isEmpty() ? DbError(db.get()) : error);
    const int64_t listed = sqlite3_column_int64(tables.get(), 0);

    const int32_t types = std::max<int32_t>(0, RTypeCount);
    std::vector<TRini> layouts = RLayout;
    std::vector<int32_t> lineCounts = RLineCounts;
    layouts.resize(size_t(types));
    lineCounts.resize(size_t(types), 0);
    TRFile file = target; // types that no table fills stay as they were
    file.typenumber = types;
    file.Rtype.resize(size_t(types));

    int64_t members = 0;
    int i = 0;
    for (int64_t turn = 0; turn < listed && i < types; ++turn) {
        const QString name = RTypeNames.value(i);
        if (name == BinDataName)
            continue;
        Stmt rows = Prepare(db.get(), QStringLiteral("SELECT * FROM ") + QuoteSqlIdentifier(name), error);
        if (!rows)
            return ReadFailed(path, QStringLiteral("类型 %1（%2）：%3").arg(i).arg(name, error));
        const int columns = sqlite3_column_count(rows.get());
        TRini layout;
        layout.Rterm.resize(size_t(columns));
        for (int c = 0; c < columns; ++c) {
            TRtermini &line = layout.Rterm[size_t(c)];
            const char *decl = sqlite3_column_decltype(rows.get(), c);
            const bool text =
                decl && QString::fromUtf8(decl).compare(QLatin1String("TEXT"), Qt::CaseInsensitive) == 0;
            line.datanum = 1;
            line.incnum = 1;
            line.datalen = int16_t(text ? TextColumnBytes : NumberColumnBytes);
            line.isstr = text ? 1 : 0;
            line.name = QString::fromUtf8(sqlite3_column_name(rows.get(), c));
            line.isname = line.name == RNameColumns.value(i) ? 1 : 0;
            line.quote = QuotedType(line.name);
        }
        const int64_t count = CountRows(rows.get());
        if (count < 0)
            return ReadFailed(path, QStringLiteral("类型 %1（%2）：%3").arg(i).arg(name, DbError(db.get())));
        members += count * columns;
        if (members > MaxMembersPerRead)
            return ReadFailed(path, QStringLiteral("类型 %1（%2）的数据过多，拒绝读取").arg(i).arg(name));

        TRtype &type = file.Rtype[size_t(i)];
        type = TRtype();
        type.Rdata.reserve(size_t(count));
        for (int64_t r = 0; r < count; ++r)
            AddRdata(file, i, layout);
        int64_t r = 0;
        int step;
        while ((step = sqlite3_step(rows.get())) == SQLITE_ROW && r < count) {
            TRdata &record = type.Rdata[size_t(r)];
            for (int c = 0; c < columns && c < record.num(); ++c) {
                if (!record.has(c, 0, 0))
                    continue;
                const TRdatasingle value = record.value(c, 0, 0);
                if (value.datatype == 1) {
                    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(rows.get(), c));
                    const QString s =
                        bytes ? QString::fromUtf8(bytes, sqlite3_column_bytes(rows.get(), c)) : QString();
                    EncodeGameText(s, value.data.data(), int(value.data.size()));
                } else {
                    SetRdataInt(value, sqlite3_column_int(rows.get(), c));
                }
            }
            ++r;
        }
        if (step != SQLITE_ROW && step != SQLITE_DONE)
            return ReadFailed(path, QStringLiteral("类型 %1（%2）：%3").arg(i).arg(name, DbError(db.get())));
        if (columns > 0 && layout.Rterm[0].isname == 1)
            type.namepos = 0;
        lineCounts[size_t(i)] = columns;
        layouts[size_t(i)] = std::move(layout);
        ++i;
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
    if (QFileInfo(path).isFile()) {
        Stmt attach = Prepare(db.get(), QStringLiteral("ATTACH DATABASE ?1 AS old"), error);
        const QByteArray file = QFile::encodeName(path);
        if (attach &&
            sqlite3_bind_text(attach.get(), 1, file.constData(), int(file.size()), SQLITE_TRANSIENT) ==
                SQLITE_OK &&
            sqlite3_step(attach.get()) == SQLITE_DONE) {
            attach.reset();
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
