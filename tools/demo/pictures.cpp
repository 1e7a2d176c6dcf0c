// Demo picture archives: the game palette, battle, scene and main-map tiles in
// RLE8, head portraits and numbered fight-picture archives in RLE8 with some
// PNG items, all drawn by our own fixture code, and their [file] keys.
#include "demo.h"

#include "../fixtures/pictures_fixture.h"
#include "pictures/archive.h"
#include "pictures/rle8.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/safewrite.h"

#include <QDir>

namespace {

// Fills the demo folder with pictures and then names them in the configuration. The palette goes
// first, then the tile and head archives, the loose PNG and GIF files and the fighters' archives,
// and the [file] keys come last, so they are written only once the files they name are in place.
// Archives pass through writeArchive, which writes a pair and reads it back, and keys pass through
// put. The first failure stops the step with its text in error and leaves the files already
// written where they are.
const QString File = QStringLiteral("file");

bool put(TIniFile &ini, const QString &key, const QString &value, QString &error)
{
    if (ini.WriteString(File, key, value))
        return true;
    error = QStringLiteral("cannot write [file] %1").arg(key);
    return false;
}

// The name may carry a subfolder, as in fight/fight000, which the caller must have created first.
// Only success and the number of items are compared after reading back, not the pictures
// themselves.
bool writeArchive(const DemoContext &ctx, const QString &name, const std::vector<Tgrppic> &items,
                  QString &error)
{
    const SaveResult saved = WriteGrpArchive(items, ctx.folder + name + ".idx", ctx.folder + name + ".grp");
    if (!saved) {
        error = saved.error;
        return false;
    }
    // Read back through the configured names as the viewer will.
    const TGrpArchive back =
        ReadGrpArchive(ResolvePath(ctx.folder, name + ".idx"), ResolvePath(ctx.folder, name + ".grp"));
    if (!back.ok() || back.items.size() != items.size()) {
        error = QStringLiteral("the archive %1 does not read back").arg(name);
        return false;
    }
    return true;
}

// Ground tiles first, then objects, so that the sections name them.
std::vector<Tgrppic> mapTiles(int ground, int objects, int seed)
{
    // Both loops count from the same seed, so ground tile 0 and object tile 0 share a number. The
    // callers' seeds 0, 1000 and 2000 lie further apart than any tile count here, so no two maps
    // draw the same numbers.
    std::vector<Tgrppic> items;
    for (int i = 0; i < ground; ++i)
        items.push_back(MakeGrppic(picfix::EncodeRle8Item(picfix::DrawGroundTile(seed + i))));
    for (int i = 0; i < objects; ++i)
        items.push_back(MakeGrppic(picfix::EncodeRle8Item(picfix::DrawObjectTile(seed + i))));
    return items;
}

bool WriteDemoPictures(DemoContext &ctx, QString &error)
{
    // The tiles are drawn in this palette, so it is the game's whatever an earlier step wrote.
    const SaveResult pal = SafeWriteFile(ctx.folder + "mmap.col", picfix::FixtureColBytes());
    if (!pal) {
        error = pal.error;
        return false;
    }

    std::vector<Tgrppic> heads;
    for (int i = 0; i < 20; ++i) {
        const picfix::Picture p = picfix::DrawHeadPortrait(i);
        // Portraits 3, 7, 11, 15 and 19 are stored as PNG and the other fifteen as RLE8, so one
        // archive mixes both kinds.
        heads.push_back(MakeGrppic(i % 4 == 3 ? picfix::EncodePngItem(p) : picfix::EncodeRle8Item(p)));
    }
    // The tile counts are repeated in the Section keys below: 60 ground tiles take the numbers 0
    // to 59, so the objects of wmap start at 60. Change both together.
    if (!writeArchive(ctx, "hdgrp", heads, error) || !writeArchive(ctx, "wmap", mapTiles(60, 40, 0), error) ||
        !writeArchive(ctx, "smap", mapTiles(120, 80, 1000), error) ||
        !writeArchive(ctx, "mmap", mapTiles(80, 60, 2000), error))
        return false;

    // The speakers' portraits of the new-dialogue dialog, PNG in the head-portrait archive.
    std::vector<QByteArray> portraits;
    for (int i = 0; i < 20; ++i)
        portraits.push_back(picfix::EncodePngItem(picfix::DrawHeadPortrait(i)));
    const SaveResult head = SafeWriteFile(ctx.folder + "head.pic", picfix::MakeHeadPortraitArchive(portraits));
    if (!head) {
        error = head.error;
        return false;
    }

    // PNG files for the batch import and the .pic editor's insert, and a GIF of a few frames.
    if (!QDir().mkpath(ctx.folder + "png")) {
        error = QStringLiteral("cannot create the png folder");
        return false;
    }
    for (int i = 0; i < 6; ++i) {
        // With i from 0 to 5 the fighters run 0, 1, 2, 0, 1, 2 while the frame number keeps
        // rising, so all six pictures are drawn from different arguments.
        const SaveResult png = SafeWriteFile(ctx.folder + QStringLiteral("png/fighter%1.png").arg(i),
                                             picfix::EncodePngItem(picfix::DrawFightFrame(i % 3, i)));
        if (!png) {
            error = png.error;
            return false;
        }
    }
    {
        std::vector<std::vector<uint8_t>> frames;
        for (int k = 0; k < 4; ++k) {
            // Pixels outside the band keep index 0. Frame k fills rows 8k to 8k + 7 with index k +
            // 1, so frame 3 fills rows 24 to 31 with index 4, the last of the five colours passed
            // to MakeGif.
            std::vector<uint8_t> f(32 * 32, 0);
            for (int y = 8 * k; y < 8 * k + 8; ++y)
                for (int x = 0; x < 32; ++x)
                    f[size_t(y * 32 + x)] = uint8_t(1 + k);
            frames.push_back(f);
        }
        const SaveResult gif = SafeWriteFile(
            ctx.folder + "png/bands.gif",
            picfix::MakeGif(32, 32, frames, {0xFF000000u, 0xFFC04040u, 0xFF40C040u, 0xFF4040C0u, 0xFFC0C040u}, 0));
        if (!gif) {
            error = gif.error;
            return false;
        }
    }

    if (!QDir().mkpath(ctx.folder + "fight")) {
        error = QStringLiteral("cannot create the fight folder");
        return false;
    }
    // Used for both the number of archives and the fightnum key, so the two cannot drift apart.
    constexpr int kFighters = 3;
    for (int n = 0; n < kFighters; ++n) {
        std::vector<Tgrppic> frames;
        for (int f = 0; f < 8; ++f) {
            const picfix::Picture p = picfix::DrawFightFrame(n, f);
            frames.push_back(MakeGrppic(f == 5 ? picfix::EncodePngItem(p) : picfix::EncodeRle8Item(p)));
        }
        // The number is padded to three digits, giving fight000 to fight002, the same width as the
        // three asterisks in the fightname key.
        if (!writeArchive(ctx, QStringLiteral("fight/fight%1").arg(n, 3, 10, QLatin1Char('0')), frames,
                          error))
            return false;
    }

    TIniFile ini(ctx.ini);
    // The chain stops at the first key that fails, so error names that key. filenumber must equal
    // the number of fileN and SectionN pairs, here 0 to 3. A section list gives a name and its
    // first and last item, with "end" closing the last range: the 20 heads split into 0 to 9 and
    // 10 to the end.
    return put(ini, "palette", "mmap.col", error) && put(ini, "headpicname", "head.pic", error) && put(ini, "filenumber", "4", error) &&
           put(ini, "file0", "hdgrp.idx,hdgrp.grp,头像", error) &&
           put(ini, "Section0", "男性头像,0,9,女性头像,10,end", error) &&
           put(ini, "file1", "wmap.idx,wmap.grp,战斗地图贴图", error) &&
           put(ini, "Section1", "地面,0,59,物件,60,end", error) &&
           put(ini, "file2", "smap.idx,smap.grp,场景贴图", error) &&
           put(ini, "Section2", "地面,0,119,物件,120,end", error) &&
           put(ini, "file3", "mmap.idx,mmap.grp,主地图贴图", error) &&
           put(ini, "Section3", "地面,0,79,建筑,80,end", error) && put(ini, "WarMAPGRP", "wmap.grp", error) &&
           put(ini, "WarMAPIDX", "wmap.idx", error) && put(ini, "SMAPGRP", "smap.grp", error) &&
           put(ini, "SMAPIDX", "smap.idx", error) && put(ini, "MMAPGRP", "mmap.grp", error) &&
           put(ini, "MMAPIDX", "mmap.idx", error) &&
           put(ini, "fightnum", QString::number(kFighters), error) &&
           put(ini, "fightname", "fight\\fight***.idx,fight\\fight***.grp,战斗图", error);
}

} // namespace

TARNIX_DEMO_STEP(20, WriteDemoPictures);
