/*
 * Tests the loading of the configuration and of the game files it names. The tests write
 * configuration text, and often a small game, into a temporary folder, run a loader, and compare
 * the globals it filled and the messages and problems it returned. Results pass through
 * process-wide globals, so the fixture resets them before each test, and tests that prepare game
 * files reset them again before the load under test. A second load in one test runs on top of what
 * the first left, which several tests rely on. The last tests cover changing the game folder and
 * settling an interrupted write.
 */
#include "core_test_util.h"

#include "core/config.h"
#include "core/rdb.h"
#include "core/rfile.h"
#include "core/scriptset.h"
#include "core/wfile.h"
#include "fixtures/records_fixture.h"
#include "head/globals.h"
#include "head/rdata.h"
#include "platform/paths.h"
#include "platform/safewritefiles.h"
#include "test_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace coretest;

namespace {

// GoogleTest builds a new fixture object for each test, so no test sees the files of another. The
// globals are the only state that could pass between tests, and SetUp clears them.
class ConfigTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ResetGlobals();
        ResetRDefinitions();
        // A fatal failure in SetUp keeps the test body from running, so the tests can take the
        // folder as given.
        ASSERT_TRUE(dir.isValid());
        // The slash matters: file names are appended to BaseDir as they stand.
        BaseDir = dir.path() + '/';
    }
    // Replaces the configuration file and loads it without resetting the globals, so a second call
    // shows whether a load overwrites the values of the one before.
    ConfigLoadResult Load(const QString &text)
    {
        UseIni(dir, text);
        return LoadFixedConfiguration();
    }
    QString Path(const QString &name) const { return dir.path() + '/' + name; }

    // A game folder with the fixture's slot 0 (bag of bag repetitions), battle file and palette.
    void WriteGame(const QString &folder, int bag, bool withWar = true)
    {
        // WriteBytes and the writers get paths inside this folder, so it is made first; mkpath
        // also makes the missing parents, the game folder itself among them.
        QDir().mkpath(folder + "/save");
        RecordsFixtureSize size = DemoRecordsSize();
        size.bag = bag;
        // ASSERT in a helper returns from the helper only; the calling test is marked failed but
        // goes on.
        ASSERT_TRUE(
            WriteRFile(folder + "/save/r0.idx", folder + "/save/r0.grp", MakeRecordsFile(size, bag)).ok);
        if (withWar) {
            ASSERT_TRUE(WriteWFile(folder + "/War.sta", MakeBattleFile(size, 2)).ok);
        }
        QByteArray palette(768, '\0');
        // Gives each folder its own colours, in the range 0 to 63. The red of entry 1 is byte 3:
        // with bag 200 it is 203 % 64 = 11, loaded as 44; with bag 300 it is 303 % 64 = 47, loaded
        // as 188.
        for (int i = 0; i < 768; ++i)
            palette[i] = char((i + bag) % 64);
        // The names on disk differ in case from those in GameIni (mmap.col and MMAP.COL, War.sta
        // and war.sta), so on a case-sensitive file system a load succeeds only if it looks names
        // up without regard to case.
        WriteBytes(folder + "/mmap.col", palette);
    }
    // Configuration of a whole game with two slots. Each slot list has two items because the
    // shortest list sets the count. The layout keys are joined on after arg(), so a percent sign
    // in them is not taken for a marker.
    QString GameIni(const QString &gamePath) const
    {
        return QStringLiteral("[run]\r\ngamepath=%1\r\ndatacode=0\r\n"
                              "[file]\r\npalette=MMAP.COL\r\nWarDefine=war.sta\r\n"
                              "RIDX=Save\\R0.idx,save\\r1.idx\r\nRGRP=save\\r0.grp,save\\r1.grp\r\n"
                              "SIDX=s0,s1\r\nSGRP=s0,s1\r\nDIDX=d0,d1\r\nDGRP=d0,d1\r\n"
                              "RecordNote=新游戏,进度一\r\n")
                   .arg(gamePath) +
               IniText(RecordsLayoutKeys());
    }

    QTemporaryDir dir;
};

TEST_F(ConfigTest, MissingKeysTakeTheirDefaultsAndNoSlotIsReported)
{
    // UseIni has not been called, so the fixture's folder is still empty.
    const ConfigLoadResult r = LoadFixedConfiguration(); // no configuration file at all
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.messages.size(), 1);
    EXPECT_TRUE(r.messages[0].startsWith(QStringLiteral("读取ini文件失败")));
    EXPECT_TRUE(HasProblemKey(r.problems, QStringLiteral("RIDX")));
    // The message says where the configuration was looked for.
    EXPECT_TRUE(r.messages[0].contains(QDir::toNativeSeparators(ConfigFilePath()) +
                                       QStringLiteral("：找不到配置文件")))
        << r.messages[0].toStdString();
    EXPECT_TRUE(FirstRun);
    EXPECT_EQ(UpdatePath, BaseDir);
    // Without the key the path is a lone backslash; RunSettings shows that a key with no value
    // gives an empty path instead.
    EXPECT_EQ(GamePath, QStringLiteral("\\"));
    EXPECT_EQ(DataCode, 1);
    EXPECT_EQ(TalkCode, 1);
    EXPECT_EQ(TalkInvert, 0);
    EXPECT_EQ(GrpPngEditMode, 0);
    EXPECT_EQ(GrpListBackColor, 16777215u);
    EXPECT_EQ(GrpListTextColor, 255u);
    EXPECT_EQ(WPreviewScale, 3);
    EXPECT_EQ(WSelectContinue, 0);
    EXPECT_EQ(RSectionCount, 0);
    // The palette has its full size even though no palette file was read.
    EXPECT_EQ(PaletteCount, 256);
    EXPECT_EQ(Memory50List.num, 0);
}

