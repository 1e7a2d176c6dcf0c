/*
 * Sends and receives framed messages over a socket and converts their contents to and from bytes.
 * A frame is a 4-byte kind, an 8-byte payload length and the payload, with numbers in
 * little-endian order. SendFrame writes one; the other end either waits for a whole frame in
 * ReceiveFrame or passes the pieces from ReceiveSome to TFrameSplitter, which collects them until
 * next() takes a finished frame. Each Encode function writes its fields untagged through
 * TPayloadWriter, so the matching Decode function must read them in the same order. Malformed
 * input makes the readers return false.
 */
#include "events/scripthost/scriptchannel.h"

#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace leadin {

namespace {

// Every number from Setup to Hello passes, so these two must remain the lowest and highest kinds;
// a kind added outside them would be refused.
bool KnownKind(uint32_t kind)
{
    return kind >= uint32_t(FrameKind::Setup) && kind <= uint32_t(FrameKind::Hello);
}

// Waits until n bytes have come, since one read may return fewer. The end of the stream counts as
// failure even after some bytes have arrived. With n 0, as for an empty payload, it succeeds
// without reading.
bool ReadExactly(int fd, char *out, size_t n)
{
    while (n > 0) {
        const ssize_t got = ::read(fd, out, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        n -= size_t(got);
    }
    return true;
}

} // namespace

// The length counts the payload alone, without the header. The array starts uninitialised, so
// FrameHeaderSize must be exactly the 12 bytes that the two writes cover.
QByteArray FrameHeader(FrameKind kind, uint64_t length)
{
    QByteArray header(FrameHeaderSize, Qt::Uninitialized);
    qToLittleEndian<uint32_t>(uint32_t(kind), header.data());
    qToLittleEndian<uint64_t>(length, header.data() + 4);
    return header;
}

TPayloadWriter &TPayloadWriter::u32(uint32_t v)
{
    char b[4];
    qToLittleEndian(v, b);
    out_.append(b, 4);
    return *this;
}

TPayloadWriter &TPayloadWriter::u64(uint64_t v)
{
    char b[8];
    qToLittleEndian(v, b);
    out_.append(b, 8);
    return *this;
}

// The count in front is in UTF-16 units, not bytes: "ab" takes 8 bytes of count and 4 of text.
TPayloadWriter &TPayloadWriter::text(const QString &s)
{
    u64(uint64_t(s.size()));
    // Kept as an offset because the resize may move the buffer.
    const qsizetype at = out_.size();
    out_.resize(at + 2 * s.size());
    // The units in one go (a setup holds thousands of names).
    qToLittleEndian<char16_t>(s.utf16(), s.size(), out_.data() + at);
    return *this;
}

TPayloadWriter &TPayloadWriter::bytes(QByteArrayView b)
{
    u64(uint64_t(b.size()));
    out_.append(b);
    return *this;
}

// Compares n with the bytes left instead of adding it to the position, so a huge n cannot
// overflow. A refusal leaves the position where it was. The pointer leads into the payload itself
// and is good only as long as that payload lives.
bool TPayloadReader::take(qsizetype n, const char *&p)
{
    if (n < 0 || n > in_.size() - at_)
        return false;
    p = in_.data() + at_;
    at_ += n;
    return true;
}

bool TPayloadReader::u32(uint32_t &v)
{
    const char *p = nullptr;
    if (!take(4, p))
        return false;
    v = qFromLittleEndian<uint32_t>(p);
    return true;
}

bool TPayloadReader::u64(uint64_t &v)
{
    const char *p = nullptr;
    if (!take(8, p))
        return false;
    v = qFromLittleEndian<uint64_t>(p);
    return true;
}

// Dividing the bytes left by 2 avoids an overflow that doubling the count could cause: 2^63 units
// times 2 would wrap to 0. With 10 bytes left, at most 5 units pass. After a refusal the count is
// already consumed, so the caller has to give up on the payload.
bool TPayloadReader::text(QString &s)
{
    uint64_t units = 0;
    const char *p = nullptr;
    // The count is checked against the bytes left before anything is made of it.
    if (!u64(units) || units > uint64_t(in_.size() - at_) / 2 || !take(qsizetype(units) * 2, p))
        return false;
    s.resize(qsizetype(units));
    qFromLittleEndian<char16_t>(p, qsizetype(units), s.data());
    return true;
}

bool TPayloadReader::bytes(QByteArray &b)
{
    uint64_t n = 0;
    const char *p = nullptr;
    if (!u64(n) || n > uint64_t(in_.size() - at_) || !take(qsizetype(n), p))
        return false;
    // This constructor copies the bytes, so the result outlives the payload.
    b = QByteArray(p, qsizetype(n));
    return true;
}

// Takes the stream in slices of any size and keeps unfinished headers and payloads between calls.
// Once a header is refused the splitter stays spoilt, because the start of the next frame can no
// longer be found; frames finished before that can still be taken with next().
bool TFrameSplitter::feed(const char *data, qsizetype n)
{
    while (n > 0 && !spoilt_) {
        if (!inPayload_) {
            const qsizetype part = std::min(n, FrameHeaderSize - header_.size());
            header_.append(data, part);
            data += part;
            n -= part;
            if (header_.size() < FrameHeaderSize)
                break;
            const uint32_t kind = qFromLittleEndian<uint32_t>(header_.constData());
            length_ = qFromLittleEndian<uint64_t>(header_.constData() + 4);
            header_.clear();
            // The header is judged before memory is reserved for its payload. An unknown kind has
            // no limit and is refused, as is a kind for which limit_ gives none.
            const std::optional<uint64_t> limit = KnownKind(kind) ? limit_(FrameKind(kind)) : std::nullopt;
            if (!limit || length_ > *limit) {
                spoilt_ = true;
                break;
            }
            kind_ = FrameKind(kind);
            payload_ = QByteArray();
            payload_.reserve(qsizetype(length_));
            inPayload_ = true;
        }
        // Runs right after the header even when n is now 0. An empty payload is thus complete at
        // once; going back to the loop condition first would hold the frame until more bytes came.
        const qsizetype part = qsizetype(std::min<uint64_t>(uint64_t(n), length_ - uint64_t(payload_.size())));
        payload_.append(data, part);
        data += part;
        n -= part;
        if (uint64_t(payload_.size()) == length_) {
            ready_.emplace_back(kind_, std::move(payload_));
            payload_ = QByteArray();
            inPayload_ = false;
        }
    }
    return !spoilt_;
}

bool TFrameSplitter::next(FrameKind &kind, QByteArray &payload)
{
    if (ready_.empty())
        return false;
    kind = ready_.front().first;
    payload = std::move(ready_.front().second);
    ready_.erase(ready_.begin());
    return true;
}

// Sends the pieces one after another without joining them. The descriptor in passed travels along
// when it is 0 or more, and the caller's own copy stays open. After false, part of the frame may
// already be out, so the stream cannot carry another frame.
bool SendFrame(int fd, FrameKind kind, std::initializer_list<QByteArrayView> pieces, int passed)
{
    uint64_t length = 0;
    for (QByteArrayView piece : pieces)
        length += uint64_t(piece.size());
    const QByteArray header = FrameHeader(kind, length);
    std::vector<QByteArrayView> left{QByteArrayView(header)};
    left.insert(left.end(), pieces.begin(), pieces.end());
    for (QByteArrayView piece : left) {
        // One call may send only part of a piece, and the rest follows in the next round. Empty
        // pieces are skipped, since a send of 0 bytes would be taken for a failure.
        while (!piece.isEmpty()) {
            iovec io{const_cast<char *>(piece.data()), size_t(piece.size())};
            msghdr m{};
            m.msg_iov = &io;
            m.msg_iovlen = 1;
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
            if (passed >= 0) {
                m.msg_control = control;
                m.msg_controllen = sizeof control;
                cmsghdr *c = CMSG_FIRSTHDR(&m);
                c->cmsg_level = SOL_SOCKET;
                c->cmsg_type = SCM_RIGHTS;
                c->cmsg_len = CMSG_LEN(sizeof(int));
                std::memcpy(CMSG_DATA(c), &passed, sizeof(int));
            }
            // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would by
            // default end the process. A call interrupted by a signal is repeated with the
            // descriptor still attached.
            const ssize_t sent = ::sendmsg(fd, &m, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                return false;
            passed = -1; // it went with the first byte sent
            piece = piece.sliced(sent);
        }
    }
    return true;
}

// Takes what is waiting without blocking: a negative result leaves the reason in errno (EAGAIN
// when nothing is there), and 0 is the end of the stream. Received descriptors are appended to
// passed and are the caller's to close. truncated is only ever set here, so the caller must start
// it as false.
ssize_t ReceiveSome(int fd, char *into, size_t n, std::vector<int> &passed, bool &truncated)
{
    iovec io{into, n};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MaxPassedAtOnce)];
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(fd, &m, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    if (got < 0)
        return got;
    // MSG_CTRUNC means that the control data did not fit the buffer and some descriptors may be
    // lost.
    truncated = truncated || (m.msg_flags & MSG_CTRUNC);
    for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        // The length includes the control header, so that is taken off first: two descriptors
        // leave 8 bytes, and with 4-byte integers a count of 2.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int d;
            std::memcpy(&d, CMSG_DATA(c) + i * sizeof(int), sizeof d);
            passed.push_back(d);
        }
    }
    return got;
}

