// The play-script import: scripts written here run through the real entry point
// and report what they see through showmessage; files they write reach the disk
// only when the run succeeds, and only inside the game folder; a run has a
// memory cap and can be stopped.
#include "events/eventfile.h"
#include "events/scriptimport.h"
#include "events/ui/scriptimportwindow.h"
#include "head/globals.h"
#include "platform/codepage.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/modalwait.h"
#include "test_app.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

QByteArray Gbk(const char *utf8)
{
    return EncodeCodePage(QString::fromUtf8(utf8), CodePageGbk);
}

bool WriteBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray ReadBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A Lua helper every test script starts with: out(...) shows each value as text.
const char Prelude[] = "local function out(...)\n"
                       "  for i = 1, select('#', ...) do showmessage(tostring((select(i, ...)))) end\n"
                       "end\n";

class ScriptImportTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ResetGlobals();
        ASSERT_TRUE(QDir(dir.path()).mkpath("base") && QDir(dir.path()).mkpath("game") &&
                    QDir(dir.path()).mkpath("elsewhere"));
        BaseDir = dir.path() + "/base/";
        GamePath = dir.path() + "/game/";
        KdefIdxFile = "kdef.idx";
        KdefGrpFile = "kdef.grp";
        TalkIdxFile = "talk.idx";
        TalkGrpFile = "talk.grp";
        leadintxtname.clear();
    }
    void TearDown() override
    {
        ResetGlobals();
        leadintxtname.clear();
    }

    // Runs a script whose body (after the prelude) is the source given, in code page 936.
    LeadInOutcome Run(const QByteArray &source) { return RunRaw(QByteArray(Prelude) + source); }
    LeadInOutcome RunRaw(const QByteArray &bytes)
    {
        EXPECT_TRUE(WriteBytes(BaseDir + "lua.txt", bytes));
        messages.clear();
        LeadInHooks run = hooks;
        run.showMessage = [this](const QString &text) { messages << text; };
        return RunLeadInScript(BaseDir + "lua.txt", run);
    }
    QString game(const char *name) const { return GamePath + name; }

    QTemporaryDir dir;
    QStringList messages;
    LeadInHooks hooks; // limits and the stop offer of the runs
};

TEST_F(ScriptImportTest, BuffersAndValuesFollowTheArgumentRules)
{
    const LeadInOutcome r = Run(R"lua(
function TXTLeadIn()
  local e = createbyte(0)
  out(strlength(e), getU16(e, 0))                 -- 0 0: two terminator bytes
  local b = createbyte(8)
  for i = 0, 7 do set8(b, i, i + 1) end
  local d = createdata(b, 4, 3)
  out(getU8(d, 0), getU8(d, 1), getU8(d, 2), getU16(d, 3), (pcall(getU8, d, 5)))
  set8(b, 0, 200)
  out(getU8(b, 0), get8(b, 0))                    -- 200 -56
  local u, s = createbyte(4), createbyte(4)
  setU32(u, 0, 4294967295)
  set32(s, 0, -1)
  out(cmpdata(u, 0, s, 0, 4), getU32(u, 0), get32(s, 0))
  local w = createbyte(4)
  setU16(w, 0, 0x0201); setU16(w, 2, 0x0403)
  out(getU16(w, 1.9))                             -- reads offset 1: 0x0302
  set16(w, 0, -1.5)
  out(getU8(w, 0), getU8(w, 1))                   -- FE FF
  local c = createbyte(4)
  for i = 0, 3 do set8(c, i, i + 1) end
  copydata(c, 1, c, 0, 3)
  out(get32(c, 0))                                -- 01 01 01 01
  out(cmpdata(b, 0, c, 0, 0), cmpdata(b, 1, c, 1, 3))
  local x = getxor("\1\255a")
  out(getU8(x, 0), getU8(x, 1), getU8(x, 2), (pcall(getU8, x, 3)))
  out(inttostr(4294967295), inttostr(-1.5), inttostr("12"), inttostr({}), inttostr(nil), inttostr(1.7))
  out(Ansistrsize("ab\0cd"), Ansistrsize(123), Ansistrsize(nil))
end
)lua");
    EXPECT_EQ(r.status, LeadInStatus::Ok) << r.message.toStdString();
    const QStringList expected = {"0",   "0", "5",          "6",  "7",   "0",     "false", "200",
                                  "-56", "0", "4294967295", "-1", "770", "254",   "255",   "16843009",
                                  "0",   "3", "254",        "0",  "158", "false", "-1",    "-2",
                                  "12",  "0", "0",          "1",  "2",   "3",     "0"};
    EXPECT_EQ(messages, expected);
}