TEST_F(ConfigTest, VersionTextIsAppendedToTheTitleOnce)
{
    const QString version = QString::asprintf("%d.%d.%d.%d", TARNIX_VERSION_MAJOR, TARNIX_VERSION_MINOR,
                                              TARNIX_VERSION_PATCH, TARNIX_VERSION_TWEAK);
    Load(QStringLiteral("[run]\r\n"));
    EXPECT_EQ(VersionTitle, QStringLiteral("Tarnix Formal Ver ") + version);
    // Loads again with no reset between, so a title that was merely extended would now hold the
    // version twice.
    Load(QStringLiteral("[run]\r\n"));
    EXPECT_EQ(VersionTitle, QStringLiteral("Tarnix Formal Ver ") + version);
}

TEST_F(ConfigTest, OnlyAConfigurationThatCannotBeReadIsCalledAFailure)
{
    // A slot whose files need not exist (their read is reported by its result only) and one layout line.
    const QString base = QStringLiteral("[run]\r\ngamepath=.\r\n[file]\r\nRIDX=r.idx\r\nRGRP=r.grp\r\n%1"
                                        "[R_Modify]\r\nTypeNumber=1\r\ntypedataitem0=%2\r\n"
                                        "data(0,0)=%3\r\n[D_Modify]\r\nnum=%4\r\nattrib0=x\r\n");
    // One variation of the base text: file, lines, line and events fill its markers %1 to %4, that
    // is extra [file] lines, the type count, the first layout line and the event field count.
    struct Case {
        const char *what, *file, *lines, *line, *events;
        bool fails;
        const char *key; // named in the message
    };
    // Each case after the first departs from it in one place. With three layout lines counted and
    // one written, data(0,1) is the first one missing and is the key named. Only the section bound
    // that is no number makes the load fail; the others are noted and the load stays ok.
    const Case cases[] = {
        {"whole", "", "1", "1 1 2 0 0 -1 a n", "1", false, nullptr},
        {"file0 of two items", "filenumber=1\r\nfile0=a.idx,a.grp\r\n", "1", "1 1 2 0 0 -1 a n", "1", false,
         "file0"},
        {"short layout line", "", "1", "1 1 2", "1", false, "data(0,0)"},
        {"more layout lines counted than written", "", "3", "1 1 2 0 0 -1 a n", "1", false, "data(0,1)"},
        {"more event fields counted than written", "", "1", "1 1 2 0 0 -1 a n", "9", false, "num"},
        {"section bound that is no number", "filenumber=1\r\nSection0=全部,零,end\r\n", "1",
         "1 1 2 0 0 -1 a n", "1", true, "Section0"},
    };
    for (const Case &c : cases) {
        // arg() with four texts fills the markers in one pass, so a percent sign inside one text
        // cannot be taken for the marker of the next.
        const ConfigLoadResult r = Load(base.arg(QString::fromUtf8(c.file), QString::fromUtf8(c.lines),
                                                 QString::fromUtf8(c.line), QString::fromUtf8(c.events)));
        EXPECT_EQ(r.ok, !c.fails) << c.what;
        // A null key marks the case that must produce no message at all.
        if (!c.key) {
            EXPECT_TRUE(r.messages.isEmpty()) << c.what << ": " << r.messages.join('\n').toStdString();
            continue;
        }
        ASSERT_EQ(r.messages.size(), 1) << c.what;
        const QString &m = r.messages[0];
        // The heading tells the two kinds apart: a failure opens with IniReadFailedText, while a
        // message of noted problems must not contain that text anywhere.
        EXPECT_TRUE(m.startsWith(c.fails ? IniReadFailedText : ConfigProblemsHeading))
            << c.what << ": " << m.toStdString();
        EXPECT_EQ(m.contains(IniReadFailedText), c.fails) << c.what;
        EXPECT_TRUE(m.contains(QString::fromUtf8(c.key))) << c.what << ": " << m.toStdString();
    }
    // Both kinds at once: the failure first, the noted problems under their own heading.
    const ConfigLoadResult both = Load(base.arg(
        QStringLiteral("filenumber=2\r\nfile0=a\r\nSection1=x,1,y\r\n"), "1", "1 1 2 0 0 -1 a n", "1"));
    ASSERT_EQ(both.messages.size(), 1);
    // Section1 has a bound that is no number, which is a failure; file0 has one item, which is
    // only noted. The failure part must come first, and the second heading is expected on the
    // fourth line.
    const QStringList lines = both.messages[0].split('\n');
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0], IniReadFailedText);
    EXPECT_TRUE(lines[1].contains(QStringLiteral("Section1")));
    EXPECT_EQ(lines[3], ConfigProblemsHeading);
    EXPECT_TRUE(lines[4].contains(QStringLiteral("file0")));
}

