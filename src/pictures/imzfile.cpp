/*
 * Loads a container from a single file, a zip or a folder, writes it back as a single file, and
 * draws its frames by two routes. The painter route ends in DrawImzPNGtoCanvas, which uses a
 * decoded frame when there is one and otherwise decodes the stored bytes for that one call. The
 * buffer route ends in BlendPNGbuf and works from decoded frames alone, so it draws nothing until
 * ReadAllPNG has run. PNGready governs that second route: ReadAllPNG sets it, while ReleaseAllPNG
 * and every read clear it.
 */
#include "pictures/imzfile.h"

#include "pictures/pngcodec.h"
#include "platform/paths.h"
#include "platform/threads.h"

#include <QPainter>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

namespace {

// Paths from the configuration use '\'; names on disk are found ignoring case.
QString LocalPath(const QString &name)
{
    QString p = name;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return ResolveCaseInsensitive(p);
}

// The top-left coordinate of a picture anchored at p, kept within int.
int Anchored(int p, int16_t offset)
{
    // The difference is taken in 64 bits because it can leave int: p = -2147483648 with offset 5
    // gives -2147483653, which is clamped back to -2147483648 instead of overflowing.
    return int(std::clamp<int64_t>(int64_t(p) - offset, INT32_MIN, INT32_MAX));
}

// Gives the cache exactly `frame` entries, even where framedata is shorter; the surplus entries
// stay empty. It touches only its own picture, which lets ReadAllPNG run it on several threads
// without a lock.
void DecodePicture(TimzPng &png)
{
    // A negative count must become 0 before the cast, or it would turn into a huge size_t.
    const size_t frames = size_t(std::max(png.frame, 0));
    png.PNG.assign(frames, TPNGbuf());
    for (size_t k = 0; k < frames && k < png.framedata.size(); ++k) {
        // The exception must not leave this function: in ReadAllPNG it would unwind past threads
        // not yet joined, and destroying those ends the program.
        try {
            DecodeImzFrame(png.framedata[k].data, png.PNG[k]);
        } catch (const std::exception &) {
            // Out of memory for one huge frame leaves that frame empty; the others go on.
            png.PNG[k].clear();
        }
    }
}

} // namespace

QImage DecodeImzImage(const QByteArray &png)
{
    return DecodePngImage(png);
}

bool DecodeImzFrame(const QByteArray &png, TPNGbuf &buf)
{
    buf.clear();
    int w = 0, h = 0;
    if (!DecodePngBgra(png, buf.data, w, h))
        return false;
    buf.width = w;
    buf.height = h;
    return true;
}

QImage ImzFrameImage(const TPNGbuf &buf)
{
    if (buf.empty())
        return QImage();
    // buf is const, so QImage takes the bytes as read-only: a later write to the image detaches it
    // into its own copy and leaves the cache unchanged.
    return QImage(buf.data.data(), buf.width, buf.height, qsizetype(buf.width) * 4, QImage::Format_ARGB32);
}

