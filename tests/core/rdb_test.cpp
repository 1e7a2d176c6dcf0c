// The SQLite form of a save slot: layouts from the tables, values both ways,
// the tables every type needs, quoting, and files that the sqlite3 shell
// wrote or reads.
#include "core/rdb.h"
#include "core/rfile.h"
#include "head/globals.h"
#include "head/rdata.h"
#include "platform/codepage.h"
#include "test_rawnames.h"
#include "test_tmpfs.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

class RdbTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ResetGlobals();
        ResetRDefinitions();
        ASSERT_TRUE(dir.isValid());
        InstallRdbHandlers();
    }
    void TearDown() override
    {
        SetRdbHandlers(nullptr, nullptr);
        ResetRDefinitions();
        ResetGlobals();
    }
    // The SQLite-form definitions: type names, name columns and references.
    void Types(const QStringList &names, const QStringList &nameColumns = {}, const QStringList &refs = {})
    {
        RTypeCount = int32_t(names.size());
        RTypeNames = names;
        RNameColumns = nameColumns;
        RTypeRefs = refs;
        while (RNameColumns.size() < names.size())
            RNameColumns << QString();
        while (RTypeRefs.size() < names.size())
            RTypeRefs << QString();
        RLayout.assign(names.size(), TRini());
        RLineCounts.assign(names.size(), 0);
    }
    // Runs statements on a database file through the C library.
    void Sql(const QString &file, const char *sql)
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &db), SQLITE_OK);
        char *err = nullptr;
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
        const std::string message = err ? err : "";
        sqlite3_free(err);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << message;
    }
    QStringList Column(const QString &file, const QString &sql)
    {
        QStringList out;
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *s = nullptr;
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(db, text.constData(), -1, &s, nullptr) == SQLITE_OK)
            while (sqlite3_step(s) == SQLITE_ROW)
                out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
        sqlite3_close(db);
        return out;
    }
    QString Path(const char *name) const { return dir.filePath(QString::fromUtf8(name)); }
    QTemporaryDir dir;
};

TRconstsingle Member(const TRFile &f, int t, int r, int g)
{
    return f.Rtype[size_t(t)].Rdata[size_t(r)].value(g, 0, 0);
}

TEST_F(RdbTest, ColumnsGiveOneMemberGroupsByDeclaredTypeNameAndReference)
{
    DataCode = 0;
    const QString db = Path("r.db");
    Sql(db, "CREATE TABLE person (id INTEGER, 名字 TEXT, 物品0 VARCHAR, 物品1 text, \"3物品\" INT, misc);"
            "INSERT INTO person VALUES (7, '张三', 12, 'abc', -2, 0);"
            "INSERT INTO person VALUES (2147483648, NULL, '-9', 'x', 1, 5);"
            "CREATE TABLE w (a INTEGER); CREATE TABLE item (b INTEGER);");
    Types({"person", "w", "item"}, {"名字"}, {"", "|x||", "|a|物品|"});
    TRFile f;
    ASSERT_TRUE(ReadRFile(QString(), db, f).ok);
    const std::vector<TRtermini> &lines = RLayout[0].Rterm;
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(RLineCounts[0], 6);
    const int lens[] = {8, 100, 4, 100, 4, 4}; // id holds a value past 32 bits
    const int quotes[] = {-1, -1, 2, 2, 1, -1};
    for (size_t c = 0; c < 6; ++c) {
        EXPECT_EQ(lines[c].datanum, 1);
        EXPECT_EQ(lines[c].incnum, 1);
        EXPECT_EQ(lines[c].datalen, lens[c]) << c;
        EXPECT_EQ(lines[c].isstr, lens[c] == 100 ? 1 : 0) << c;
        EXPECT_EQ(lines[c].quote, quotes[c]) << c; // 3物品 has an empty stem: only "||" matches
        EXPECT_EQ(lines[c].isname, c == 1 ? 1 : 0) << c;
    }
    ASSERT_EQ(f.Rtype[0].datanum, 2);
    EXPECT_EQ(GetRdataInt(Member(f, 0, 0, 0)), 7);
    EXPECT_EQ(RdataToText(Member(f, 0, 0, 1)), QStringLiteral("张三"));
    EXPECT_EQ(GetRdataInt(Member(f, 0, 0, 2)), 12);
    EXPECT_EQ(RdataToText(Member(f, 0, 0, 3)), QStringLiteral("abc"));
    EXPECT_EQ(GetRdataInt(Member(f, 0, 0, 4)), -2);
    EXPECT_EQ(GetRdataInt(Member(f, 0, 0, 5)), 0);
    EXPECT_EQ(GetRdataInt(Member(f, 0, 1, 0)), int64_t(1) << 31);
    EXPECT_EQ(Member(f, 0, 1, 1).bytes(), QByteArray(100, '\0')); // NULL text
    EXPECT_EQ(Member(f, 0, 1, 2).datatype, 0);                    // VARCHAR reads as a number
    EXPECT_EQ(GetRdataInt(Member(f, 0, 1, 2)), -9);               // its digits kept as text
}

