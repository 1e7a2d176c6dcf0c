/*
 * Draws the main map on one 8-bit canvas and saves it, scaled and labelled, as BMP or PNG.
 * RunMainMapExport leads: it refuses impossible settings, allocates a TCanvas8 and has DrawPhase
 * paint ground, surface and buildings in that order, each phase finished by its threads before the
 * next begins. The canvas keeps its full size; a row callback scales each row and lays the scene
 * names into it while WriteBmp8 or WritePng8 asks for rows, so no second picture is held in
 * memory. The ending of the file name decides the format.
 */
#include "maps/mainmapexport.h"

#include "head/rdata.h"
#include "platform/fileread.h"
#include "platform/threads.h"

#include <QFile>
#include <QFileInfo>

#include <spng.h>

#include <cmath>
#include <cstring>
#include <new>

// ---- Settings and geometry ----

bool ParseMainExportScale(const QString &text, int &percent)
{
    int32_t v = 0;
    // On a text that is no integer percent keeps its old value. Hexadecimal passes too, so "$32"
    // gives 50.
    if (!TryStrToInt(text.trimmed(), v))
        return false;
    // Above 100 gives 100 and a negative number gives 50, but 0 stays 0 and is refused later by
    // MainExportCanvasProblem.
    percent = v > 100 ? 100 : (v < 0 ? 50 : v);
    return true;
}

QString MainExportFileName(const QString &name, int filterIndex)
{
    // Filter 2 means PNG and every other index BMP. An existing suffix is replaced, not kept:
    // "a.bmp" with filter 2 becomes "a.png", and "map.tar.gz" becomes "map.tar.png".
    const QString ext = filterIndex == 2 ? QStringLiteral(".png") : QStringLiteral(".bmp");
    if (name.isEmpty())
        return QStringLiteral("MAP") + ext;
    const QFileInfo info(name);
    // QFileInfo looks only at the last path component, so a dot in a folder name, as in "/a.b/c",
    // is not taken for a suffix and the result is "/a.b/c.bmp".
    const QString suffix = info.suffix();
    if (suffix.isEmpty() || name.endsWith(QLatin1Char('/')))
        return name + ext;
    return name.left(name.size() - suffix.size() - 1) + ext;
}

// Both the choice of writer and the BMP size limit in MainExportCanvasProblem rest on this test,
// so the two cannot disagree about the format.
bool MainExportIsPng(const QString &fileName)
{
    return fileName.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive);
}

int MainExportNameShift(double pointSize)
{
    // For example, 9 points give 10.8, rounded to 11 pixels.
    return int(std::nearbyint(1.2 * pointSize));
}

QPoint MainExportNamePlace(int x, int y, int s, int percent, int shift)
{
    const QPoint a = MainExportAnchor(x, y, s);
    // The anchor is scaled first and the shift subtracted afterwards, because the shift is in
    // pixels of the saved picture: the text keeps its size whatever the percentage.
    return QPoint(int(MainExportScaled(a.x(), percent)) - shift, int(MainExportScaled(a.y(), percent)) - shift);
}

QString MainExportRecordName(const TRFile &file, int t, int i)
{
    // The declared counts and the real vector sizes are both checked, since either may be the
    // smaller. An unknown type or record, or a type without a name group, gives an empty name.
    if (t < 0 || t >= file.typenumber || size_t(t) >= file.Rtype.size())
        return QString();
    const TRtype &type = file.Rtype[size_t(t)];
    if (i < 0 || i >= type.datanum || size_t(i) >= type.Rdata.size() || type.namepos < 0)
        return QString();
    const std::optional<TRconstsingle> v = type.Rdata[size_t(i)].find(type.namepos, 0, 0);
    if (!v)
        return QString();
    QString text = RdataToText(*v);
    // A stored text may hold further characters after its zero; only the part before it is the
    // name.
    const qsizetype zero = text.indexOf(QChar(0));
    if (zero >= 0)
        text.truncate(zero);
    return text;
}