void BlendPNGbuf(const TPNGbuf &src, uint8_t *bits, int width, int height, qsizetype bytesPerLine, int left,
                 int top)
{
    if (src.empty() || !bits || width <= 0 || height <= 0)
        return;
    // Clip once; the loops below then touch only pixels inside the target.
    const int64_t i0 = std::max<int64_t>(0, -int64_t(top));
    const int64_t i1 = std::min<int64_t>(src.height, int64_t(height) - top);
    // The limits are source rows and columns. With left = -3, a source 10 wide and a target 5
    // wide, j0 = 3 and j1 = min(10, 5 + 3) = 8, so source columns 3 to 7 land on target columns 0
    // to 4.
    const int64_t j0 = std::max<int64_t>(0, -int64_t(left));
    const int64_t j1 = std::min<int64_t>(src.width, int64_t(width) - left);
    if (i0 >= i1 || j0 >= j1)
        return;
    const int64_t n = j1 - j0;
    for (int64_t i = i0; i < i1; ++i) {
        const uint8_t *s = src.row(int(i)) + 4 * j0;
        // top + i and left + j0 are at least 0 even for a negative top or left, because i0 and j0
        // were raised to make up for it.
        uint8_t *d = bits + (top + i) * bytesPerLine + (left + j0) * 4;
        // Tiles are mostly runs of transparent and of opaque pixels: skip the
        // first, copy the second whole, and mix only the pixels between.
        int64_t j = 0;
        while (j < n) {
            const uint32_t alpha = s[4 * j + 3];
            if (alpha == 0) {
                ++j;
            } else if (alpha == 255) {
                int64_t k = j + 1;
                while (k < n && s[4 * k + 3] == 255)
                    ++k;
                std::memcpy(d + 4 * j, s + 4 * j, size_t(k - j) * 4);
                j = k;
            } else {
                const uint32_t rest = 255 - alpha;
                uint8_t *t = d + 4 * j;
                const uint8_t *f = s + 4 * j;
                // The division rounds down: source 200 at alpha 128 over target 100 gives (25600 +
                // 12700) / 255 = 150. The two weights add up to 255, so the result cannot exceed a
                // byte. The target's fourth byte is left as it was.
                t[0] = uint8_t((f[0] * alpha + t[0] * rest) / 255);
                t[1] = uint8_t((f[1] * alpha + t[1] * rest) / 255);
                t[2] = uint8_t((f[2] * alpha + t[2] * rest) / 255);
                ++j;
            }
        }
    }
}

bool TImzFile::SaveImzToFile(const QString &Fname)
{
    return SaveImzToFile(&imzFile, Fname);
}

bool TImzFile::SaveImzToFile(Pimz tempimz, const QString &Fname)
{
    if (!tempimz)
        return false;
    QString path = Fname;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const SaveResult r = WriteImzSingleFile(path, *tempimz);
    lastError = r.error;
    return r.ok;
}

bool TImzFile::ReadImzFromFile(const QString &Fname)
{
    return ReadImzFromFile(&imzFile, Fname);
}

bool TImzFile::ReadImzFromFolder(const QString &path)
{
    return ReadImzFromFolder(&imzFile, path);
}

bool TImzFile::ReadImzFromFile(Pimz tempimz, const QString &Fname)
{
    // The decoded frames dropped here are those of imzFile even when tempimz is another container,
    // so after either kind of read the buffer drawing needs a new ReadAllPNG.
    ReleaseAllPNG();
    PNGready = false;
    lastProblems.clear();
    if (!tempimz)
        return false;
    ImzResult r;
    if (Fname.endsWith(QStringLiteral(".zip"))) {
        indexFile = ImzIndexName();
        r = ReadImzZip(LocalPath(Fname), indexFile, false, *tempimz);
    } else {
        r = ReadImzSingleFile(LocalPath(Fname), *tempimz);
    }
    lastError = r.error;
    lastProblems = r.ok ? std::move(r.problems) : ConfigProblems();
    return r.ok;
}

bool TImzFile::ReadImzFromFolder(Pimz tempimz, const QString &path)
{
    ReleaseAllPNG();
    PNGready = false;
    lastProblems.clear();
    if (!tempimz)
        return false;
    indexFile = ImzIndexName();
    ImzResult r = ReadImzFolder(path, indexFile, false, *tempimz);
    lastError = r.error;
    lastProblems = r.ok ? std::move(r.problems) : ConfigProblems();
    return r.ok;
}

bool TImzFile::DrawImzPNGtoBitmap(Pntbitmap Bmp, const TimzPng *imzPNG, int count, int x, int y) const
{
    if (!Bmp || Bmp->isNull())
        return true;
    QPainter painter;
    // Qt allows one active painter per image, so begin() also fails while the caller has its own
    // painter open on Bmp; nothing is drawn then and the result is still true.
    if (!painter.begin(Bmp))
        return true;
    return DrawImzPNGtoCanvas(&painter, imzPNG, count, x, y);
}

