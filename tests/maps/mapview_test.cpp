// The engines of the map-window frame: tile sources read into a temporary and
// taken only whole (a failed switch keeps the old tiles and container), the
// opening's fallback order, the mode key, the view pair's formats with what a
// refresh and a show touch, and the tile previews.
#include "maps/mapview.h"
#include "maps/tilesource.h"

#include "fixtures/maps_fixture.h"
#include "head/globals.h"
#include "maps/mapmodule.h"
#include "pictures/archive.h"
#include "pictures/imzformat.h"
#include "pictures/imzgrid.h"
#include "pictures/imzzip.h"
#include "platform/ini.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>

namespace {

constexpr uint8_t TileIndex[3] = {40, 80, 120};

std::vector<mapfix::Tile> SolidTiles(int n)
{
    std::vector<mapfix::Tile> tiles;
    for (int i = 0; i < n; ++i) {
        mapfix::Tile t;
        t.width = 6;
        t.height = 4;
        t.xoffset = 3;
        t.yoffset = 3;
        t.index.assign(24, TileIndex[i % 3]);
        t.alpha.assign(24, 255);
        tiles.push_back(t);
    }
    return tiles;
}

// The three sources of `n` tiles in a folder.
TTileSourceFiles WriteSources(const QString &folder, int n)
{
    const std::vector<mapfix::Tile> tiles = SolidTiles(n);
    // The PNG coding is the slow part: once per size.
    static std::map<int, Timz> coded;
    if (!coded.count(n))
        coded[n] = mapfix::MakeContainer(tiles);
    TTileSourceFiles files;
    QString error;
    EXPECT_TRUE(mapfix::WriteTileSourceFiles(folder, "t", tiles, coded[n], files, error)) << error.toStdString();
    return files;
}

TEST(TileSource, AFailedSwitchKeepsTheTilesItHad)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + '/';
    const TTileSourceFiles files = WriteSources(folder, 3);
    TMapTileSource source;
    EXPECT_FALSE(source.loaded());
    QString message;
    ASSERT_TRUE(source.Load(RLEMode, files, &message));
    EXPECT_EQ(source.tiles().count(), 3);
    EXPECT_EQ(source.archive().size(), 3u);

    struct Case {
        TMapEditMode mode;
        QString TTileSourceFiles::*path; // the file or folder that is missing
        const char *message;
    };
    const Case cases[] = {
        {IMZMode, &TTileSourceFiles::imzFile, "读取IMZ文件失败！"},
        {PNGMode, &TTileSourceFiles::pngFolder, "读取IMZ文件夹失败！"},
        {RLEMode, &TTileSourceFiles::archiveGrp, "读取IDX或GRP文件错误！"},
    };
    // Each case once from the archive and once from the IMZ file.
    for (TMapEditMode from : {RLEMode, IMZMode}) {
        for (const Case &c : cases) {
            TMapTileSource s;
            ASSERT_TRUE(s.Load(from, files));
            TTileSourceFiles bad = files;
            bad.*c.path = folder + "missing";
            message.clear();
            EXPECT_FALSE(s.Load(c.mode, bad, &message)) << c.message;
            // A container names the one it could not read, after the system's first line.
            if (c.mode == RLEMode) {
                EXPECT_EQ(message, QString::fromUtf8(c.message));
            } else {
                EXPECT_TRUE(message.startsWith(QString::fromUtf8(c.message) + '\n') &&
                            message.contains(QDir::toNativeSeparators(bad.*c.path)))
                    << message.toStdString();
            }
            EXPECT_TRUE(s.loaded());
            EXPECT_EQ(s.mode(), from);
            EXPECT_EQ(s.tiles().count(), 3) << c.message;
            if (from == IMZMode) {
                EXPECT_EQ(s.container().imzFile.PNGnum, 3) << c.message;
                EXPECT_TRUE(s.container().isPNGready());
                EXPECT_TRUE(s.tiles().drawable(2));
                // The decoded frames are the one copy kept.
                EXPECT_TRUE(s.container().imzFile.imzPNG[2].framedata[0].data.isEmpty());
                EXPECT_FALSE(s.container().imzFile.imzPNG[2].PNG[0].empty());
            }
        }
    }

    // A switch that loads replaces the tiles; an empty name is refused.
    ASSERT_TRUE(source.Load(PNGMode, files));
    EXPECT_EQ(source.mode(), PNGMode);
    EXPECT_TRUE(source.archive().empty());
    EXPECT_TRUE(source.tiles().drawable(2));
    TTileSourceFiles unnamed = files;
    unnamed.imzFile.clear();
    EXPECT_FALSE(source.Load(IMZMode, unnamed, &message));
    EXPECT_EQ(message, QStringLiteral("读取IMZ文件失败！\n配置中没有设置IMZ文件"));
    EXPECT_EQ(source.mode(), PNGMode);