std::vector<TMainSceneName> MainExportSceneNames(const TRFile &file)
{
    std::vector<TMainSceneName> names;
    // The scene records are type 3; their groups 6 and 7 hold the x and y of the scene on the main
    // map.
    constexpr int SceneType = 3;
    if (SceneType >= file.typenumber || size_t(SceneType) >= file.Rtype.size())
        return names;
    const TRtype &type = file.Rtype[SceneType];
    const int n = std::min<int>(type.datanum, int(type.Rdata.size()));
    for (int i = 0; i < n; ++i) {
        const TRdata &r = type.Rdata[size_t(i)];
        const std::optional<TRconstsingle> gx = r.find(6, 0, 0), gy = r.find(7, 0, 0);
        if (!gx || !gy)
            continue;
        const int64_t x = GetRdataInt(*gx), y = GetRdataInt(*gy);
        // Zero or negative coordinates count as no place on the map. The upper bound of 1048576,
        // itself still accepted, keeps the casts to int below exact. The record index goes into
        // the result, as skipped records make it differ from the position in the list.
        if (x <= 0 || y <= 0 || x > 1 << 20 || y > 1 << 20)
            continue;
        names.push_back(TMainSceneName{i, int(x), int(y), MainExportRecordName(file, SceneType, i)});
    }
    return names;
}

int64_t AvailableMemoryBytes()
{
    QByteArray meminfo;
    if (QString why; ReadFileToEnd(QStringLiteral("/proc/meminfo"), meminfo, why, 1 << 20)) {
        const QList<QByteArray> lines = meminfo.split('\n');
        for (const QByteArray &l : lines)
            if (l.startsWith("MemAvailable:")) {
                const QList<QByteArray> parts = l.simplified().split(' ');
                // The kernel gives this figure in kB, hence the factor 1024; simplified() first
                // folds the padding blanks so that the number is the second part.
                if (parts.size() >= 2)
                    return parts[1].toLongLong() * 1024;
            }
    }
    // Without a readable figure the answer is a huge amount, so the memory check does not block an
    // export merely because the amount is unknown.
    return int64_t(1) << 50;
}

// An empty text means the export may go on. The tile scale is checked first because the sizes
// below are computed from it.
QString MainExportCanvasProblem(const TMainExportSettings &settings, int64_t available)
{
    const int s = settings.tileScale;
    if (s < 1 || s > 8)
        return QStringLiteral("贴图缩放倍数 %1 不在 1～8 之间。").arg(s);
    if (settings.percent <= 0)
        return QStringLiteral("缩放比例为 0%：图片没有像素，不能导出。");
    // The memory check uses the full canvas W x H, since drawing happens unscaled; the file size
    // check uses the scaled w x h that is written.
    const int64_t W = MainExportWidth(s), H = MainExportHeight(s);
    const int64_t w = MainExportScaled(W, settings.percent), h = MainExportScaled(H, settings.percent);
    if (w < 1 || h < 1)
        return QStringLiteral("缩放后的图片没有像素，不能导出。");
    // The size fields of a BMP header have 32 bits, which sets the limit; a PNG has no such total
    // and skips this check.
    if (!MainExportIsPng(settings.fileName) && Bmp8FileSize(int(w), int(h)) > int64_t(0xFFFFFFFFu))
        return QStringLiteral("图片 %1 × %2 的BMP文件将有 %3 MB，超过BMP文件 4 GB 的上限；请减小缩放比例、"
                              "贴图缩放倍数或改存PNG。")
            .arg(w)
            .arg(h)
            .arg(Bmp8FileSize(int(w), int(h)) >> 20);
    if (W * H > available)
        return QStringLiteral("内存不足：%1 × %2 的画布需要 %3 MB，可用内存只有 %4 MB。")
            .arg(W)
            .arg(H)
            .arg((W * H) >> 20)
            .arg(available >> 20);
    return QString();
}

// ---- The 8-bit canvas ----

bool TCanvas8::Allocate(int64_t width, int64_t height)
{
    // The old canvas is released before the new one is requested, so the two never coexist, and a
    // failure leaves an empty canvas of size 0 x 0.
    bits_.reset();
    width_ = height_ = 0;
    // With each side at most 2^30 the product stays within 2^60, so the multiplication below
    // cannot overflow and both sides fit an int.
    if (width < 1 || height < 1 || width > (int64_t(1) << 30) || height > (int64_t(1) << 30))
        return false;
    // Not value-initialized: every band fills its rows before it draws.
    bits_.reset(new (std::nothrow) uint8_t[size_t(width * height)]);
    if (!bits_)
        return false;
    width_ = int(width);
    height_ = int(height);
    return true;
}