TEST_F(ScriptImportTest, TextConversions)
{
    const LeadInOutcome r = Run(Gbk(R"lua(
function TXTLeadIn()
  local u = GBKtoUnicode("中文ab")
  out(strlength(u), strsize(u), getU16(u, 0) == 0x4E2D, getU16(u, 8))
  out(UnicodetoGBK(u), UnicodetoGBK(BIG5toUnicode(UnicodetoBIG5(u))))
  local thai = createbyte(4)
  setU16(thai, 0, 0x0E01); setU16(thai, 2, 0x41)
  out(UnicodetoGBK(thai))
  out(strtoint(GBKtoUnicode("123")), strtoint(GBKtoUnicode("$10")), strtoint(GBKtoUnicode("-7")))
  local odd = createbyte(3)                  -- text runs to the end of a buffer without a zero unit
  set8(odd, 0, 0x41); set8(odd, 1, 0); set8(odd, 2, 0x42); set8(odd, 3, 0); set8(odd, 4, 0x43)
  out(strlength(odd))
end
)lua"));
    EXPECT_EQ(r.status, LeadInStatus::Ok) << r.message.toStdString();
    const QStringList expected = {"4", "8", "true", "0", "中文ab", "中文ab", "?A", "123", "16", "-7", "2"};
    EXPECT_EQ(messages, expected);
}

TEST_F(ScriptImportTest, OnlyTheFourLibrariesAndTextLoaders)
{
    const LeadInOutcome r = Run(R"lua(
function TXTLeadIn()
  out(type(io), type(os), type(package), type(debug), type(require), type(dofile))
  out(type(string.format), type(table.concat), type(math.floor), type(pairs))
  out(loadstring("\27Lua\81\0"), type(loadstring("return 1")))
  out(load(function() return nil end) ~= nil)
  out(getmetatable(createbyte(1)))
  out(#{getRname, getRnamepos, getWname, getWnamepos, gettalkname, getkdefname, getgamecode, gettxtname})
end
)lua");
    EXPECT_EQ(r.status, LeadInStatus::Ok) << r.message.toStdString();
    const QStringList expected = {
        "nil",      "nil",      "nil",      "nil", "nil",      "nil",  "function",
        "function", "function", "function", "nil", "function", "true", "TarnixLeadInBuffer",
        "8"};
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(LeadInHostFunctionNames().size(), 38);
    EXPECT_EQ(LeadInHostFunctionNames().first(), "GBKtoUnicode");
    EXPECT_EQ(LeadInHostFunctionNames().last(), "getxor");
}

TEST_F(ScriptImportTest, ScriptFileForms)
{
    // UTF-16 with FF FE: the text is converted to code page 936 first; an odd last byte is ignored.
    const QString source = QStringLiteral("function TXTLeadIn() showmessage('中') end\n");
    QByteArray utf16("\xFF\xFE", 2);
    for (QChar c : source) {
        utf16.append(char(c.unicode() & 0xFF));
        utf16.append(char(c.unicode() >> 8));
    }
    EXPECT_EQ(RunRaw(utf16 + 'A').status, LeadInStatus::Ok);
    EXPECT_EQ(messages, QStringList{"中"});
    // The same pair as a whole unit would be an 'A' after the end: a syntax error.
    EXPECT_EQ(RunRaw(utf16 + QByteArray("A\0", 2)).status, LeadInStatus::LuaError);

    // Without FF FE the bytes go to Lua unchanged, a UTF-8 mark included.
    EXPECT_EQ(RunRaw("\xEF\xBB\xBF" + source.toUtf8()).status, LeadInStatus::LuaError);
    EXPECT_EQ(RunRaw(Gbk("function TXTLeadIn() showmessage('中') end")).status, LeadInStatus::Ok);
    EXPECT_EQ(messages, QStringList{"中"});

    // Lua errors end the run with a message that nothing was written.
    for (const char *bad : {"function TXTLeadIn( end", "x = 1", "function TXTLeadIn() error('stop here') end",
                            "\x1bLuaQ\x00\x01"}) {
        const LeadInOutcome r = RunRaw(QByteArray(bad));
        EXPECT_EQ(r.status, LeadInStatus::LuaError) << bad;
        EXPECT_TRUE(r.message.startsWith("lua脚本运行出错，没有修改任何文件")) << bad;
    }
    EXPECT_TRUE(RunRaw("function TXTLeadIn() error('stop here') end").message.contains("stop here"));

    QFile::remove(BaseDir + "lua.txt");
    LeadInHooks hooks;
    const LeadInOutcome missing = RunLeadInScript(BaseDir + "lua.txt", hooks);
    EXPECT_EQ(missing.status, LeadInStatus::NoScript);
    EXPECT_EQ(missing.message, LeadInNoScriptText(BaseDir + "lua.txt"));
}

TEST_F(ScriptImportTest, HostErrorStopsTheScriptEvenUnderPcall)
{
    ASSERT_TRUE(WriteBytes(game("kdef.grp"), "abcd"));
    const LeadInOutcome r = Run(R"lua(
function TXTLeadIn()
  local k, g = getkdefname()
  savefile(getxor("A"), g, 0, 1)
  local ok = pcall(strtoint, GBKtoUnicode("abc"))
  showmessage("went on")
end
)lua");
    EXPECT_EQ(r.status, LeadInStatus::HostError);
    EXPECT_EQ(r.message, "Tarnix提示错误信息：EConvertError: 'abc' is not a valid integer value");
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(ReadBytes(game("kdef.grp")), "abcd");
}

TEST_F(ScriptImportTest, BadBuffersAndRangesAreLuaErrors)
{
    for (const char *call :
         {"getU8({}, 0)", "getU32(createbyte(2), 1)", "set8(createbyte(1), 3, 0)", "getU8(createbyte(1), -1)",
          "copydata(createbyte(2), 0, createbyte(8), 0, 5)", "cmpdata(createbyte(2), 0, createbyte(2), 3, 2)",
          "createdata(createbyte(2), 2, 3)", "createbyte(-1)", "strlength('text')",
          "loadfile(createbyte(1), 'x', 0, 4)"}) {
        const LeadInOutcome r = Run(QByteArray("function TXTLeadIn() ") + call + " end");
        EXPECT_EQ(r.status, LeadInStatus::LuaError) << call;
    }
}

TEST_F(ScriptImportTest, FilesAreStagedAndWrittenOnlyOnSuccess)
{
    ASSERT_TRUE(WriteBytes(game("data.bin"), "0123"));
    const QByteArray script = R"lua(
function TXTLeadIn()
  local name = gettxtname()
  local f = "../game/data.bin"
  out(getfilelen(f), getfilelen("missing.bin"))
  local b = getxor("\190\189")                     -- "AB"
  savefile(b, f, 6, 2)                             -- past the end: the file grows, zeros between
  savefile(b, "missing.bin", 0, 2)                 -- never created
  out(getfilelen(f))
  local r = createbyte(8)
  loadfile(r, f, 2, 8)                             -- reads what was written in this run
  out(getU8(r, 0), getU8(r, 2), getU8(r, 4), getU8(r, 6))
  loadfile(r, f, -1, 2)
  out(getU8(r, 0))
  if FAIL then error("late failure") end
end
)lua";
    const LeadInOutcome failed = Run("FAIL = true\n" + script);
    EXPECT_EQ(failed.status, LeadInStatus::LuaError);
    EXPECT_EQ(ReadBytes(game("data.bin")), "0123");

    const LeadInOutcome r = Run(script);
    EXPECT_EQ(r.status, LeadInStatus::Ok) << r.message.toStdString();
    EXPECT_EQ(messages, (QStringList{"4", "-1", "8", "50", "0", "65", "0", "50"}));
    EXPECT_EQ(ReadBytes(game("data.bin")), QByteArray("0123\0\0AB", 8));
    EXPECT_FALSE(QFile::exists(BaseDir + "missing.bin"));
    EXPECT_EQ(r.written, QStringList{QFileInfo(game("data.bin")).canonicalFilePath()});
}

TEST_F(ScriptImportTest, NoFileOutsideTheGameAndBaseFolders)
{
    const QString outside = dir.path() + "/elsewhere/secret.bin";
    const QString play = dir.path() + "/elsewhere/play.txt";
    ASSERT_TRUE(WriteBytes(outside, "secret"));
    ASSERT_TRUE(WriteBytes(play, "play"));
    ASSERT_TRUE(QFile::link(outside, game("link.bin")));
    leadintxtname = play;
    const QByteArray o = QFile::encodeName(outside);
    const LeadInOutcome r = Run("function TXTLeadIn()\n"
                                "  local b = createbyte(8)\n"
                                "  out(getfilelen('" +
                                o +
                                "'), getfilelen('../elsewhere/secret.bin'))\n"
                                "  loadfile(b, '" +
                                o +
                                "', 0, 6)\n"
                                "  out(getU8(b, 0))\n"
                                "  out(getfilelen('../game/link.bin'))\n"
                                "  savefile(b, '" +
                                o +
                                "', 0, 6)\n"
                                "  savefile(b, '../game/link.bin', 0, 6)\n"
                                "  out(getfilelen(gettxtname()))\n"
                                "  loadfile(b, gettxtname(), 0, 4)\n"
                                "  out(getU8(b, 0))\n"
                                "  savefile(b, gettxtname(), 0, 4)\n"
                                "end\n");
    EXPECT_EQ(r.status, LeadInStatus::Ok);
    EXPECT_EQ(messages, (QStringList{"-1", "-1", "0", "-1", "4", "112"}));
    EXPECT_EQ(ReadBytes(outside), "secret");
    EXPECT_EQ(ReadBytes(play), "play");
    EXPECT_FALSE(r.refused.isEmpty());
    EXPECT_TRUE(r.message.contains("已被拒绝")) << r.message.toStdString();
    EXPECT_TRUE(r.written.isEmpty());
}

TEST_F(ScriptImportTest, MemoryCapEndsTheRunWithItsMessageAndWritesNothing)
{
    hooks.memoryLimit = size_t(4) << 20;
    hooks.hookInterval = 1000;
    ASSERT_TRUE(WriteBytes(game("data.bin"), "0123"));
    ASSERT_TRUE(WriteBytes(game("big.bin"), QByteArray(5 << 20, 'b')));
    const char *const stage = "  savefile(getxor('\\190'), '../game/data.bin', 0, 1)\n";
    struct Case {
        const char *name;
        const char *body;
    } cases[] = {
        {"a table of strings", "  local t = {}\n  for i = 1, 1e7 do t[i] = string.rep('x', 100) .. i end\n"},
        {"one big buffer", "  createbyte(64 * 1024 * 1024)\n"},
        {"a file larger than the cap", "  savefile(getxor('\\190'), '../game/big.bin', 0, 1)\n"},
        {"caught and run on",
         "  pcall(function() local t = {} for i = 1, 1e7 do t[i] = string.rep('x', 100) .. i end end)\n"
         "  while true do local s = string.rep('y', 1000) end\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const LeadInOutcome r = Run(QByteArray("function TXTLeadIn()\n") + stage + c.body + "end\n");
        EXPECT_EQ(r.status, LeadInStatus::MemoryLimit) << r.message.toStdString();
        EXPECT_EQ(r.message, LeadInMemoryText(hooks.memoryLimit));
        EXPECT_EQ(ReadBytes(game("data.bin")), "0123");
        EXPECT_TRUE(r.written.isEmpty());
    }
}

TEST_F(ScriptImportTest, LongRunsAskWhetherToGoOnAndStopWithoutWriting)
{
    ASSERT_TRUE(WriteBytes(game("data.bin"), "0123"));
    hooks.hookInterval = 1000;
    int asked = 0;
    hooks.keepGoing = [&asked] { return ++asked < 5; };
    for (const char *loop : {"while true do end", "while true do pcall(function() while true do end end) end"}) {
        SCOPED_TRACE(loop);
        asked = 0;
        const LeadInOutcome r = Run(QByteArray("function TXTLeadIn()\n"
                                               "  savefile(getxor('\\190'), '../game/data.bin', 0, 1)\n  ") +
                                    loop + "\nend\n");
        EXPECT_EQ(r.status, LeadInStatus::Stopped);
        EXPECT_EQ(r.message, LeadInStoppedText());
        EXPECT_EQ(asked, 5);
        EXPECT_EQ(ReadBytes(game("data.bin")), "0123");
    }
    // A run that ends by itself after being asked goes on and writes.
    hooks.keepGoing = [&asked] { return ++asked > 0; };
    asked = 0;
    const LeadInOutcome r = Run("function TXTLeadIn()\n"
                                "  local n = 0\n  for i = 1, 100000 do n = n + i end\n"
                                "  savefile(getxor('\\190'), '../game/data.bin', 0, 1)\n"
                                "end\n");
    EXPECT_EQ(r.status, LeadInStatus::Ok) << r.message.toStdString();
    EXPECT_GT(asked, 10);
    EXPECT_EQ(ReadBytes(game("data.bin")), "A123");
    EXPECT_EQ(r.message, LeadInDoneText(r.written));
    EXPECT_EQ(r.written, QStringList{QFileInfo(game("data.bin")).canonicalFilePath()});
}

TEST_F(ScriptImportTest, WritesGoOnlyToTheGameFolderAndSizesAreCheckedBeforeReading)
{
    ASSERT_TRUE(WriteBytes(BaseDir + "mine.bin", "base"));
    const LeadInOutcome r = Run("function TXTLeadIn()\n"
                                "  out(getfilelen('mine.bin'))\n"
                                "  savefile(getxor('\\190'), 'mine.bin', 0, 1)\n"
                                "end\n");
    EXPECT_EQ(r.status, LeadInStatus::Ok);
    EXPECT_EQ(messages, QStringList{"4"}); // read, not written
    EXPECT_EQ(ReadBytes(BaseDir + "mine.bin"), "base");
    EXPECT_TRUE(r.message.contains("已被拒绝")) << r.message.toStdString();

    // A game file far beyond any game's size is refused before a byte of it is read.
    QFile huge(game("huge.bin"));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    ASSERT_TRUE(huge.resize(qint64(600) << 20)); // sparse: costs no disk
    huge.close();
    const LeadInOutcome big = Run("function TXTLeadIn() savefile(getxor('\\190'), '../game/huge.bin', 0, 1) end\n");
    EXPECT_EQ(big.status, LeadInStatus::LuaError);
    EXPECT_TRUE(big.message.contains("larger than")) << big.message.toStdString();
}

TEST_F(ScriptImportTest, ReadOnlyFileHasNoLength)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root opens read-only files for writing";
    ASSERT_TRUE(WriteBytes(game("ro.bin"), "1234"));
    QFile::setPermissions(game("ro.bin"), QFile::ReadOwner);
    Run("function TXTLeadIn() out(getfilelen('../game/ro.bin')) end");
    EXPECT_EQ(messages, QStringList{"-1"});
}

TEST_F(ScriptImportTest, RecordAndBattleNames)
{
    DataCode = 0;
    auto record = [](const char *name) {
        auto shape = std::make_shared<TRshape>();
        shape->AddGroup(0, {});
        shape->AddGroup(1, {{1, 10}});
        const QByteArray bytes = Gbk(name).leftJustified(10, '\0', true);
        return TRdata(shape, bytes.constData(), bytes.size());
    };
    BaseRFile.Rtype.resize(3);
    BaseRFile.typenumber = 3;
    TRtype &persons = BaseRFile.Rtype[1];
    persons.namepos = 1;
    persons.Rdata = {record("张三"), record("李四"), record("李四")};
    persons.datanum = 3;
    BaseRFile.Rtype[2] = persons;
    BaseRFile.Rtype[2].namepos = -1;
    BaseWFile.Wtype = persons;
    BaseWFile.Wtype.Rdata[0] = record("山洞");

    const LeadInOutcome r = Run(Gbk(R"lua(
function TXTLeadIn()
  out(getRname(1, 0), getRname(1, 2), getRname(1, 3), getRname(1, -1), getRname(2, 0), getRname(9, 0))
  out(getRnamepos(1, "李四"), getRnamepos(1, "王五"), getRnamepos(2, "张三"), getRnamepos(-1, "张三"))
  out(getWname(0), getWname(3), getWnamepos("李四"), getWnamepos("无"))
end
)lua"));
    EXPECT_EQ(r.status, LeadInStatus::Ok) << r.message.toStdString();
    const QStringList expected = {"张三", "李四", "",   "",     "", "",  "1",
                                  "-1",   "-1",   "-1", "山洞", "", "1", "-1"};
    EXPECT_EQ(messages, expected);
}

TEST_F(ScriptImportTest, FileNamesSettingsAndAnEventAppended)
{
    DataCode = 3;
    // One event of two words: 7, -1.
    QByteArray idx(4, '\0'), grp;
    qToLittleEndian<int32_t>(4, idx.data());
    grp = QByteArray("\x07\x00\xFF\xFF", 4);
    ASSERT_TRUE(WriteBytes(game("kdef.idx"), idx) && WriteBytes(game("kdef.grp"), grp));
    const LeadInOutcome r = Run(R"lua(
function TXTLeadIn()
  local ti, tg = gettalkname()
  local k, g = getkdefname()
  out(ti, tg, k, g, getgamecode(), gettxtname())
  local klen, glen = getfilelen(k), getfilelen(g)
  local e = createbyte(6)
  set16(e, 0, 14); set16(e, 2, 13); set16(e, 4, -1)
  savefile(e, g, glen, 6)
  local last = createbyte(4)
  loadfile(last, k, klen - 4, 4)
  local n = createbyte(4)
  setU32(n, 0, getU32(last, 0) + 6)
  savefile(n, k, klen, 4)
end
)lua");
    EXPECT_EQ(r.status, LeadInStatus::Ok) << r.message.toStdString();
    EXPECT_EQ(messages,
              (QStringList{game("talk.idx"), game("talk.grp"), game("kdef.idx"), game("kdef.grp"), "3", ""}));
    std::vector<TEventData> events;
    QString error;
    ASSERT_TRUE(readkdef(game("kdef.idx"), game("kdef.grp"), events, error)) << error.toStdString();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].data, QByteArray("\x0E\x00\x0D\x00\xFF\xFF", 6));
    EXPECT_EQ(r.written.size(), 2);
}