TEST_F(ConfigTest, SqliteFormWithoutTypeReferencesLoadsEveryType)
{
    // Four types need no more keys than TypeNumber, types and TypeNameName.
    InstallRdbHandlers();
    GamePath = dir.path() + '/';
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(Path("r0.db")).constData(), &db), SQLITE_OK);
    const int rc =
        sqlite3_exec(db,
                     "CREATE TABLE base (id INTEGER); INSERT INTO base VALUES (7);"
                     "CREATE TABLE person (name TEXT, hp INTEGER); INSERT INTO person VALUES ('甲', 1);"
                     "INSERT INTO person VALUES ('乙', 2);"
                     "CREATE TABLE item (name TEXT); INSERT INTO item VALUES ('刀');"
                     "CREATE TABLE scene (name TEXT); INSERT INTO scene VALUES ('城');",
                     nullptr, nullptr, nullptr);
    // Closed before the result is checked, so the handle is released and the file complete even if
    // the ASSERT below ends the test.
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK);
    // r0.idx is not created: the records come from r0.db alone. There are no data(...) layout
    // lines either, so the layouts must come from the tables.
    const ConfigLoadResult r =
        Load(QStringLiteral("[run]\r\ngamepath=%1\r\n[file]\r\nRIDX=r0.idx\r\nRGRP=r0.db\r\n"
                            "[R_Modify]\r\nTypeNumber=4\r\ntypes=base person item scene\r\n"
                            "TypeNameName=id name name name\r\n")
                 .arg(dir.path()));
    // The handlers are process-wide. They are taken out before the checks, because an ASSERT that
    // ends the test there would leave them installed for the next one.
    SetRdbHandlers(nullptr, nullptr);
    EXPECT_TRUE(r.ok) << r.messages.join('\n').toStdString();
    EXPECT_TRUE(r.problems.empty()) << ProblemTexts(r.problems).join('\n').toStdString();
    ASSERT_EQ(RTypeCount, 4);
    ASSERT_EQ(BaseRFile.typenumber, 4);
    const int records[] = {1, 2, 1, 1};
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(BaseRFile.Rtype[size_t(t)].datanum, records[t]) << t;
    EXPECT_EQ(RdataToText(BaseRFile.Rtype[3].Rdata[0].value(0, 0, 0)), QStringLiteral("城"));

    // The count still bounds what it sizes: never more than the names or keys the section has.
    ResetRDefinitions();
    UseIni(dir, QStringLiteral("[R_Modify]\r\nTypeNumber=2000000000\r\ntypes=a b c d e\r\n"));
    // The count of 2000000000 is cut to the five names in types, and the cut is reported under
    // TypeNumber.
    const ReadResult capped = ReadRini();
    EXPECT_EQ(RTypeCount, 5);
    EXPECT_TRUE(HasProblemKey(capped.problems, QStringLiteral("TypeNumber")));
}

// A relative gamepath is the configuration file's folder's, wherever the program was
// started: the slot is read, and every message names whole paths.
TEST_F(ConfigTest, ARelativeGameFolderIsTakenFromTheConfigurationsFolder)
{
    // Written without a battle file, so that the missing one can be used below to see which path a
    // failure names.
    WriteGame(Path("game"), 200, false);
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString before = QDir::currentPath();
    // The new current folder holds no game, so a relative path resolved against it would find
    // nothing and the slot would fail to read.
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    struct Case {
        const char *gamepath;
        QString expected;
    };
    // A backslash counts as a separator, and the dot parts are folded away: .\game\..\game ends as
    // game/. The empty path must stay last, because the check after the loop needs the GamePath it
    // leaves.
    for (const Case &c : {Case{"game", Path("game/")}, Case{"game\\", Path("game/")},
                          Case{".\\game\\..\\game", Path("game/")}, Case{"", QString()}}) {
        SCOPED_TRACE(c.gamepath);
        const ConfigLoadResult r = Load(GameIni(QString::fromUtf8(c.gamepath)));
        EXPECT_EQ(GamePath, c.expected);
        if (c.expected.isEmpty())
            continue; // the first start asks for the folder; no file is read from another folder
        EXPECT_TRUE(r.rfile.ok) << r.messages.join('\n').toStdString();
        EXPECT_EQ(GameFile(QStringLiteral("war.sta")), Path("game/war.sta"));
        // The battle file is not there: its failure names the whole path.
        TWfile war;
        // WarDefineFile was filled by the load from the WarDefine key; GameFile turns it into a
        // path under the game folder.
        const ReadResult missing = ReadWFile(GameFile(WarDefineFile), war);
        ASSERT_FALSE(missing.ok);
        EXPECT_TRUE(ProblemTexts(missing.problems).join('\n').contains(Path("game/war.sta")));
    }
    // An empty game folder is the configuration file's folder too.
    EXPECT_EQ(GameFile(QStringLiteral("save\\r0.grp")), Path("save/r0.grp"));
    // The current folder belongs to the whole process. It is put back before elsewhere goes out of
    // scope and deletes the folder the process is standing in.
    QDir::setCurrent(before);
}

TEST_F(ConfigTest, RunSettings)
{
    struct Case {
        const char *ini;
        const char *gamePath;
        int talkCode;
    };
    // A separator is added in the style of the path, a backslash after D:\Game and a slash after
    // /srv/game, and is not doubled where one is present. Without talkcode the value follows
    // datacode, so the first case gives 3; the second sets 0 and keeps it; the third has neither
    // key and gives 1.
    for (const Case &c : std::vector<Case>{{"gamepath=D:\\Game\r\ndatacode=3\r\n", "D:\\Game\\", 3},
                                           {"gamepath=\r\ndatacode=2\r\ntalkcode=0\r\n", "", 0},
                                           {"gamepath=/srv/game\r\n", "/srv/game/", 1},
                                           {"gamepath=/srv/game/\r\n", "/srv/game/", 1}}) {
        Load(QStringLiteral("[run]\r\n") + QString::fromUtf8(c.ini));
        EXPECT_EQ(GamePath, QString::fromUtf8(c.gamePath)) << c.ini;
        EXPECT_EQ(TalkCode, c.talkCode) << c.ini;
    }
    // Covers both spellings of a hexadecimal number, $FF and 0x10, and values that differ from the
    // defaults checked in the first test, such as scale 5 instead of 3.
    const ConfigLoadResult r =
        Load(QStringLiteral("[run]\r\nfirstrun=0\r\ntopcolumn=1\r\nlistbeginnum=1\r\n"
                            "updatapath=/u\r\n[file]\r\nGRPListBackGround=$FF\r\n"
                            "grplisttextcol=0x10\r\nwarsmallmapsize=5\r\nGRPselect=2\r\n"
                            "[W_Modify]\r\nselectcontinue=1\r\n"));
    EXPECT_FALSE(FirstRun);
    EXPECT_TRUE(TopColumnShown);
    EXPECT_FALSE(LeftColumnShown);
    EXPECT_EQ(ListBeginNum, 1);
    EXPECT_EQ(UpdatePath, QStringLiteral("/u"));
    EXPECT_EQ(GrpListBackColor, 0xFFu);
    EXPECT_EQ(GrpListTextColor, 0x10u);
    EXPECT_EQ(WPreviewScale, 5);
    EXPECT_EQ(GrpPngEditMode, 2);
    EXPECT_EQ(WSelectContinue, 1);
}

