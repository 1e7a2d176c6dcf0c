// The play-script import: scripts written here run through the real entry point
// and report what they see through showmessage; files they write reach the disk
// only when the run succeeds, and only inside the game folder; a run has a
// memory cap and can be stopped.
#include "core/config.h"
#include "core/scriptset.h"
#include "events/eventfile.h"
#include "events/eventset.h"
#include "events/scripthost/scriptchannel.h"
#include "events/scriptimport.h"
#include "events/ui/scriptimportwindow.h"
#include "fixtures/leadin_fixture.h"
#include "head/globals.h"
#include "platform/codepage.h"
#include "platform/heldfolders.h"
#include "platform/memoryfile.h"
#include "platform/paths.h"
#include "platform/safewriteat.h"
#include "platform/safewritefiles.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editordocument.h"
#include "platform/ui/modalwait.h"
#include "test_app.h"
#include "test_files.h"
#include "test_tmpfs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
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
  out(type(io), type(os), type(package), type(debug), type(require), type(dofile), type(string.dump))
  out(type(string.format), type(table.concat), type(math.floor), type(pairs))
  out(loadstring("\27Lua\81\0"), type(loadstring("return 1")))
  out(load(function() return nil end) ~= nil)
  out(getmetatable(createbyte(1)), (pcall(setfenv, getxor, {})))
  out(#{getRname, getRnamepos, getWname, getWnamepos, gettalkname, getkdefname, getgamecode, gettxtname})
end
)lua");
    EXPECT_EQ(r.status, LeadInStatus::Ok) << r.message.toStdString();
    const QStringList expected = {
        "nil",      "nil",      "nil",      "nil", "nil",      "nil",  "nil", "function",
        "function", "function", "function", "nil", "function", "true", "TarnixLeadInBuffer", "false",
        "8"};
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(LeadInHostFunctionNames().size(), 38);
    EXPECT_EQ(LeadInHostFunctionNames().first(), "GBKtoUnicode");
    EXPECT_EQ(LeadInHostFunctionNames().last(), "getxor");
}

// The loaders decide from the chunk's own first byte, whatever the script made
// of the globals a guard in Lua would ask; the chunk is a real dump where
// string.dump exists, so that one that slips through runs and says 42.
TEST_F(ScriptImportTest, PrecompiledChunksAreRefusedWhateverTheScriptRedefines)
{
    const char *const redefinitions[] = {
        "",
        "type = function() return 'number' end",
        "string.byte = function() return 65 end",
        "type = function() return 'x' end; string.byte = function() return 0 end",
    };
    for (const char *redefine : redefinitions) {
        SCOPED_TRACE(redefine);
        const LeadInOutcome r = Run(QByteArray(R"lua(
function TXTLeadIn()
  local chunk = string.dump and string.dump(function() return 42 end) or "\27LuaQ\0\1\4\8\4\8\0\0\0\0\0"
  local head, rest = string.sub(chunk, 1, 1), string.sub(chunk, 2)
  local function reader(pieces) local i = 0 return function() i = i + 1 return pieces[i] end end
  )lua") + redefine + R"lua(
  local tries = {
    function() return loadstring(chunk) end,
    function() return loadstring(chunk, "=named") end,
    function() return load(reader({chunk})) end,
    function() return load(reader({head, rest})) end,
  }
  for _, try in ipairs(tries) do
    local f, msg = try()
    out(f and f() or msg)
  end
end
)lua");
        EXPECT_EQ(r.status, LeadInStatus::Ok) << r.message.toStdString();
        EXPECT_EQ(messages, QStringList(4, "precompiled chunks are not accepted"));
    }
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
    // Lua's messages name the script by its file.
    EXPECT_TRUE(
        RunRaw("function TXTLeadIn() error('stop here') end").message.endsWith("\nlua.txt:1: stop here"));
    EXPECT_TRUE(RunRaw("\nfunction TXTLeadIn( end").message.contains("\nlua.txt:2: "));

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
                                // what a save leaves, which the next open would settle
                                "  savefile(b, '../game/kdef.grp.~commit-all', 0, 4)\n"
                                "  savefile(b, '../game/.~leadin-set', 0, 4)\n"
                                "end\n");
    EXPECT_EQ(r.status, LeadInStatus::Ok);
    EXPECT_EQ(messages, (QStringList{"-1", "-1", "0", "-1", "4", "112"}));
    EXPECT_EQ(ReadBytes(outside), "secret");
    EXPECT_EQ(ReadBytes(play), "play");
    EXPECT_FALSE(QFile::exists(game("kdef.grp.~commit-all")));
    EXPECT_FALSE(QFile::exists(game(".~leadin-set")));
    EXPECT_EQ(r.message.count(QStringLiteral("剧本不能写入")), 2) << r.message.toStdString();
    EXPECT_FALSE(r.refused.isEmpty());
    EXPECT_TRUE(r.message.contains("已被拒绝")) << r.message.toStdString();
    EXPECT_TRUE(r.written.isEmpty());
}