TEST_F(ScriptImportTest, WindowRunsTheScriptOnItsFile)
{
    EnsureApplication();
    QStringList shown;
    DialogAnswerHook = [&](const DialogRequest &request, QString &) {
        shown << request.text;
        return true;
    };
    leadintxtname = "left over";
    ScriptImportWindow form;
    EXPECT_TRUE(leadintxtname.isEmpty());
    EXPECT_EQ(form.windowTitle(), "剧本导入");
    for (const char *control :
         {"Panel1", "Label1", "Edit1", "Button1", "Button2", "Label2", "Label3", "Memo1", "OpenDialog1"})
        EXPECT_NE(form.findChild<QObject *>(control), nullptr) << control;
    EXPECT_EQ(form.Button2->text(), "导入");
    EXPECT_TRUE(form.Memo1->isReadOnly());
    EXPECT_TRUE(form.Memo1->toPlainText().startsWith("一、剧本格式说明："));
    EXPECT_TRUE(form.Memo1->toPlainText().contains("get32(userdata, offset); --返回有符号四字节整数"));
    // The explanation names the script that "导入" runs, and asks for no library to be copied.
    EXPECT_TRUE(form.Label2->text().contains(BaseDir + "lua.txt")) << form.Label2->text().toStdString();
    for (const QString &text : {form.Label2->text(), form.Memo1->toPlainText()})
        EXPECT_FALSE(text.contains(QRegularExpression("dll复制|复制.*dll"))) << text.toStdString();

    ASSERT_TRUE(
        WriteBytes(BaseDir + "lua.txt", "function TXTLeadIn() showmessage('[' .. gettxtname() .. ']') end"));
    form.Button2->click(); // an empty Edit1 still runs the script
    form.SetScriptFile(dir.path() + "/play.txt");
    EXPECT_EQ(form.Edit1->text(), dir.path() + "/play.txt");
    form.Button2->click();
    ASSERT_TRUE(WriteBytes(BaseDir + "lua.txt", "function TXTLeadIn() strtoint(GBKtoUnicode('x1')) end"));
    form.Button2->click();
    DialogAnswerHook = nullptr;
    const QString done = LeadInDoneText({});
    EXPECT_EQ(shown, (QStringList{"[]", done, "[" + dir.path() + "/play.txt]", done,
                                  "Tarnix提示错误信息：EConvertError: 'x1' is not a valid integer value"}));
}

