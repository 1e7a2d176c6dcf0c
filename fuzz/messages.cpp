// Messages from other instances of any bytes: the frames as they arrive on a
// connection, and the payload of each message (an archive picture, an IMZ
// picture or the path of a file to open). What parses is encoded again and
// must parse to the same.
#include "platform/instancemessages.h"

#include <cstdint>
#include <cstdlib>

namespace {

bool Same(const TImzPictureMessage &a, const TImzPictureMessage &b)
{
    return a.len == b.len && a.x == b.x && a.y == b.y && a.frame == b.frame && a.framelen == b.framelen &&
           a.framedata == b.framedata;
}

void ReadPayload(QByteArrayView payload)
{
    switch (PayloadKind(payload)) {
    case TPayloadKind::ArchivePicture: {
        QByteArray picture;
        if (ParseArchivePicture(payload, picture) && EncodeArchivePicture(picture) != payload)
            std::abort();
        break;
    }
    case TPayloadKind::ImzPicture: {
        TImzPictureMessage picture, again;
        if (ParseImzPicture(payload, picture) &&
            (!ParseImzPicture(EncodeImzPicture(picture), again) || !Same(picture, again)))
            std::abort();
        break;
    }
    case TPayloadKind::FilePath: {
        QString path, again;
        if (ParseFilePath(payload, path) && (!ParseFilePath(EncodeFilePath(path), again) || again != path))
            std::abort();
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(data, qsizetype(size));
    // The bytes as a connection delivers them: frames one after another.
    for (qsizetype at = 0; at < bytes.size();) {
        TCopyData frame;
        qsizetype used = 0;
        if (ParseCopyDataFrame(bytes.sliced(at), frame, used) != TFrameStatus::Complete)
            break;
        if (used <= 0 || used > bytes.size() - at ||
            EncodeCopyDataFrame(frame.dwData, frame.data) != bytes.sliced(at, used))
            std::abort();
        ReadPayload(frame.data);
        at += used;
    }
    ReadPayload(bytes);
    return 0;
}