TEST_F(RdbTest, TextsAreStoredInTheGameCodePageAndCutAfterAWholeCharacter)
{
    // 'A' and 80 characters of two bytes: the 100-byte field takes 'A' and 49
    // of them, and the byte left over stays zero rather than half a character.
    const QString longText = QStringLiteral("A") + QString(80, QChar(0x4E2D));
    for (const int code : {0, 1}) {
        SCOPED_TRACE(code);
        DataCode = code;
        const QString db = Path(code == 0 ? "gbk.db" : "big5.db");
        Sql(db, QStringLiteral(
                    "CREATE TABLE p (n TEXT); INSERT INTO p VALUES ('中文'); INSERT INTO p VALUES ('%1');")
                    .arg(longText)
                    .toUtf8()
                    .constData());
        Types({"p"});
        TRFile f;
        ASSERT_TRUE(ReadRdb(db, f).ok);
        const int codepage = code == 0 ? CodePageGbk : CodePageBig5;
        EXPECT_EQ(Member(f, 0, 0, 0).bytes(),
                  EncodeCodePage(QStringLiteral("中文"), codepage) + QByteArray(96, '\0'));
        EXPECT_EQ(Member(f, 0, 1, 0).bytes(),
                  EncodeCodePage(longText.left(50), codepage) + QByteArray(1, '\0'));
        EXPECT_EQ(RdataToText(Member(f, 0, 1, 0)), longText.left(50));
    }
}

// Every type is read from its own table: one that the slot lacks (dropped
// first, in the middle or last, as the sqlite3 shell's DROP TABLE leaves it)
// is refused by name, and neither another slot's records read before nor the
// layouts are touched. Tables that are no type are passed over; a bindata type
// holds no records, and the types after it are read as any other.
TEST_F(RdbTest, EveryTypeNeedsItsOwnTableAndNothingOfAnotherSlotStandsIn)
{
    const QString db = Path("slot.db");
    Sql(db, "CREATE TABLE base (a INTEGER); INSERT INTO base VALUES (1);"
            "CREATE TABLE person (b INTEGER); INSERT INTO person VALUES (2); INSERT INTO person VALUES (3);"
            "CREATE TABLE shop (e INTEGER);");
    Types({"base", "person", "shop"});
    // Another slot read before, with three shop records.
    const QString another = Path("another.db");
    Sql(another, "CREATE TABLE base (a INTEGER); INSERT INTO base VALUES (9);"
                 "CREATE TABLE person (b INTEGER); CREATE TABLE shop (e INTEGER);"
                 "INSERT INTO shop VALUES (7); INSERT INTO shop VALUES (8); INSERT INTO shop VALUES (9);");
    TRFile before;
    ASSERT_TRUE(ReadRdb(another, before).ok);
    ASSERT_EQ(before.Rtype[2].datanum, 3);
    const std::vector<TRini> layouts = RLayout;

    for (const char *dropped : {"base", "person", "shop"}) {
        SCOPED_TRACE(dropped);
        const QString bad = Path("dropped.db");
        QFile::remove(bad);
        ASSERT_TRUE(QFile::copy(db, bad));
        Sql(bad, QStringLiteral("DROP TABLE %1;").arg(QString::fromLatin1(dropped)).toUtf8().constData());
        TRFile f = before;
        const ReadResult r = ReadRdb(bad, f);
        EXPECT_FALSE(r.ok);
        ASSERT_EQ(r.problems.size(), 1u);
        EXPECT_TRUE(r.problems[0].reason.endsWith(
            QStringLiteral("数据库中没有表“%1”").arg(QString::fromLatin1(dropped))))
            << r.problems[0].reason.toStdString();
        EXPECT_EQ(f.Rtype[2].datanum, 3);
        EXPECT_EQ(GetRdataInt(Member(f, 0, 0, 0)), 9);
        EXPECT_EQ(RLayout[0].Rterm.size(), layouts[0].Rterm.size());
    }
    // Tables that are no type change nothing; two missing tables are both named.
    Sql(db, "CREATE TABLE other (c); CREATE TABLE bindata (d BLOB);");
    Types({"base", "gone", "person", "lost"});
    TRFile f = before;
    ReadResult r = ReadRdb(db, f);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.problems.size(), 2u);
    EXPECT_TRUE(r.problems[0].reason.contains(QStringLiteral("“gone”")));
    EXPECT_TRUE(r.problems[1].reason.contains(QStringLiteral("“lost”")));

    // The slot whole: its empty shop table gives no records, not the other slot's three.
    Types({"base", "person", "shop"});
    f = before;
    ASSERT_TRUE(ReadRdb(db, f).ok);
    EXPECT_EQ(f.Rtype[0].datanum, 1);
    EXPECT_EQ(f.Rtype[1].datanum, 2);
    EXPECT_EQ(f.Rtype[2].datanum, 0);
    EXPECT_TRUE(f.Rtype[2].Rdata.empty());

    Types({"base", "bindata", "person"});
    f = before;
    ASSERT_TRUE(ReadRdb(db, f).ok);
    EXPECT_EQ(f.Rtype[1].datanum, 0);
    EXPECT_TRUE(f.Rtype[1].Rdata.empty());
    EXPECT_EQ(f.Rtype[2].datanum, 2);
    EXPECT_EQ(GetRdataInt(Member(f, 2, 1, 0)), 3);
}

