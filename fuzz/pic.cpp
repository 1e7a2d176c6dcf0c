// libFuzzer target for the `.pic` reader (the event editor's picture files):
// the count, the offsets and every entry, whatever the bytes claim. The
// entries read never hold more bytes than the file, a few of them are decoded
// as the editor shows them, and what was read, written again, reads back the
// same entries.
#include "pictures/picfile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const TPicRead read = ReadPicBytes(bytes);
    qint64 held = 0;
    for (const TPicdata &e : read.entries) {
        held += e.data.size();
        if (e.pictype != (ispicpng(e.data) ? 1 : 0))
            std::abort();
    }
    if (held > qint64(size))
        std::abort();
    for (size_t i = 0; i < read.entries.size() && i < 3; ++i) {
        const QImage bitmap = PicEntryBitmap(read.entries[i]);
        if (!bitmap.isNull() && bitmap.format() != QImage::Format_RGB32)
            std::abort();
        PicEntryImage(read.entries[i]);
    }
    QByteArray again;
    if (!EncodePicFile(read.entries, again))
        return 0;
    const TPicRead back = ReadPicBytes(again);
    if (!back.error.isEmpty() || back.entries.size() != read.entries.size())
        std::abort();
    for (size_t i = 0; i < back.entries.size(); ++i) {
        const TPicdata &a = read.entries[i], &b = back.entries[i];
        if (a.data != b.data || a.xs != b.xs || a.ys != b.ys || a.blackground != b.blackground)
            std::abort();
    }
    return 0;
}
