#include "events/scriptimport.h"

#include "events/eventset.h"
#include "head/globals.h"
#include "head/rdata.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/safewritefiles.h"

#include <array>
#include <lua.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

QString leadintxtname;
lua_State *leadinluastate = nullptr;

namespace {

// Names, paths and messages pass between Lua and the program in the "ANSI" code page.
constexpr int SystemCodePage = CodePageGbk;

// The registry key of the metatable that marks our buffers, so that any other value
// given where a buffer is expected is refused instead of being written through.
constexpr const char *BufferMeta = "TarnixLeadInBuffer";

// A buffer is a full userdata: its size in 8 bytes, then the bytes.
constexpr size_t BufferHeader = 8;
// Play scripts and game files are a few megabytes; anything far larger is a runaway script.
constexpr int64_t MaxBufferSize = 256 * 1024 * 1024;
constexpr int64_t MaxFileSize = 512 * 1024 * 1024;

// The bytes the run holds: the Lua state's own blocks (through LimitedAlloc) and the
// files staged for writing; a request past the cap is refused.
struct TMemory {
    size_t used = 0;
    size_t cap = 0;
    bool exceeded = false;
    bool fits(size_t more)
    {
        if (more <= cap - std::min(cap, used))
            return true;
        exceeded = true;
        return false;
    }
};

struct TRun {
    LeadInHooks hooks;
    TMemory memory;
    bool stopped = false; // the user stopped a long run
    QByteArray errorText; // the message of the Lua error a host function raises
    bool hostError = false;
    QString hostKind, hostMessage;
    QStringList roots;                    // canonical folders the script may read, with '/'
    QString gameRoot;                     // the one folder it may write (the game folder)
    QString playText;                     // canonical path of the play script, readable as well
    std::map<QString, QByteArray> staged; // files written by the script, by canonical path
    QStringList refused;
};

TRun *g_run = nullptr;

// ---- arguments ----

int32_t ArgInt(lua_State *L, int i)
{
    const double d = lua_tonumber(L, i); // 0 for anything that is neither number nor numeric string
    if (!std::isfinite(d))
        return 0;
    double m = std::fmod(std::floor(d), 4294967296.0);
    if (m < 0)
        m += 4294967296.0;
    return static_cast<int32_t>(static_cast<uint32_t>(m));
}

QByteArray ArgString(lua_State *L, int i)
{
    const int type = lua_type(L, i);
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        return QByteArray();
    size_t n = 0;
    const char *s = lua_tolstring(L, i, &n);
    if (!s)
        return QByteArray();
    return QByteArray(s, qsizetype(strnlen(s, n)));
}

void PushBytes(lua_State *L, const QByteArray &bytes)
{
    const qsizetype zero = bytes.indexOf('\0');
    lua_pushlstring(L, bytes.constData(), size_t(zero < 0 ? bytes.size() : zero));
}

void PushText(lua_State *L, const QString &text)
{
    PushBytes(L, EncodeCodePage(text, SystemCodePage));
}

struct Buf {
    unsigned char *data = nullptr;
    int64_t size = 0;
};

bool ArgBuffer(lua_State *L, int i, Buf &b)
{
    if (lua_type(L, i) != LUA_TUSERDATA || !lua_getmetatable(L, i))
        return false;
    luaL_getmetatable(L, BufferMeta);
    const bool ours = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    if (!ours)
        return false;
    auto *p = static_cast<unsigned char *>(lua_touserdata(L, i));
    uint64_t size = 0;
    std::memcpy(&size, p, sizeof size);
    b.data = p + BufferHeader;
    b.size = int64_t(size);
    return true;
}

// The Lua allocator of a run: the standard realloc/free with a cap on the total.
void *LimitedAlloc(void *ud, void *ptr, size_t osize, size_t nsize)
{
    auto *memory = static_cast<TMemory *>(ud);
    if (nsize == 0) {
        std::free(ptr);
        memory->used -= std::min(memory->used, osize);
        return nullptr;
    }
    if (nsize > osize && !memory->fits(nsize - osize))
        return nullptr;
    void *p = std::realloc(ptr, nsize);
    if (!p)
        return nullptr;
    memory->used = memory->used - std::min(memory->used, osize) + nsize;
    return p;
}

// A new buffer of n bytes, or null (and the run over its cap) when it does not fit:
// asked for here, so that the failure is a host error and not a jump out of the
// caller's C++ frames.
unsigned char *NewBuffer(lua_State *L, size_t n)
{
    if (!g_run->memory.fits(BufferHeader + n + 64))
        return nullptr;
    auto *p = static_cast<unsigned char *>(lua_newuserdata(L, BufferHeader + n));
    const uint64_t size = n;
    std::memcpy(p, &size, sizeof size);
    std::memset(p + BufferHeader, 0, n);
    luaL_getmetatable(L, BufferMeta);
    lua_setmetatable(L, -2);
    return p + BufferHeader;
}

// ---- errors ----

int Fail(TRun &run, const QString &message)
{
    run.errorText = EncodeCodePage(message, SystemCodePage);
    return -1;
}

int MemoryFull(TRun &run, const char *fn)
{
    return Fail(run, QStringLiteral("%1: not enough memory (the run may hold %2 bytes)")
                         .arg(QLatin1String(fn))
                         .arg(qulonglong(run.memory.cap)));
}

int NotABuffer(TRun &run, const char *fn, int arg)
{
    return Fail(run, QStringLiteral("%1: argument %2 is not a buffer").arg(QLatin1String(fn)).arg(arg));
}

// True when offset..offset+length lies inside the buffer.
bool InRange(const Buf &b, int64_t offset, int64_t length)
{
    return offset >= 0 && length >= 0 && offset + length <= b.size;
}

int OutOfRange(TRun &run, const char *fn, const Buf &b, int64_t offset, int64_t length)
{
    return Fail(run, QStringLiteral("%1: bytes %2 to %3 are outside the buffer of %4 bytes")
                         .arg(QLatin1String(fn))
                         .arg(offset)
                         .arg(offset + length - 1)
                         .arg(b.size));
}

// Once a host error is raised the script stops, even where it guards the call with
// pcall: every further instruction raises it again.
void StopHook(lua_State *L, lua_Debug *)
{
    lua_pushlstring(L, g_run->errorText.constData(), size_t(g_run->errorText.size()));
    lua_error(L);
}

// Stops the run from here on: the error (already in errorText) now, and again at
// every instruction. Called with no C++ object alive in the caller, since the jump
// of lua_error skips destructors.
[[noreturn]] void RaiseStop(lua_State *L)
{
    lua_sethook(L, StopHook, LUA_MASKCOUNT, 1);
    lua_pushlstring(L, g_run->errorText.constData(), size_t(g_run->errorText.size()));
    lua_error(L);
    std::abort(); // lua_error does not return
}

// Every few hundred thousand instructions: the window may paint and offer to stop,
// and a run that went over its memory cap (even where the script caught the error)
// ends here.
void CountHook(lua_State *L, lua_Debug *)
{
    bool stop = false;
    {
        TRun &run = *g_run;
        if (run.memory.exceeded) {
            run.errorText = EncodeCodePage(LeadInMemoryText(run.memory.cap), SystemCodePage);
            stop = true;
        } else if (run.hooks.keepGoing && !run.hooks.keepGoing()) {
            run.stopped = true;
            run.errorText = EncodeCodePage(LeadInStoppedText(), SystemCodePage);
            stop = true;
        }
    }
    if (stop)
        RaiseStop(L);
}

template <int (*Impl)(lua_State *, TRun &)> int Host(lua_State *L)
{
    const int results = Impl(L, *g_run);
    if (results >= 0)
        return results;
    // Raised here, after Impl's locals are gone, because lua_error does not unwind C++ frames.
    luaL_where(L, 1);
    lua_pushlstring(L, g_run->errorText.constData(), size_t(g_run->errorText.size()));
    lua_concat(L, 2);
    return lua_error(L);
}

// ---- text in buffers ----

// The UTF-16 code units before the first zero unit, never past the buffer's end.
int64_t Utf16Length(const Buf &b)
{
    int64_t n = 0;
    while ((n + 1) * 2 <= b.size && (b.data[2 * n] | b.data[2 * n + 1]) != 0)
        ++n;
    return n;
}

QString Utf16Text(const Buf &b)
{
    const int64_t n = Utf16Length(b);
    QString text(qsizetype(n), Qt::Uninitialized);
    for (int64_t i = 0; i < n; ++i)
        text[qsizetype(i)] = QChar(char16_t(b.data[2 * i] | (b.data[2 * i + 1] << 8)));
    return text;
}

bool PushUtf16Buffer(lua_State *L, const QString &text)
{
    unsigned char *p = NewBuffer(L, size_t(text.size()) * 2 + 2);
    if (!p)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        p[2 * i] = uchar(u & 0xFF);
        p[2 * i + 1] = uchar(u >> 8);
    }
    return true;
}