TEST_F(RdbTest, FailuresChangeNeitherTargetNorLayoutsAndCreateNothing)
{
    Types({"person", "missing"});
    TRini before;
    before.Rterm.resize(2);
    RLayout[0] = before;
    TRFile f;
    f.typenumber = 5;
    const QString absent = Path("absent.db");
    ReadResult r = ReadRFile(QString(), absent, f);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, RFileReadFailedText);
    EXPECT_FALSE(QFile::exists(absent));

    const QString db = Path("m.db");
    Sql(db, "CREATE TABLE person (a INTEGER); CREATE TABLE x (b INTEGER);");
    r = ReadRdb(db, f);
    EXPECT_FALSE(r.ok);
    ASSERT_FALSE(r.problems.empty());
    EXPECT_TRUE(r.problems[0].reason.contains(QStringLiteral("missing")));
    EXPECT_EQ(f.typenumber, 5);
    EXPECT_EQ(RLayout[0].Rterm.size(), 2u);

    const QString junk = Path("junk.db");
    QFile j(junk);
    ASSERT_TRUE(j.open(QIODevice::WriteOnly));
    j.write(QByteArray(4096, 'x'));
    j.close();
    EXPECT_FALSE(ReadRdb(junk, f).ok);
}

// A program in journal_mode=PERSIST leaves its journal beside the database
// with the header zeroed: nothing is unfinished there, and the slot reads and
// saves. A journal of a transaction not finished (its header whole, as such a
// program leaves it when it is killed) refuses the slot and names it.
TEST_F(RdbTest, OnlyAJournalOfAnUnfinishedTransactionRefusesTheSlot)
{
    Types({"person"});
    const QString db = Path("r.db"), journal = db + QStringLiteral("-journal");
    Sql(db, "CREATE TABLE person (a INTEGER); INSERT INTO person VALUES (1);");
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(db).constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA journal_mode=PERSIST; BEGIN; UPDATE person SET a = 2;", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    QFile unfinished(journal);
    ASSERT_TRUE(unfinished.open(QIODevice::ReadOnly));
    const QByteArray hot = unfinished.readAll();
    unfinished.close();
    ASSERT_EQ(sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    const QByteArray left = [&] {
        QFile in(journal);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }();
    ASSERT_GE(left.size(), 28);
    ASSERT_EQ(left.first(28), QByteArray(28, '\0'));
    ASSERT_NE(hot.first(28), QByteArray(28, '\0'));

    TRFile f;
    const ReadResult read = ReadRFile(QString(), db, f);
    ASSERT_TRUE(read.ok) << (read.problems.empty() ? "" : read.problems[0].reason.toStdString());
    EXPECT_EQ(GetRdataInt(Member(f, 0, 0, 0)), 2);
    EXPECT_TRUE(WriteRFile(QString(), db, f).ok);

    QFile over(journal);
    ASSERT_TRUE(over.open(QIODevice::WriteOnly));
    over.write(hot);
    over.close();
    const ReadResult refused = ReadRFile(QString(), db, f);
    ASSERT_FALSE(refused.ok);
    ASSERT_FALSE(refused.problems.empty());
    EXPECT_TRUE(refused.problems[0].reason.contains(QDir::toNativeSeparators(journal)))
        << refused.problems[0].reason.toStdString();
    EXPECT_FALSE(WriteRFile(QString(), db, f).ok);
}

// Layout of the writer's tests: a name, a group of three repetitions of a
// 2-byte number, an 8-byte number.
void WriterLayout()
{
    TRini t;
    auto line = [](int16_t datanum, int16_t incnum, int16_t len, int16_t isstr, const char *name) {
        TRtermini l;
        l.datanum = datanum;
        l.incnum = incnum;
        l.datalen = len;
        l.isstr = isstr;
        l.name = QString::fromUtf8(name);
        return l;
    };
    t.Rterm = {line(1, 1, 10, 1, "名字"), line(3, 1, 2, 0, "物品"), line(1, 1, 8, 0, "big")};
    t.Rterm[0].isname = 1;
    RLayout = {t};
    RLineCounts = {3};
}

TEST_F(RdbTest, WrittenDatabaseReadsBackAndTheShellSeesItsColumns)
{
    DataCode = 0;
    Types({"per\"son"}, {"名字"}, {"|物品|"});
    WriterLayout();
    ListBeginNum = 1;
    TRFile f;
    f.typenumber = 1;
    f.Rtype.resize(1);
    for (int r = 0; r < 2; ++r)
        AddRdata(f, 0, RLayout[0]);
    TRdata &rec = f.Rtype[0].Rdata[1];
    SetRdataText(rec.value(0, 0, 0), QStringLiteral("a'); DROP"));
    SetRdataInt(rec.value(1, 2, 0), -3);
    SetRdataInt(rec.value(2, 0, 0), int64_t(1) << 40);
    const QString db = Path("w.db");
    const SaveResult saved = WriteRFile(QString(), db, f);
    ASSERT_TRUE(saved.ok) << saved.error.toStdString();

    EXPECT_EQ(Column(db, QStringLiteral("SELECT name FROM pragma_table_info('per\"son')")),
              QStringList({"名字", "物品1", "物品2", "物品3", "big"}));
    EXPECT_EQ(Column(db, QStringLiteral("SELECT big FROM \"per\"\"son\"")),
              QStringList({"0", QString::number(int64_t(1) << 40)}));
    EXPECT_EQ(Column(db, QStringLiteral("SELECT 名字 FROM \"per\"\"son\"")), QStringList({"", "a'); DROP"}));

    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (!shell.isEmpty()) {
        QProcess p;
        p.start(shell, {db, QStringLiteral("SELECT 物品3 FROM \"per\"\"son\";")});
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
                  QStringList({"0", "-3"}));
    }

    TRFile back;
    ASSERT_TRUE(ReadRdb(db, back).ok);
    ASSERT_EQ(back.Rtype[0].datanum, 2);
    EXPECT_EQ(RLayout[0].Rterm.size(), 5u);
    EXPECT_EQ(RLayout[0].Rterm[1].quote, 0);
    EXPECT_EQ(back.Rtype[0].namepos, 0);
    EXPECT_EQ(RdataToText(Member(back, 0, 1, 0)), QStringLiteral("a'); DROP"));
    EXPECT_EQ(GetRdataInt(Member(back, 0, 1, 3)), -3);
    EXPECT_EQ(Member(back, 0, 1, 0).datatype, 1);
}

