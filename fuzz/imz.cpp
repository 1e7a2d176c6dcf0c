// libFuzzer target for the IMZ single-file reader and the index files: the
// binary index, the text index and "fightframe.txt". A read that succeeds is
// written again and must read back to the same container.
#include "pictures/imzformat.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));

    Timz imz;
    if (ReadImzBytes(bytes, imz)) {
        QByteArray again;
        if (ImzToBytes(imz, again)) {
            Timz back;
            if (!ReadImzBytes(again, back) || back.PNGnum != imz.PNGnum)
                std::abort();
        }
    }

    Timz index;
    ParseImzIndex(bytes, index);
    ParseImzTextIndex(bytes, index, int32_t(size % 70000));
    ConfigProblems lines; // what the text index holds that is not taken as it stands
    ReadImzOffsets(bytes.left(qsizetype(size / 2)), &bytes, index, &lines);
    if (index.PNGnum != int32_t(index.imzPNG.size()))
        std::abort();
    const QByteArray text = ImzTextIndexBytes(index);
    Timz fromText;
    ParseImzTextIndex(text, fromText, index.PNGnum);
    for (int32_t i = 0; i < fromText.PNGnum; ++i) {
        if (fromText.imzPNG[size_t(i)].x != index.imzPNG[size_t(i)].x ||
            fromText.imzPNG[size_t(i)].y != index.imzPNG[size_t(i)].y)
            std::abort();
    }

    const TFightFrames counts = ParseFightFrame(bytes);
    if (ParseFightFrame(FightFrameBytes(counts)) != counts)
        std::abort();
    return 0;
}