TEST_F(ConfigTest, SlotListsCountTheShortestListAndAMissingListLeavesNoSlot)
{
    struct Case {
        const char *ini;
        int count;
        int idxItems;
    };
    // These strings are named variables because the cases hold only their c_str() pointers, which
    // must stay valid through the loop.
    const std::string rest = "SIDX=a,b,c,d,e\r\nSGRP=a,b,c,d,e\r\nDIDX=a,b,c,d,e\r\nDGRP=a,b,c,d,e\r\n"
                             "RecordNote=一,二,三,四,五\r\n";
    const std::string all = "RIDX=a,b,c,d,e\r\nRGRP=a,b,c,d\r\n" + rest;
    const std::string quoted = "RIDX=\"a,b\",c\r\nRGRP=x,y,z\r\n" + rest;
    // In the first case RGRP has four items and the other lists five, so four slots count while
    // RIdxList keeps its five. The next three lack at least one list and count none. a,,b gives
    // two items because the empty one is dropped. A comma inside quotes does not split, so the
    // last case has two idx items and two slots.
    for (const Case &c : std::vector<Case>{
             {all.c_str(), 4, 5},
             {"RIDX=a,b,c,d,e\r\nRGRP=a,b,c,d\r\n", 0, 5},
             {"RGRP=a,b,c,d\r\nSIDX=a,b,c,d\r\nRecordNote=一,二,三,四\r\n", 0, 0},
             {"RIDX=a,,b\r\nRGRP=a,b\r\nDGRP=,,,\r\n", 0, 2},
             {quoted.c_str(), 2, 2},
         }) {
        Load(QStringLiteral("[file]\r\n") + QString::fromUtf8(c.ini));
        EXPECT_EQ(RSectionCount, c.count) << c.ini;
        EXPECT_EQ(RIdxList.size(), c.idxItems) << c.ini;
    }
    // Checks what the last case of the loop left behind: the quotes stay part of the item.
    EXPECT_EQ(RIdxList[0], QStringLiteral("\"a,b\""));
}

TEST_F(ConfigTest, ArchiveListsSectionsAndFightPatterns)
{
    const ConfigLoadResult r = Load(QStringLiteral(
        "[file]\r\nfilenumber=4\r\nfile0=a.idx,a.grp\r\nfile1=hdgrp.idx,hdgrp.grp,头像\r\n"
        "file2=w.idx,w.grp,战斗\r\nSection0=全部,0,end\r\nSection1=男,0,99,女,100,END,其他,200,210\r\n"
        "Section2=x,1,2,y\r\nSection3=x,q,2\r\nMMAPStruct=earth.002,surface.002,building.002,buildx.002,"
        "buildy.002\r\nfightnum=110\r\nfightname=fight%.3d.idx,fight%.3d.grp,战斗贴图\r\n"));
    EXPECT_EQ(GrpFileCount, 4);
    // The lists have filenumber entries whatever the keys hold. file0 has two items instead of
    // three and file3 has no key, so both places stay empty and the other archives keep their
    // index.
    EXPECT_EQ(GrpFileIdx, QStringList({"", "hdgrp.idx", "w.idx", ""}));
    EXPECT_EQ(GrpFileTitle[1], QStringLiteral("头像"));
    ASSERT_EQ(GrpFileSections.size(), 4u);
    EXPECT_EQ(GrpFileSections[0].num, 1);
    // The word end, in either case, is stored as -2 in place of a last number.
    EXPECT_EQ(GrpFileSections[0].endnum[0], -2);
    ASSERT_EQ(GrpFileSections[1].num, 3);
    EXPECT_EQ(GrpFileSections[1].tag[1], QStringLiteral("女"));
    EXPECT_EQ(GrpFileSections[1].beginnum[1], 100);
    EXPECT_EQ(GrpFileSections[1].endnum[1], -2);
    EXPECT_EQ(GrpFileSections[1].endnum[2], 210);
    // Sections are read in groups of three. Section2 has four items and Section3 has q where a
    // number belongs, so neither keeps a single range.
    EXPECT_EQ(GrpFileSections[2].num, 0);
    EXPECT_EQ(GrpFileSections[3].num, 0);
    // The wrong shapes are named; the bad number does not stop the load.
    for (const char *key : {"file0", "Section2", "Section3"})
        EXPECT_TRUE(HasProblemKey(r.problems, QString::fromUtf8(key))) << key;
    EXPECT_EQ(MMapStructFiles[4], QStringLiteral("buildy.002"));
    EXPECT_EQ(FightFileCount, 110);
    // The pattern is kept as written; its %.3d is not filled in by the load.
    EXPECT_EQ(FightGrpPattern, QStringLiteral("fight%.3d.grp"));
    EXPECT_EQ(FightTitle, QStringLiteral("战斗贴图"));
}