TEST_F(RdbTest, FailedWriteKeepsTheOldFileAndOtherTablesSurviveAWrite)
{
    const QString db = Path("keep.db");
    Sql(db, "CREATE TABLE person (x INTEGER); INSERT INTO person VALUES (99);"
            "CREATE TABLE bindata (d BLOB); INSERT INTO bindata VALUES (x'00ff10');");
    Types({"person", "bindata"});
    WriterLayout();
    RLayout.push_back(TRini());
    TRFile f;
    f.typenumber = 2;
    f.Rtype.resize(2);
    AddRdata(f, 0, RLayout[0]);
    ASSERT_TRUE(WriteRdb(db, f).ok);
    EXPECT_EQ(Column(db, QStringLiteral("SELECT hex(d) FROM bindata")), QStringList({"00FF10"}));
    EXPECT_EQ(Column(db, QStringLiteral("SELECT count(*) FROM person")), QStringList({"1"}));

    // A record of another shape than the layout's columns is refused; the file stays whole.
    const QByteArray before = [&] {
        QFile in(db);
        in.open(QIODevice::ReadOnly);
        return in.readAll();
    }();
    {
        const TRshape &full = f.Rtype[0].Rdata[0].shape();
        auto cut = std::make_shared<TRshape>();
        for (size_t g = 0; g + 1 < full.groups().size(); ++g) {
            const TRshape::Group &group = full.groups()[g];
            cut->AddGroup(group.len,
                          std::vector<TRshape::Member>(full.members().begin() + group.first,
                                                       full.members().begin() + group.first + group.incnum));
        }
        f.Rtype[0].Rdata[0] = TRdata(cut);
    }
    const SaveResult bad = WriteRdb(db, f);
    EXPECT_FALSE(bad.ok);
    EXPECT_FALSE(bad.error.isEmpty());
    QFile after(db);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"keep.db"}));
}