// ---- files ----

QString CanonicalTarget(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (folder.isEmpty())
        return QString();
    return folder + QLatin1Char('/') + info.fileName();
}

QString CanonicalFolder(const QString &folder)
{
    if (folder.isEmpty())
        return QString();
    const QString c = QFileInfo(folder).canonicalFilePath();
    if (c.isEmpty())
        return QString();
    return c.endsWith(QLatin1Char('/')) ? c : c + QLatin1Char('/');
}

// The canonical file a script's name stands for, or empty when the script may not
// touch it. Relative names are taken from the base folder, the program's own folder.
QString Permitted(TRun &run, const QByteArray &name, bool write)
{
    QString path = DecodeCodePage(name, SystemCodePage);
    if (path.isEmpty())
        return QString();
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (QDir::isRelativePath(path))
        path = WithTrailingSeparator(BaseDir) + path;
    path = ResolveCaseInsensitive(path);
    const QString target = CanonicalTarget(path);
    if (!target.isEmpty()) {
        // Reading may go to the game folder, the base folder and the play text; writing
        // only to the game folder, whose files the import is for.
        if (write && !run.gameRoot.isEmpty() && target.startsWith(run.gameRoot))
            return target;
        if (!write) {
            for (const QString &root : run.roots)
                if (target.startsWith(root))
                    return target;
            if (target == run.playText)
                return target;
        }
    }
    if (!run.refused.contains(path))
        run.refused.append(path);
    return QString();
}