    // A missing battle archive reads as no tiles.
    TTileSourceFiles battle = files;
    battle.archiveIdx = folder + "none.idx";
    EXPECT_FALSE(source.Load(RLEMode, battle));
    battle.missingArchiveIsEmpty = true;
    ASSERT_TRUE(source.Load(RLEMode, battle));
    EXPECT_EQ(source.tiles().count(), 0);
}

// An archive that does not fit its index is said with the file, its length and
// what is wrong: read as far as it goes, or refused when its index asks far
// more than the data holds.
TEST(TileSource, AnArchiveThatDoesNotFitItsIndexIsSaid)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + '/';
    const TTileSourceFiles files = WriteSources(folder, 3);
    const QByteArray idx = FileBytes(files.archiveIdx), grp = FileBytes(files.archiveGrp);
    const auto put = [](const QString &path, const QByteArray &bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    };
    TMapTileSource source;
    ASSERT_TRUE(source.Load(RLEMode, files));
    EXPECT_TRUE(source.foundText().isEmpty());

    struct Case {
        QByteArray idx, grp;
        const char *says; // in what the read found
    };
    const Case cases[] = {
        {idx + "xx", grp, "最后一项只有 2 字节，只读取前 3 项"},
        {idx.left(8), grp, "在最后一个图片之后"},
        {idx, grp.left(grp.size() - 1), "图片 2 缺少的 1 字节按 0 读取"},
    };
    for (const Case &c : cases) {
        put(files.archiveIdx, c.idx);
        put(files.archiveGrp, c.grp);
        ASSERT_TRUE(source.Load(RLEMode, files)) << c.says;
        EXPECT_TRUE(source.foundText().startsWith(GrpReadProblemsText())) << c.says;
        EXPECT_TRUE(source.foundText().contains(QString::fromUtf8(c.says)))
            << source.foundText().toStdString();
    }
    // A load of an archive that fits says nothing again.
    put(files.archiveIdx, idx);
    put(files.archiveGrp, grp);
    ASSERT_TRUE(source.Load(RLEMode, files));
    EXPECT_TRUE(source.foundText().isEmpty());

    // An index asking far more than the data holds is refused, naming the data file.
    QByteArray claims = idx;
    qToLittleEndian<int32_t>(int32_t(4 * grp.size() + GrpMissingSlack), claims.data() + claims.size() - 4);
    put(files.archiveIdx, claims);
    QString message;
    EXPECT_FALSE(source.Load(RLEMode, files, &message));
    EXPECT_EQ(message, MapTilesErrorText() + QLatin1Char('\n') +
                           GrpDataShortText(files.archiveGrp, grp.size(), 4 * grp.size() + GrpMissingSlack));
}