TMapSurface TCanvas8::surface() const
{
    TMapSurface s;
    s.bits = bits_.get();
    s.bytesPerLine = width_;
    s.width = width_;
    s.height = height_;
    // Without an allocated canvas the surface has a null pointer and zero bytes per pixel.
    s.bytesPerPixel = bits_ ? 1 : 0;
    return s;
}

void TCanvas8::Fill(int top, int bottom, uint8_t index)
{
    // Clips the rows to the canvas; an empty range or a missing canvas does nothing. One memset
    // covers all the rows because they lie without padding between them.
    top = std::max(top, 0);
    bottom = std::min(bottom, height_);
    if (bits_ && bottom > top)
        std::memset(row(top), index, size_t(bottom - top) * size_t(width_));
}

// ---- Writers ----

int64_t Bmp8FileSize(int width, int height)
{
    // BMP rows are padded to a multiple of four bytes: width 5 gives (5 + 3) / 4 * 4 = 8. Before
    // them come 54 bytes of headers and 256 palette entries of four bytes.
    const int64_t stride = (int64_t(width) + 3) / 4 * 4;
    return 54 + 1024 + stride * height;
}

namespace {

// BMP numbers are little-endian; writing them byte by byte makes the result independent of the
// machine's own order.
void PutU16(QByteArray &b, uint16_t v)
{
    b.append(char(v & 0xFF));
    b.append(char(v >> 8));
}
void PutU32(QByteArray &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

// Builds the failure for a picture refused before its file is opened.
SaveResult Refused(const QString &path, const QString &reason)
{
    SaveResult r;
    r.error = QStringLiteral("无法写入文件 %1：%2").arg(path, reason);
    return r;
}

} // namespace

QByteArray Bmp8Header(int width, int height, TPalettePlanes palette)
{
    QByteArray b;
    b.reserve(54 + 1024);
    b.append("BM", 2);
    // The size is cut to 32 bits here, so WriteBmp8 refuses larger pictures before it asks for a
    // header.
    PutU32(b, uint32_t(Bmp8FileSize(width, height)));
    PutU32(b, 0);
    PutU32(b, 54 + 1024);
    PutU32(b, 40);
    PutU32(b, uint32_t(width));
    // A positive height declares the rows bottom-up, which is the order in which WriteBmp8 sends
    // them.
    PutU32(b, uint32_t(height));
    PutU16(b, 1);
    PutU16(b, 8);
    PutU32(b, 0); // BI_RGB
    PutU32(b, uint32_t(Bmp8FileSize(width, height) - 54 - 1024));
    PutU32(b, 2835);
    PutU32(b, 2835);
    PutU32(b, 256);
    PutU32(b, 0);
    for (int i = 0; i < 256; ++i) {
        // A BMP palette entry is blue, green, red and a zero byte, unlike the red, green, blue
        // order of the PNG palette.
        b.append(char(palette.b[i]));
        b.append(char(palette.g[i]));
        b.append(char(palette.r[i]));
        b.append(char(0));
    }
    return b;
}

SaveResult WriteBmp8(const QString &path, int width, int height, TPalettePlanes palette,
                     const TRowSource &rows)
{
    if (width < 1 || height < 1)
        return Refused(path, QStringLiteral("图片没有像素"));
    if (Bmp8FileSize(width, height) > int64_t(0xFFFFFFFFu))
        return Refused(path, QStringLiteral("BMP文件不能超过 4 GB"));
    return SafeWriteStreamed(path, [&](QIODevice &out, QString &reason) {
        const QByteArray header = Bmp8Header(width, height, palette);
        if (out.write(header) != header.size()) {
            reason = out.errorString();
            return false;
        }
        const qsizetype stride = (qsizetype(width) + 3) / 4 * 4;
        // The buffer is one padded row, zeroed once. The row source fills only the first width
        // bytes, so the padding stays zero in every row.
        std::vector<uint8_t> line(size_t(stride), 0);
        // Rows are requested from the bottom up here but from the top down in WritePng8, so a row
        // source must answer in any order.
        for (int y = height - 1; y >= 0; --y) {
            rows(y, line.data());
            if (out.write(reinterpret_cast<const char *>(line.data()), stride) != stride) {
                reason = out.errorString();
                return false;
            }
        }
        return true;
    });
}

namespace {

// Lets a unique_ptr own the encoder context, so that every way out of the writer frees it.
struct SpngFree {
    void operator()(spng_ctx *ctx) const { spng_ctx_free(ctx); }
};

// Passes encoder output on to the QIODevice given to spng_set_png_stream. A short write counts as
// an error, which stops the encoding.
int WriteToDevice(spng_ctx *, void *user, void *data, size_t length)
{
    auto *out = static_cast<QIODevice *>(user);
    return out->write(static_cast<const char *>(data), qint64(length)) == qint64(length) ? 0 : SPNG_IO_ERROR;
}

} // namespace

SaveResult WritePng8(const QString &path, int width, int height, TPalettePlanes palette,
                     const TRowSource &rows)
{
    if (width < 1 || height < 1)
        return Refused(path, QStringLiteral("图片没有像素"));
    return SafeWriteStreamed(path, [&](QIODevice &out, QString &reason) {
        std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
        if (!ctx) {
            reason = QStringLiteral("PNG编码器无法创建");
            return false;
        }
        spng_set_png_stream(ctx.get(), WriteToDevice, &out);
        // The lowest compression level and no row filtering trade file size for speed on these
        // large pictures; filtering also seldom helps palette indices.
        spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
        spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
        spng_ihdr ihdr{};
        ihdr.width = uint32_t(width);
        ihdr.height = uint32_t(height);
        ihdr.bit_depth = 8;
        ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
        spng_plte plte{};
        plte.n_entries = 256;
        for (int i = 0; i < 256; ++i)
            plte.entries[i] = spng_plte_entry{palette.r[i], palette.g[i], palette.b[i], 255};
        // From here e carries the first error: each later step runs only while it is 0.
        int e = spng_set_ihdr(ctx.get(), &ihdr);
        if (e == 0)
            e = spng_set_plte(ctx.get(), &plte);
        // Progressive mode only starts the image here, and the rows follow one by one. The
        // finalize flag makes the encoder complete the file after the last row.
        if (e == 0)
            e = spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
        std::vector<uint8_t> line(size_t(width), 0);
        for (int y = 0; e == 0 && y < height; ++y) {
            rows(y, line.data());
            e = spng_encode_row(ctx.get(), line.data(), line.size());
            // The encoder reports the last row with SPNG_EOI, which is success there; on an
            // earlier row it stays an error.
            if (e == SPNG_EOI && y == height - 1)
                e = 0;
        }
        if (e != 0) {
            // When the device refused the bytes and can say why, its own message is more useful
            // than the encoder's general one.
            reason = out.errorString().isEmpty() || e != SPNG_IO_ERROR ? QString::fromUtf8(spng_strerror(e))
                                                                         : out.errorString();
            return false;
        }
        return true;
    });
}

// ---- The export ----

std::vector<TMainBuilding> MainExportBuildings(const Tmap &map, const TMapTiles &tiles, int tileScale)
{
    std::vector<TMainBuilding> list;
    // The buildings are read from layer 2, so a map needs at least three layers; otherwise the
    // list is empty and nothing is drawn.
    if (!MapIsWhole(map) || map.layernum < 3)
        return list;
    const TTileMetrics metrics{tileScale};
    for (int y = 0; y < map.y; ++y)
        for (int x = 0; x < map.x; ++x) {
            const int v = map.cell(2, x, y);
            if (MapPicture(v) > 0)
                list.push_back(MakeBuilding(tiles, metrics, x, y, v));
        }
    // DrawPhase paints in list order and later pictures cover earlier ones, so the sort decides
    // which building stands in front.
    SortBuildings(list);
    return list;
}

namespace {

// The phases in painting order; each draws over the result of the one before.
enum class Phase { Ground, Surface, Buildings };

// One phase over the canvas in row bands, the bands shared out to the threads.
void DrawPhase(const Tmap &map, const TMapTiles &tiles, int s, TCanvas8 &canvas, Phase phase,
               const std::vector<TMainBuilding> &buildings, uint8_t black, int threads)
{
    const TMapSurface surface = canvas.surface();
    const TTileMetrics metrics{s};
    const QPoint origin = MainExportAnchor(0, 0, s);
    const int H = canvas.height(), W = canvas.width();
    const int workers = threads > 0 ? threads : CoreCount();
    // About 16 bands per worker even out bands that take longer than others, with at least 32 rows
    // each. For H = 10000 and 4 workers a band has 10000 / 64 = 156 rows, which makes 65 bands,
    // the last with only 16 rows.
    const int band = std::max(32, H / (workers * 16));
    const int bands = (H + band - 1) / band;
    std::atomic<int> next{0};
    auto work = [&] {
        // The atomic counter hands each band to exactly one thread, and the bands share no rows.
        for (int k = next++; k < bands; k = next++) {
            const int top = k * band, bottom = std::min(H, top + band);
            const QRect rect(0, top, W, bottom - top);
            switch (phase) {
            case Phase::Ground: {
                // The canvas memory starts uninitialized, so the ground phase blackens its band
                // before drawing. The other phases must not, as they draw over earlier results.
                canvas.Fill(top, bottom, black);
                const TMapLayerDraw ground{0, TCellTest::AnyPicture};
                DrawMapRegion(map, tiles, surface, rect, origin, metrics, std::span(&ground, 1),
                              TCellOrder::ShellsInterleaved);
                break;
            }
            case Phase::Surface: {
                const TMapLayerDraw layer{1, TCellTest::PositivePicture};
                DrawMapRegion(map, tiles, surface, rect, origin, metrics, std::span(&layer, 1),
                              TCellOrder::ShellsInterleaved);
                break;
            }
            case Phase::Buildings:
                // Every band goes through the whole list with the clip set to its own rows, so a
                // building that crosses a border is completed by the neighbouring bands.
                for (const TMainBuilding &b : buildings) {
                    const QPoint a = MainExportAnchor(b.x, b.y, s);
                    tiles.draw(surface, 0, top, W, bottom, b.picture, a.x(), a.y());
                }
                break;
            }
        }
    };
    // The calling thread works as well, hence one thread fewer in the pool; it alone would finish
    // all bands if the pool were empty.
    std::vector<std::thread> pool = StartThreads(workers - 1, work);
    work();
    // The threads use this function's locals by reference and the next phase needs a finished
    // picture, so all of them are joined before returning.
    for (std::thread &t : pool)
        t.join();
}

} // namespace

// Paints the same phases as RunMainMapExport, without progress messages, on a canvas the caller
// has already allocated for this tile scale.
void DrawMainExportCanvas(const Tmap &map, const TMapTiles &tiles, const TMainExportSettings &settings,
                          TCanvas8 &canvas, uint8_t black, int threads)
{
    const int s = settings.tileScale;
    if (settings.ground)
        DrawPhase(map, tiles, s, canvas, Phase::Ground, {}, black, threads);
    else
        canvas.Fill(0, canvas.height(), black);
    if (settings.surface)
        DrawPhase(map, tiles, s, canvas, Phase::Surface, {}, black, threads);
    if (settings.buildings)
        DrawPhase(map, tiles, s, canvas, Phase::Buildings, MainExportBuildings(map, tiles, s), black, threads);
}

SaveResult RunMainMapExport(const Tmap &map, const TMapTiles &editorTiles, TMapEditMode mode,
                            const TMainExportSettings &settings, const std::vector<TMainSceneName> &names,
                            TPalettePlanes palette, const TExportLine &line, int threads)
{
    SaveResult result;
    auto say = [&](const QString &text) {
        // The progress callback may be empty.
        if (line)
            line(text);
    };
    say(QStringLiteral("正在创建bmp..."));
    // This check comes before the allocation because Linux can grant an allocation for which there
    // is not enough memory and fail only when the pages are written.
    const QString problem = MainExportCanvasProblem(settings, AvailableMemoryBytes());
    if (!problem.isEmpty()) {
        result.error = problem;
        return result;
    }
    const int s = settings.tileScale;
    TCanvas8 canvas;
    if (!canvas.Allocate(MainExportWidth(s), MainExportHeight(s))) {
        result.error = QStringLiteral("内存不足：无法创建 %1 × %2 的画布。")
                           .arg(MainExportWidth(s))
                           .arg(MainExportHeight(s));
        return result;
    }
    say(QStringLiteral("正在创建256调色板..."));
    // The palette is set on a local tile object, as the editor's own is const here; in RLEMode the
    // tiles keep what they have.
    TMapTiles tiles = editorTiles;
    if (mode != RLEMode)
        tiles.setIndexedPalette(palette);
    const uint8_t black = BlackIndex(palette);
    // The canvas is black first; the ground phase fills each band before it draws.
    if (settings.ground) {
        say(QStringLiteral("正在绘制地面层..."));
        DrawPhase(map, tiles, s, canvas, Phase::Ground, {}, black, threads);
    } else {
        canvas.Fill(0, canvas.height(), black);
    }
    if (settings.surface) {
        say(QStringLiteral("正在绘制表面层..."));
        DrawPhase(map, tiles, s, canvas, Phase::Surface, {}, black, threads);
    }
    if (settings.buildings) {
        say(QStringLiteral("正在计算需要绘制的建筑顺序..."));
        const std::vector<TMainBuilding> buildings = MainExportBuildings(map, tiles, s);
        if (!buildings.empty()) {
            say(QStringLiteral("正在绘制建筑..."));
            DrawPhase(map, tiles, s, canvas, Phase::Buildings, buildings, black, threads);
        }
    }

    const int W = canvas.width(), H = canvas.height();
    const int w = int(MainExportScaled(W, settings.percent)), h = int(MainExportScaled(H, settings.percent));
    if (settings.percent != 100)
        say(QStringLiteral("正在缩放..."));
    std::vector<int> columns;
    if (w != W) {
        columns.resize(size_t(w));
        // Each saved column takes the nearest canvas column at or left of its place: with W = 1000
        // and w = 500, column 3 reads column 6. The product needs 64 bits. An empty table means
        // the width is unchanged.
        for (int i = 0; i < w; ++i)
            columns[size_t(i)] = int(int64_t(i) * W / w);
    }

    // The scene names, placed in the saved picture and laid into its rows as they go out.
    struct Label {
        QPoint at;
        QSize size;
        QString text;
    };
    std::vector<Label> labels;
    std::unique_ptr<TMapLabels> masks;
    uint8_t nameIndex = 0;
    // Names are drawn only together with the buildings.
    if (settings.names && settings.buildings && !names.empty()) {
        say(QStringLiteral("正在添加场景名称..."));
        QFont font = settings.font;
        // The picture stores palette indices and a name is drawn in a single one, so there are no
        // shades for smoothed edges.
        font.setStyleStrategy(QFont::NoAntialias);
        masks = std::make_unique<TMapLabels>(font);
        // A font sized in pixels reports a point size of -1; 9 points then stand in.
        const int shift = MainExportNameShift(font.pointSizeF() > 0 ? font.pointSizeF() : 9.0);
        for (const TMainSceneName &n : names) {
            if (n.text.isEmpty())
                continue;
            labels.push_back(Label{MainExportNamePlace(n.x, n.y, s, settings.percent, shift),
                                   masks->TextSize(n.text), n.text});
        }
        const uint32_t c = settings.fontColor;
        // fontColor is taken apart from its lowest byte up, and the name gets the closest colour
        // the palette offers.
        nameIndex = NearestPaletteIndex(palette, uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16));
    }

