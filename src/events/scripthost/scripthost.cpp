#include "events/scripthost/scripthost.h"

#include "events/scripthost/scriptchannel.h"
#include "events/scriptimport.h"
#include "head/rdata.h"
#include "platform/childprocess.h"
#include "platform/codepage.h"
#include "platform/fileread.h"
#include "platform/memoryfile.h"
#include "platform/paths.h"
#include "platform/safewrite.h"

#include <lua.hpp>

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <malloc.h>
#include <map>
#include <new>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define TARNIX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNIX_ADDRESS_SANITIZER 1
#endif
#endif

using namespace leadin;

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
// No file name of the system is longer; a longer one is refused unread.
constexpr qsizetype MaxNameBytes = 4096;
// The Lua instructions between two looks at whether the run must stop.
constexpr int StopCheckInterval = 10000;

constexpr const char *PrecompiledRefusedText = "precompiled chunks are not accepted";

// The bytes the run holds: the Lua state's own blocks (through LimitedAlloc), the
// files staged for writing and the host functions' own copies; a request past the
// cap is refused.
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

// What a record of the run (of the names it used, of the files it opened)
// keeps until the run ends, counted for good: false, the run over its cap,
// when it does not fit.
bool Keep(TMemory &memory, size_t bytes)
{
    if (!memory.fits(bytes))
        return false;
    memory.used += bytes;
    return true;
}

// The bytes an entry of such a record holds: its texts, their headers and
// the node of the map.
size_t RecordBytes(const QString &a, const QString &b, size_t value = 0)
{
    return size_t(a.size() + b.size()) * 2 + value + 160;
}

// A host function's own copy counted for as long as it lives.
class THold {
  public:
    THold(TMemory &memory, size_t bytes) : memory_(memory), bytes_(bytes), ok_(memory.fits(bytes))
    {
        if (ok_)
            memory_.used += bytes_;
    }
    ~THold()
    {
        if (ok_)
            memory_.used -= std::min(memory_.used, bytes_);
    }
    THold(const THold &) = delete;
    THold &operator=(const THold &) = delete;
    explicit operator bool() const { return ok_; }

  private:
    TMemory &memory_;
    size_t bytes_;
    bool ok_;
};