// The file's size when it can be opened for reading and writing, else -1.
int64_t OpenableSize(TRun &run, const QString &target)
{
    const auto staged = run.staged.find(target);
    if (staged != run.staged.end())
        return staged->second.size();
    QFile file(target);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return -1;
    return file.size();
}

// ---- host functions ----

int GBKtoUnicode(lua_State *L, TRun &run)
{
    return PushUtf16Buffer(L, DecodeCodePage(ArgString(L, 1), CodePageGbk)) ? 1 : MemoryFull(run, "GBKtoUnicode");
}

int BIG5toUnicode(lua_State *L, TRun &run)
{
    return PushUtf16Buffer(L, DecodeCodePage(ArgString(L, 1), CodePageBig5)) ? 1 : MemoryFull(run, "BIG5toUnicode");
}

int UnicodeTo(lua_State *L, TRun &run, const char *fn, int codepage)
{
    Buf b;
    if (!ArgBuffer(L, 1, b))
        return NotABuffer(run, fn, 1);
    const QByteArray bytes = EncodeCodePage(Utf16Text(b), codepage);
    if (!run.memory.fits(size_t(bytes.size()) + 64))
        return MemoryFull(run, fn);
    PushBytes(L, bytes);
    return 1;
}

int UnicodetoGBK(lua_State *L, TRun &run)
{
    return UnicodeTo(L, run, "UnicodetoGBK", CodePageGbk);
}

int UnicodetoBIG5(lua_State *L, TRun &run)
{
    return UnicodeTo(L, run, "UnicodetoBIG5", CodePageBig5);
}

// Member 0 of repetition 0 of the type's name group; false where there is none.
bool RecordName(const TRtype &type, int32_t num, QString &name)
{
    const std::optional<TRconstsingle> value = RecordNameValue(type, num);
    if (!value)
        return false;
    name = RdataToText(*value);
    return true;
}

int32_t NamePos(const TRtype &type, const QString &name)
{
    if (type.namepos < 0)
        return -1;
    QString candidate;
    for (int32_t i = 0; i < type.datanum; ++i)
        if (RecordName(type, i, candidate) && candidate == name)
            return i;
    return -1;
}

const TRtype *RType(int32_t type)
{
    if (type < 0 || type >= int32_t(BaseRFile.Rtype.size()))
        return nullptr;
    return &BaseRFile.Rtype[size_t(type)];
}

int getRname(lua_State *L, TRun &)
{
    QString name;
    const TRtype *type = RType(ArgInt(L, 1));
    if (!type || !RecordName(*type, ArgInt(L, 2), name))
        name.clear();
    PushText(L, name);
    return 1;
}

int getRnamepos(lua_State *L, TRun &)
{
    const TRtype *type = RType(ArgInt(L, 1));
    const QString name = DecodeCodePage(ArgString(L, 2), SystemCodePage);
    lua_pushnumber(L, type ? NamePos(*type, name) : -1);
    return 1;
}

int getWname(lua_State *L, TRun &)
{
    QString name;
    if (!RecordName(BaseWFile.Wtype, ArgInt(L, 1), name))
        name.clear();
    PushText(L, name);
    return 1;
}

int getWnamepos(lua_State *L, TRun &)
{
    lua_pushnumber(L, NamePos(BaseWFile.Wtype, DecodeCodePage(ArgString(L, 1), SystemCodePage)));
    return 1;
}

int createbyte(lua_State *L, TRun &run)
{
    const int32_t size = ArgInt(L, 1);
    if (size < 0 || size > MaxBufferSize)
        return Fail(run, QStringLiteral("createbyte: size %1 is out of range").arg(size));
    return NewBuffer(L, size_t(size) + 2) ? 1 : MemoryFull(run, "createbyte");
}

