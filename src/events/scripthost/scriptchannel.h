// What the play-script import and the child process that runs the script
// say to each other over their socket. Every message is a frame: its kind and
// the length of its payload (u32 and u64, little-endian), then the payload.
// The reader of a frame checks its kind and its length against what that kind
// may carry before it takes a byte of it, and every count inside a payload
// against the bytes left, so a child that went wrong can make its owner
// neither allocate nor read past what it received.
#pragma once

#include "platform/filestamp.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace leadin {

enum class FrameKind : uint32_t {
    Setup = 1, // owner to child: what the run needs (TSetup)
    Ack,       // owner to child: the box of a Message was closed
    Message,   // child to owner: showmessage's text; the child waits for Ack
    Staged,    // child to owner: a file the script wrote (its head; its bytes come beside it, StagedBytes)
    Refused,   // child to owner: a file the script asked for in vain, with why
    End,       // child to owner: how the run ended (TEnd); nothing follows
    // Child to owner, the first frame of all, before the owner sends anything:
    // which build the child is of (TBuildIdentity), once it is ready for a
    // run. Its number and its layout stay the same in every build, so that
    // any build can tell another's.
    Hello,
};
constexpr qsizetype FrameHeaderSize = 12;
QByteArray FrameHeader(FrameKind kind, uint64_t length);

// Payloads: numbers little-endian, texts as a count of UTF-16 units and the
// units, byte runs as a count and the bytes.
class TPayloadWriter {
  public:
    TPayloadWriter &u32(uint32_t v);
    TPayloadWriter &u64(uint64_t v);
    TPayloadWriter &text(const QString &s);
    TPayloadWriter &bytes(QByteArrayView b);
    QByteArray take() { return std::move(out_); }

  private:
    QByteArray out_;
};

class TPayloadReader {
  public:
    explicit TPayloadReader(QByteArrayView in) : in_(in) {}
    bool u32(uint32_t &v);
    bool u64(uint64_t &v);
    bool text(QString &s);
    bool bytes(QByteArray &b);
    qsizetype offset() const { return at_; }
    bool atEnd() const { return at_ == in_.size(); }
    uint64_t left() const { return uint64_t(in_.size() - at_); }

  private:
    bool take(qsizetype n, const char *&p);
    QByteArrayView in_;
    qsizetype at_ = 0;
};

// The frames of a non-blocking reader, split as the bytes come. limit gives
// the largest payload a kind may have at that moment (none: the kind may not
// come at all); a frame past it, or of no kind, spoils the stream for good.
class TFrameSplitter {
  public:
    using LimitFn = std::function<std::optional<uint64_t>(FrameKind)>;
    explicit TFrameSplitter(LimitFn limit) : limit_(std::move(limit)) {}
    // Takes n bytes; false once the stream is spoilt.
    bool feed(const char *data, qsizetype n);
    // The next whole frame, if one is there.
    bool next(FrameKind &kind, QByteArray &payload);
    bool spoilt() const { return spoilt_; }

  private:
    LimitFn limit_;
    QByteArray header_;
    bool inPayload_ = false;
    FrameKind kind_ = FrameKind::End;
    uint64_t length_ = 0;
    QByteArray payload_;
    std::vector<std::pair<FrameKind, QByteArray>> ready_;
    bool spoilt_ = false;
};

// Which build a program is of: the owner hands nothing to a child that is not
// of its own build, since another build may speak another protocol.
constexpr uint32_t ProtocolVersion = 3;
struct TBuildIdentity {
    uint32_t protocol = 0; // the version of the frames and payloads
    QString version;       // the program's version
    QString build;         // a digest of the sources both ends are built from
    bool operator==(const TBuildIdentity &) const = default;
};
// This build's identity (the digest is made by the build, cmake/LeadInBuildId.cmake).
TBuildIdentity BuildIdentity();
const char *BuildDigest();
QByteArray EncodeHello(const TBuildIdentity &identity);
bool DecodeHello(QByteArrayView payload, TBuildIdentity &identity);
// The longest Hello payload an owner reads.
constexpr uint64_t MaxHelloPayload = 4096;