// A container that cannot be read is named with what is wrong after the
// mode's own first line; one that reads says, as the IMZ editor does, what of
// it is not taken as it stands: the single file, the zip archive and the PNG
// folder, each cut, grown, with its index cut, and a picture of the folder
// that cannot be read or does not decode.
TEST(TileSource, AContainerIsSaidWithItsFileAndWhatIsWrong)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + '/';
    const TTileSourceFiles files = WriteSources(folder, 3);
    const QString zip = folder + "t.zip";
    Timz container;
    ASSERT_TRUE(ReadImzSingleFile(files.imzFile, container));
    ASSERT_TRUE(WriteImzZip(zip, container, "index.ka"));
    const QString index = files.pngFolder + "index.ka", picture = files.pngFolder + "1.png";
    std::map<QString, QByteArray> demo;
    for (const QString &f : {files.imzFile, zip, index, picture})
        demo[f] = FileBytes(f);
    const auto put = [](const QString &path, const QByteArray &bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    };

    enum Damage { Cut, Grown, IndexEntryCut, FifoInPlace, NoPng };
    struct Case {
        TMapEditMode mode;
        QString file; // the file damaged
        Damage damage;
        bool loads;
        const char *says;
    };
    const Case cases[] = {
        {IMZMode, files.imzFile, Cut, false, "IMZ文件已损坏"},
        {IMZMode, files.imzFile, Grown, true, "在最后一张贴图之后"},
        {IMZMode, zip, Cut, false, "无法打开压缩包"},
        {IMZMode, zip, Grown, true, "在压缩包的目录之后"},
        {IMZMode, zip, IndexEntryCut, true, "index.ka：文件长 10 字节"},
        {PNGMode, index, Cut, true, "不足一项"},
        {PNGMode, picture, FifoInPlace, false, "1.png：是一个命名管道"},
        {PNGMode, picture, NoPng, true, "贴图 1 有不能读取的PNG帧"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        switch (c.damage) {
        case Cut:
            put(c.file, demo[c.file].chopped(c.file == index ? 2 : 3));
            break;
        case Grown:
            put(c.file, demo[c.file] + QByteArray(100, 'Z'));
            break;
        case IndexEntryCut: {
            std::unique_ptr<TImzZip> z = openzip(c.file, 0);
            ASSERT_TRUE(z);
            ASSERT_GE(writezipfile(*z, "index.ka", ImzIndexBytes(container).chopped(2)), 0);
            ASSERT_TRUE(closezip(z));
            break;
        }
        case FifoInPlace:
            ASSERT_TRUE(QFile::remove(c.file));
            ASSERT_EQ(::mkfifo(QFile::encodeName(c.file).constData(), 0600), 0);
            break;
        case NoPng:
            put(c.file, QByteArray("not a picture"));
            break;
        }
        TTileSourceFiles named = files;
        if (c.file == zip)
            named.imzFile = zip;
        TMapTileSource source;
        QString message;
        EXPECT_EQ(source.Load(c.mode, named, &message), c.loads) << message.toStdString();
        const QString shown = c.loads ? source.foundText() : message;
        const QString first = c.loads ? ImzReadProblemsText() : TileSourceErrorText(c.mode);
        EXPECT_TRUE(shown.startsWith(first + '\n')) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QDir::toNativeSeparators(c.damage == NoPng ? files.pngFolder : c.file)))
            << shown.toStdString();
        EXPECT_TRUE(shown.contains(QString::fromUtf8(c.says))) << shown.toStdString();
        // What reads is drawn: every picture, but for a partial index entry.
        if (c.loads) {
            EXPECT_EQ(source.tiles().count(), c.damage == IndexEntryCut || c.file == index ? 2 : 3);
        }
        if (c.damage == FifoInPlace) {
            ASSERT_TRUE(QFile::remove(c.file));
        }
        put(c.file, demo[c.file]);
    }
    // The containers as written say nothing.
    for (const auto &[mode, imz] :
         {std::pair{IMZMode, files.imzFile}, {IMZMode, zip}, {PNGMode, QString()}}) {
        TTileSourceFiles named = files;
        if (!imz.isEmpty())
            named.imzFile = imz;
        TMapTileSource source;
        ASSERT_TRUE(source.Load(mode, named));
        EXPECT_TRUE(source.foundText().isEmpty()) << source.foundText().toStdString();
    }
}

TEST(TileSource, OpeningTriesTheStoredSourceThenTheOthers)
{
    using Order = std::array<TMapEditMode, 3>;
    EXPECT_EQ(TileSourceFallbackOrder(RLEMode), (Order{RLEMode, IMZMode, PNGMode}));
    EXPECT_EQ(TileSourceFallbackOrder(IMZMode), (Order{IMZMode, RLEMode, PNGMode}));
    EXPECT_EQ(TileSourceFallbackOrder(PNGMode), (Order{PNGMode, RLEMode, IMZMode}));

    QTemporaryDir dir;
    const QString folder = dir.path() + '/';
    TTileSourceFiles files = WriteSources(folder, 3);
    QFile::remove(folder + "t.idx");
    QDir(folder + "png").removeRecursively();
    TMapTileSource source;
    QStringList messages;
    EXPECT_EQ(source.LoadFirstAvailable(PNGMode, files, &messages), std::optional(IMZMode));
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("读取IMZ文件夹失败！\n"))) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(QDir::toNativeSeparators(files.pngFolder))) << messages[0].toStdString();
    EXPECT_EQ(messages[1], QStringLiteral("读取IDX或GRP文件错误！"));
    QFile::remove(folder + "t.imz");
    messages.clear();
    EXPECT_EQ(source.LoadFirstAvailable(RLEMode, files, &messages), std::nullopt);
    EXPECT_EQ(messages.size(), 3);
    EXPECT_EQ(source.mode(), IMZMode); // the last source that loaded stays
}

TEST(TileSource, ModeKeyWrittenAndReadBack)
{
    QTemporaryDir dir;
    const QString savedBase = BaseDir;
    BaseDir = dir.path() + '/';
    EXPECT_EQ(ReadMapModeSetting(SceneModeKey, PNGMode), PNGMode); // missing: the current one
    ASSERT_TRUE(WriteMapModeSetting(SceneModeKey, IMZMode));
    ASSERT_TRUE(WriteMapModeSetting(WarModeKey, PNGMode));
    EXPECT_EQ(ReadMapModeSetting(SceneModeKey, RLEMode), IMZMode);
    EXPECT_EQ(ReadMapModeSetting(WarModeKey, RLEMode), PNGMode);
    {
        TIniFile ini(ConfigFilePath());
        ASSERT_TRUE(ini.WriteInteger(QStringLiteral("File"), MainMapModeKey, 7));
    }
    EXPECT_EQ(ReadMapModeSetting(MainMapModeKey, PNGMode), RLEMode); // no such mode
    BaseDir = savedBase;
}