int createdata(lua_State *L, TRun &run)
{
    Buf b;
    if (!ArgBuffer(L, 1, b))
        return NotABuffer(run, "createdata", 1);
    const int64_t offset = ArgInt(L, 2), length = ArgInt(L, 3);
    if (!InRange(b, offset, length))
        return OutOfRange(run, "createdata", b, offset, length);
    unsigned char *p = NewBuffer(L, size_t(length) + 2);
    if (!p)
        return MemoryFull(run, "createdata");
    std::memcpy(p, b.data + offset, size_t(length));
    return 1;
}

// The arguments (buffer, offset, buffer, offset, length) of a routine over two
// ranges of one length, each inside its buffer.
struct TwoRanges {
    Buf first, second;
    int64_t off1 = 0, off2 = 0, length = 0;
};

// Reads them into `r`: 0 when they hold, else the failure, told as the routine `fn`'s.
int ArgTwoRanges(lua_State *L, TRun &run, const char *fn, TwoRanges &r)
{
    if (!ArgBuffer(L, 1, r.first))
        return NotABuffer(run, fn, 1);
    if (!ArgBuffer(L, 3, r.second))
        return NotABuffer(run, fn, 3);
    r.off1 = ArgInt(L, 2);
    r.off2 = ArgInt(L, 4);
    r.length = ArgInt(L, 5);
    if (!InRange(r.first, r.off1, r.length))
        return OutOfRange(run, fn, r.first, r.off1, r.length);
    if (!InRange(r.second, r.off2, r.length))
        return OutOfRange(run, fn, r.second, r.off2, r.length);
    return 0;
}

int copydata(lua_State *L, TRun &run)
{
    TwoRanges r;
    if (const int failed = ArgTwoRanges(L, run, "copydata", r))
        return failed;
    // One byte at a time upwards: an overlapping copy repeats bytes, as scripts expect.
    for (int64_t i = 0; i < r.length; ++i)
        r.first.data[r.off1 + i] = r.second.data[r.off2 + i];
    return 0;
}

template <typename T> int GetValue(lua_State *L, TRun &run, const char *fn)
{
    Buf b;
    if (!ArgBuffer(L, 1, b))
        return NotABuffer(run, fn, 1);
    const int64_t offset = ArgInt(L, 2);
    if (!InRange(b, offset, sizeof(T)))
        return OutOfRange(run, fn, b, offset, sizeof(T));
    uint32_t u = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        u |= uint32_t(b.data[offset + int64_t(i)]) << (8 * i);
    lua_pushnumber(L, lua_Number(T(u)));
    return 1;
}

template <size_t Bytes> int SetValue(lua_State *L, TRun &run, const char *fn)
{
    Buf b;
    if (!ArgBuffer(L, 1, b))
        return NotABuffer(run, fn, 1);
    const int64_t offset = ArgInt(L, 2);
    const uint32_t value = uint32_t(ArgInt(L, 3));
    if (!InRange(b, offset, Bytes))
        return OutOfRange(run, fn, b, offset, Bytes);
    for (size_t i = 0; i < Bytes; ++i)
        b.data[offset + int64_t(i)] = uchar(value >> (8 * i));
    return 0;
}

int getU32(lua_State *L, TRun &run)
{
    return GetValue<uint32_t>(L, run, "getU32");
}
int get32(lua_State *L, TRun &run)
{
    return GetValue<int32_t>(L, run, "get32");
}
int getU16(lua_State *L, TRun &run)
{
    return GetValue<uint16_t>(L, run, "getU16");
}
int get16(lua_State *L, TRun &run)
{
    return GetValue<int16_t>(L, run, "get16");
}
int getU8(lua_State *L, TRun &run)
{
    return GetValue<uint8_t>(L, run, "getU8");
}
int get8(lua_State *L, TRun &run)
{
    return GetValue<int8_t>(L, run, "get8");
}
int setU32(lua_State *L, TRun &run)
{
    return SetValue<4>(L, run, "setU32");
}
int set32(lua_State *L, TRun &run)
{
    return SetValue<4>(L, run, "set32");
}
int setU16(lua_State *L, TRun &run)
{
    return SetValue<2>(L, run, "setU16");
}
int set16(lua_State *L, TRun &run)
{
    return SetValue<2>(L, run, "set16");
}
int set8(lua_State *L, TRun &run)
{
    return SetValue<1>(L, run, "set8");
}

int strlength(lua_State *L, TRun &run)
{
    Buf b;
    if (!ArgBuffer(L, 1, b))
        return NotABuffer(run, "strlength", 1);
    lua_pushnumber(L, lua_Number(Utf16Length(b)));
    return 1;
}

int strsize(lua_State *L, TRun &run)
{
    Buf b;
    if (!ArgBuffer(L, 1, b))
        return NotABuffer(run, "strsize", 1);
    lua_pushnumber(L, lua_Number(2 * Utf16Length(b)));
    return 1;
}

int Ansistrsize(lua_State *L, TRun &)
{
    lua_pushnumber(L, lua_Number(ArgString(L, 1).size()));
    return 1;
}