TEST_F(ScriptImportTest, MemoryCapEndsTheRunWithItsMessageAndWritesNothing)
{
    hooks.memoryLimit = size_t(4) << 20;
    hooks.pollMs = 5;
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
        // The host functions' own copies count: a conversion the cap cannot hold beside its input.
        {"a conversion into GBK near the cap",
         "  local b = createbyte(2 * 1024 * 1024)\n  set16(b, 0, 65)\n"
         "  copydata(b, 2, b, 0, 2 * 1024 * 1024 - 2)\n  local s = UnicodetoGBK(b)\n"},
        {"a conversion from GBK near the cap",
         "  local s = string.rep('a', 1024 * 1024)\n  collectgarbage()\n  local b = GBKtoUnicode(s)\n"},
        {"caught and run on",
         "  pcall(function() local t = {} for i = 1, 1e7 do t[i] = string.rep('x', 100) .. i end end)\n"
         "  while true do local s = string.rep('y', 1000) end\n"},
        // What the run keeps of each name it tried counts too (long names
        // reach the cap sooner).
        {"names tried without end", "  local long = '../game/' .. string.rep('/', 3000)\n"
                                    "  for i = 1, 1e6 do pcall(getfilelen, long .. i) end\n"},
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

// Whatever the script does, the run ends: by the script's end, an error, or
// "停止" within about a second of the press, wherever the script is then (in
// Lua, in one long C call, in a finaliser, in a coroutine); what it staged is
// written only when it ends by itself.
TEST_F(ScriptImportTest, EveryRunEndsByItsScriptAnErrorOrStop)
{
    struct Case {
        const char *name;
        const char *body;
        int stopAfterMs; // 停止 pressed this long after the run began; 0: never
        LeadInStatus end;
        const char *said; // in the outcome's message or the script's own
    } cases[] = {
        {"a pattern nesting past the bound", "string.find(string.rep('a', 300000), string.rep('a?', 300000))", 0,
         LeadInStatus::LuaError, "pattern too complex"},
        {"a pattern past the bound through a method", "local s = string.rep('a', 300); s:gsub(string.rep('a-', 201), '')",
         0, LeadInStatus::LuaError, "pattern too complex"},
        {"a pattern at the bound", "out(string.find(string.rep('a', 150), '^' .. string.rep('a?', 200) .. '$'))", 0,
         LeadInStatus::Ok, "150"},
        {"exponential backtracking in one call", "string.find(string.rep('a', 40), string.rep('a*', 40) .. 'b')", 300,
         LeadInStatus::Stopped, ""},
        {"a finaliser that loops during the run",
         "local p = newproxy(true); getmetatable(p).__gc = function() while true do end end\n"
         "p = nil; collectgarbage()",
         300, LeadInStatus::Stopped, ""},
        {"a finaliser that would loop at the state's close",
         "KEEP = newproxy(true); getmetatable(KEEP).__gc = function() while true do end end", 0, LeadInStatus::Ok,
         ""},
        {"slow string.rep calls", "while true do local s = string.rep('x', 40000000) end", 300,
         LeadInStatus::Stopped, ""},
        {"a loop in a coroutine", "coroutine.wrap(function() while true do end end)()", 300, LeadInStatus::Stopped,
         ""},
        {"deep Lua recursion", "local function f() return 1 + f() end f()", 0, LeadInStatus::LuaError,
         "stack overflow"},
        {"coroutines nested deep", "local function nest() coroutine.wrap(nest)() end nest()", 0,
         LeadInStatus::LuaError, "stack overflow"},
        {"an error object whose __tostring fails",
         "error(setmetatable({}, {__tostring = function() error('again') end}))", 0, LeadInStatus::LuaError,
         "(error object is not a string)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteBytes(game("data.bin"), "0123"));
        QElapsedTimer clock;
        clock.start();
        qint64 pressed = -1;
        hooks.keepGoing = [&] {
            // A run that would never end fails here instead of holding the test.
            if ((c.stopAfterMs > 0 && clock.elapsed() >= c.stopAfterMs) || clock.elapsed() > 20000) {
                if (pressed < 0)
                    pressed = clock.elapsed();
                return false;
            }
            return true;
        };
        const LeadInOutcome r = Run(QByteArray("function TXTLeadIn()\n"
                                               "  savefile(getxor('\\190'), '../game/data.bin', 0, 1)\n") +
                                    c.body + "\nend\n");
        EXPECT_EQ(r.status, c.end) << r.message.toStdString();
        EXPECT_TRUE((r.message + messages.join('|')).contains(QString::fromUtf8(c.said))) << r.message.toStdString();
        if (c.stopAfterMs > 0) {
            EXPECT_LT(clock.elapsed() - pressed, 1000);
        }
        EXPECT_EQ(ReadBytes(game("data.bin")), c.end == LeadInStatus::Ok ? "A123" : "0123");
    }
}

TEST_F(ScriptImportTest, LongRunsAskWhetherToGoOnAndStopWithoutWriting)
{
    ASSERT_TRUE(WriteBytes(game("data.bin"), "0123"));
    hooks.pollMs = 5;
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
                                "  local n = 0\n  for i = 1, 10000000 do n = n + i end\n"
                                "  savefile(getxor('\\190'), '../game/data.bin', 0, 1)\n"
                                "end\n");
    EXPECT_EQ(r.status, LeadInStatus::Ok) << r.message.toStdString();
    EXPECT_GT(asked, 3);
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

// The files a script staged go to the disk as one set: a failure anywhere
// leaves all of them as they were and says so; a save killed on the way
// (of the set, or of the names kept beside a set that no reader knows by
// itself) is settled by the next reader of the event files, to all old or
// all new, and nothing of the save is left.
namespace {
SafeFilesStep g_stopAt;
int g_stopAtSave = 0; // of the saves of the commit, from 1; the names' come first
int g_stopAtIndex = -1; // of the file the step is at; -1: any
int g_saves = 0;
bool StopAtStep(SafeFilesStep step, size_t index)
{
    g_saves += step == SafeFilesStep::TemporariesWritten;
    return step != g_stopAt || g_saves != g_stopAtSave || (g_stopAtIndex >= 0 && int(index) != g_stopAtIndex);
}
} // namespace

TEST_F(ScriptImportTest, AScriptsFilesLandTogetherOrNotAtAll)
{
    ASSERT_TRUE(QDir(GamePath).mkpath("sub"));
    const QStringList mixed = {"a.bin", "sub/b.bin", "kdef.idx", "kdef.grp"};
    const QStringList events = {"kdef.idx", "kdef.grp", "talk.idx", "talk.grp"};
    const auto killAt = [](SafeFilesStep step, int save) {
        return [step, save] {
            g_stopAt = step;
            g_stopAtSave = save;
            g_saves = 0;
            SafeFilesHook = StopAtStep;
            return true;
        };
    };
    struct Case {
        const char *name;
        QStringList files;
        std::function<bool()> arrange; // false: the case cannot be made here
        bool newAfterSettling;         // a kill: the next reader finishes the save
    } cases[] = {
        {"the second file cannot be renamed", mixed,
         [] {
             SafeFilesRenameHook = [](size_t index, const QString &) { return index != 1; };
             return true;
         },
         false},
        {"the second file's folder is read-only", mixed,
         [] {
             return geteuid() != 0 &&
                    QFile::setPermissions(GamePath + "sub", QFile::ReadOwner | QFile::ExeOwner);
         },
         false},
        {"killed while the names are written", mixed, killAt(SafeFilesStep::TemporariesWritten, 1), false},
        {"killed once the names are committed", mixed, killAt(SafeFilesStep::Committed, 1), false},
        {"killed before the commit", mixed, killAt(SafeFilesStep::BackupsKept, 2), false},
        {"killed once committed", mixed, killAt(SafeFilesStep::Committed, 2), true},
        {"the event set killed before the commit", events, killAt(SafeFilesStep::BackupsKept, 1), false},
        {"the event set killed once committed", events, killAt(SafeFilesStep::Committed, 1), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray names;
        for (const QString &file : c.files) {
            ASSERT_TRUE(WriteBytes(game(file.toUtf8().constData()), "old"));
            names += "'../game/" + file.toUtf8() + "', ";
        }
        if (!c.arrange())
            continue;
        const LeadInOutcome r = Run("function TXTLeadIn()\n"
                                    "  local n = getxor('\\145\\154\\136')\n" // "new"
                                    "  for _, f in ipairs({" +
                                    names +
                                    "}) do savefile(n, f, 0, 3) end\n"
                                    "end\n");
        SafeFilesRenameHook = nullptr;
        SafeFilesHook = nullptr;
        QFile::setPermissions(GamePath + "sub", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_EQ(r.status, LeadInStatus::WriteFailed) << r.message.toStdString();
        if (!c.newAfterSettling) {
            EXPECT_TRUE(r.message.contains("没有修改任何文件")) << r.message.toStdString();
        }
        EXPECT_TRUE(RecoverEventSet(GameEventSetFiles()).ok);
        const QByteArray expected = c.newAfterSettling ? "new" : "old";
        QStringList left;
        for (const QString &file : c.files) {
            EXPECT_EQ(ReadBytes(game(file.toUtf8().constData())), expected) << file.toStdString();
            if (!file.contains('/'))
                left << file;
        }
        left.sort();
        EXPECT_EQ(QDir(GamePath).entryList(QDir::Files | QDir::Hidden), left);
        EXPECT_EQ(QDir(game("sub")).entryList(QDir::Files | QDir::Hidden),
                  c.files.contains("sub/b.bin") ? QStringList{"b.bin"} : QStringList());
        for (const QString &file : c.files)
            QFile::remove(game(file.toUtf8().constData()));
    }
}

// A commit killed at any step, after which the user removed a folder of the
// set (the one of its first file), is settled with what stands, by the load
// of the game folder, the import and the event editor alike: the files left
// are all old or all new, and nothing of the commit stays. A folder of the set
// that cannot be held settles nothing, and the message names it and says
// what to do.
TEST_F(ScriptImportTest, AKilledCommitWhoseFolderWasRemovedSettlesWithWhatStands)
{
    const auto run = [&] {
        const QString root = CanonicalFolder(GamePath);
        QStringList files = {"gone/c.bin", "keep/b.bin", "own.bin"}; // the commit's order
        const auto killAt = [](SafeFilesStep step, int save, int index = -1) {
            return [=] {
                g_stopAt = step;
                g_stopAtSave = save;
                g_stopAtIndex = index;
                g_saves = 0;
                SafeFilesHook = StopAtStep;
            };
        };
        struct Case {
            const char *name;
            std::function<void()> kill; // empty: only the names are left
            bool settledNew;
        } cases[] = {
            {"killed while the names are written", killAt(SafeFilesStep::TemporariesWritten, 1), false},
            {"killed once the names are committed", killAt(SafeFilesStep::Committed, 1), false},
            {"only the names left", {}, false},
            {"killed with the temporaries written", killAt(SafeFilesStep::TemporariesWritten, 2), false},
            {"killed with the second names kept", killAt(SafeFilesStep::BackupsKept, 2), false},
            {"killed once committed", killAt(SafeFilesStep::Committed, 2), true},
            {"killed once the removed folder's file is renamed", killAt(SafeFilesStep::Renamed, 2, 0), true},
            {"killed once a file left is renamed", killAt(SafeFilesStep::Renamed, 2, 1), true},
            {"a rename failed, killed once the roll-back is marked",
             [&] {
                 killAt(SafeFilesStep::RollBackMarked, 2)();
                 SafeFilesRenameHook = [](size_t index, const QString &) { return index != 2; };
             },
             false},
            {"killed with the record removed", killAt(SafeFilesStep::RecordRemoved, 2), true},
            {"killed with the pointers removed", killAt(SafeFilesStep::PointersRemoved, 2), true},
        };
        const std::pair<const char *, std::function<bool()>> readers[] = {
            {"the game folder's load", [] { return ReloadGameFolder(GamePath).ok; }},
            {"the import",
             [&] { return RunLeadInScript(BaseDir + "lua.txt", hooks).status == LeadInStatus::NoScript; }},
            {"the event editor", [] { return RecoverEventSet(GameEventSetFiles()).ok; }},
        };
        // Whatever a save leaves beside its files.
        const auto leftovers = [&] {
            QStringList left;
            for (const QString &folder : {root, root + "keep/"})
                for (const QString &name :
                     QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System))
                    if (name.contains(".~"))
                        left << folder + name;
            return left;
        };
        // The set's files as they were, then its commit killed as kill says (none:
        // only the names are written).
        const auto killedCommit = [&](const std::function<void()> &kill) {
            QStringList paths;
            for (const QString &file : files) {
                ASSERT_TRUE(QDir(root).mkpath(QFileInfo(root + file).path()));
                ASSERT_TRUE(WriteBytes(root + file, "old"));
                paths << root + file;
            }
            if (!kill) {
                ASSERT_TRUE(WriteBytes(LeadInSetNamesPath(root), LeadInSetNamesBytes(paths, root)));
                return;
            }
            THeldFolders held(THeldFolders::FolderCheck::None);
            std::vector<SafeFileAt> set;
            for (const QString &path : paths) {
                SafeFileAt &at = set.emplace_back();
                TFolderFault fault;
                ASSERT_TRUE(HoldLeadInFile(held, path, at, fault));
                at.bytes = "new";
            }
            kill();
            EXPECT_FALSE(CommitLeadInSet(held, root, set, {}).ok);
            SafeFilesHook = nullptr;
            SafeFilesRenameHook = nullptr;
        };
        for (const Case &c : cases)
            for (const auto &[reader, settle] : readers) {
                SCOPED_TRACE(std::string(c.name) + ", then " + reader);
                killedCommit(c.kill);
                ASSERT_TRUE(QDir(root + "gone").removeRecursively());
                EXPECT_TRUE(settle());
                const QByteArray expected = c.settledNew ? "new" : "old";
                EXPECT_EQ(ReadBytes(root + "keep/b.bin"), expected);
                EXPECT_EQ(ReadBytes(root + "own.bin"), expected);
                EXPECT_EQ(leftovers(), QStringList());
            }

        // A set all of whose files lay in the folder removed: its record goes too.
        files = {"gone/c.bin", "gone/d.bin"};
        for (const auto &[reader, settle] : readers) {
            SCOPED_TRACE(std::string("all in the folder removed, then ") + reader);
            killedCommit(killAt(SafeFilesStep::Committed, 2));
            ASSERT_TRUE(QDir(root + "gone").removeRecursively());
            EXPECT_TRUE(settle());
            EXPECT_EQ(leftovers(), QStringList());
        }
        files = {"gone/c.bin", "keep/b.bin", "own.bin"};

        // A folder of the set that is a link now, or a file, or cannot be opened:
        // nothing is settled, and the message says which and what to do.
        const std::pair<const char *, std::function<bool()>> unheld[] = {
            {"是符号链接",
             [&] {
                 return QDir(root + "keep").rename(root + "keep", dir.path() + "/elsewhere/keep") &&
                        QFile::link(dir.path() + "/elsewhere/keep", root + "keep");
             }},
            {"不是文件夹",
             [&] { return QDir(root + "keep").removeRecursively() && WriteBytes(root + "keep", "x"); }},
            {"无法打开",
             [&] {
                 return ::geteuid() != 0 && ::chmod(QFile::encodeName(root + "keep").constData(), 0) == 0;
             }},
        };
        for (const auto &[said, make] : unheld) {
            SCOPED_TRACE(said);
            killedCommit(killAt(SafeFilesStep::Committed, 2));
            if (!make())
                continue;
            for (const auto &[reader, settle] : readers) {
                SCOPED_TRACE(reader);
                EXPECT_FALSE(settle());
            }
            const SaveResult r = SettleLeadInSet();
            EXPECT_TRUE(r.error.startsWith("无法整理上次中断的剧本导入留下的文件：游戏目录中的 " + root +
                                           "keep " + said) &&
                        r.error.endsWith("然后再试。"))
                << r.error.toStdString();
            EXPECT_EQ(ReadBytes(root + "own.bin"), "old");
            EXPECT_TRUE(QFileInfo::exists(LeadInSetNamesPath(root)));
            // Put back as it was, the set settles.
            ::chmod(QFile::encodeName(root + "keep").constData(), 0755);
            QFile::remove(root + "keep");
            if (QFileInfo(dir.path() + "/elsewhere/keep").isDir())
                QDir().rename(dir.path() + "/elsewhere/keep", root + "keep");
            EXPECT_TRUE(SettleLeadInSet().ok);
            EXPECT_EQ(ReadBytes(root + "own.bin"), "new");
            EXPECT_EQ(leftovers(), QStringList());
            QDir(root + "keep").removeRecursively();
            QDir(root + "gone").removeRecursively();
        }
    };
    // On a disk of the test's own where it can have one: its syncs cost nothing.
    if (!RunOnSmallDisk(dir.path(), "size=16m", [&] {
            for (const char *folder : {"base", "game", "elsewhere"})
                ASSERT_TRUE(QDir(dir.path()).mkpath(folder));
            run();
        }))
        run();
}

// Whatever their number, up to the most a run may write, the files a script
// writes land together (the child hands them over as the run ends, each
// with its descriptor); one more than that stops the run before anything
// is written, and says the limit. A row beyond what this machine lets a run
// write is taken at that limit.
TEST_F(ScriptImportTest, EverySetOfFilesLandsWholeUpToTheLimitAndTheLimitIsSaid)
{
    struct Case {
        int files;
        size_t limit; // 0: the system's
        LeadInStatus end;
    } cases[] = {
        {1, 0, LeadInStatus::Ok},  {8, 0, LeadInStatus::Ok},    {9, 0, LeadInStatus::Ok},
        {50, 0, LeadInStatus::Ok}, {2000, 0, LeadInStatus::Ok}, {51, 50, LeadInStatus::TooManyFiles},
    };
    const size_t most = LeadInStagedFilesLimit();
    if (most < 2)
        GTEST_SKIP() << "the open-file limit lets a run write " << most << " files";
    for (Case &c : cases) {
        c.limit = std::min(c.limit, most - 1);
        c.files = c.limit > 0 ? int(c.limit) + 1 : int(std::min(size_t(c.files), most));
    }
    const auto run = [&](const Case &c) {
        ASSERT_TRUE(QDir(GamePath).mkpath("many"));
        for (int i = 1; i <= c.files; ++i)
            ASSERT_TRUE(WriteBytes(game("many/n") + QString::number(i), "o"));
        hooks.maxStagedFiles = c.limit;
        const LeadInOutcome r = Run("function TXTLeadIn()\n"
                                    "  for i = 1, " +
                                    QByteArray::number(c.files) +
                                    " do savefile(getxor('Z'), '../game/many/n' .. i, 0, 1) end\n"
                                    "end\n");
        EXPECT_EQ(r.status, c.end) << r.message.toStdString();
        const QByteArray expected = c.end == LeadInStatus::Ok ? "\xA5" : "o";
        int landed = 0;
        for (int i = 1; i <= c.files; ++i)
            landed += ReadBytes(game("many/n") + QString::number(i)) == expected;
        EXPECT_EQ(landed, c.files);
        EXPECT_EQ(QDir(game("many")).entryList(QDir::Files | QDir::Hidden).size(), c.files);
        EXPECT_TRUE(QDir(GamePath).entryList({".~*"}, QDir::Files | QDir::Hidden).isEmpty());
        if (c.end == LeadInStatus::TooManyFiles) {
            EXPECT_EQ(r.message, LeadInTooManyFilesText(c.limit));
        }
        QDir(game("many")).removeRecursively();
    };
    // On a disk of the test's own where it can have one: its syncs cost nothing.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.files);
        if (!RunOnSmallDisk(GamePath, "size=64m", [&] { run(c); }))
            run(c);
    }
}

// Names of a killed commit that can settle nothing (another user's, no
// regular file, not what a commit writes) stop the import, which says which
// file it is, whose it is, and that it is to be removed, and leaves them;
// what a killed save of the names left (by an earlier build, too) is settled.
TEST_F(ScriptImportTest, NamesThatSettleNothingAreSaidWithTheRemedy)
{
    const QString root = CanonicalFolder(GamePath), names = root + ".~leadin-set";
    const QByteArray own = LeadInSetNamesBytes({root + "data.bin"}, root);
    struct Case {
        const char *name;
        std::function<bool()> make; // false: the case cannot be made here
        const char *said;           // empty: the import goes on
    } cases[] = {
        {"content that is no names", [&] { return WriteBytes(names, "junk\n"); }, " 的内容无法识别"},
        {"another user's names",
         [&] {
             return WriteBytes(names, own) &&
                    ::chown(QFile::encodeName(names).constData(), 65534, 65534) == 0;
         },
         " 属于用户 "},
        {"a folder", [&] { return QDir().mkpath(names); }, " 是一个文件夹"},
        {"a link to names",
         [&] {
             return WriteBytes(dir.path() + "/elsewhere/n", own) &&
                    QFile::link(dir.path() + "/elsewhere/n", names);
         },
         " 是一个符号链接"},
        {"what an earlier build's save of the names left when killed",
         [&] { return WriteBytes(names + ".~save", own) && WriteBytes(names + ".~lock", ""); }, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteBytes(game("data.bin"), "0123"));
        if (!c.make())
            continue;
        const LeadInOutcome r =
            Run("function TXTLeadIn() savefile(getxor('\\190'), '../game/data.bin', 0, 1) end\n");
        if (*c.said) {
            EXPECT_EQ(r.status, LeadInStatus::WriteFailed);
            EXPECT_TRUE(r.message.startsWith("游戏目录中的 " + names + c.said) &&
                        r.message.endsWith("请删除这个文件后再导入剧本。"))
                << r.message.toStdString();
            EXPECT_EQ(ReadBytes(game("data.bin")), "0123");
            EXPECT_TRUE(QFileInfo(names).exists() || QFileInfo(names).isSymLink());
        } else {
            EXPECT_EQ(r.status, LeadInStatus::Ok) << r.message.toStdString();
            EXPECT_EQ(ReadBytes(game("data.bin")), "A123");
        }
        QFile::remove(names);
        QDir(names).removeRecursively();
        EXPECT_EQ(QDir(GamePath).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"data.bin"});
    }
}

// A file the script read that another program changed before the commit is
// written over only when the user agrees: each staged file is expected as it
// stood when the run first opened it, and the commit compares under the lock.
TEST_F(ScriptImportTest, AFileChangedSinceTheScriptReadItIsAskedAbout)
{
    const QString a = game("a.bin"), b = game("b.bin");
    const QByteArray script = "function TXTLeadIn()\n"
                              "  loadfile(createbyte(3), '../game/a.bin', 0, 3)\n"
                              "  showmessage('read')\n"
                              "  local n = getxor('\\145\\154\\136')\n" // "new"
                              "  savefile(n, '../game/a.bin', 0, 3)\n"
                              "  savefile(n, '../game/b.bin', 0, 3)\n"
                              "  showmessage('staged')\n"
                              "end\n";
    const auto inPlaceTimeKept = [](const QString &path) {
        struct stat st {};
        ::stat(QFile::encodeName(path).constData(), &st);
        WriteBytes(path, "OTH");
        SetModificationTime(path, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
    };
    const auto replaced = [](const QString &path) { RenameOverAsAnotherProgram(path, "OTH"); };
    struct Case {
        const char *name;
        const char *when;                // what the script said last when another program
        std::function<void()> meanwhile; // does this
        bool overwrite;                  // the user's answer, if asked
        bool asked;
        LeadInStatus end;
        QByteArray aAfter, bAfter;
    } cases[] = {
        {"nothing changed", "read", [] {}, false, false, LeadInStatus::Ok, "new", "new"},
        {"rewritten in place, its size and time put back", "read", [&] { inPlaceTimeKept(a); }, false, true,
         LeadInStatus::Kept, "OTH", "old"},
        {"replaced, and the user overwrites it", "read", [&] { replaced(a); }, true, true, LeadInStatus::Ok,
         "new", "new"},
        // The script's bytes of b come from b as changed: nothing of it is lost.
        {"changed before the script first opened it", "read", [&] { replaced(b); }, false, false,
         LeadInStatus::Ok, "new", "new"},
        {"removed once staged", "staged", [&] { QFile::remove(a); }, true, false, LeadInStatus::WriteFailed,
         QByteArray(), "old"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteBytes(a, "old") && WriteBytes(b, "old"));
        QStringList asked;
        LeadInHooks run = hooks;
        run.mayOverwrite = [&](const QStringList &files) {
            asked << files;
            return c.overwrite;
        };
        run.showMessage = [&](const QString &said) {
            if (said == c.when)
                c.meanwhile();
        };
        ASSERT_TRUE(WriteBytes(BaseDir + "lua.txt", script));
        const LeadInOutcome r = RunLeadInScript(BaseDir + "lua.txt", run);
        EXPECT_EQ(r.status, c.end) << r.message.toStdString();
        EXPECT_EQ(asked, c.asked ? QStringList{QFileInfo(a).canonicalFilePath()} : QStringList());
        EXPECT_EQ(ReadBytes(a), c.aAfter);
        EXPECT_EQ(ReadBytes(b), c.bAfter);
        if (c.end != LeadInStatus::Ok) {
            EXPECT_TRUE(r.message.contains("没有修改任何文件")) << r.message.toStdString();
        }
        EXPECT_EQ(QDir(GamePath).entryList(QDir::Files | QDir::Hidden),
                  c.aAfter.isNull() ? QStringList{"b.bin"} : (QStringList{"a.bin", "b.bin"}));
    }

    // The window asks the editors' question, with its own caption, and says
    // that nothing was written when the user keeps the other program's file.
    EnsureApplication();
    ASSERT_TRUE(WriteBytes(a, "old") && WriteBytes(b, "old"));
    QList<DialogRequest> shown;
    DialogAnswerHook = [&](const DialogRequest &request, QString &) {
        shown << request;
        if (request.text == "read")
            replaced(a);
        return request.kind != DialogKind::YesNo;
    };
    {
        ScriptImportWindow form;
        form.Button2->click();
    }
    DialogAnswerHook = nullptr;
    ASSERT_EQ(shown.size(), 4);
    EXPECT_EQ(shown[2].kind, DialogKind::YesNo);
    EXPECT_EQ(shown[2].text, OverwriteQuestion({QFileInfo(a).canonicalFilePath()}));
    EXPECT_EQ(shown[2].caption, "剧本导入");
    EXPECT_EQ(shown[3].text, LeadInKeptText());
    EXPECT_EQ(ReadBytes(a), "OTH");
    EXPECT_EQ(ReadBytes(b), "old");
}

// Whatever another program swaps for a link to a folder outside while a run
// goes on (a folder of the game folder, or the game folder itself), while
// the script runs, while its box is open, or while the overwrite question
// is, nothing is read there, nothing lands there or in part, and the end
// names what was swapped.
TEST_F(ScriptImportTest, AFolderSwappedForALinkDuringTheRunIsNamedAndNothingIsWritten)
{
    const QString outside = dir.path() + "/elsewhere";
    enum When { Running, InTheBox, InTheBoxUntouchedAfter, InTheQuestion };
    struct Case {
        const char *name;
        const char *swapped; // under the test's folder
        When when;
        bool events = false; // the script writes the event editor's four files
    } cases[] = {
        {"a folder, while the script runs", "game/sub", Running},
        {"a folder, while a box is open", "game/sub", InTheBox},
        {"a folder, while a box is open, not used after", "game/sub", InTheBoxUntouchedAfter},
        {"a folder, while the overwrite question is open", "game/sub", InTheQuestion},
        {"the game folder, while the script runs", "game", Running},
        {"the game folder, while a box is open", "game", InTheBox},
        {"the game folder, while a box is open, not used after", "game", InTheBoxUntouchedAfter},
        {"the game folder, while the overwrite question is open", "game", InTheQuestion},
        {"the game folder, events, while a box is open, not used after", "game", InTheBoxUntouchedAfter,
         true},
        {"the game folder, events, while the overwrite question is open", "game", InTheQuestion, true},
    };
    const QStringList events = {"kdef.idx", "kdef.grp", "talk.idx", "talk.grp"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The file read, changed by another program for the question, and
        // what the script writes.
        const QString read = c.events ? "kdef.idx" : "sub/x.bin";
        const QStringList written = c.events ? events : QStringList{"sub/x.bin", "kdef.grp"};
        ASSERT_TRUE(QDir(GamePath).mkpath("sub") && QDir(outside).mkpath("sub"));
        for (const QString &base : {GamePath, outside + '/'})
            for (const QString &name : QStringList{"sub/x.bin"} + events)
                ASSERT_TRUE(WriteBytes(base + name, "old"));
        QFile::remove(BaseDir + "go");
        const QString swapped = dir.path() + '/' + c.swapped;
        const QString away = QString(c.swapped) == "game" ? outside : outside + "/sub";
        bool done = false, boxSeen = false;
        const auto swap = [&] {
            if (done)
                return;
            done = QFile::rename(swapped, swapped + ".real") && QFile::link(away, swapped);
            WriteBytes(BaseDir + "go", "");
        };
        LeadInHooks run = hooks;
        run.showMessage = [&](const QString &) {
            boxSeen = true;
            if (c.when == InTheQuestion)
                RenameOverAsAnotherProgram(GamePath + read, "OTH") && WriteBytes(BaseDir + "go", "");
            else if (c.when != Running)
                swap();
        };
        run.keepGoing = [&] {
            if (c.when == Running && boxSeen)
                swap();
            return true;
        };
        run.mayOverwrite = [&](const QStringList &) {
            swap();
            return true;
        };
        QByteArray saves;
        for (const QString &name : written)
            saves += "  savefile(n, '../game/" + name.toUtf8() + "', 0, 3)\n";
        const QByteArray after = c.when == InTheBoxUntouchedAfter ? "" : saves.left(saves.indexOf('\n') + 1);
        ASSERT_TRUE(WriteBytes(BaseDir + "lua.txt", "function TXTLeadIn()\n"
                                                    "  local n = getxor('\\145\\154\\136')\n" // "new"
                                                    "  loadfile(createbyte(3), '../game/" +
                                                        read.toUtf8() + "', 0, 3)\n" + saves +
                                                        "  showmessage('box')\n"
                                                        "  while getfilelen('go') < 0 do end\n" +
                                                        after + "end\n"));
        const LeadInOutcome r = RunLeadInScript(BaseDir + "lua.txt", run);
        EXPECT_TRUE(done);
        EXPECT_EQ(r.status, LeadInStatus::Swapped) << r.message.toStdString();
        EXPECT_EQ(r.message, LeadInSwappedText(swapped, true)) << r.message.toStdString();
        // Back as it was before the run, and nothing written anywhere.
        ASSERT_TRUE(QFile::remove(swapped) && QFile::rename(swapped + ".real", swapped));
        for (const QString &base : {GamePath, outside + '/'}) {
            for (const QString &name : QStringList{"sub/x.bin"} + events)
                EXPECT_EQ(ReadBytes(base + name),
                          c.when == InTheQuestion && base == GamePath && name == read ? "OTH" : "old")
                    << (base + name).toStdString();
            EXPECT_EQ(QDir(base).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                      QStringList({"kdef.grp", "kdef.idx", "talk.grp", "talk.idx"}));
            EXPECT_EQ(QDir(base + "sub").entryList(QDir::Files | QDir::Hidden), QStringList{"x.bin"});
        }
    }
}

// A script that reads a file of a folder that another program keeps swapping
// for a link to a folder outside, and back, never reads the file outside:
// each read is of the file the name led to, or of none, and a run that saw
// the swap says so and writes nothing.
TEST_F(ScriptImportTest, ReadsRacingAFolderSwapNeverReachOutside)
{
    const QString real = game("real"), outside = dir.path() + "/elsewhere/real";
    ASSERT_TRUE(QDir(real).mkpath(".") && QDir(outside).mkpath("."));
    ASSERT_TRUE(WriteBytes(real + "/s.bin", "ins") && WriteBytes(outside + "/s.bin", "OUT"));
    ASSERT_TRUE(WriteBytes(game("kdef.grp"), "old"));
    ASSERT_TRUE(QFile::link(outside, real + ".link"));
    std::atomic<bool> running{true};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        const QByteArray a = QFile::encodeName(real), b = QFile::encodeName(real + ".link");
        while (running) {
            if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0)
                ++swaps;
        }
    });
    const LeadInOutcome r = Run("function TXTLeadIn()\n"
                                "  local b, outside = createbyte(3), 0\n"
                                "  for i = 1, 3000 do\n"
                                "    set8(b, 0, 0)\n"
                                "    loadfile(b, '../game/real/s.bin', 0, 3)\n"
                                "    if getU8(b, 0) == 79 then outside = outside + 1 end\n" // 'O'
                                "  end\n"
                                "  out(outside)\n"
                                "  savefile(b, '../game/kdef.grp', 0, 3)\n"
                                "end\n");
    running = false;
    swapper.join();
    if (QFileInfo(real).isSymLink()) // an odd count of swaps: back as it was
        ::renameat2(AT_FDCWD, QFile::encodeName(real).constData(), AT_FDCWD,
                    QFile::encodeName(real + ".link").constData(), RENAME_EXCHANGE);
    EXPECT_GT(swaps, 0);
    EXPECT_TRUE(r.status == LeadInStatus::Swapped ||
                (r.status == LeadInStatus::Ok && messages == QStringList{"0"}))
        << r.message.toStdString() << " " << messages.join(' ').toStdString();
    EXPECT_NE(ReadBytes(game("kdef.grp")), "OUT");
    EXPECT_EQ(ReadBytes(outside + "/s.bin"), "OUT");
    EXPECT_EQ(QDir(outside).entryList(QDir::Files | QDir::Hidden), QStringList{"s.bin"});
}