struct TRun {
    explicit TRun(int fd) : channel(fd) {}
    TSetup setup; // given by the owner once it asks for a run
    int channel;
    TMemory memory;
    QByteArray errorText; // the message of the Lua error a host function raises
    // How the run ends, whatever the script does from the moment it is set
    // (a host error, a file more than the run may write, a folder swapped).
    std::optional<TEnd> ended;
    std::map<QString, TMemoryFile> staged; // files written by the script, by canonical path
    std::map<QString, TFileStamp> opened;  // each file the run opened, as it stood when it was first opened
    std::map<QString, QString> resolved;   // each name the script used, by the file it first led to
    std::vector<std::pair<QString, QString>> refused; // name, why (empty: outside the folders)
    QSet<QString> refusedNames;
    int refusedMore = 0;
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

// The string argument up to its first zero byte, in place on the Lua stack (a
// number is turned into its text there): valid while the function runs.
QByteArrayView ArgString(lua_State *L, int i)
{
    const int type = lua_type(L, i);
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        return QByteArrayView();
    size_t n = 0;
    const char *s = lua_tolstring(L, i, &n);
    if (!s)
        return QByteArrayView();
    return QByteArrayView(s, qsizetype(strnlen(s, n)));
}

void PushBytes(lua_State *L, QByteArrayView bytes)
{
    const qsizetype zero = bytes.indexOf('\0');
    lua_pushlstring(L, bytes.data(), size_t(zero < 0 ? bytes.size() : zero));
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

// The Lua allocator of a run: the standard realloc/free with a cap on the total. A
// block the system cannot give (the child's address space is bounded) is the cap too.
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
    if (!p) {
        memory->exceeded = true;
        return nullptr;
    }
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
    run.errorText = EncodeCodePage(Reported(message), SystemCodePage);
    return -1;
}

int MemoryFull(TRun &run, const char *fn)
{
    return Fail(run, QStringLiteral("%1: not enough memory (the run may hold %2 bytes)")
                         .arg(QLatin1String(fn))
                         .arg(qulonglong(run.memory.cap)));
}

// The run ends as end says, with message as the error the script meets.
int EndRun(TRun &run, TEnd end, const QString &message)
{
    if (!run.ended)
        run.ended = std::move(end);
    return Fail(run, message);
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

// Every few thousand instructions, in every coroutine: a run that went over its
// memory cap or met a host error (even where the script caught the error) ends here.
void CountHook(lua_State *L, lua_Debug *)
{
    TRun &run = *g_run;
    if (run.memory.exceeded && !run.ended)
        run.errorText = EncodeCodePage(LeadInMemoryText(run.memory.cap), SystemCodePage);
    if (run.memory.exceeded || run.ended)
        RaiseStop(L);
}

template <int (*Impl)(lua_State *, TRun &)> int Host(lua_State *L)
{
    int results = -1;
    try {
        results = Impl(L, *g_run);
    } catch (const std::bad_alloc &) {
        // A copy the bounded address space could not give: the run is over its cap.
        g_run->memory.exceeded = true;
        results = MemoryFull(*g_run, "host function");
    }
    if (results >= 0 && !g_run->ended && !g_run->memory.exceeded)
        return results;
    // A run that is to end, or is over its cap, stops here and at every
    // instruction after, under pcall too.
    if (g_run->memory.exceeded && !g_run->ended)
        g_run->errorText = EncodeCodePage(LeadInMemoryText(g_run->memory.cap), SystemCodePage);
    if (g_run->ended || g_run->memory.exceeded)
        lua_sethook(L, StopHook, LUA_MASKCOUNT, 1);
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

QString Utf16Text(const Buf &b, int64_t from, int64_t n)
{
    QString text(qsizetype(n), Qt::Uninitialized);
    for (int64_t i = 0; i < n; ++i)
        text[qsizetype(i)] = QChar(char16_t(b.data[2 * (from + i)] | (b.data[2 * (from + i) + 1] << 8)));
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

// S decoded from codepage into a new UTF-16 buffer, the text's copy counted.
int DecodeToBuffer(lua_State *L, TRun &run, const char *fn, int codepage)
{
    const QByteArrayView s = ArgString(L, 1);
    const THold hold(run.memory, size_t(s.size()) * 2 + 2);
    if (!hold)
        return MemoryFull(run, fn);
    return PushUtf16Buffer(L, DecodeCodePage(s.data(), s.size(), codepage)) ? 1 : MemoryFull(run, fn);
}

// ---- files ----

// Notes a file the script asked for in vain: named once, at most so many.
void NoteRefused(TRun &run, const QString &name, const QString &why)
{
    const QString shown = Reported(name.left(MaxNameBytes));
    if (run.refusedNames.contains(shown))
        return;
    if (int(run.refused.size()) >= MaxRefusedNamed) {
        ++run.refusedMore;
        return;
    }
    run.refusedNames.insert(shown);
    run.refused.emplace_back(shown, why);
}

// Whether the run may read (or write) the canonical file target: reading
// the game folder, the base folder and the play text, writing only the game
// folder, whose files the import is for.
bool MayUse(const TRun &run, const QString &target, bool write)
{
    if (target.isEmpty())
        return false;
    if (write)
        return !run.setup.gameRoot.isEmpty() && target.startsWith(run.setup.gameRoot);
    for (const QString &root : run.setup.roots)
        if (target.startsWith(root))
            return true;
    return target == run.setup.playText;
}

// The run ends because the canonical file target, which it may use, no
// longer is where its name led (another program swapped a folder on its way
// for a link, or for another folder): what is named is the first part of
// its way that is a link now (a canonical path had none), else the file.
void NoteSwapped(TRun &run, const QString &target)
{
    QString swapped = target;
    bool link = false;
    QString at;
    for (const QString &part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        at += QLatin1Char('/') + part;
        struct stat st;
        if (::lstat(QFile::encodeName(at).constData(), &st) != 0)
            break;
        if (S_ISLNK(st.st_mode)) {
            swapped = at;
            link = true;
            break;
        }
    }
    const QString shown = QDir::toNativeSeparators(swapped);
    EndRun(run, {EndKind::Swapped, shown, link ? QStringLiteral("link") : QString()},
           LeadInSwappedText(shown, link));
}

// The canonical file a script's name stands for, or empty when the script may not
// touch it. Relative names are taken from the base folder, the program's own folder.
QString Permitted(TRun &run, QByteArrayView name, bool write)
{
    if (name.isEmpty())
        return QString();
    if (name.size() > MaxNameBytes) {
        NoteRefused(run, DecodeCodePage(name.data(), MaxNameBytes, SystemCodePage), QString());
        return QString();
    }
    QString path = DecodeCodePage(name.data(), name.size(), SystemCodePage);
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (QDir::isRelativePath(path))
        path = WithTrailingSeparator(run.setup.baseDir) + path;
    path = ResolveCaseInsensitive(path);
    const QString target = CanonicalTarget(path);
    // A name leads to one file for the whole run: one that leads to another
    // now had a folder on its way swapped meanwhile (a folder that was not
    // there, or is gone, is no swap).
    if (!target.isEmpty()) {
        const auto first = run.resolved.find(path);
        if (first == run.resolved.end()) {
            // However many names a script tries, their record stays within the cap.
            if (!Keep(run.memory, RecordBytes(path, target))) {
                MemoryFull(run, "file name");
                return QString();
            }
            run.resolved.emplace(path, target);
        } else if (first->second != target) {
            NoteSwapped(run, MayUse(run, first->second, write) ? first->second : target);
            return QString();
        }
    }
    if (MayUse(run, target, write)) {
        // Never a name of what a save leaves there, which the next open would settle.
        if (write && IsSaveLeftoverName(QStringView(target).mid(target.lastIndexOf(QLatin1Char('/')) + 1))) {
            NoteRefused(run, target, QStringLiteral("这是保存文件时留下的文件的名字（含“.~”），剧本不能写入"));
            return QString();
        }
        return target;
    }
    NoteRefused(run, path, QString());
    return QString();
}

// The system's name of the file the descriptor is open on: its path now, or
// its path before with " (deleted)" after it when it was removed since it
// was opened (a name of its own may end so too).
QString OpenedPath(int fd)
{
    char buffer[8192];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer);
    if (n <= 0 || size_t(n) >= sizeof buffer)
        return QString();
    return QFile::decodeName(QByteArray(buffer, qsizetype(n)));
}

// The checked open of a permitted file (a regular file, opened without waiting);
// -1 when it cannot be opened, noted unless nothing stands there. What is
// opened must be the very file the name led to a moment before: else a
// folder on the way was swapped in between, and the run ends.
int OpenPermitted(TRun &run, const QString &target, int access)
{
    QString why;
    int error = 0;
    int fd = OpenDescriptorChecked(target, access, why, &error);
    if (fd < 0 && error != ENOENT)
        NoteRefused(run, target, why);
    if (fd >= 0) {
        const QString opened = OpenedPath(fd);
        if (opened != target && opened != target + QStringLiteral(" (deleted)")) {
            ::close(fd);
            fd = -1;
            // Without the system's name of what was opened nothing is read.
            if (opened.isEmpty())
                NoteRefused(run, target, QStringLiteral("无法确认打开的是哪个文件（/proc不可用）"));
            else
                NoteSwapped(run, target);
        }
    }
    // What the script learns of a file comes from the file as it stood then:
    // a commit of it expects it so still.
    if (fd >= 0 && !run.opened.count(target)) {
        if (!Keep(run.memory, RecordBytes(target, QString(), sizeof(TFileStamp)))) {
            ::close(fd);
            MemoryFull(run, "file name");
            return -1;
        }
        run.opened.emplace(target, TFileStamp::OfDescriptor(fd));
    }
    return fd;
}

// The file's size when it can be opened for reading and writing, else -1.
int64_t OpenableSize(TRun &run, const QString &target)
{
    const auto staged = run.staged.find(target);
    if (staged != run.staged.end())
        return staged->second.Size();
    const int fd = OpenPermitted(run, target, O_RDWR);
    if (fd < 0)
        return -1;
    struct stat st;
    const int64_t size = ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
    ::close(fd);
    return size;
}

// ---- host functions ----

int GBKtoUnicode(lua_State *L, TRun &run)
{
    return DecodeToBuffer(L, run, "GBKtoUnicode", CodePageGbk);
}

int BIG5toUnicode(lua_State *L, TRun &run)
{
    return DecodeToBuffer(L, run, "BIG5toUnicode", CodePageBig5);
}

// The UTF-16 text of B encoded piece by piece, so that no copy of the whole text
// is made but the result's; that is counted before it is made.
int UnicodeTo(lua_State *L, TRun &run, const char *fn, int codepage)
{
    Buf b;
    if (!ArgBuffer(L, 1, b))
        return NotABuffer(run, fn, 1);
    constexpr int64_t Piece = 1 << 16;
    const int64_t units = Utf16Length(b);
    // No character of these code pages takes more than two bytes per unit.
    const THold hold(run.memory, size_t(units) * 2 + size_t(Piece) * 8);
    if (!hold)
        return MemoryFull(run, fn);
    QByteArray bytes;
    bytes.reserve(qsizetype(units) * 2);
    for (int64_t at = 0; at < units;) {
        int64_t n = std::min(Piece, units - at);
        // A surrogate pair stays in one piece, so it converts as one character.
        const int64_t last = 2 * (at + n - 1);
        if (at + n < units && QChar::isHighSurrogate(char16_t(b.data[last] | (b.data[last + 1] << 8))))
            --n;
        bytes.append(EncodeCodePage(Utf16Text(b, at, n), codepage));
        at += n;
    }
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

const std::optional<QString> *RecordName(const TNames &names, int32_t num)
{
    if (num < 0 || size_t(num) >= names.size() || !names[size_t(num)])
        return nullptr;
    return &names[size_t(num)];
}

const TNames *RType(TRun &run, int32_t type)
{
    if (type < 0 || size_t(type) >= run.setup.recordNames.size())
        return nullptr;
    return &run.setup.recordNames[size_t(type)];
}

// The first record whose name is S (in the system code page), else -1.
int NamePos(lua_State *L, TRun &run, const TNames *names, int arg, const char *fn)
{
    const QByteArrayView s = ArgString(L, arg);
    const THold hold(run.memory, size_t(s.size()) * 2 + 2);
    if (!hold)
        return MemoryFull(run, fn);
    const QString name = DecodeCodePage(s.data(), s.size(), SystemCodePage);
    int32_t found = -1;
    for (size_t i = 0; names && i < names->size() && found < 0; ++i)
        if ((*names)[i] && *(*names)[i] == name)
            found = int32_t(i);
    lua_pushnumber(L, found);
    return 1;
}

int getRname(lua_State *L, TRun &run)
{
    const TNames *type = RType(run, ArgInt(L, 1));
    const std::optional<QString> *name = type ? RecordName(*type, ArgInt(L, 2)) : nullptr;
    PushText(L, name ? **name : QString());
    return 1;
}

int getRnamepos(lua_State *L, TRun &run)
{
    return NamePos(L, run, RType(run, ArgInt(L, 1)), 2, "getRnamepos");
}

int getWname(lua_State *L, TRun &run)
{
    const std::optional<QString> *name = RecordName(run.setup.battleNames, ArgInt(L, 1));
    PushText(L, name ? **name : QString());
    return 1;
}

int getWnamepos(lua_State *L, TRun &run)
{
    return NamePos(L, run, &run.setup.battleNames, 1, "getWnamepos");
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

// The run ends: the script would write a file more than the run may.
int TooManyFiles(TRun &run)
{
    const QString most = QString::number(run.setup.maxStaged);
    return EndRun(run, {EndKind::TooManyFiles, most, QString()}, LeadInTooManyFilesText(run.setup.maxStaged));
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
    const QByteArrayView name = ArgString(L, 2);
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
        staged->second.Read(r.offset, r.b.data, r.length);
        return 0;
    }
    const int fd = OpenPermitted(run, r.target, O_RDONLY);
    if (fd >= 0) {
        ReadAt(fd, r.offset, r.b.data, r.length);
        ::close(fd);
    }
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
        // Each file staged is held open until the run ends, and committed
        // with its lock held: no more than the owner can commit at once.
        if (run.staged.size() >= run.setup.maxStaged)
            return TooManyFiles(run);
        // Only an existing file that may be written; it is never created here. Its size
        // is checked before a byte of it is read, and no more than that is read.
        const int fd = OpenPermitted(run, r.target, O_RDWR);
        if (fd < 0)
            return 0;
        struct stat st;
        const int64_t size = ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
        if (size < 0 || size > MaxFileSize) {
            ::close(fd);
            return size < 0 ? Fail(run, QStringLiteral("savefile: %1 could not be read").arg(r.target))
                            : Fail(run, QStringLiteral("savefile: %1 is larger than %2 bytes")
                                            .arg(r.target)
                                            .arg(MaxFileSize));
        }
        if (!run.memory.fits(size_t(size))) {
            ::close(fd);
            return MemoryFull(run, "savefile");
        }
        // The copy is kept in a memory file, which the owner takes as it
        // stands when the run has succeeded.
        TMemoryFile copy;
        QString why;
        const bool filled = copy.Fill(fd, size, why);
        const bool noDescriptor = !filled && (errno == EMFILE || errno == ENFILE);
        ::close(fd);
        if (noDescriptor)
            return TooManyFiles(run);
        if (!filled)
            return Fail(run, QStringLiteral("savefile: %1 could not be copied: %2").arg(r.target, why));
        run.memory.used += size_t(copy.Size());
        staged = run.staged.emplace(r.target, std::move(copy)).first;
    }
    TMemoryFile &copy = staged->second;
    const int64_t had = copy.Size();
    if (r.offset + r.length > had && !run.memory.fits(size_t(r.offset + r.length - had)))
        return MemoryFull(run, "savefile");
    QString why;
    if (!copy.Write(r.offset, r.b.data, r.length, why))
        return Fail(run, QStringLiteral("savefile: %1 could not be written: %2").arg(r.target, why));
    run.memory.used += size_t(copy.Size() - had);
    return 0;
}

int gettalkname(lua_State *L, TRun &run)
{
    PushText(L, run.setup.talkIdx);
    PushText(L, run.setup.talkGrp);
    return 2;
}

int getkdefname(lua_State *L, TRun &run)
{
    PushText(L, run.setup.kdefIdx);
    PushText(L, run.setup.kdefGrp);
    return 2;
}

// The owner shows the text in its box; the child waits until the box is closed.
// An owner that is gone has nobody to write for: the child ends.
void ShowOwner(TRun &run, const QString &text)
{
    FrameKind kind;
    QByteArray answer;
    if (!SendFrame(run.channel, FrameKind::Message, {TPayloadWriter().text(Reported(text)).take()}) ||
        !ReceiveFrame(run.channel, kind, answer, 0) || kind != FrameKind::Ack)
        std::_Exit(1);
}

int showmessage(lua_State *L, TRun &run)
{
    const QByteArrayView s = ArgString(L, 1);
    const THold hold(run.memory, size_t(s.size()) * 2 + 2);
    if (!hold)
        return MemoryFull(run, "showmessage");
    ShowOwner(run, DecodeCodePage(s.data(), s.size(), SystemCodePage));
    return 0;
}

int showinteger(lua_State *L, TRun &run)
{
    ShowOwner(run, QString::number(ArgInt(L, 1)));
    return 0;
}

int getgamecode(lua_State *L, TRun &run)
{
    lua_pushnumber(L, run.setup.dataCode);
    return 1;
}

int gettxtname(lua_State *L, TRun &run)
{
    PushText(L, run.setup.txtName);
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
    const int64_t units = Utf16Length(b);
    const THold hold(run.memory, size_t(units) * 2);
    if (!hold)
        return MemoryFull(run, "strtoint");
    int32_t value = 0;
    try {
        value = StrToInt(Utf16Text(b, 0, units));
    } catch (const EConvertError &e) {
        const QString kind = QStringLiteral("EConvertError"), message = Reported(e.message());
        return EndRun(run, {EndKind::HostError, kind, message}, HostErrorText(kind, message));
    }
    lua_pushnumber(L, value);
    return 1;
}

int getxor(lua_State *L, TRun &run)
{
    const QByteArrayView s = ArgString(L, 1);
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

// ---- the loaders and the matcher ----

// loadstring of source text only, decided here from the chunk's first byte,
// whatever the script made of its own globals.
int TextLoadString(lua_State *L)
{
    size_t n = 0;
    const char *s = luaL_checklstring(L, 1, &n);
    const char *name = luaL_optstring(L, 2, s);
    if (n > 0 && s[0] == LUA_SIGNATURE[0]) {
        lua_pushnil(L);
        lua_pushstring(L, PrecompiledRefusedText);
        return 2;
    }
    if (luaL_loadbuffer(L, s, n, name) == 0)
        return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

struct TReaderState {
    bool started = false;
    bool precompiled = false;
};

// The pieces of load's reader function, the first of them looked at before
// Lua sees it: a precompiled chunk ends the stream there.
const char *TextReader(lua_State *L, void *ud, size_t *size)
{
    auto *state = static_cast<TReaderState *>(ud);
    luaL_checkstack(L, 2, "too many nested functions");
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
        *size = 0;
        return nullptr;
    }
    if (!lua_isstring(L, -1))
        luaL_error(L, "reader function must return a string");
    lua_replace(L, 3); // kept there while Lua reads it
    const char *s = lua_tolstring(L, 3, size);
    if (!state->started && *size > 0) {
        state->started = true;
        if (s[0] == LUA_SIGNATURE[0]) {
            state->precompiled = true;
            *size = 0;
            return nullptr;
        }
    }
    return s;
}

int TextLoad(lua_State *L)
{
    luaL_checktype(L, 1, LUA_TFUNCTION);
    const char *name = luaL_optstring(L, 2, "=(load)");
    lua_settop(L, 3);
    TReaderState state;
    const int status = lua_load(L, TextReader, &state, name);
    if (state.precompiled) {
        lua_pushnil(L);
        lua_pushstring(L, PrecompiledRefusedText);
        return 2;
    }
    if (status == 0)
        return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

// The end of the set that starts at p[i] ('['), as the matcher finds it.
size_t SetEnd(const char *p, size_t n, size_t i)
{
    ++i;
    if (i < n && p[i] == '^')
        ++i;
    do {
        if (i >= n)
            return n;
        if (p[i++] == '%') {
            if (i >= n)
                return n;
            ++i;
        }
    } while (i < n && p[i] != ']');
    return i + 1;
}

// How deep Lua 5.1's matcher nests for the pattern at most: once for each
// capture's start and end and for each item with *, +, - or ?. Read as the
// matcher reads it, up to its first zero byte; a malformed pattern is the
// matcher's to refuse.
size_t PatternDepth(const char *p, size_t n)
{
    size_t depth = 0, i = (n > 0 && p[0] == '^') ? 1 : 0;
    while (i < n) {
        const char c = p[i];
        if (c == '(' || c == ')') {
            ++depth;
            ++i;
            continue;
        }
        size_t end = i + 1;
        if (c == '%') {
            if (i + 1 >= n)
                break;
            const char e = p[i + 1];
            if (e == 'b') {
                i += 4;
                continue;
            }
            if (e == 'f') {
                i += 2;
                if (i < n && p[i] == '[')
                    i = SetEnd(p, n, i);
                continue;
            }
            if (e >= '0' && e <= '9') {
                i += 2;
                continue;
            }
            end = i + 2;
        } else if (c == '[') {
            end = SetEnd(p, n, i);
        }
        if (end < n && (p[end] == '*' || p[end] == '+' || p[end] == '-' || p[end] == '?')) {
            ++depth;
            ++end;
        }
        i = end;
    }
    return depth;
}

// string.find, match, gmatch and gsub (the library's own, upvalue 1) with a
// pattern the matcher can take without running out of stack: the matcher of
// Lua 5.1 recurses without a bound, later versions say "pattern too complex".
int BoundedMatch(lua_State *L)
{
    const int type = lua_type(L, 2);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
        lua_pushvalue(L, 2);
        size_t n = 0;
        const char *p = lua_tolstring(L, -1, &n);
        const bool deep = PatternDepth(p, strnlen(p, n)) > size_t(MaxPatternDepth);
        lua_pop(L, 1);
        if (deep)
            return luaL_error(L, "pattern too complex");
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// Base, table, math and string only: no io, os, package or debug. dofile goes too,
// because it reads and runs any file of the machine, and string.dump, which
// makes the precompiled chunks the loaders refuse.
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
    lua_pushcfunction(L, TextLoadString);
    lua_setfield(L, LUA_GLOBALSINDEX, "loadstring");
    lua_pushcfunction(L, TextLoad);
    lua_setfield(L, LUA_GLOBALSINDEX, "load");
    lua_getfield(L, LUA_GLOBALSINDEX, LUA_STRLIBNAME);
    lua_pushnil(L);
    lua_setfield(L, -2, "dump");
    for (const char *name : {"find", "match", "gmatch", "gsub"}) {
        lua_getfield(L, -1, name);
        lua_pushcclosure(L, BoundedMatch, 1);
        lua_setfield(L, -2, name);
    }
    lua_pop(L, 1);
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
    size_t n = 0;
    const char *s = lua_tolstring(L, -1, &n);
    return s ? Reported(DecodeCodePage(s, qsizetype(strnlen(s, n)), SystemCodePage))
             : QStringLiteral("(error object is not a string)");
}

// The script's text as Lua gets it: UTF-16 with FF FE is turned into the system
// code page (an odd last byte is ignored); anything else goes as it stands.
QByteArray ScriptText(const QByteArray &file)
{
    if (file.size() < 2 || uchar(file[0]) != 0xFF || uchar(file[1]) != 0xFE)
        return file;
    const qsizetype units = file.size() / 2 - 1;
    QString wide(units, Qt::Uninitialized);
    for (qsizetype i = 0; i < units; ++i)
        wide[i] = QChar(char16_t(uchar(file[2 + 2 * i]) | (uchar(file[3 + 2 * i]) << 8)));
    return EncodeCodePage(wide, SystemCodePage);
}

// Loads and runs the script, then calls its TXTLeadIn; false with Lua's message.
bool LoadAndCallLua(lua_State *L, const QByteArray &script, QString &error)
{
    const QByteArray text = ScriptText(script);
    if (!text.isEmpty() && text[0] == LUA_SIGNATURE[0]) {
        error = QStringLiteral("lua.txt is a precompiled chunk; only source text is accepted");
        return false;
    }
    if (luaL_loadbuffer(L, text.constData(), size_t(text.size()), "@lua.txt") != 0 ||
        lua_pcall(L, 0, 0, 0) != 0) {
        error = LuaErrorText(L);
        return false;
    }
    lua_getfield(L, LUA_GLOBALSINDEX, "TXTLeadIn");
    if (lua_pcall(L, 0, 1, 0) != 0) {
        error = LuaErrorText(L);
        return false;
    }
    return true;
}

// The Lua state with its libraries and host functions, which no run's setup
// changes: made before the owner asks for a run. Null with why.
lua_State *NewState(TRun &run, TEnd &failed)
{
    lua_State *L = lua_newstate(LimitedAlloc, &run.memory);
    if (!L) {
        failed = {EndKind::LoadFailed, QStringLiteral("lua_newstate"), QString()};
        return nullptr;
    }
    lua_atpanic(L, [](lua_State *) -> int { std::_Exit(3); });
    if (lua_cpcall(L, OpenLibraries, nullptr) != 0) {
        failed = {EndKind::LoadFailed, LuaErrorText(L), QString()};
        return nullptr;
    }
    if (lua_cpcall(L, RegisterHostFunctions, nullptr) != 0) {
        failed = {EndKind::RegisterFailed, LuaErrorText(L), QString()};
        return nullptr;
    }
    lua_sethook(L, CountHook, LUA_MASKCOUNT, StopCheckInterval);
    return L;
}

TEnd RunScript(lua_State *L, TRun &run)
{
    QString error;
    const bool ok = LoadAndCallLua(L, run.setup.script, error);
    // The state is never closed: the process ends, and with it every finaliser
    // the script may have left.
    if (run.ended)
        return *run.ended;
    if (run.memory.exceeded)
        return {EndKind::MemoryLimit, QString(), QString()};
    if (!ok)
        return {EndKind::LuaError, error, QString()};
    return {EndKind::Ok, QString(), QString()};
}

// The heap the run's copies of files and its buffers come from, its pages
// touched while the child waits for the run and kept afterwards: a run takes
// them without a page fault each (a normal import's files and buffers come to
// a few megabytes). Blocks of any size a run may well ask for come from it,
// and what the run frees goes back to it, not to the system.
void WarmHeap()
{
    constexpr size_t Warm = size_t(8) << 20;
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    char *volatile heap = static_cast<char *>(std::malloc(Warm));
    if (!heap)
        return;
    for (size_t at = 0; at < Warm; at += 4096)
        heap[at] = 0;
    std::free(heap);
}

// A first run in a new process takes about twice as long as the next one (its
// code is paged in, its calls into the libraries bound, for good): the child
// makes its first run itself, while it waits for the owner, on a script of
// its own in a state of its own, over its own program file (which it may
// read, not write), and keeps nothing of it.
void WarmUp()
{
    const QFileInfo self(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
    TRun warm(-1);
    warm.setup.baseDir = self.absolutePath();
    warm.setup.roots << CanonicalFolder(warm.setup.baseDir);
    warm.setup.gameRoot = warm.setup.roots.constFirst();
    warm.setup.txtName = self.fileName();
    warm.setup.maxStaged = 1;
    warm.setup.recordNames = {{QStringLiteral("甲"), QStringLiteral("乙")}};
    warm.setup.battleNames = {QStringLiteral("丙")};
    warm.memory.cap = size_t(64) << 20;
    g_run = &warm;
    TEnd failed;
    if (lua_State *L = NewState(warm, failed)) {
        const QByteArray script = EncodeCodePage(QStringLiteral(R"lua(
local name = gettxtname()
local b = createbyte(4096)
loadfile(b, name, 0, 4096)
local sum = getfilelen(name) + getU32(b, 0) + get32(b, 4) + getU16(b, 8) + get16(b, 10) + getU8(b, 12) + get8(b, 13)
setU32(b, 0, 1); set32(b, 4, -1); setU16(b, 8, 2); set16(b, 10, -2); set8(b, 12, 3)
savefile(b, name, 0, 16)
local u = GBKtoUnicode("剧本导入：甲乙丙")
local s = UnicodetoGBK(u) .. UnicodetoBIG5(BIG5toUnicode("ab"))
local d = createdata(u, 0, 4)
copydata(d, 0, u, 2, 2)
sum = sum + cmpdata(d, 0, u, 0, 2) + strlength(u) + strsize(u) + Ansistrsize(s) + strtoint(GBKtoUnicode("12"))
sum = sum + getRnamepos(0, "乙") + getWnamepos("丙") + #getRname(0, 0) + #getWname(0) + getgamecode()
local t = {}
for w in string.gmatch(s .. inttostr(sum), "[^：]+") do t[#t + 1] = string.format("%s%d", w, #t) end
s = string.gsub(table.concat(t, ","), "%d", "") .. string.sub(s, 2, 4) .. string.rep("x", 8)
local ti, tg = gettalkname()
local ki, kg = getkdefname()
getxor(s .. ti .. tg .. ki .. kg)
)lua"),
                                                 SystemCodePage);
        if (luaL_loadbuffer(L, script.constData(), size_t(script.size()), "warm") == 0)
            lua_pcall(L, 0, 0, 0);
        lua_close(L);
    }
    g_run = nullptr;
}

// The child's address space: what it holds before the run, the run's cap and
// room for what the cap does not count (the allocator's own bookkeeping). Not
// where a sanitizer reserves its shadow memory beforehand.
void BoundAddressSpace(uint64_t cap)
{
#ifndef TARNIX_ADDRESS_SANITIZER
    FILE *statm = std::fopen("/proc/self/statm", "r");
    unsigned long long pages = 0;
    const bool read = statm && std::fscanf(statm, "%llu", &pages) == 1;
    if (statm)
        std::fclose(statm);
    if (!read)
        return;
    const uint64_t limit = pages * uint64_t(::sysconf(_SC_PAGESIZE)) + cap + cap / 8 + (uint64_t(128) << 20);
    const struct rlimit bound = {rlim_t(limit), rlim_t(limit)};
    ::setrlimit(RLIMIT_AS, &bound);
#else
    (void)cap;
#endif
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

void RunLeadInChild(int fd, const char *ownerArgument)
{
    if (!BindChildToOwner(ownerArgument))
        std::_Exit(1);
    // What every run needs is made before the owner asks for one (it starts
    // the child ahead of need): the heap, a first run, the state. The cap
    // comes with the run; the state's few blocks count against it too.
    RaiseOpenFileLimit(); // a memory file is held for each file the script writes
    TRun run(fd);
    run.memory.cap = std::numeric_limits<size_t>::max();
    WarmHeap();
    WarmUp();
    g_run = &run;
    TEnd failed;
    lua_State *L = NewState(run, failed);
    // Then which build this is, the first the owner hears: it hands a run
    // only to its own; and that the child is ready for one.
    if (!SendFrame(fd, FrameKind::Hello, {EncodeHello(BuildIdentity())}))
        std::_Exit(1);

    FrameKind kind;
    QByteArray payload;
    if (!ReceiveFrame(fd, kind, payload, uint64_t(1) << 31) || kind != FrameKind::Setup ||
        !DecodeSetup(payload, run.setup))
        std::_Exit(1);
    payload = QByteArray();
    BoundAddressSpace(run.setup.memoryLimit);
    // Room for the last frames once the run is over its cap.
    void *reserve = std::malloc(size_t(4) << 20);
    run.memory.cap = size_t(run.setup.memoryLimit);
    TEnd end = L ? RunScript(L, run) : failed;
    end.moreRefused = uint64_t(run.refusedMore);
    std::free(reserve);
    if (end.kind == EndKind::Ok)
        for (auto &[path, copy] : run.staged) {
            QString why;
            if (!copy.Seal(why) ||
                !SendFrame(fd, FrameKind::Staged,
                           {EncodeStaged(path, run.opened[path], uint64_t(copy.Size()))}, copy.Descriptor()))
                std::_Exit(1);
        }
    for (const auto &[path, why] : run.refused)
        SendFrame(fd, FrameKind::Refused, {EncodeRefused(path, why)});
    SendFrame(fd, FrameKind::End, {EncodeEnd(end)});
    std::_Exit(0);
}