int cmpdata(lua_State *L, TRun &run)
{
    TwoRanges r;
    if (const int failed = ArgTwoRanges(L, run, "cmpdata", r))
        return failed;
    int64_t differ = 0;
    for (int64_t i = 0; i < r.length; ++i)
        differ += r.first.data[r.off1 + i] != r.second.data[r.off2 + i];
    lua_pushnumber(L, lua_Number(differ));
    return 1;
}

int getfilelen(lua_State *L, TRun &run)
{
    const QString target = Permitted(run, ArgString(L, 1), false);
    lua_pushnumber(L, lua_Number(target.isEmpty() ? -1 : OpenableSize(run, target)));
    return 1;
}

// The arguments (buffer, file name, offset, length) of a routine between the
// first `length` bytes of a buffer and a file at `offset`: the file as the run
// may read it (or write it), empty where it may not.
struct FileRange {
    Buf b;
    QString target;
    int64_t offset = 0, length = 0;
    // Nothing is read or written for a file the run may not reach or a negative offset.
    bool skipped() const { return target.isEmpty() || offset < 0; }
};

// Reads them into `r`: 0 when they hold, else the failure, told as the routine `fn`'s.
int ArgFileRange(lua_State *L, TRun &run, const char *fn, bool write, FileRange &r)
{
    if (!ArgBuffer(L, 1, r.b))
        return NotABuffer(run, fn, 1);
    const QByteArray name = ArgString(L, 2);
    r.offset = ArgInt(L, 3);
    r.length = ArgInt(L, 4);
    if (!InRange(r.b, 0, r.length))
        return OutOfRange(run, fn, r.b, 0, r.length);
    r.target = Permitted(run, name, write);
    return 0;
}

int loadfile(lua_State *L, TRun &run)
{
    FileRange r;
    if (const int failed = ArgFileRange(L, run, "loadfile", false, r))
        return failed;
    if (r.skipped())
        return 0;
    const auto staged = run.staged.find(r.target);
    if (staged != run.staged.end()) {
        const QByteArray &bytes = staged->second;
        if (r.offset < bytes.size())
            std::memcpy(r.b.data, bytes.constData() + r.offset,
                        size_t(std::min<int64_t>(r.length, bytes.size() - r.offset)));
        return 0;
    }
    QFile file(r.target);
    if (file.open(QIODevice::ReadOnly) && file.seek(r.offset))
        file.read(reinterpret_cast<char *>(r.b.data), r.length);
    return 0;
}

int savefile(lua_State *L, TRun &run)
{
    FileRange r;
    if (const int failed = ArgFileRange(L, run, "savefile", true, r))
        return failed;
    if (r.skipped())
        return 0;
    if (r.offset + r.length > MaxFileSize)
        return Fail(run, QStringLiteral("savefile: the file would grow beyond %1 bytes").arg(MaxFileSize));
    auto staged = run.staged.find(r.target);
    if (staged == run.staged.end()) {
        // Only an existing file that may be written; it is never created here. Its size
        // is checked before a byte of it is read.
        QFile file(r.target);
        if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
            return 0;
        const qint64 size = file.size();
        if (size > MaxFileSize)
            return Fail(
                run, QStringLiteral("savefile: %1 is larger than %2 bytes").arg(r.target).arg(MaxFileSize));
        if (!run.memory.fits(size_t(size)))
            return MemoryFull(run, "savefile");
        QByteArray whole = file.readAll();
        if (whole.size() != size)
            return Fail(
                run, QStringLiteral("savefile: %1 could not be read: %2").arg(r.target, file.errorString()));
        run.memory.used += size_t(size);
        staged = run.staged.emplace(r.target, std::move(whole)).first;
    }
    QByteArray &bytes = staged->second;
    if (r.offset + r.length > bytes.size()) {
        const size_t grow = size_t(r.offset + r.length - bytes.size());
        if (!run.memory.fits(grow))
            return MemoryFull(run, "savefile");
        run.memory.used += grow;
        bytes.append(QByteArray(qsizetype(grow), '\0'));
    }
    std::memcpy(bytes.data() + r.offset, r.b.data, size_t(r.length));
    return 0;
}

int gettalkname(lua_State *L, TRun &)
{
    PushText(L, GameFile(TalkIdxFile));
    PushText(L, GameFile(TalkGrpFile));
    return 2;
}

int getkdefname(lua_State *L, TRun &)
{
    PushText(L, GameFile(KdefIdxFile));
    PushText(L, GameFile(KdefGrpFile));
    return 2;
}

int showmessage(lua_State *L, TRun &run)
{
    const QString text = DecodeCodePage(ArgString(L, 1), SystemCodePage);
    if (run.hooks.showMessage)
        run.hooks.showMessage(text);
    return 0;
}

