// All-files bundles of any bytes: the reader refuses a bundle unless every
// part of it is sound, so whatever it accepts has allowed, distinct names and
// data that fit within the cap.
//
// Input: byte 0 even, the rest is the inflated bundle (compressed here, so the
// fuzzer reaches the fields); odd, the rest is the compressed stream itself.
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
    const TBundleRead read = ReadUpdateBundle(stream, cap);
    if (!read.ok) {
        if (!read.files.empty())
            std::abort();
        return 0;
    }
    QSet<QString> names;
    qsizetype bytes = 0;
    for (const TBundleFile &file : read.files) {
        if (!BundleNameAllowed(file.name) || names.contains(file.name))
            std::abort();
        names.insert(file.name);
        bytes += file.data.size() + 2 * file.name.size();
    }
    if (bytes > cap)
        std::abort();
    return 0;
}