TEST_F(ConfigTest, PaletteShiftAndShortFiles)
{
    GamePath = dir.path() + '/';
    // Both the folder and the file differ in case from those made on disk, and the separator is a
    // backslash.
    PaletteFile = QStringLiteral("Pal\\MMAP.col");
    QDir().mkpath(Path("pal"));
    // 300 bytes make 100 entries of three. Byte 297 is 99 * 3, the red of the last entry in the
    // file.
    QByteArray bytes(300, '\0');
    bytes[0] = 63;
    bytes[1] = 64;
    bytes[2] = 1;
    bytes[297] = 10;
    WriteBytes(Path("pal/mmap.COL"), bytes);
    // Filled with a value other than zero, so that the zeros expected beyond entry 99 show that
    // the load cleared them.
    PaletteR.fill(7);
    PaletteB.fill(7);
    // Returns the number of entries read from the file, while PaletteCount stays 256. Each byte is
    // multiplied by 4 and kept in 8 bits: 63 gives 252, 1 gives 4, and 64 gives 256, which wraps
    // to 0.
    EXPECT_EQ(LoadPalette(), 100);
    EXPECT_EQ(PaletteCount, 256);
    EXPECT_EQ(PaletteR[0], 252);
    EXPECT_EQ(PaletteG[0], 0);
    EXPECT_EQ(PaletteB[0], 4);
    EXPECT_EQ(PaletteR[99], 40);
    EXPECT_EQ(PaletteR[100], 0);
    EXPECT_EQ(PaletteB[255], 0);
    // A file longer than 768 bytes is read up to the 256th entry; a missing one leaves black.
    WriteBytes(Path("pal/mmap.COL"), QByteArray(1000, '\x3f'));
    EXPECT_EQ(LoadPalette(), 256);
    EXPECT_EQ(PaletteB[255], 252);
    PaletteFile = QStringLiteral("none.col");
    EXPECT_EQ(LoadPalette(), 0);
    EXPECT_EQ(PaletteR[0], 0);
}

TEST_F(ConfigTest, MemoryListFromTheProgramFolder)
{
    QTemporaryDir program;
    WriteBytes(program.path() + "/Tarnix.ini",
               QByteArray("\xEF\xBB\xBF") +
                   QStringLiteral(
                       "[50memory]\r\nmemnum=5\r\nmem0=7E00 主角生命\r\nmem1=1A 两个 词\r\nmem2=zz 坏地址\r\n"
                       "mem3=FFFFFFFF 最高\r\n")
                       .toUtf8());
    // Puts a list of one entry in the base folder and sets IniFileName, the name looked for in the
    // program folder too. The five entries found below can then only come from the program folder.
    UseIni(dir, QStringLiteral("[50memory]\r\nmemnum=1\r\nmem0=1 配置目录\r\n"));
    const ReadResult r = Load50MemoryList(program.path());
    ASSERT_EQ(Memory50List.num, 5);
    EXPECT_EQ(Memory50List.addr[0], 0x7E00u);
    EXPECT_EQ(Memory50List.note[0], QStringLiteral("主角生命"));
    // A value of three parts is no address and note, so neither is taken and the entry stays blank
    // instead of moving the later ones up.
    EXPECT_EQ(Memory50List.addr[1], 0u);
    EXPECT_TRUE(Memory50List.note[1].isEmpty());
    // zz is not hexadecimal: the address becomes 0 and the key is reported, yet mem3 after it is
    // still read.
    EXPECT_EQ(Memory50List.addr[2], 0u);
    EXPECT_TRUE(HasProblemKey(r.problems, QStringLiteral("mem2")));
    EXPECT_EQ(Memory50List.addr[3], 0xFFFFFFFFu);
    EXPECT_EQ(Memory50List.addr[4], 0u); // no such key
    ASSERT_EQ(Memory50List.note.size(), 5);
    // A program folder that cannot be read: the list is empty and the load goes on.
    EXPECT_TRUE(Load50MemoryList(program.path() + "/missing").ok);
    // The five entries of the load before must not survive.
    EXPECT_EQ(Memory50List.num, 0);
}

TEST_F(ConfigTest, MemoryListFromTheGameConfigurationWhenTheProgramFolderHasNone)
{
    // QCoreApplication keeps references to argc and argv for its whole life, which goes on after
    // this test, so they are static.
    static int argc = 1;
    static char name[] = "tests_core";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    // If both folders were the same, the test could not tell which of the two files was read.
    ASSERT_NE(ProgramFolder(), BaseDir);
    // A configuration of a name of its own beside the program, and one of that name in the base folder.
    QTemporaryFile beside(ProgramFolder() + QStringLiteral("XXXXXX.ini"));
    // open() creates the file and settles its random name. close() leaves it on disk, so the
    // loader can read it until remove() below.
    ASSERT_TRUE(beside.open());
    beside.write("\xEF\xBB\xBF" + QStringLiteral("[50memory]\r\nmemnum=1\r\nmem0=10 程序目录\r\n").toUtf8());
    beside.close();
    // Both files get the random name, so a real configuration beside the test program is neither
    // read nor overwritten.
    IniFileName = QFileInfo(beside.fileName()).fileName();
    WriteBytes(BaseDir + IniFileName,
               "\xEF\xBB\xBF" +
                   QStringLiteral("[50memory]\r\nmemnum=2\r\nmem0=7E00 主角生命\r\nmem1=7E02 主角内力\r\n")
                       .toUtf8());

    EXPECT_EQ(MemoryListFolder(), ProgramFolder());
    EXPECT_TRUE(Load50MemoryList().ok);
    EXPECT_EQ(Memory50List.note, QStringList{QStringLiteral("程序目录")});

    // With the file beside the program gone, the same calls must turn to the base folder, whose
    // list has two entries instead of one.
    beside.remove();
    EXPECT_EQ(MemoryListFolder(), BaseDir);
    EXPECT_TRUE(Load50MemoryList().ok);
    ASSERT_EQ(Memory50List.num, 2);
    EXPECT_EQ(Memory50List.addr, (std::vector<uint32_t>{0x7E00u, 0x7E02u}));
    EXPECT_EQ(Memory50List.note, (QStringList{QStringLiteral("主角生命"), QStringLiteral("主角内力")}));
}