int showinteger(lua_State *L, TRun &run)
{
    const QString text = QString::number(ArgInt(L, 1));
    if (run.hooks.showMessage)
        run.hooks.showMessage(text);
    return 0;
}

int getgamecode(lua_State *L, TRun &)
{
    lua_pushnumber(L, DataCode);
    return 1;
}

int gettxtname(lua_State *L, TRun &)
{
    PushText(L, leadintxtname);
    return 1;
}

int inttostr(lua_State *L, TRun &)
{
    lua_pushstring(L, QByteArray::number(ArgInt(L, 1)).constData());
    return 1;
}

int strtoint(lua_State *L, TRun &run)
{
    Buf b;
    if (!ArgBuffer(L, 1, b))
        return NotABuffer(run, "strtoint", 1);
    int32_t value = 0;
    try {
        value = StrToInt(Utf16Text(b));
    } catch (const EConvertError &e) {
        run.hostError = true;
        run.hostKind = QStringLiteral("EConvertError");
        run.hostMessage = e.message();
        lua_sethook(L, StopHook, LUA_MASKCOUNT, 1);
        return Fail(run, HostErrorText(run.hostKind, run.hostMessage));
    }
    lua_pushnumber(L, value);
    return 1;
}

int getxor(lua_State *L, TRun &run)
{
    const QByteArray s = ArgString(L, 1);
    unsigned char *p = NewBuffer(L, size_t(s.size()));
    if (!p)
        return MemoryFull(run, "getxor");
    for (qsizetype i = 0; i < s.size(); ++i)
        p[i] = uchar(s[i]) ^ 0xFFu;
    return 1;
}

struct HostEntry {
    const char *name;
    lua_CFunction fn;
};

const HostEntry HostFunctions[] = {
    {"GBKtoUnicode", Host<GBKtoUnicode>},
    {"BIG5toUnicode", Host<BIG5toUnicode>},
    {"UnicodetoGBK", Host<UnicodetoGBK>},
    {"UnicodetoBIG5", Host<UnicodetoBIG5>},
    {"getRname", Host<getRname>},
    {"getRnamepos", Host<getRnamepos>},
    {"getWname", Host<getWname>},
    {"getWnamepos", Host<getWnamepos>},
    {"createbyte", Host<createbyte>},
    {"createdata", Host<createdata>},
    {"copydata", Host<copydata>},
    {"getU32", Host<getU32>},
    {"get32", Host<get32>},
    {"getU16", Host<getU16>},
    {"get16", Host<get16>},
    {"getU8", Host<getU8>},
    {"get8", Host<get8>},
    {"setU32", Host<setU32>},
    {"set32", Host<set32>},
    {"setU16", Host<setU16>},
    {"set16", Host<set16>},
    {"set8", Host<set8>},
    {"strlength", Host<strlength>},
    {"strsize", Host<strsize>},
    {"Ansistrsize", Host<Ansistrsize>},
    {"cmpdata", Host<cmpdata>},
    {"getfilelen", Host<getfilelen>},
    {"loadfile", Host<loadfile>},
    {"savefile", Host<savefile>},
    {"gettalkname", Host<gettalkname>},
    {"getkdefname", Host<getkdefname>},
    {"showmessage", Host<showmessage>},
    {"showinteger", Host<showinteger>},
    {"getgamecode", Host<getgamecode>},
    {"gettxtname", Host<gettxtname>},
    {"inttostr", Host<inttostr>},
    {"strtoint", Host<strtoint>},
    {"getxor", Host<getxor>},
};

// Lua's own loaders accept precompiled chunks, which can break out of the interpreter;
// scripts get loaders of source text only.
const char TextOnlyLoaders[] = R"lua(
local rawloadstring = loadstring
loadstring = function(s, name)
  if type(s) == "string" and s:byte(1) == 27 then
    return nil, "precompiled chunks are not accepted"
  end
  return rawloadstring(s, name)
end
load = function(reader, name)
  if type(reader) ~= "function" then
    error("bad argument #1 to 'load' (function expected)", 2)
  end
  local parts = {}
  while true do
    local piece = reader()
    if piece == nil or piece == "" then break end
    if type(piece) ~= "string" then return nil, "reader function must return a string" end
    parts[#parts + 1] = piece
  end
  return loadstring(table.concat(parts), name or "=(load)")
end
)lua";

// Base, table, math and string only: no io, os, package or debug. dofile goes too,
// because it reads and runs any file of the machine.
int OpenLibraries(lua_State *L)
{
    const luaL_Reg libs[] = {
        {"", luaopen_base},
        {LUA_TABLIBNAME, luaopen_table},
        {LUA_MATHLIBNAME, luaopen_math},
        {LUA_STRLIBNAME, luaopen_string},
    };
    for (const luaL_Reg &lib : libs) {
        lua_pushcfunction(L, lib.func);
        lua_pushstring(L, lib.name);
        lua_call(L, 1, 0);
    }
    lua_pushnil(L);
    lua_setfield(L, LUA_GLOBALSINDEX, "dofile");
    if (luaL_loadbuffer(L, TextOnlyLoaders, sizeof TextOnlyLoaders - 1, "=loaders") != 0)
        lua_error(L);
    lua_call(L, 0, 0);
    luaL_newmetatable(L, BufferMeta);
    lua_pushstring(L, BufferMeta); // getmetatable gives this name, not the table
    lua_setfield(L, -2, "__metatable");
    lua_pop(L, 1);
    return 0;
}