// Blocks for one whole frame and reads nothing beyond it. A refused kind or length leaves the
// payload unread, so the stream is out of step afterwards. If the payload breaks off, kind and
// payload have already been overwritten.
bool ReceiveFrame(int fd, FrameKind &kind, QByteArray &payload, uint64_t limit)
{
    char header[FrameHeaderSize];
    if (!ReadExactly(fd, header, sizeof header))
        return false;
    const uint32_t k = qFromLittleEndian<uint32_t>(header);
    const uint64_t length = qFromLittleEndian<uint64_t>(header + 4);
    if (!KnownKind(k) || length > limit)
        return false;
    kind = FrameKind(k);
    payload = QByteArray(qsizetype(length), Qt::Uninitialized);
    return ReadExactly(fd, payload.data(), size_t(length));
}

namespace {

// The flag keeps a missing name apart from an empty one, which is written as 1 and a text of
// length 0.
void PutNames(TPayloadWriter &w, const TNames &names)
{
    w.u64(names.size());
    for (const std::optional<QString> &name : names) {
        w.u32(name ? 1 : 0);
        if (name)
            w.text(*name);
    }
}

bool GetNames(TPayloadReader &r, TNames &names)
{
    uint64_t count = 0;
    // Each name takes at least its flag: a count beyond the bytes left is no count.
    if (!r.u64(count) || count > 1u << 26)
        return false;
    names.clear();
    // Reserves no more than the bytes left could hold: a count of a million with 40 bytes left
    // reserves 10 places, and the loop then fails when the bytes run out.
    names.reserve(size_t(std::min<uint64_t>(count, r.left() / 4)));
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t present = 0;
        if (!r.u32(present) || present > 1)
            return false;
        std::optional<QString> &name = names.emplace_back();
        if (present && !r.text(name.emplace()))
            return false;
    }
    return true;
}

} // namespace