TEST_F(ConfigTest, SceneEventFieldNames)
{
    Load(QStringLiteral("[D_Modify]\r\nnum=3\r\nattrib0=是否阻挡\r\nattrib1=编号\r\n"));
    ASSERT_EQ(SceneEventLayout.num, 3);
    // num sets the length of the list: the third field has no attrib2 key and gets an empty name.
    EXPECT_EQ(SceneEventLayout.attrib, QStringList({"是否阻挡", "编号", ""}));
    const ConfigLoadResult r = Load(QStringLiteral("[D_Modify]\r\nnum=-2\r\n"));
    // A negative count is taken as 0, which also drops the three fields of the load before, and is
    // reported.
    EXPECT_EQ(SceneEventLayout.num, 0);
    EXPECT_TRUE(HasProblemKey(r.problems, QStringLiteral("num")));
}

TEST_F(ConfigTest, WholeGameLoadsWithNamesResolvedUnderTheGameFolder)
{
    // Matches datacode=0 in GameIni. It is set by hand because the game files are written before
    // the full load reads that key.
    DataCode = 0;
    UseIni(dir, GameIni(dir.path()));
    // These two put the record and battle layouts into the globals while the game files are
    // prepared. The reset below discards them, so the load under test has to build them itself.
    ReadRini();
    ReadWini();
    WriteGame(dir.path(), 200);
    ResetGlobals();
    ResetRDefinitions();
    // Set again after the reset, since the load finds the configuration file through it.
    BaseDir = dir.path() + '/';
    const ConfigLoadResult r = LoadFixedConfiguration();
    EXPECT_TRUE(r.ok) << r.messages.join('\n').toStdString();
    EXPECT_TRUE(r.rfile.ok);
    EXPECT_TRUE(r.wfile.ok);
    EXPECT_EQ(RSectionCount, 2);
    EXPECT_EQ(RecordNoteList[0], QStringLiteral("新游戏"));
    ASSERT_EQ(BaseRFile.typenumber, 6);
    EXPECT_EQ(BaseRFile.Rtype[1].datanum, DemoRecordsSize().persons);
    EXPECT_EQ(BaseRFile.Rtype[1].namepos, 4);
    EXPECT_EQ(BaseRFile.Rtype[5].namepos, -1);
    EXPECT_EQ(RdataToText(BaseRFile.Rtype[2].Rdata[1].value(1, 0, 0)), QStringLiteral("止血草1"));
    EXPECT_EQ(BaseWFile.Wtype.datanum, DemoRecordsSize().battles);
    EXPECT_EQ(PaletteR[1], 4 * ((3 + 200) % 64));
}

// What the game's files hold is said under a heading of its own, not as the
// configuration's; without a game folder none of them is read, and that is
// said once.
TEST_F(ConfigTest, GameFileProblemsAreSaidApartAndNoGameFolderReadsNone)
{
    DataCode = 0;
    UseIni(dir, GameIni(dir.path()));
    ReadRini();
    ReadWini();
    WriteGame(dir.path(), 200);
    const QByteArray war = FileBytes(Path("War.sta"));
    // Cuts three bytes off the end, leaving the battle file too short for its last record.
    WriteBytes(Path("War.sta"), war.left(war.size() - 3));
    ResetGlobals();
    ResetRDefinitions();
    BaseDir = dir.path() + '/';
    ConfigLoadResult r = LoadFixedConfiguration();
    // ok speaks of the configuration alone; the damaged battle file shows up in the messages.
    EXPECT_TRUE(r.ok);
    ASSERT_EQ(r.messages.size(), 1) << r.messages.join('\n').toStdString();
    // The path carries the spelling found on disk, War.sta, not the war.sta of the configuration.
    EXPECT_TRUE(
        r.messages[0].startsWith(GameFileProblemsHeading + '\n' + QDir::toNativeSeparators(Path("War.sta"))))
        << r.messages[0].toStdString();
    EXPECT_FALSE(r.messages[0].contains(ConfigProblemsHeading));

    // Takes the whole gamepath line out, key included.
    r = Load(GameIni(dir.path())
                 .replace(QStringLiteral("gamepath=") + dir.path() + QStringLiteral("\r\n"), QString()));
    EXPECT_FALSE(GameFolderSet());
    EXPECT_FALSE(r.rfile.ok);
    EXPECT_FALSE(r.wfile.ok);
    ASSERT_EQ(r.messages.size(), 1) << r.messages.join('\n').toStdString();
    // Compared as a whole text, so any further line, such as one for each file left unread, would
    // fail the test.
    EXPECT_EQ(r.messages[0], ConfigProblemsHeading +
                                 QStringLiteral("\n[run] gamepath：没有设置游戏文件夹，不读取游戏的文件"));
}