int RegisterHostFunctions(lua_State *L)
{
    for (const HostEntry &entry : HostFunctions) {
        lua_pushcclosure(L, entry.fn, 0);
        lua_setfield(L, LUA_GLOBALSINDEX, entry.name);
    }
    return 0;
}

QString LuaErrorText(lua_State *L)
{
    const char *s = lua_tostring(L, -1);
    return s ? DecodeCodePage(QByteArray(s), SystemCodePage)
             : QStringLiteral("(error object is not a string)");
}

enum class CallResult { NoScript, Failed, Ok };

// Loads and runs the script file, then calls its global function name.
CallResult LoadAndCallLua(lua_State *L, const QString &path, const char *name, QString &error)
{
    if (!QFileInfo(path).isFile())
        return CallResult::NoScript;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return CallResult::Failed;
    }
    QByteArray text = file.readAll();
    if (text.size() >= 2 && uchar(text[0]) == 0xFF && uchar(text[1]) == 0xFE) {
        const qsizetype units = text.size() / 2 - 1;
        QString wide(units, Qt::Uninitialized);
        for (qsizetype i = 0; i < units; ++i)
            wide[i] = QChar(char16_t(uchar(text[2 + 2 * i]) | (uchar(text[3 + 2 * i]) << 8)));
        text = EncodeCodePage(wide, SystemCodePage);
    }
    if (!text.isEmpty() && text[0] == LUA_SIGNATURE[0]) {
        error = QStringLiteral("lua.txt is a precompiled chunk; only source text is accepted");
        return CallResult::Failed;
    }
    if (luaL_loadbuffer(L, text.constData(), size_t(text.size()), "code") != 0 ||
        lua_pcall(L, 0, 0, 0) != 0) {
        error = LuaErrorText(L);
        lua_pop(L, 1);
        return CallResult::Failed;
    }
    lua_getfield(L, LUA_GLOBALSINDEX, name);
    if (lua_pcall(L, 0, 1, 0) != 0) {
        error = LuaErrorText(L);
        lua_pop(L, 1);
        return CallResult::Failed;
    }
    lua_pop(L, 1);
    return CallResult::Ok;
}

// The event, dialogue and name pairs a script may read and write.
std::array<std::pair<QString, QString>, 3> ScriptPairs()
{
    return {{
        {CanonicalTarget(GameFile(KdefIdxFile)), CanonicalTarget(GameFile(KdefGrpFile))},
        {CanonicalTarget(GameFile(TalkIdxFile)), CanonicalTarget(GameFile(TalkGrpFile))},
        {CanonicalTarget(GameFile(NameIdxFile)), CanonicalTarget(GameFile(NameGrpFile))},
    }};
}

// Writes what the script changed. The event and dialogue pairs go through the pair
// writer so that an index never lands without its data file.
bool CommitStaged(TRun &run, LeadInOutcome &outcome)
{
    std::map<QString, QByteArray> &staged = run.staged;
    // The event and dialogue pairs changed together are one set, as the event
    // editor's "保存文件" writes them.
    {
        const auto pairs = ScriptPairs();
        const QString names[4] = {pairs[0].first, pairs[0].second, pairs[1].first, pairs[1].second};
        std::vector<SafeFileBytes> set;
        for (const QString &name : names)
            if (!name.isEmpty() && staged.count(name))
                set.push_back({name, staged[name]});
        if (set.size() == 4 && pairs[0] != pairs[1]) {
            const SaveResult saved = SafeWriteFiles(set);
            if (!saved) {
                outcome.message = QStringLiteral("保存文件失败：") + saved.error;
                return false;
            }
            for (const QString &name : names) {
                outcome.written << name;
                staged.erase(name);
            }
        }
    }
    for (const auto &[idx, grp] : ScriptPairs()) {
        const auto i = staged.find(idx), g = staged.find(grp);
        if (idx.isEmpty() || grp.isEmpty() || idx == grp || i == staged.end() || g == staged.end())
            continue;
        const SaveResult saved = SafeWritePair(idx, i->second, grp, g->second);
        if (!saved) {
            outcome.message = QStringLiteral("保存文件失败：") + saved.error;
            return false;
        }
        outcome.written << idx << grp;
        staged.erase(idx);
        staged.erase(grp);
    }
    for (const auto &[path, bytes] : staged) {
        const SaveResult saved = SafeWriteFile(path, bytes);
        if (!saved) {
            outcome.message = QStringLiteral("保存文件失败：") + saved.error;
            return false;
        }
        outcome.written << path;
    }
    staged.clear();
    return true;
}