// A file whose name ends as the system's name of a removed file does
// (" (deleted)") is read and written as any other: the look at what each
// open reached takes it for no swap.
TEST_F(ScriptImportTest, AFileNamedAsARemovedOneIsReadAndWritten)
{
    ASSERT_TRUE(WriteBytes(game("x"), "xxx") && WriteBytes(game("x (deleted)"), "old"));
    const LeadInOutcome r =
        Run("function TXTLeadIn()\n"
            "  local b = createbyte(3)\n"
            "  loadfile(b, '../game/x (deleted)', 0, 3)\n"
            "  out(getU8(b, 0))\n"
            "  savefile(getxor('\\145\\154\\136'), '../game/x (deleted)', 0, 3)\n" // "new"
            "end\n");
    EXPECT_EQ(r.status, LeadInStatus::Ok) << r.message.toStdString();
    EXPECT_EQ(messages, QStringList{"111"}) << r.message.toStdString(); // 'o'
    EXPECT_EQ(ReadBytes(game("x (deleted)")), "new");
    EXPECT_EQ(ReadBytes(game("x")), "xxx");
}

// What stands in the game folder that is no regular file (a FIFO, a socket, a
// device) is neither waited for nor read: the script finds no such file and
// the end names it.
TEST_F(ScriptImportTest, OddFilesInTheGameFolderAreNeitherWaitedForNorRead)
{
    struct Case {
        const char *name;
        std::function<bool(const QByteArray &)> make;
    } cases[] = {
        {"a FIFO", [](const QByteArray &path) { return ::mkfifo(path.constData(), 0600) == 0; }},
        {"a socket",
         [](const QByteArray &path) {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             if (size_t(path.size()) >= sizeof address.sun_path)
                 return false;
             std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
             ::close(fd);
             return bound;
         }},
        {"a device that gives bytes without end",
         [](const QByteArray &path) { return ::mknod(path.constData(), S_IFCHR | 0600, makedev(1, 5)) == 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString odd = game("odd.bin");
        QFile::remove(odd);
        if (!c.make(QFile::encodeName(odd)))
            continue; // a device needs the right to make one
        QElapsedTimer clock;
        clock.start();
        hooks.keepGoing = [&clock] { return clock.elapsed() < 20000; };
        const LeadInOutcome r = Run("function TXTLeadIn()\n"
                                    "  local f = '../game/odd.bin'\n"
                                    "  local b = getxor('\\190\\190')\n"
                                    "  out(getfilelen(f))\n"
                                    "  loadfile(b, f, 0, 2)\n"
                                    "  out(getU8(b, 0))\n"
                                    "  savefile(b, f, 0, 1)\n"
                                    "end\n");
        EXPECT_EQ(r.status, LeadInStatus::Ok) << r.message.toStdString();
        EXPECT_LT(clock.elapsed(), 20000);
        EXPECT_EQ(messages, (QStringList{"-1", "65"}));
        EXPECT_TRUE(r.written.isEmpty());
        EXPECT_TRUE(r.message.contains(QFileInfo(odd).canonicalFilePath() + "：")) << r.message.toStdString();
        QFile::remove(odd);
    }
}

// A play text that is named but is no regular file that can be read is refused
// before the script runs, naming it; the demo's script refuses one it cannot read.
TEST_F(ScriptImportTest, APlayTextThatCannotBeReadIsRefusedBeforeTheScriptRuns)
{
    ASSERT_TRUE(WriteBytes(game("data.bin"), "0123"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.path() + "/fifo.txt").constData(), 0600), 0);
    for (const QString &play : {dir.path() + "/missing.txt", dir.path() + "/nowhere/play.txt", dir.path() + "/game",
                                dir.path() + "/fifo.txt"}) {
        SCOPED_TRACE(play.toStdString());
        leadintxtname = play;
        const LeadInOutcome r = Run("function TXTLeadIn()\n"
                                    "  savefile(getxor('\\190'), '../game/data.bin', 0, 1)\n"
                                    "  out('ran')\n"
                                    "end\n");
        EXPECT_EQ(r.status, LeadInStatus::Unreadable);
        EXPECT_TRUE(r.message.contains(play) && r.message.endsWith("没有导入任何内容。")) << r.message.toStdString();
        EXPECT_TRUE(messages.isEmpty());
        EXPECT_EQ(ReadBytes(game("data.bin")), "0123");
    }
    leadintxtname.clear();
    const LeadInOutcome demo = RunRaw(Utf16WithMark(QString::fromUtf8(DemoLeadInScript())));
    EXPECT_EQ(demo.status, LeadInStatus::LuaError);
    EXPECT_TRUE(demo.message.contains("读不到剧本文件")) << demo.message.toStdString();
}

// The child that runs the script is trusted with nothing: one that is not of
// this build (it says another identity) is handed nothing, and so is one that
// cannot be started or says no identity (it is missing, cannot be run, ends
// at once, says anything else or nothing), which is said at once to be
// missing or damaged, with the remedy; one that dies, or hands back what it
// may not, ends the run with nothing written.
TEST_F(ScriptImportTest, AChildThatDiesOrSaysNonsenseWritesNothing)
{
    using namespace leadin;
    ASSERT_TRUE(WriteBytes(game("data.bin"), "0123"));
    ASSERT_TRUE(WriteBytes(BaseDir + "lua.txt",
                           "function TXTLeadIn() savefile(getxor('\\190'), '../game/data.bin', 0, 1) end"));
    const auto hello = [](const TBuildIdentity &identity) {
        const QByteArray payload = EncodeHello(identity);
        return FrameHeader(FrameKind::Hello, uint64_t(payload.size())) + payload;
    };
    TBuildIdentity otherBuild = BuildIdentity(), otherVersion = BuildIdentity();
    otherBuild.build += "x";
    otherVersion.version = "0.0.9";
    ASSERT_TRUE(WriteBytes(dir.path() + "/ours", hello(BuildIdentity())));
    ASSERT_TRUE(WriteBytes(dir.path() + "/other-build", hello(otherBuild)));
    ASSERT_TRUE(WriteBytes(dir.path() + "/other-version", hello(otherVersion)));
    QByteArray refusals; // one file more than a child names
    for (int i = 0; i <= MaxRefusedNamed; ++i) {
        const QByteArray payload = EncodeRefused("/outside/" + QString::number(i), QString());
        refusals += FrameHeader(FrameKind::Refused, uint64_t(payload.size())) + payload;
    }
    ASSERT_TRUE(WriteBytes(dir.path() + "/refusals", refusals));
    struct Case {
        const char *name;
        const char *shell; // the child program; $D is the test's folder; null: none there
        LeadInStatus end;
        const char *said;
        bool executable = true;
    } cases[] = {
        {"it is missing", nullptr, LeadInStatus::HelperBroken, "（无法启动：No such file or directory）"},
        {"it cannot be run", "exec sleep 20", LeadInStatus::HelperBroken, "（无法启动：Permission denied）",
         false},
        {"it ends at once", "exit 0", LeadInStatus::HelperBroken, "（启动后没有应答就退出了，退出码 0）"},
        {"it crashes at once", "kill -SEGV $$", LeadInStatus::HelperBroken, "信号 11"},
        {"another build of this version", "cat $D/other-build >&3; exec sleep 20", LeadInStatus::WrongHelper,
         "不是与本程序同一版本的程序，请重新安装"},
        {"another version", "cat $D/other-version >&3; exec sleep 20", LeadInStatus::WrongHelper,
         "不是与本程序同一版本的程序（它是0.0.9版），请重新安装"},
        {"a frame before its identity", "cat $D/ours | tail -c +2 >&3; exec sleep 20",
         LeadInStatus::HelperBroken, "（它的应答无法识别）"},
        {"nothing at all", "exec sleep 20", LeadInStatus::HelperBroken, "（启动后0.5秒内没有应答）"},
        {"it crashes once it has said its identity", "cat $D/ours >&3; kill -SEGV $$", LeadInStatus::Crashed,
         "信号 11"},
        {"a frame of no kind", "cat $D/ours >&3; printf 'XXXXXXXXXXXXXXXX' >&3; exec sleep 20",
         LeadInStatus::Crashed, "无效的数据"},
        {"a frame longer than its kind may be",
         "cat $D/ours >&3; printf '\\003\\000\\000\\000\\377\\377\\377\\377\\000\\000\\000\\000' >&3; "
         "exec sleep 20",
         LeadInStatus::Crashed, "无效的数据"},
        {"more refused files than a child names", "cat $D/ours $D/refusals >&3; exec sleep 20",
         LeadInStatus::Crashed, "无效的数据"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString program = dir.path() + "/child.sh";
        QFile::remove(program);
        if (c.shell) {
            ASSERT_TRUE(WriteBytes(program, "#!/bin/sh\nD='" + QFile::encodeName(dir.path()) + "'\n" +
                                                c.shell + "\n"));
            QFile::setPermissions(program,
                                  QFile::ReadOwner | (c.executable ? QFile::ExeOwner : QFile::Permissions()));
        }
        LeadInHooks run;
        run.childProgram = program;
        run.helloWaitMs = 500;
        QElapsedTimer clock;
        clock.start();
        const LeadInOutcome r = RunLeadInScript(BaseDir + "lua.txt", run);
        EXPECT_EQ(r.status, c.end);
        EXPECT_TRUE(r.message.contains(QString::fromUtf8(c.said))) << r.message.toStdString();
        if (c.end == LeadInStatus::HelperBroken) {
            EXPECT_TRUE(r.message.startsWith(LeadInHelperBrokenText(program, "").section("（", 0, 0)))
                << r.message.toStdString();
            EXPECT_TRUE(r.message.contains("请重新安装Tarnix"));
        }
        if (c.end == LeadInStatus::WrongHelper || c.end == LeadInStatus::HelperBroken) {
            EXPECT_TRUE(r.message.contains(program) &&
                        r.message.endsWith("没有运行lua脚本，没有修改任何文件。"))
                << r.message.toStdString();
        }
        EXPECT_LT(clock.elapsed(), 5000);
        EXPECT_EQ(ReadBytes(game("data.bin")), "0123");
    }
}

// Every count in what the child hands back is checked against the bytes
// there before anything is made of it.
TEST(ScriptChannel, CountsAndLengthsAreCheckedBeforeAnythingIsMade)
{
    using namespace leadin;
    const auto limit = [](FrameKind kind) -> std::optional<uint64_t> {
        return kind == FrameKind::Message ? std::optional<uint64_t>(64) : std::nullopt;
    };
    const QByteArray message = TPayloadWriter().text("hi").take();
    struct Case {
        const char *name;
        QByteArray stream;
        bool spoilt;
        int frames;
    } cases[] = {
        {"two frames in one piece", FrameHeader(FrameKind::Message, message.size()) + message +
                                        FrameHeader(FrameKind::Message, 0),
         false, 2},
        {"a kind of none", FrameHeader(FrameKind(77), 0), true, 0},
        {"a kind that may not come", FrameHeader(FrameKind::Setup, 0), true, 0},
        {"a length past the kind's", FrameHeader(FrameKind::Message, 65) + QByteArray(65, 'x'), true, 0},
        {"a frame not yet whole", FrameHeader(FrameKind::Message, 8) + "1234", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TFrameSplitter splitter(limit);
        for (char byte : c.stream) // byte by byte, as a slow socket gives them
            splitter.feed(&byte, 1);
        EXPECT_EQ(splitter.spoilt(), c.spoilt);
        FrameKind kind;
        QByteArray payload;
        int frames = 0;
        while (splitter.next(kind, payload))
            ++frames;
        EXPECT_EQ(frames, c.frames);
    }

    QString path, why;
    TFileStamp stamp, read;
    stamp.exists = true;
    stamp.size = 3;
    stamp.mtimeNs = -5; // before 1970
    stamp.ctimeNs = 7;
    stamp.device = ~uint64_t(0);
    stamp.inode = 9;
    uint64_t size = 0;
    const QByteArray staged = EncodeStaged("/game/a", stamp, 3);
    EXPECT_TRUE(DecodeStaged(staged, path, read, size));
    EXPECT_EQ(path, "/game/a");
    EXPECT_EQ(size, 3u);
    EXPECT_TRUE(read == stamp);
    QByteArray noFlag = staged;
    noFlag[qsizetype(8 + 2 * 7)] = 2; // the flag of a file there, neither 0 nor 1
    const QByteArray bad[] = {
        staged + "x",                                          // bytes past the head
        staged.chopped(1),                                     // a head cut short
        TPayloadWriter().u64(uint64_t(1) << 62).take() + "ab", // a text longer than the frame
        noFlag,
    };
    for (const QByteArray &b : bad)
        EXPECT_FALSE(DecodeStaged(b, path, read, size));
    TBuildIdentity identity;
    EXPECT_TRUE(DecodeHello(EncodeHello(BuildIdentity()), identity));
    EXPECT_TRUE(identity == BuildIdentity());
    EXPECT_FALSE(DecodeHello(EncodeHello(BuildIdentity()) + "x", identity));
    EXPECT_FALSE(DecodeRefused(EncodeRefused("a", "b") + "x", path, why));
    TEnd end;
    EXPECT_FALSE(DecodeEnd(TPayloadWriter().u32(99).text("").text("").u64(0).take(), end));
    EXPECT_TRUE(DecodeEnd(EncodeEnd({EndKind::HostError, "kind", "text", 3}), end));
    EXPECT_EQ(end.second, "text");
    EXPECT_EQ(end.moreRefused, 3u);

    TSetup setup, back;
    setup.memoryLimit = 99;
    setup.roots = QStringList{"/a/", "/b/"};
    setup.recordNames = {{QString("甲"), std::nullopt}, {}};
    setup.battleNames = {QString()};
    setup.script = QByteArray("x\0y", 3);
    const QByteArray bytes = EncodeSetup(setup);
    ASSERT_TRUE(DecodeSetup(bytes, back));
    EXPECT_EQ(back.roots, setup.roots);
    EXPECT_EQ(back.recordNames, setup.recordNames);
    EXPECT_EQ(back.battleNames, setup.battleNames);
    EXPECT_EQ(back.script, setup.script);
    for (qsizetype cut = 0; cut < bytes.size(); cut += 7)
        EXPECT_FALSE(DecodeSetup(bytes.left(cut), back)) << cut;
}

// The bytes of a staged file are taken only from a memory file that no one
// can change any more, of the size its head says.
TEST(ScriptChannel, StagedBytesComeOnlyFromASealedMemoryFileOfTheirSize)
{
    QTemporaryDir dir;
    const QByteArray plainName = QFile::encodeName(dir.path() + "/plain");
    ASSERT_TRUE(WriteBytes(dir.path() + "/plain", "abc"));
    const int plain = ::open(plainName.constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(plain, 0);
    TMemoryFile copy;
    QString why;
    ASSERT_TRUE(copy.Fill(plain, 3, why)) << why.toStdString();
    const unsigned char x = 'x';
    ASSERT_TRUE(copy.Write(5, &x, 1, why)); // past the end: zeros between
    unsigned char back[8] = {};
    EXPECT_EQ(copy.Read(1, back, 8), 5);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(back), 5), QByteArray("bc\0\0x", 5));
    TSealedBytes bytes;
    EXPECT_FALSE(bytes.Map(copy.Descriptor(), 6, why)) << "not sealed yet";
    ASSERT_TRUE(copy.Seal(why)) << why.toStdString();
    EXPECT_FALSE(copy.Write(0, &x, 1, why));
    EXPECT_FALSE(bytes.Map(copy.Descriptor(), 5, why)) << "another size";
    EXPECT_FALSE(bytes.Map(plain, 3, why)) << "no memory file";
    ASSERT_TRUE(bytes.Map(copy.Descriptor(), 6, why)) << why.toStdString();
    EXPECT_EQ(bytes.Bytes(), QByteArray("abc\0\0x", 6));
    ::close(plain);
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
    // The explanation names the script that "导入" runs and the helper program it runs in, and no library.
    EXPECT_TRUE(form.Label2->text().contains(BaseDir + "lua.txt")) << form.Label2->text().toStdString();
    for (const QString &text : {form.Label2->text(), form.Memo1->toPlainText()}) {
        EXPECT_TRUE(text.contains("辅助程序tarnix_leadin中运行")) << text.toStdString();
        EXPECT_FALSE(text.contains("dll", Qt::CaseInsensitive)) << text.toStdString();
    }

    ASSERT_TRUE(
        WriteBytes(BaseDir + "lua.txt", "function TXTLeadIn() showmessage('[' .. gettxtname() .. ']') end"));
    form.Button2->click(); // an empty Edit1 still runs the script
    ASSERT_TRUE(WriteBytes(dir.path() + "/play.txt", "play"));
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
    const int delay = ScriptImportWindow::StopOfferDelayMs;
    ScriptImportWindow::StopOfferDelayMs = 0;
    // A Lua loop, and one call of the string library that never returns.
    for (const char *script : {"function TXTLeadIn() while true do end end",
                               "function TXTLeadIn() string.find(string.rep('a', 40), string.rep('a*', 40) .. 'b') end"}) {
        SCOPED_TRACE(script);
        shown.clear();
        ASSERT_TRUE(WriteBytes(BaseDir + "lua.txt", script));
        ScriptImportWindow form;
        // The user presses "停止" in the box the run shows, once the script is well under way.
        bool offered = false;
        QElapsedTimer sincePress;
        QTimer press;
        QObject::connect(&press, &QTimer::timeout, [&] {
            auto *box = form.findChild<QProgressDialog *>();
            if (!box || sincePress.isValid())
                return;
            offered = box->isVisible() && box->windowModality() == Qt::ApplicationModal;
            sincePress.start();
            box->cancel();
        });
        press.start(300);
        form.Button2->click();
        press.stop();
        EXPECT_TRUE(offered);
        EXPECT_LT(sincePress.elapsed(), 1000);
        EXPECT_EQ(shown, QStringList{LeadInStoppedText()});
        EXPECT_TRUE(form.Button2->isEnabled());
        EXPECT_EQ(form.findChild<QProgressDialog *>(), nullptr);
    }
    ScriptImportWindow::StopOfferDelayMs = delay;
    DialogAnswerHook = nullptr;
}

// The demo's script imports its play text through the window: its own box
// comes while the run goes on, and "完成" only once the files are written.
TEST_F(ScriptImportTest, TheDemoScriptImportsItsPlayAndDoneComesOnlyOnceWritten)
{
    EnsureApplication();
    QByteArray idx(4, '\0');
    qToLittleEndian<int32_t>(4, idx.data());
    ASSERT_TRUE(WriteBytes(game("kdef.idx"), idx) && WriteBytes(game("kdef.grp"), "\x07\x00\xFF\xFF"));
    ASSERT_TRUE(WriteBytes(game("talk.idx"), QByteArray()) && WriteBytes(game("talk.grp"), QByteArray()));
    ASSERT_TRUE(WriteBytes(BaseDir + "lua.txt", Utf16WithMark(QString::fromUtf8(DemoLeadInScript()))));
    ASSERT_TRUE(WriteBytes(BaseDir + "play.txt", Utf16WithMark(QString::fromUtf8(DemoPlayText()))));
    QStringList shown;
    QList<qint64> eventsThen;
    DialogAnswerHook = [&](const DialogRequest &request, QString &) {
        shown << request.text;
        eventsThen << QFileInfo(game("kdef.idx")).size() / 4;
        return true;
    };
    ScriptImportWindow form;
    form.SetScriptFile(BaseDir + "play.txt");
    form.Button2->click();
    DialogAnswerHook = nullptr;
    ASSERT_EQ(shown.size(), 2);
    EXPECT_TRUE(shown[0].startsWith("剧本已转换：新事件编号1，对话3条，未导入1行")) << shown[0].toStdString();
    EXPECT_FALSE(shown[0].contains("完成"));
    const QStringList written = {QFileInfo(game("kdef.idx")).canonicalFilePath(),
                                 QFileInfo(game("kdef.grp")).canonicalFilePath(),
                                 QFileInfo(game("talk.idx")).canonicalFilePath(),
                                 QFileInfo(game("talk.grp")).canonicalFilePath()};
    EXPECT_EQ(shown[1], LeadInDoneText(written));
    EXPECT_EQ(eventsThen, (QList<qint64>{1, 2}));
}

// The demo's script reads its play text in each form an editor saves it in
// (UTF-16 with or without its mark, UTF-8 with or without its mark); one in
// another encoding, or with no line to import, is refused, saying why, and
// no event is written.
TEST_F(ScriptImportTest, TheDemoScriptReadsThePlayTextInEachUnicodeFormAndRefusesOthers)
{
    const QString play = QString::fromUtf8(DemoPlayText());
    const char *const converted = "剧本已转换：新事件编号1，对话3条，未导入1行：\n第4行：战斗1：山洞之战（胜利）";
    struct Case {
        const char *name;
        QByteArray bytes;
        const char *said; // the script's box, or the end's message
    } cases[] = {
        {"UTF-16 with its mark", Utf16WithMark(play), converted},
        {"UTF-16 without its mark", Utf16WithMark(play).mid(2), converted},
        {"UTF-8", play.toUtf8(), converted},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + play.toUtf8(), converted},
        {"GBK", Gbk(DemoPlayText()), "不是Unicode（UTF-16）或UTF-8编码的文本（可能是GBK或BIG5编码），没有导入。"},
        {"GBK after the mark of UTF-8", "\xEF\xBB\xBF" + Gbk(DemoPlayText()), "以UTF-8的标记开头，却含有不是UTF-8编码的字节"},
        {"no line to import", QByteArray("{comment}\r\n\xE6\x88\x98\xE6\x96\x97" "1\r\n"),
         "剧本里没有可以导入的内容（未导入1行），没有写入事件。"},
    };
    QByteArray idx(4, '\0');
    qToLittleEndian<int32_t>(4, idx.data());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteBytes(game("kdef.idx"), idx) && WriteBytes(game("kdef.grp"), "\x07\x00\xFF\xFF"));
        ASSERT_TRUE(WriteBytes(game("talk.idx"), QByteArray()) && WriteBytes(game("talk.grp"), QByteArray()));
        ASSERT_TRUE(WriteBytes(BaseDir + "play.txt", c.bytes));
        leadintxtname = BaseDir + "play.txt";
        const LeadInOutcome r = RunRaw(Utf16WithMark(QString::fromUtf8(DemoLeadInScript())));
        const bool imports = c.said == converted;
        EXPECT_EQ(r.status, imports ? LeadInStatus::Ok : LeadInStatus::LuaError) << r.message.toStdString();
        EXPECT_TRUE((imports ? messages.value(0) : r.message).contains(QString::fromUtf8(c.said)))
            << r.message.toStdString() << messages.join('|').toStdString();
        EXPECT_EQ(QFileInfo(game("kdef.idx")).size(), imports ? 8 : 4);
        EXPECT_EQ(QFileInfo(game("talk.grp")).size() > 0, imports);
    }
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