TEST_F(ScriptImportTest, WindowOffersToStopALongRun)
{
    EnsureApplication();
    QStringList shown;
    DialogAnswerHook = [&](const DialogRequest &request, QString &) {
        shown << request.text;
        return true;
    };
    ASSERT_TRUE(WriteBytes(BaseDir + "lua.txt", "function TXTLeadIn() while true do end end"));
    const int delay = ScriptImportWindow::StopOfferDelayMs;
    ScriptImportWindow::StopOfferDelayMs = 0;
    ScriptImportWindow form;
    // The user presses "停止" in the box the run shows.
    bool offered = false;
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, [&] {
        if (auto *box = form.findChild<QProgressDialog *>()) {
            offered = box->isVisible() && box->windowModality() == Qt::ApplicationModal;
            box->cancel();
        }
    });
    press.start(20);
    form.Button2->click();
    press.stop();
    ScriptImportWindow::StopOfferDelayMs = delay;
    DialogAnswerHook = nullptr;
    EXPECT_TRUE(offered);
    EXPECT_EQ(shown, QStringList{LeadInStoppedText()});
    EXPECT_TRUE(form.Button2->isEnabled());
    EXPECT_EQ(form.findChild<QProgressDialog *>(), nullptr);
}

// The run turns the event loop before its stop box is up: a file handed over
// then must wait as for a dialog, until the run has written its files.
TEST_F(ScriptImportTest, WindowHoldsHandOversWhileItRuns)
{
    EnsureApplication();
    DialogAnswerHook = [](const DialogRequest &, QString &) { return true; };
    // Long enough to turn the event loop several times, far too short to offer the stop box.
    ASSERT_TRUE(WriteBytes(BaseDir + "lua.txt", "function TXTLeadIn() for i = 1, 2000000 do end end"));
    const int delay = ScriptImportWindow::StopOfferDelayMs;
    ScriptImportWindow::StopOfferDelayMs = 3600 * 1000;
    ScriptImportWindow form;
    int turns = 0, held = 0;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        ++turns;
        held += ModalDialogOpen() ? 1 : 0;
    });
    look.start(0);
    form.Button2->click();
    look.stop();
    ScriptImportWindow::StopOfferDelayMs = delay;
    DialogAnswerHook = nullptr;
    EXPECT_GT(turns, 0);
    EXPECT_EQ(held, turns);
    EXPECT_FALSE(ModalDialogOpen());
}

} // namespace
