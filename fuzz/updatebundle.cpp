// All-files bundles of any bytes, read as they stream in: the reader refuses
// a bundle unless every part of it is sound, so whatever it accepts has
// allowed, distinct names and data that fit within the cap, and it never
// holds more than the cap nor inflates more than one buffer past it. Pieces
// of any size give what the whole gives.
//
// Input: byte 0 even, the rest is the inflated bundle (compressed here, so the
// fuzzer reaches the fields); odd, the rest is the compressed stream itself.
// Byte 0 / 2 + 1 is the size of the pieces the stream is fed in.
#include "core/updatebundle.h"

#include <QSet>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    constexpr qsizetype cap = 1 << 20;
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const QByteArray stream = data[0] % 2 == 0 ? qCompress(rest).mid(4) : rest;
    const qsizetype piece = data[0] / 2 + 1;
    TBundleStream pieces(cap);
    for (qsizetype at = 0; at < stream.size(); at += piece)
        if (!pieces.Feed(QByteArrayView(stream).sliced(at, std::min(piece, stream.size() - at))))
            break;
    if (pieces.Held() > cap + 8 || pieces.Inflated() > cap + 64 * 1024)
        std::abort();
    const TBundleRead read = pieces.Finish();
    const TBundleRead whole = ReadUpdateBundle(stream, cap);
    if (read.ok != whole.ok || read.files.size() != whole.files.size())
        std::abort();
    if (!read.ok) {
        if (!read.files.empty() || read.error.isEmpty())
            std::abort();
        return 0;
    }
    QSet<QString> names;
    qsizetype bytes = 0;
    for (size_t k = 0; k < read.files.size(); ++k) {
        const TBundleFile &file = read.files[k];
        if (!BundleNameAllowed(file.name) || names.contains(file.name) || file.name != whole.files[k].name ||
            file.data != whole.files[k].data)
            std::abort();
        names.insert(file.name);
        bytes += file.data.size() + 2 * file.name.size();
    }
    if (bytes > cap)
        std::abort();
    return 0;
}