// Lists are preceded by their counts. A change in the order or width of a field has to be made in
// DecodeSetup as well.
QByteArray EncodeSetup(const TSetup &s)
{
    TPayloadWriter w;
    w.u64(s.memoryLimit).u32(uint32_t(s.dataCode)).text(s.baseDir).u64(uint64_t(s.roots.size()));
    for (const QString &root : s.roots)
        w.text(root);
    w.text(s.gameRoot).text(s.playText).text(s.txtName);
    w.text(s.talkIdx).text(s.talkGrp).text(s.kdefIdx).text(s.kdefGrp).u64(s.maxStaged);
    w.u64(s.recordNames.size());
    for (const TNames &names : s.recordNames)
        PutNames(w, names);
    PutNames(w, s.battleNames);
    w.bytes(s.script);
    return w.take();
}

// Fills s as it goes, so after false it holds a mixture and must not be used. More than 16 roots
// or 65536 record types are refused before anything is sized by them, and bytes left over at the
// end also count as an error.
bool DecodeSetup(QByteArrayView payload, TSetup &s)
{
    TPayloadReader r(payload);
    uint32_t dataCode = 0;
    uint64_t roots = 0, types = 0;
    if (!r.u64(s.memoryLimit) || !r.u32(dataCode) || !r.text(s.baseDir) || !r.u64(roots) || roots > 16)
        return false;
    // The cast restores the sign: -1 travels as FFFFFFFF.
    s.dataCode = int32_t(dataCode);
    s.roots.clear();
    for (uint64_t i = 0; i < roots; ++i) {
        QString root;
        if (!r.text(root))
            return false;
        s.roots << root;
    }
    if (!r.text(s.gameRoot) || !r.text(s.playText) || !r.text(s.txtName) || !r.text(s.talkIdx) ||
        !r.text(s.talkGrp) || !r.text(s.kdefIdx) || !r.text(s.kdefGrp) || !r.u64(s.maxStaged) ||
        !r.u64(types) || types > 1u << 16)
        return false;
    s.recordNames.resize(size_t(types));
    for (TNames &names : s.recordNames)
        if (!GetNames(r, names))
            return false;
    return GetNames(r, s.battleNames) && r.bytes(s.script) && r.atEnd();
}