bool TImzFile::DrawImzPNGtoCanvas(QPainter *Acanvas, const TimzPng *imzPNG, int count, int x, int y) const
{
    if (!Acanvas || !imzPNG || imzPNG->frame < 1 || count < 0 || count >= imzPNG->frame)
        return true;
    const size_t k = size_t(count);
    // The entry itself is tested, not PNGready, so this works for pictures of any container, and
    // an entry left empty falls through to the stored bytes.
    if (k < imzPNG->PNG.size() && !imzPNG->PNG[k].empty()) {
        Acanvas->drawImage(QPoint(x, y), ImzFrameImage(imzPNG->PNG[k]));
        return true;
    }
    if (k >= imzPNG->framedata.size())
        return true;
    const QImage image = DecodeImzImage(imzPNG->framedata[k].data);
    if (image.isNull())
        return false;
    Acanvas->drawImage(QPoint(x, y), image);
    return true;
}

bool TImzFile::DrawImztoBitmap(Pntbitmap Bmp, const Timz *imz, int PNGcount, int count, int x, int y) const
{
    // PNGnum and the array's length are separate values, so the number is checked against both
    // before it is used as an index.
    if (!imz || imz->PNGnum <= 0 || PNGcount < 0 || PNGcount >= imz->PNGnum ||
        size_t(PNGcount) >= imz->imzPNG.size())
        return true;
    return DrawImzPNGtoBitmap(Bmp, &imz->imzPNG[size_t(PNGcount)], count, x, y);
}

bool TImzFile::DrawImztoCanvas(QPainter *Acanvas, const Timz *imz, int PNGcount, int count, int x,
                               int y) const
{
    if (!imz || imz->PNGnum <= 0 || PNGcount < 0 || PNGcount >= imz->PNGnum ||
        size_t(PNGcount) >= imz->imzPNG.size())
        return true;
    return DrawImzPNGtoCanvas(Acanvas, &imz->imzPNG[size_t(PNGcount)], count, x, y);
}

bool TImzFile::DrawImzPNGtoBitmapEx(Pntbitmap Bmp, const TimzPng *imzPNG, int count, int x, int y) const
{
    // The null check cannot be left to the called method, since the anchor is read from imzPNG
    // first. With x = 100 and an anchor x of 18 the frame's left edge lands at 82.
    if (!imzPNG)
        return true;
    return DrawImzPNGtoBitmap(Bmp, imzPNG, count, Anchored(x, imzPNG->x), Anchored(y, imzPNG->y));
}

bool TImzFile::DrawImzPNGtoCanvasEx(QPainter *Acanvas, const TimzPng *imzPNG, int count, int x, int y) const
{
    if (!imzPNG)
        return true;
    return DrawImzPNGtoCanvas(Acanvas, imzPNG, count, Anchored(x, imzPNG->x), Anchored(y, imzPNG->y));
}

bool TImzFile::DrawImztoBitmapEx(Pntbitmap Bmp, const Timz *imz, int PNGcount, int count, int x, int y) const
{
    if (!imz || imz->PNGnum <= 0 || PNGcount < 0 || PNGcount >= imz->PNGnum ||
        size_t(PNGcount) >= imz->imzPNG.size())
        return true;
    return DrawImzPNGtoBitmapEx(Bmp, &imz->imzPNG[size_t(PNGcount)], count, x, y);
}

bool TImzFile::DrawImztoCanvasEx(QPainter *Acanvas, const Timz *imz, int PNGcount, int count, int x,
                                 int y) const
{
    if (!imz || imz->PNGnum <= 0 || PNGcount < 0 || PNGcount >= imz->PNGnum ||
        size_t(PNGcount) >= imz->imzPNG.size())
        return true;
    return DrawImzPNGtoCanvasEx(Acanvas, &imz->imzPNG[size_t(PNGcount)], count, x, y);
}

bool TImzFile::SceneQuickDraw(Pntbitmap Bmp, int PNGcount, int x, int y) const
{
    return DrawImztoBitmapEx(Bmp, &imzFile, PNGcount, 0, x, y);
}

bool TImzFile::SceneQuickDrawCanvas(QPainter *ACanvas, int PNGcount, int x, int y) const
{
    return DrawImztoCanvasEx(ACanvas, &imzFile, PNGcount, 0, x, y);
}