uint32_t pixel(const QImage &img, int x, int y)
{
    if (img.format() == QImage::Format_Indexed8)
        return img.constScanLine(y)[x];
    return reinterpret_cast<const uint32_t *>(img.constScanLine(y))[x];
}

TEST(ViewBuffers, FormatsAndWhatRefreshAndShowTouch)
{
    const TPalette &pal = mapfix::Palette();
    TMapViewBuffers view;
    view.Setup(QSize(0, -5), RLEMode, pal.planes());
    EXPECT_EQ(view.size(), QSize(1, 1));
    for (TMapEditMode mode : {RLEMode, IMZMode}) {
        view.Setup(QSize(300, 200), mode, pal.planes());
        EXPECT_EQ(view.eightBit(), mode == RLEMode);
        EXPECT_EQ(view.base().format(), mode == RLEMode ? QImage::Format_Indexed8 : QImage::Format_RGB32);
        EXPECT_EQ(view.screen().format(), QImage::Format_RGB32);
        EXPECT_EQ(pixel(view.base(), 10, 10), view.black());
        EXPECT_EQ(view.Show(), QRect(0, 0, 300, 200)); // all of it the first time
        EXPECT_TRUE(view.Show().isEmpty());

        // An outline changes only its own box, and a refresh takes it away again.
        TTileMetrics m;
        view.DrawOutline(QPoint(100, 100), m);
        const QRect shown = view.Show();
        EXPECT_TRUE(shown.contains(QRect(QPoint(82, 83), QPoint(118, 100)))) << shown.x() << ',' << shown.y();
        EXPECT_LT(shown.width() * shown.height(), 2000);
        EXPECT_EQ(pixel(view.overlay(), 100, 100), view.cursorValue());
        EXPECT_EQ(view.screen().pixel(100, 100) | 0xFF000000u,
                  mode == RLEMode ? pal.planes().r[CursorIndex8] << 16 | pal.planes().g[CursorIndex8] << 8 |
                                        pal.planes().b[CursorIndex8] | 0xFF000000u
                                  : CursorPixel32);
        view.Refresh();
        EXPECT_EQ(view.Show(), shown);
        EXPECT_EQ(view.overlay(), view.base());
        // A base drawn anew is copied whole.
        FillMapSurface(view.ClearBase(), QRect(0, 0, 10, 10), mode == RLEMode ? 5u : 0xFF123456u);
        view.Refresh();
        EXPECT_EQ(view.overlay(), view.base());
        EXPECT_EQ(view.Show(), QRect(0, 0, 300, 200));
    }
}

TEST(ViewBuffers, TilePreviewsShowTheTopLeftCornerOnWhite)
{
    const TPalette &pal = mapfix::Palette();
    const std::vector<mapfix::Tile> solid = SolidTiles(3);
    const std::vector<Tgrppic> archive = mapfix::MakeArchive(solid);
    TImzFile imz;
    imz.imzFile = mapfix::MakeContainer(solid);
    imz.ReadAllPNG();
    TMapTiles rle, png;
    rle.setArchive(archive, pal.planes());
    png.setContainer(imz, PNGMode);
    const uint8_t i = TileIndex[2];
    const QRgb colour = qRgb(pal.r[i], pal.g[i], pal.b[i]);
    const uint8_t white = NearestPaletteIndex(pal.planes(), 255, 255, 255);
    for (const TMapTiles *t : {&rle, &png}) {
        EXPECT_EQ(t->offsetOf(2), QPoint(3, 3));
        const QImage p = DrawTilePreview(*t, 2, QSize(20, 10), pal.planes());
        ASSERT_EQ(p.size(), QSize(20, 10));
        EXPECT_EQ(p.pixel(0, 0), colour);
        EXPECT_EQ(p.pixel(5, 3), colour);
        const QRgb blank = t == &rle ? qRgb(pal.r[white], pal.g[white], pal.b[white]) : qRgb(255, 255, 255);
        EXPECT_EQ(p.pixel(6, 3), blank);
        EXPECT_EQ(p.pixel(5, 4), blank);
        // A number without a tile leaves the preview white.
        EXPECT_EQ(DrawTilePreview(*t, 9, QSize(4, 4), pal.planes()).pixel(0, 0), qRgb(255, 255, 255));
        EXPECT_EQ(DrawTilePreview(*t, -1, QSize(4, 4), pal.planes()).pixel(3, 3), qRgb(255, 255, 255));
    }
}

} // namespace
