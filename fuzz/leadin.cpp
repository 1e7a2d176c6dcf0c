// What the play-script import's child process hands back, of any bytes: the
// frames as they arrive on the socket (its identity first), split with the
// owner's bounds, and the payload of each decoded by its kind (a staged
// file's bytes come beside the stream, as a descriptor); the same bytes as
// the setup the child reads. What decodes is encoded again and must give the
// same bytes.
#include "events/scripthost/scriptchannel.h"

#include <cstdint>
#include <cstdlib>

using namespace leadin;

namespace {

void Check(bool same)
{
    if (!same)
        std::abort();
}

void ReadFrame(FrameKind kind, QByteArray payload)
{
    const QByteArray whole = payload;
    QString path, why;
    TEnd end;
    TFileStamp stamp;
    uint64_t size = 0;
    TBuildIdentity identity;
    switch (kind) {
    case FrameKind::Hello:
        if (DecodeHello(payload, identity))
            Check(EncodeHello(identity) == whole);
        break;
    case FrameKind::Message: {
        TPayloadReader r(payload);
        if (r.text(why) && r.atEnd())
            Check(TPayloadWriter().text(why).take() == whole);
        break;
    }
    case FrameKind::Staged:
        if (DecodeStaged(payload, path, stamp, size))
            Check(EncodeStaged(path, stamp, size) == whole);
        break;
    case FrameKind::Refused:
        if (DecodeRefused(payload, path, why))
            Check(EncodeRefused(path, why) == whole);
        break;
    case FrameKind::End:
        if (DecodeEnd(payload, end))
            Check(EncodeEnd(end) == whole);
        break;
    default:
        std::abort(); // the splitter lets no other kind through
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    // The identity first, as the owner takes it: told by the first frame's
    // head, since the splitter asks for every frame's bound as it comes.
    bool helloCame = false;
    TFrameSplitter frames([&helloCame](FrameKind kind) -> std::optional<uint64_t> {
        if (!helloCame) {
            helloCame = kind == FrameKind::Hello;
            return helloCame ? std::optional<uint64_t>(MaxHelloPayload) : std::nullopt;
        }
        switch (kind) {
        case FrameKind::Message:
        case FrameKind::Refused:
        case FrameKind::End:
            return 4096;
        case FrameKind::Staged:
            return 16 + 2 * 8192;
        default:
            return std::nullopt;
        }
    });
    // In two pieces, as a socket may give them.
    const size_t half = size / 2;
    frames.feed(bytes, qsizetype(half));
    frames.feed(bytes + half, qsizetype(size - half));
    FrameKind kind;
    QByteArray payload;
    while (frames.next(kind, payload))
        ReadFrame(kind, payload);
    TSetup setup;
    if (DecodeSetup(QByteArrayView(bytes, qsizetype(size)), setup))
        Check(EncodeSetup(setup) == QByteArray(bytes, qsizetype(size)));
    return 0;
}