void TImzFile::SceneQuickDrawBuf(PScenePNGbuf Buf, int PNGcount, int x, int y) const
{
    if (!Buf || Buf->width <= 0 || Buf->height <= 0)
        return;
    // A buffer whose rows fall short of its size is drawn only as far as its bytes go.
    const size_t rowBytes = size_t(Buf->width) * 4;
    // The width check above keeps this from dividing by zero. At width 100 a row takes 400 bytes,
    // so 100000 bytes hold 250 rows and a stated height of 300 is cut to 250.
    const int rows = int(std::min<size_t>(size_t(Buf->height), Buf->data.size() / rowBytes));
    SceneQuickDrawBits(Buf->data.data(), Buf->width, rows, qsizetype(rowBytes), PNGcount, x, y);
}

void TImzFile::SceneQuickDrawBits(uint8_t *bits, int width, int height, qsizetype bytesPerLine, int PNGcount,
                                  int x, int y) const
{
    if (!PNGready || imzFile.PNGnum <= 0 || PNGcount < 0 || PNGcount >= imzFile.PNGnum ||
        size_t(PNGcount) >= imzFile.imzPNG.size())
        return;
    const TimzPng &png = imzFile.imzPNG[size_t(PNGcount)];
    if (png.frame < 1 || png.PNG.empty() || png.PNG[0].empty())
        return;
    // Unlike the painter route, which clamps in Anchored, a corner outside int is not drawn at
    // all, because BlendPNGbuf takes its corner as int.
    const int64_t left = int64_t(x) - png.x;
    const int64_t top = int64_t(y) - png.y;
    if (left < INT32_MIN || top < INT32_MIN || left > INT32_MAX || top > INT32_MAX)
        return; // far outside any buffer
    BlendPNGbuf(png.PNG[0], bits, width, height, bytesPerLine, int(left), int(top));
}

void TImzFile::ReadAllPNG()
{
    std::vector<TimzPng> &pictures = imzFile.imzPNG;
    const size_t count = std::min<size_t>(pictures.size(), size_t(std::max(imzFile.PNGnum, 0)));
    // Pictures are handed out in small runs so that a few large frames do not
    // leave the other cores idle at the end.
    constexpr size_t Run = 8;
    // Each fetch_add yields a different start, so no two threads get the same picture. With 20
    // pictures the starts are 0, 8 and 16, the last run stops at 20, and a thread that gets 24
    // returns.
    std::atomic<size_t> next{0};
    auto work = [&]() {
        for (;;) {
            const size_t first = next.fetch_add(Run);
            if (first >= count)
                return;
            const size_t last = std::min(count, first + Run);
            for (size_t i = first; i < last; ++i) {
                // A picture without frames keeps its cache as it is; the drawing methods refuse it
                // by its frame count.
                if (pictures[i].frame > 0)
                    DecodePicture(pictures[i]);
            }
        }
    };
    // No more workers than runs: 20 pictures make (20 + 7) / 8 = 3. The calling thread counts as
    // one of them, hence one fewer is started, and since each takes runs until none are left, the
    // work finishes however few there are.
    const size_t workers = std::min(size_t(CoreCount()), (count + Run - 1) / Run);
    std::vector<std::thread> threads = StartThreads(int(workers) - 1, work);
    work();
    // The threads use next and pictures by reference, so they must end before this method returns,
    // and every frame must be in place before PNGready is set.
    for (std::thread &t : threads)
        t.join();
    PNGready = true;
}

// Belongs after ReadAllPNG. Running ReadAllPNG again afterwards would lose the cache, since
// DecodePicture empties each entry before it decodes.
void TImzFile::ReleaseFrameBytes()
{
    for (TimzPng &png : imzFile.imzPNG)
        for (TPNGdata &frame : png.framedata)
            frame.data = QByteArray();
}

// The stored bytes are not touched, so the painter route can still draw by decoding per call,
// while the buffer route draws nothing.
void TImzFile::ReleaseAllPNG()
{
    if (!PNGready)
        return;
    for (TimzPng &png : imzFile.imzPNG) {
        if (png.frame > 0) {
            for (TPNGbuf &buf : png.PNG)
                buf.clear();
        }
    }
    PNGready = false;
}