TEST_F(ConfigTest, OneBadKeyIsReportedAndEverythingElseStillLoads)
{
    DataCode = 0;
    UseIni(dir, GameIni(dir.path()));
    ReadRini();
    ReadWini();
    WriteGame(dir.path(), 200);
    ResetGlobals();
    ResetRDefinitions();
    // Puts in two bad values, a word for checkupdate and a section bound that is no number. Both
    // must appear in the one message.
    const ConfigLoadResult r =
        Load(GameIni(dir.path())
                 .replace(QStringLiteral("datacode=0"), QStringLiteral("datacode=0\r\ncheckupdate=abc"))
                 .replace(QStringLiteral("[file]\r\n"),
                          QStringLiteral("[file]\r\nfilenumber=1\r\nSection0=全部,零,end\r\n")));
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.messages.size(), 1);
    EXPECT_TRUE(r.messages[0].contains(QStringLiteral("读取ini文件失败")));
    EXPECT_TRUE(r.messages[0].contains(QStringLiteral("Section0")));
    EXPECT_TRUE(r.messages[0].contains(QStringLiteral("checkupdate")));
    EXPECT_EQ(CheckUpdateMode, 0);
    EXPECT_EQ(GrpFileSections[0].num, 0);
    // The load as a whole is not ok, but the slot and the battle file have results of their own
    // and are read all the same.
    EXPECT_TRUE(r.rfile.ok);
    EXPECT_TRUE(r.wfile.ok);
    EXPECT_EQ(RTypeCount, 6);
    EXPECT_GT(BaseRFile.Rtype[1].datanum, 0);
    EXPECT_NE(PaletteR[1], 0);
}

// A damaged configuration names slot 0's file with NULs in it: said at once,
// with no wait for a lock no file can have, and the rest still loads.
TEST_F(ConfigTest, ASlotNameHoldingANulIsSaidAtOnce)
{
    DataCode = 0;
    UseIni(dir, GameIni(dir.path()));
    ReadRini();
    WriteGame(dir.path(), 200);
    ResetGlobals();
    ResetRDefinitions();
    // The text is joined from QStrings, which carry their length, so the NULs reach the file
    // instead of ending the name there.
    const QString damaged =
        QStringLiteral("save\\r0.") + QChar(0) + QChar(0) + QChar(0) + QChar(1) + QStringLiteral("grp.~idx");
    QElapsedTimer took;
    took.start();
    // Only the idx name in RIDX is replaced; RGRP and the battle file stay intact.
    const ConfigLoadResult r = Load(GameIni(dir.path()).replace(QStringLiteral("Save\\R0.idx"), damaged));
    EXPECT_LT(took.elapsed(), 2000);
    ASSERT_EQ(r.messages.size(), 1);
    EXPECT_TRUE(r.messages[0].contains(QStringLiteral("RIDX"))) << r.messages[0].toStdString();
    EXPECT_TRUE(r.messages[0].contains(QStringLiteral("空字符"))) << r.messages[0].toStdString();
    EXPECT_TRUE(r.ok); // only noted: the rest of the configuration stands
    EXPECT_EQ(RTypeCount, 6);
    EXPECT_TRUE(r.wfile.ok);
}

TEST_F(ConfigTest, GameFolderReloadTakesTheFolderAndClearsWhatItCannotRead)
{
    DataCode = 0;
    QTemporaryDir other, empty;
    UseIni(dir, GameIni(dir.path()));
    ReadRini();
    ReadWini();
    WriteGame(dir.path(), 200);
    WriteGame(other.path(), 300, false); // no battle file there
    ResetGlobals();
    ResetRDefinitions();
    BaseDir = dir.path() + '/';
    ASSERT_TRUE(LoadFixedConfiguration().ok);
    // 44 for bag 200; the other folder's palette gives 188, so the comparison below can tell them
    // apart.
    const uint8_t oldRed = PaletteR[1];

    // A folder without a battle file: taken, its slot and palette read, the old battles gone.
    GameFolderReload r = ReloadGameFolder(other.path());
    // The result is not ok because one file is missing, yet the folder is taken: GamePath changes
    // and what can be read is read.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(GamePath, other.path() + '/');
    EXPECT_EQ(r.gamePath, GamePath);
    // The length of group 13 is the bag count given to WriteGame, so it tells which folder's slot
    // is loaded.
    EXPECT_EQ(BaseRFile.Rtype[0].Rdata[0].len(13), 300);
    EXPECT_EQ(BaseRFile.Rtype[1].namepos, 4);
    EXPECT_NE(PaletteR[1], oldRed);
    EXPECT_TRUE(BaseWFile.Wtype.Rdata.empty());
    ASSERT_EQ(r.problems.size(), 1u);
    EXPECT_TRUE(r.problems[0].key.endsWith(QStringLiteral("war.sta"))) << r.problems[0].key.toStdString();
    EXPECT_TRUE(r.message.contains(GamePath)) << r.message.toStdString();
    EXPECT_TRUE(r.message.contains(QStringLiteral("war.sta"))) << r.message.toStdString();

    // A folder with nothing: every file listed in the one message, every piece of data cleared.
    r = ReloadGameFolder(empty.path());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(GamePath, empty.path() + '/');
    EXPECT_EQ(BaseRFile.typenumber, 0);
    EXPECT_TRUE(BaseRFile.Rtype.empty());
    // Black, not the colours of the folder before, with the palette still at its full size.
    EXPECT_EQ(PaletteR[1], 0);
    EXPECT_EQ(PaletteCount, 256);
    for (const char *file : {"R0.idx", "r0.grp", "war.sta", "MMAP.COL"})
        EXPECT_TRUE(r.message.contains(QString::fromUtf8(file), Qt::CaseInsensitive))
            << file << ": " << r.message.toStdString();
    EXPECT_EQ(r.message.count('\n'), 4) << r.message.toStdString(); // the heading and four files

    // A whole folder: no message.
    ASSERT_TRUE(WriteWFile(other.path() + "/WAR.STA", TWfile{}).ok);
    // A battle file without records, under a third spelling of its name, is enough to make the
    // folder whole.
    r = ReloadGameFolder(other.path());
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_TRUE(r.message.isEmpty());
    EXPECT_EQ(BaseRFile.Rtype[0].Rdata[0].len(13), 300);
}

