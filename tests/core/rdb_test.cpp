// The SQLite form of a save slot: layouts from the tables, values both ways,
// the turn rule of the table listing, quoting, and files that the sqlite3
// shell wrote or reads.
#include "core/rdb.h"
#include "core/rfile.h"
#include "head/globals.h"
#include "head/rdata.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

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
            "INSERT INTO person VALUES (7, '张三', 12, 'abc', -2, NULL);"
            "INSERT INTO person VALUES (2147483648, NULL, '9x', 'x', 1, 5);");
    Types({"person", "w", "item"}, {"名字"}, {"", "|x||", "|a|物品|"});
    TRFile f;
    ASSERT_TRUE(ReadRFile(QString(), db, f).ok);
    const std::vector<TRtermini> &lines = RLayout[0].Rterm;
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(RLineCounts[0], 6);
    const int lens[] = {4, 100, 4, 100, 4, 4};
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
    EXPECT_EQ(GetRdataInt(Member(f, 0, 0, 5)), 0);                  // NULL
    EXPECT_EQ(GetRdataInt(Member(f, 0, 1, 0)), int64_t(INT32_MIN)); // low 32 bits
    EXPECT_EQ(Member(f, 0, 1, 1).bytes(), QByteArray(100, '\0'));   // NULL text
    EXPECT_EQ(Member(f, 0, 1, 2).datatype, 0);                      // VARCHAR reads as a number
}

TEST_F(RdbTest, TextsAreStoredInTheGameCodePageAndCutToTheirField)
{
    DataCode = 0;
    const QString db = Path("t.db");
    const QString longText(80, QChar(0x4E2D)); // 160 GBK bytes
    Sql(db,
        QStringLiteral("CREATE TABLE p (n TEXT); INSERT INTO p VALUES ('中文'); INSERT INTO p VALUES ('%1');")
            .arg(longText)
            .toUtf8()
            .constData());
    Types({"p"});
    TRFile f;
    ASSERT_TRUE(ReadRdb(db, f).ok);
    EXPECT_EQ(Member(f, 0, 0, 0).bytes(), QByteArray("\xD6\xD0\xCE\xC4") + QByteArray(96, '\0'));
    EXPECT_EQ(Member(f, 0, 1, 0).bytes().size(), 100);
    EXPECT_EQ(Member(f, 0, 1, 0).bytes().left(2), QByteArray("\xD6\xD0"));
}

TEST_F(RdbTest, ListedTablesCountTheTurnsAndBindataPassesThemOver)
{
    const QString db = Path("turns.db");
    Sql(db, "CREATE TABLE person (a INTEGER); INSERT INTO person VALUES (1);"
            "CREATE TABLE item (b INTEGER); INSERT INTO item VALUES (2); INSERT INTO item VALUES (3);"
            "CREATE TABLE other (c); CREATE TABLE bindata (d BLOB);");
    Types({"person", "item"});
    TRFile f;
    ASSERT_TRUE(ReadRdb(db, f).ok);
    EXPECT_EQ(f.Rtype[0].datanum, 1);
    EXPECT_EQ(f.Rtype[1].datanum, 2);

    const QString one = Path("one.db");
    Sql(one, "CREATE TABLE person (a INTEGER); INSERT INTO person VALUES (1);"
             "CREATE TABLE item (b INTEGER); INSERT INTO item VALUES (2);");
    Sql(one, "DROP TABLE item;");
    Types({"person", "item"});
    TRFile g;
    ASSERT_TRUE(ReadRdb(one, g).ok);
    EXPECT_EQ(g.Rtype[0].datanum, 1);
    EXPECT_EQ(g.Rtype[1].datanum, 0);
    EXPECT_TRUE(RLayout[1].Rterm.empty());

    Types({"person", "bindata", "item"});
    TRFile h;
    ASSERT_TRUE(ReadRdb(db, h).ok);
    EXPECT_EQ(h.Rtype[0].datanum, 1);
    EXPECT_EQ(h.Rtype[2].datanum, 0); // never reached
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

} // namespace