// Blocking frames for the child: the whole frame written (pieces one after
// the other, as one payload), or read with its payload no longer than limit.
// A descriptor given goes with the frame's first byte.
bool SendFrame(int fd, FrameKind kind, std::initializer_list<QByteArrayView> pieces, int passed = -1);
bool ReceiveFrame(int fd, FrameKind &kind, QByteArray &payload, uint64_t limit);
// The owner's read of at most n bytes from its non-blocking socket, and of
// the descriptors that came with them (close-on-exec), added to passed; as
// read() gives it. truncated: more descriptors came than a read takes
// (MaxPassedAtOnce), and the system dropped the rest. A read gives the
// descriptors of one send at most, and the child sends a descriptor with
// the first byte of the frame that takes it: an owner that takes each frame
// as soon as it is whole has one waiting at most.
ssize_t ReceiveSome(int fd, char *into, size_t n, std::vector<int> &passed, bool &truncated);
constexpr int MaxPassedAtOnce = 8;

// The names of one record type's records, by number; none where the record
// has no name (no name group).
using TNames = std::vector<std::optional<QString>>;

struct TSetup {
    uint64_t memoryLimit = 0;
    int32_t dataCode = 0;
    QString baseDir;     // relative names are taken from here
    QStringList roots;   // canonical folders the script may read, each ending in '/'
    QString gameRoot;    // the canonical folder it may write
    QString playText;    // the canonical play text, readable too
    QString txtName;     // gettxtname
    QString talkIdx, talkGrp, kdefIdx, kdefGrp; // gettalkname, getkdefname
    uint64_t maxStaged = 0;                     // the most files the run may write
    std::vector<TNames> recordNames;           // by R type
    TNames battleNames;
    QByteArray script; // lua.txt as it stands in the file
};
QByteArray EncodeSetup(const TSetup &setup);
bool DecodeSetup(QByteArrayView payload, TSetup &setup);

enum class EndKind : uint32_t {
    Ok = 1,
    LuaError,       // first: Lua's message
    HostError,      // first: the error's kind, second: its message
    MemoryLimit,
    LoadFailed,     // first: why
    RegisterFailed,
    TooManyFiles,   // the script would write more files than a run may (TSetup::maxStaged)
    Swapped,        // first: what was swapped during the run; second: "link" when a link is there now
};
struct TEnd {
    EndKind kind = EndKind::Ok;
    QString first, second;
    uint64_t moreRefused = 0; // files refused beyond those the Refused frames named
};
QByteArray EncodeEnd(const TEnd &end);
bool DecodeEnd(QByteArrayView payload, TEnd &end);

// A file the script wrote (Staged: its path, the stamp of the file when the
// run first opened it, which the commit expects it to have still, and its
// size; its bytes are a sealed memory file whose descriptor comes with the
// frame, platform/memoryfile.h) or asked for in vain (Refused: why empty when
// the file lies outside the folders the script may use).
QByteArray EncodeStaged(const QString &path, const TFileStamp &stamp, uint64_t size);
bool DecodeStaged(QByteArrayView payload, QString &path, TFileStamp &stamp, uint64_t &size);
QByteArray EncodeRefused(const QString &path, const QString &why);
bool DecodeRefused(QByteArrayView payload, QString &path, QString &why);

// A path as both sides compare it: the canonical file (of an existing file),
// or the canonical folder with the name (of a file not there); empty when the
// folder is not there either.
QString CanonicalTarget(const QString &path);

// The longest text of a message, error or name that goes to the owner: a
// script's text beyond it is cut, with a mark that it was.
constexpr qsizetype MaxReportedText = 65536;
QString Reported(const QString &text);
// Of the files a run refused, so many are named (a Refused frame each); the
// rest are counted (TEnd::moreRefused).
constexpr int MaxRefusedNamed = 100;

} // namespace leadin