QByteArray EncodeEnd(const TEnd &end)
{
    return TPayloadWriter().u32(uint32_t(end.kind)).text(end.first).text(end.second).u64(end.moreRefused).take();
}

// The number is checked before it becomes an EndKind, which relies on Ok and Swapped being the
// lowest and highest values.
bool DecodeEnd(QByteArrayView payload, TEnd &end)
{
    TPayloadReader r(payload);
    uint32_t kind = 0;
    if (!r.u32(kind) || kind < uint32_t(EndKind::Ok) || kind > uint32_t(EndKind::Swapped))
        return false;
    end.kind = EndKind(kind);
    return r.text(end.first) && r.text(end.second) && r.u64(end.moreRefused) && r.atEnd();
}

TBuildIdentity BuildIdentity()
{
    return {ProtocolVersion, QStringLiteral(TARNIX_VERSION_TEXT), QLatin1String(BuildDigest())};
}

QByteArray EncodeHello(const TBuildIdentity &identity)
{
    return TPayloadWriter().u32(identity.protocol).text(identity.version).text(identity.build).take();
}

// True means only that the payload is well formed; the comparison with BuildIdentity is left to
// the caller.
bool DecodeHello(QByteArrayView payload, TBuildIdentity &identity)
{
    TPayloadReader r(payload);
    return r.u32(identity.protocol) && r.text(identity.version) && r.text(identity.build) && r.atEnd();
}

// The size at the end is separate from the one inside the stamp. The stamp's digest is not sent.
QByteArray EncodeStaged(const QString &path, const TFileStamp &stamp, uint64_t size)
{
    TPayloadWriter w;
    w.text(path).u32(stamp.exists ? 1 : 0).u64(uint64_t(stamp.size)).u64(uint64_t(stamp.mtimeNs));
    w.u64(uint64_t(stamp.ctimeNs)).u64(stamp.device).u64(stamp.inode);
    return w.u64(size).take();
}

bool DecodeStaged(QByteArrayView payload, QString &path, TFileStamp &stamp, uint64_t &size)
{
    TPayloadReader r(payload);
    uint32_t exists = 0;
    uint64_t stampSize = 0, mtime = 0, ctime = 0;
    if (!r.text(path) || !r.u32(exists) || exists > 1 || !r.u64(stampSize) || !r.u64(mtime) ||
        !r.u64(ctime) || !r.u64(stamp.device) || !r.u64(stamp.inode) || !r.u64(size) || !r.atEnd())
        return false;
    stamp.exists = exists == 1;
    stamp.size = int64_t(stampSize);
    stamp.mtimeNs = int64_t(mtime);
    stamp.ctimeNs = int64_t(ctime);
    // No digest arrives with the message, so one flagged in a reused stamp must not seem to belong
    // to the new values.
    stamp.hasDigest = false;
    return true;
}

QByteArray EncodeRefused(const QString &path, const QString &why)
{
    return TPayloadWriter().text(path).text(why).take();
}

bool DecodeRefused(QByteArrayView payload, QString &path, QString &why)
{
    TPayloadReader r(payload);
    return r.text(path) && r.text(why) && r.atEnd();
}

// A path that does not exist has no canonical form, so for a new file only its folder is resolved
// and the name put back: with link pointing to /data, link/new.txt becomes /data/new.txt. A
// missing folder gives an empty string.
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

// Long text keeps its first MaxReportedText UTF-16 units, followed by a note of the full length,
// so the result is somewhat longer than that limit.
QString Reported(const QString &text)
{
    if (text.size() <= MaxReportedText)
        return text;
    return text.left(MaxReportedText) + QStringLiteral("……（共%1个字符）").arg(text.size());
}

} // namespace leadin