// Read by StopAtStep, so it has to be set before SafeWriteFiles runs with the hook in place.
SafeFilesStep g_stopAt;
// Hook for SafeWriteFiles that returns false at the chosen step. The write ends there with its
// leftovers on disk, which stands in for a program killed at that point.
bool StopAtStep(SafeFilesStep step, size_t)
{
    return step != g_stopAt;
}

// Names of a killed commit that can settle nothing are said, and the game
// folder is read all the same; they are kept for the user to remove.
TEST_F(ConfigTest, NamesThatSettleNothingAreSaidAndTheLoadGoesOn)
{
    DataCode = 0;
    UseIni(dir, GameIni(dir.path()));
    WriteGame(dir.path(), 200);
    const QString root = CanonicalFolder(dir.path());
    // A names file whose content cannot be recognised, so there is no set of files it could
    // settle.
    WriteBytes(LeadInSetNamesPath(root), "junk");
    ResetGlobals();
    ResetRDefinitions();
    BaseDir = dir.path() + '/';
    const ConfigLoadResult r = LoadFixedConfiguration();
    EXPECT_TRUE(r.ok) << r.messages.join('\n').toStdString();
    EXPECT_TRUE(r.rfile.ok) << r.rfile.message.toStdString();
    ASSERT_FALSE(BaseRFile.Rtype.empty());
    EXPECT_EQ(BaseRFile.Rtype[0].Rdata[0].len(13), 200);
    EXPECT_TRUE(r.messages.join('\n').contains(LeadInSetNamesPath(root) + " 的内容无法识别"))
        << r.messages.join('\n').toStdString();
    // The load reports the file but must not delete it.
    EXPECT_TRUE(QFileInfo::exists(LeadInSetNamesPath(root)));
}

// What a killed commit of a play script's files (slot 0 and a file of its
// own) left is settled by the load of the game folder, at the start and when
// the folder is chosen, before the slot is read: no reader of the slot alone
// may settle another set's leftovers. The set is as earlier builds wrote it,
// its record beside its first file.
TEST_F(ConfigTest, AScriptsKilledCommitIsSettledBeforeTheGameFolderIsRead)
{
    DataCode = 0;
    UseIni(dir, GameIni(dir.path()));
    ReadRini();
    ReadWini();
    QTemporaryDir made;
    WriteGame(made.path(), 300);
    // The names below are appended without a slash, so this path has to end in one.
    const QString root = CanonicalFolder(dir.path());
    std::vector<SafeFileBytes> set;
    // The new content of the set: slot 0 as written for bag 300, and own.bin, which belongs to no
    // slot. The old content has bag 200 and the text old.
    for (const char *name : {"save/r0.idx", "save/r0.grp", "own.bin"})
        set.push_back({root + name, name == QByteArrayView("own.bin") ? QByteArray("new")
                                                                      : FileBytes(made.path() + '/' + name)});
    struct Case {
        const char *name;
        SafeFilesStep killedAt;
        bool atStart; // else once another folder was read
        int bag;      // of slot 0 read then
    } cases[] = {
        {"at the start, killed before the commit", SafeFilesStep::BackupsKept, true, 200},
        {"at the start, killed once committed", SafeFilesStep::Committed, true, 300},
        {"the folder chosen, killed once committed", SafeFilesStep::Committed, false, 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every round starts from the old content, since the round before may have left the new
        // one.
        WriteGame(dir.path(), 200);
        WriteBytes(root + "own.bin", "old");
        // Written by hand to name the three files of the set; the load has to find and remove it.
        WriteBytes(LeadInSetNamesPath(root),
                   LeadInSetNamesBytes({set[0].path, set[1].path, set[2].path}, root));
        g_stopAt = c.killedAt;
        SafeFilesHook = StopAtStep;
        EXPECT_FALSE(SafeWriteFiles(set).ok);
        // Cleared before the load, so that the hook cannot stop any writing done while the
        // leftovers are settled.
        SafeFilesHook = nullptr;

        ResetGlobals();
        ResetRDefinitions();
        BaseDir = dir.path() + '/';
        if (c.atStart) {
            const ConfigLoadResult r = LoadFixedConfiguration();
            EXPECT_TRUE(r.ok) << r.messages.join('\n').toStdString();
            EXPECT_TRUE(r.rfile.ok) << r.rfile.message.toStdString();
        } else {
            // Loads the other folder first, so the leftovers in dir are still there when
            // ReloadGameFolder chooses it.
            UseIni(dir, GameIni(made.path()));
            ASSERT_TRUE(LoadFixedConfiguration().ok);
            UseIni(dir, GameIni(dir.path()));
            const GameFolderReload r = ReloadGameFolder(dir.path());
            EXPECT_TRUE(r.ok) << r.message.toStdString();
        }
        ASSERT_FALSE(BaseRFile.Rtype.empty());
        EXPECT_EQ(BaseRFile.Rtype[0].Rdata[0].len(13), c.bag);
        // The set is settled as one: own.bin must be of the same age as the slot. Killed at
        // BackupsKept, everything is old (bag 200); killed at Committed, everything is new (bag
        // 300).
        EXPECT_EQ(FileBytes(root + "own.bin"), c.bag == 300 ? "new" : "old");
        // Neither the names file nor the commit record may remain, or a later load would find
        // something to settle again.
        EXPECT_FALSE(QFileInfo::exists(LeadInSetNamesPath(root)));
        EXPECT_FALSE(QFileInfo::exists(FilesCommitRecordName(root + "save/r0.idx")));
    }
}

} // namespace
