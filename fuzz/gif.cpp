// GIF files of any bytes through the reader of the .pic editor's GIF import:
// a file that reads has at least one frame and a screen within the picture
// limit, and every frame is drawn at the screen's size; a few frames are also
// made into the entries the import stores.
#include "pictures/gifframes.h"
#include "pictures/picfile.h"
#include "pictures/pngcodec.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TGifFrames gif;
    QString error;
    const bool read = gif.read(QByteArrayView(data, qsizetype(size)), &error);
    if (read != error.isEmpty() || read != (gif.frameCount() > 0))
        std::abort();
    if (!read)
        return 0;
    const QSize screen = gif.size();
    if (screen.isEmpty() || int64_t(screen.width()) * screen.height() > PngMaxPixels)
        std::abort();
    // Drawing every frame of a long GIF would make each run slow; the first few
    // and the last cover the drawing.
    for (int k = 0; k < gif.frameCount(); k = k < 3 ? k + 1 : std::max(k + 1, gif.frameCount() - 1)) {
        const QImage frame = gif.frameBitmap(k);
        if (frame.size() != screen)
            std::abort();
        if (k == 0 && int64_t(screen.width()) * screen.height() <= 4096 && PicGifFramePng(frame).isEmpty())
            std::abort();
    }
    if (!gif.frameBitmap(gif.frameCount()).isNull())
        std::abort();
    return 0;
}