// A slot with two records of the writer's layout, beside a table of no type.
TRFile SlotOfTwo()
{
    WriterLayout();
    RLayout.push_back(TRini());
    TRFile f;
    f.typenumber = 2;
    f.Rtype.resize(2);
    for (int r = 0; r < 2; ++r)
        AddRdata(f, 0, RLayout[0]);
    SetRdataInt(f.Rtype[0].Rdata[1].value(1, 2, 0), -3);
    return f;
}

// SQLite opens no file whose path has 512 bytes or more: a slot saved under
// such a path is read back all the same, and the tables of no type in it
// survive a save there.
TEST_F(RdbTest, ASlotUnderADeepPathReadsBackAndKeepsItsOtherTables)
{
    QString folder = dir.path();
    while (QFile::encodeName(folder).size() < 560)
        folder += QLatin1Char('/') + QString(40, QLatin1Char('d'));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString db = folder + QStringLiteral("/slot.db"), near = Path("near.db");
    Sql(near, "CREATE TABLE person (x INTEGER); CREATE TABLE bindata (d BLOB); INSERT INTO bindata VALUES "
              "(x'00ff10');");
    ASSERT_TRUE(QFile::copy(near, db));
    Types({"person", "bindata"});
    const TRFile f = SlotOfTwo();
    const SaveResult saved = WriteRFile(QString(), db, f);
    ASSERT_TRUE(saved.ok) << saved.error.toStdString();
    TRFile back;
    const ReadResult read = ReadRFile(QString(), db, back);
    ASSERT_TRUE(read.ok) << (read.problems.empty() ? std::string() : read.problems[0].reason.toStdString());
    ASSERT_EQ(back.Rtype[0].datanum, 2);
    EXPECT_EQ(GetRdataInt(Member(back, 0, 1, 3)), -3);
    ASSERT_TRUE(QFile::remove(near) && QFile::copy(db, near));
    EXPECT_EQ(Column(near, QStringLiteral("SELECT hex(d) FROM bindata")), QStringList({"00FF10"}));
}