    // Uses no state from earlier calls, so BMP can ask from the bottom and PNG from the top. It
    // writes exactly w bytes, leaving a BMP row's padding alone.
    const TRowSource rows = [&](int y, uint8_t *out) {
        const int sy = h == H ? y : int(int64_t(y) * H / h);
        const uint8_t *src = canvas.row(sy);
        if (columns.empty()) {
            std::memcpy(out, src, size_t(W));
        } else {
            for (int i = 0; i < w; ++i)
                out[i] = src[columns[size_t(i)]];
        }
        if (labels.empty())
            return;
        TMapSurface line;
        line.bits = out;
        line.bytesPerLine = w;
        line.width = w;
        line.height = 1;
        line.bytesPerPixel = 1;
        // The target is a one-row surface, so a label is moved up by y: one placed at row 100 is
        // drawn at -3 for row 103, which leaves its own row 3 visible.
        for (const Label &l : labels)
            if (y >= l.at.y() && y < l.at.y() + l.size.height())
                masks->Draw(line, l.text, QPoint(l.at.x(), l.at.y() - y), nameIndex);
    };
    say(QStringLiteral("正在保存图片文件..."));
    return MainExportIsPng(settings.fileName) ? WritePng8(settings.fileName, w, h, palette, rows)
                                              : WriteBmp8(settings.fileName, w, h, palette, rows);
}