void AddRefusedNote(LeadInOutcome &outcome)
{
    if (outcome.refused.isEmpty())
        return;
    QString note = QStringLiteral("lua脚本要读写游戏目录和Tarnix目录以外的文件，已被拒绝：\n") +
                   outcome.refused.join(QLatin1Char('\n'));
    outcome.message = outcome.message.isEmpty() ? note : outcome.message + QStringLiteral("\n\n") + note;
}

} // namespace

const QStringList &LeadInHostFunctionNames()
{
    static const QStringList names = [] {
        QStringList list;
        for (const HostEntry &entry : HostFunctions)
            list << QLatin1String(entry.name);
        return list;
    }();
    return names;
}

QString LeadInScriptPath()
{
    return WithTrailingSeparator(BaseDir) + QStringLiteral("lua.txt");
}

LeadInOutcome RunLeadInScript(const QString &scriptPath, const LeadInHooks &hooks)
{
    LeadInOutcome outcome;
    // The script reads the pairs' files as they are: an interrupted save of one
    // is settled first (of the event and dialogue pairs together before either).
    if (const SaveResult settled = RecoverEventSet(GameEventSetFiles()); !settled) {
        outcome.status = LeadInStatus::WriteFailed;
        outcome.message = settled.error;
        return outcome;
    }
    for (const auto &[idx, grp] : ScriptPairs()) {
        if (const SaveResult settled = RecoverPair(idx, grp); !settled) {
            outcome.status = LeadInStatus::WriteFailed;
            outcome.message = settled.error;
            return outcome;
        }
    }
    TRun run;
    run.hooks = hooks;
    run.memory.cap = hooks.memoryLimit;
    for (const QString &folder : {GamePath, BaseDir}) {
        const QString root = CanonicalFolder(folder);
        if (!root.isEmpty() && !run.roots.contains(root))
            run.roots << root;
    }
    run.gameRoot = CanonicalFolder(GamePath);
    if (!leadintxtname.isEmpty())
        run.playText = CanonicalTarget(leadintxtname);
    if (!QFileInfo(scriptPath).isFile()) {
        outcome.status = LeadInStatus::NoScript;
        outcome.message = LeadInNoScriptText(scriptPath);
        return outcome;
    }

    lua_State *L = lua_newstate(LimitedAlloc, &run.memory);
    if (L)
        lua_atpanic(L, [](lua_State *) -> int { std::abort(); });
    if (!L || lua_cpcall(L, OpenLibraries, nullptr) != 0) {
        if (L)
            lua_close(L);
        outcome.status = LeadInStatus::LoadFailed;
        outcome.message = LuaLoadFailedText();
        return outcome;
    }
    leadinluastate = L;
    TRun *const outer = g_run;
    g_run = &run;
    const auto close = [&] {
        lua_sethook(L, nullptr, 0, 0);
        lua_close(L);
        leadinluastate = nullptr;
        g_run = outer;
    };
    if (lua_cpcall(L, RegisterHostFunctions, nullptr) != 0) {
        close();
        outcome.status = LeadInStatus::RegisterFailed;
        outcome.message = LuaRegisterFailedText();
        return outcome;
    }
    lua_sethook(L, CountHook, LUA_MASKCOUNT, std::max(1, hooks.hookInterval));
    QString error;
    const CallResult result = LoadAndCallLua(L, scriptPath, "TXTLeadIn", error);
    close();
    outcome.refused = run.refused;
    if (run.hostError) {
        outcome.status = LeadInStatus::HostError;
        outcome.message = HostErrorText(run.hostKind, run.hostMessage);
    } else if (run.memory.exceeded) {
        outcome.status = LeadInStatus::MemoryLimit;
        outcome.message = LeadInMemoryText(run.memory.cap);
    } else if (run.stopped) {
        outcome.status = LeadInStatus::Stopped;
        outcome.message = LeadInStoppedText();
    } else if (result == CallResult::NoScript) {
        outcome.status = LeadInStatus::NoScript;
        outcome.message = LeadInNoScriptText(scriptPath);
    } else if (result == CallResult::Failed) {
        outcome.status = LeadInStatus::LuaError;
        outcome.message = QStringLiteral("lua脚本运行出错，没有修改任何文件：\n") + error;
    } else if (!CommitStaged(run, outcome)) {
        outcome.status = LeadInStatus::WriteFailed;
    } else {
        outcome.status = LeadInStatus::Ok;
        outcome.message = LeadInDoneText(outcome.written);
    }
    AddRefusedNote(outcome);
    return outcome;
}