// The slot's save and read under a folder whose name is not UTF-8 (a GBK
// name) are refused with a message saying so, and nothing is made beside it;
// on a full disk the save says the system's reason and keeps the old file.
TEST_F(RdbTest, ASlotSaveThatCannotBeDoneSaysWhy)
{
    Types({"person", "bindata"});
    const TRFile f = SlotOfTwo();
    {
        const RemovedByBytes removed{dir};
        const QByteArray raw = QFile::encodeName(dir.path()) + '/' + GbkFolderName;
        ASSERT_EQ(::mkdir(raw.constData(), 0755), 0);
        const QString db = QFile::decodeName(raw) + QStringLiteral("/slot.db");
        const SaveResult saved = WriteRFile(QString(), db, f);
        EXPECT_FALSE(saved.ok);
        EXPECT_TRUE(saved.error.contains(QStringLiteral("不是 UTF-8 编码"))) << saved.error.toStdString();
        TRFile back;
        const ReadResult read = ReadRFile(QString(), db, back);
        ASSERT_FALSE(read.ok);
        ASSERT_FALSE(read.problems.empty());
        EXPECT_TRUE(read.problems[0].reason.contains(QStringLiteral("不是 UTF-8 编码")));
        EXPECT_EQ(RawEntries(QFile::encodeName(dir.path())), std::vector<QByteArray>{GbkFolderName});
        EXPECT_TRUE(RawEntries(raw).empty());
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir("disk"));
    const QString disk = dir.filePath("disk"), db = disk + QStringLiteral("/slot.db");
    const bool ran = RunOnSmallDisk(disk, "size=256k", [&] {
        ASSERT_TRUE(WriteRFile(QString(), db, f).ok);
        const QByteArray before = [&] {
            QFile in(db);
            return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
        }();
        FillDisk(disk + QStringLiteral("/filler"), 4096);
        const SaveResult full = WriteRFile(QString(), db, f);
        EXPECT_FALSE(full.ok);
        EXPECT_TRUE(full.error.contains(QStringLiteral("No space left on device")))
            << full.error.toStdString();
        QFile after(db);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        EXPECT_EQ(after.readAll(), before);
        EXPECT_EQ(QDir(disk).entryList(QDir::Files | QDir::Hidden), QStringList({"filler", "slot.db"}));
    });
    if (!ran)
        GTEST_SKIP() << "no tmpfs can be mounted here";
}

// Values a database program leaves in the tables: 64-bit integers come back
// whole in 8-byte members, and the slot from a write and a read is the same
// slot; what no member of the column can hold is refused with its place.
TEST_F(RdbTest, SixtyFourBitValuesComeBackWholeAndValuesNoMemberHoldsAreRefused)
{
    DataCode = 0;
    const QString db = Path("v.db");
    Sql(db, "CREATE TABLE person (id INTEGER, 名字 TEXT, t INTEGER);"
            "INSERT INTO person VALUES (1, '甲', 5);"
            "INSERT INTO person VALUES (2, '乙', 6);"
            "UPDATE person SET t = 12345678901234567 WHERE id = 1;"
            "UPDATE person SET t = 3000000000 WHERE id = 2;");
    Types({"person"}, {"名字"});
    TRFile a;
    ASSERT_TRUE(ReadRdb(db, a).ok);
    EXPECT_EQ(RLayout[0].Rterm[2].datalen, 8);
    EXPECT_EQ(RLayout[0].Rterm[0].datalen, 4);
    EXPECT_EQ(GetRdataInt(Member(a, 0, 0, 2)), 12345678901234567);
    EXPECT_EQ(GetRdataInt(Member(a, 0, 1, 2)), 3000000000);
    // Written and read again: the same records byte for byte, the same table.
    const QString again = Path("again.db");
    ASSERT_TRUE(WriteRdb(again, a).ok);
    TRFile b;
    ASSERT_TRUE(ReadRdb(again, b).ok);
    ASSERT_EQ(b.Rtype[0].Rdata.size(), 2u);
    for (size_t r = 0; r < 2; ++r)
        EXPECT_EQ(QByteArray(b.Rtype[0].Rdata[r].bytes(), b.Rtype[0].Rdata[r].size()),
                  QByteArray(a.Rtype[0].Rdata[r].bytes(), a.Rtype[0].Rdata[r].size()));
    EXPECT_EQ(Column(again, QStringLiteral("SELECT t FROM person")),
              QStringList({"12345678901234567", "3000000000"}));
    EXPECT_EQ(Column(again, QStringLiteral("SELECT typeof(t) FROM person")),
              QStringList({"integer", "integer"}));

    struct Case {
        const char *update;
        QString place; // row, record and column
        QString why;
    } cases[] = {
        {"UPDATE person SET t = 1.5 WHERE id = 2", QStringLiteral("第 2 行（记录 1）列“t”"),
         QStringLiteral("实数 1.5")},
        {"UPDATE person SET t = 'abc' WHERE id = 1", QStringLiteral("第 1 行（记录 0）列“t”"),
         QStringLiteral("文字“abc”不是整数")},
        {"UPDATE person SET t = x'01' WHERE id = 1", QStringLiteral("第 1 行（记录 0）列“t”"),
         QStringLiteral("BLOB")},
        {"UPDATE person SET t = NULL WHERE id = 2", QStringLiteral("第 2 行（记录 1）列“t”"),
         QStringLiteral("NULL")},
        {"UPDATE person SET 名字 = x'00' WHERE id = 2", QStringLiteral("第 2 行（记录 1）列“名字”"),
         QStringLiteral("BLOB")},
        {"UPDATE person SET 名字 = '甲𠀀' WHERE id = 1", QStringLiteral("第 1 行（记录 0）列“名字”"),
         QStringLiteral("U+20000")},
    };
    const QByteArray before = QByteArray(a.Rtype[0].Rdata[0].bytes(), a.Rtype[0].Rdata[0].size());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.update);
        const QString bad = Path("bad.db");
        QFile::remove(bad);
        ASSERT_TRUE(QFile::copy(again, bad));
        Sql(bad, c.update);
        const ReadResult r = ReadRdb(bad, a);
        EXPECT_FALSE(r.ok);
        ASSERT_EQ(r.problems.size(), 1u);
        EXPECT_TRUE(r.problems[0].reason.startsWith(QStringLiteral("表“person”") + c.place))
            << r.problems[0].reason.toStdString();
        EXPECT_TRUE(r.problems[0].reason.contains(c.why)) << r.problems[0].reason.toStdString();
        EXPECT_EQ(QByteArray(a.Rtype[0].Rdata[0].bytes(), a.Rtype[0].Rdata[0].size()), before);
        EXPECT_EQ(RLayout[0].Rterm[2].datalen, 8);
    }
}

// A slot read again after a write keeps the bytes of every value that comes
// back as written: a Big5 text that the encoder would turn into its
// traditional form, the bytes after a text's zero, a lone lead byte. A value
// the database program changed is encoded.
TEST_F(RdbTest, ValuesReadBackAsWrittenKeepTheirBytes)
{
    DataCode = 1;
    const QString db = Path("big5.db");
    Sql(db, "CREATE TABLE person (id INTEGER, 名字 TEXT); INSERT INTO person VALUES (1, 'x');"
            "INSERT INTO person VALUES (2, 'y'); INSERT INTO person VALUES (3, 'z');");
    Types({"person"}, {"名字"});
    TRFile slot;
    ASSERT_TRUE(ReadRdb(db, slot).ok);
    const char *texts[3] = {"皇后", "干擾", "范先生"};
    for (int r = 0; r < 3; ++r) {
        const QByteArray bytes = EncodeCodePage(QString::fromUtf8(texts[r]), CodePageBig5);
        TRdatasingle name = slot.Rtype[0].Rdata[size_t(r)].value(1, 0, 0);
        std::fill(name.data.begin(), name.data.end(), '\0');
        std::copy(bytes.begin(), bytes.end(), name.data.begin());
    }
    slot.Rtype[0].Rdata[0].value(1, 0, 0).data[50] = 'Q';   // after the zero
    slot.Rtype[0].Rdata[1].value(1, 0, 0).data[4] = '\xa4'; // a lone lead byte
    ASSERT_TRUE(WriteRdb(db, slot).ok);
    Sql(db, "UPDATE person SET id = 9 WHERE id = 3");
    TRFile back = slot;
    ASSERT_TRUE(ReadRdb(db, back).ok);
    for (int r = 0; r < 3; ++r) {
        const TRdata &got = back.Rtype[0].Rdata[size_t(r)], &want = slot.Rtype[0].Rdata[size_t(r)];
        EXPECT_EQ(got.value(1, 0, 0).bytes(), want.value(1, 0, 0).bytes()) << r;
    }
    EXPECT_EQ(GetRdataInt(Member(back, 0, 2, 0)), 9);
    // A first read has nothing to keep: 后 becomes 後, as the encoder writes Big5.
    TRFile fresh;
    ASSERT_TRUE(ReadRdb(db, fresh).ok);
    EXPECT_EQ(RdataToText(Member(fresh, 0, 0, 1)), QStringLiteral("皇後"));
    EXPECT_EQ(Column(db, QStringLiteral("SELECT 名字 FROM person")).value(0), QStringLiteral("皇后"));
}

} // namespace
