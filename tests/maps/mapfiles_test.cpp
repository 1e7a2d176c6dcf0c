#include "maps/mainmapfile.h"
#include "maps/scenefile.h"
#include "maps/warmapfile.h"

#include "fixtures/maps_fixture.h"

#include "head/globals.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>

namespace {

QByteArray le32s(std::initializer_list<int32_t> values)
{
    QByteArray out;
    for (int32_t v : values) {
        char b[4];
        qToLittleEndian<int32_t>(v, b);
        out.append(b, 4);
    }
    return out;
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A map whose every cell tells its layer, column and row apart.
Tmap patterned(int layers, int x, int y, int salt = 0)
{
    Tmap m = NewMap(layers, x, y);
    for (int k = 0; k < layers; ++k)
        for (int r = 0; r < y; ++r)
            for (int c = 0; c < x; ++c)
                m.cell(k, c, r) = int16_t((k * 7919 + r * 131 + c * 3 + salt) % 60000 - 30000);
    return m;
}

bool sameCells(const Tmap &a, const Tmap &b)
{
    return a.layernum == b.layernum && a.x == b.x && a.y == b.y && MapLayerBytes(a) == MapLayerBytes(b);
}

// ---- Battle maps ----

TEST(WarMapFiles, WriterAndReaderAgreeByteForByte)
{
    QTemporaryDir dir;
    const mapfix::TileCounts counts{60, 20, 20};
    Tmapstruct maps;
    for (int i = 0; i < 3; ++i)
        maps.map.push_back(mapfix::MakeBattleMap(counts, uint32_t(i + 1)));
    maps.num = 3;
    const QString idx = dir.filePath("w.idx"), grp = dir.filePath("w.grp");
    ASSERT_TRUE(WriteWarMaps(maps, idx, grp));
    QByteArray fi, fg;
    mapfix::BattleMapBytes(maps.map, fi, fg);
    EXPECT_EQ(fileBytes(idx), le32s({16384, 32768, 49152}));
    EXPECT_EQ(fileBytes(idx), fi);
    EXPECT_EQ(fileBytes(grp), fg);
    EXPECT_EQ(fileBytes(grp).size(), 3 * 16384);

    Tmapstruct back;
    ASSERT_EQ(ReadWarMaps(idx, grp, back), 1);
    ASSERT_EQ(back.num, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(sameCells(back.map[size_t(i)], maps.map[size_t(i)])) << i;
    ASSERT_TRUE(WriteWarMaps(back, idx, grp));
    EXPECT_EQ(fileBytes(grp), fg);
}

TEST(WarMapFiles, IndexEndsAtFirstEntryBelowOneAndMapsSeekToTheirOffsets)
{
    // 16384, 32768, 0, 49152: two maps. The second starts at 20000, past a gap.
    const Tmap a = patterned(2, 64, 64, 1), b = patterned(2, 64, 64, 2);
    QByteArray grp = MapLayerBytes(a);
    grp.append(QByteArray(20000 - grp.size(), '\x7f'));
    grp.append(MapLayerBytes(b).first(1000)); // short: the rest of map 1 reads 0
    Tmapstruct maps;
    ConfigProblems problems;
    ASSERT_TRUE(DecodeWarMaps(le32s({20000, 32768, 0, 49152}), grp, maps, nullptr, &problems));
    ASSERT_EQ(maps.num, 2);
    // What the save will not write back as it stood is said.
    EXPECT_EQ(
        ProblemTexts(problems),
        QStringList(
            {QStringLiteral("idx：文件长 16 字节，多于应有的 8 字节，多出的 8 字节是结束位置小于 1 的第 2 "
                            "项及其后各项，未读取，保存时不写回"),
             QStringLiteral("idx：地图 0 至 1 在数据文件中所占的字节不是一个地图的 16384 字节，每个地图从前"
                            "一个地图的结束位置读取 16384 字节，保存时各占 16384 字节"),
             QStringLiteral(
                 "grp：文件长 21000 字节，少于应有的 36384 字节，地图 1 缺少的 15384 字节按 0 读取")}));
    EXPECT_TRUE(sameCells(maps.map[0], a));
    EXPECT_EQ(maps.map[1].cell(0, 0, 0), b.cell(0, 0, 0));
    EXPECT_EQ(maps.map[1].cell(0, 51, 7), b.cell(0, 51, 7)); // bytes 998, 999
    EXPECT_EQ(maps.map[1].cell(0, 52, 7), 0);
    EXPECT_EQ(maps.map[1].cell(0, 0, 8), 0);
    EXPECT_EQ(maps.map[1].cell(1, 5, 5), 0);

    ASSERT_TRUE(DecodeWarMaps(le32s({0, 16384}), grp, maps));
    EXPECT_EQ(maps.num, 0);
}

TEST(WarMapFiles, DamagedOrMissingFilesRefusedWithoutChange)
{
    QTemporaryDir dir;
    Tmapstruct maps;
    maps.num = 1;
    maps.map.push_back(patterned(2, 64, 64));
    QString error;
    EXPECT_EQ(ReadWarMaps(dir.filePath("none.idx"), dir.filePath("none.grp"), maps, &error), 0);
    EXPECT_FALSE(error.isEmpty());
    // An index of a million growing entries over an empty data file.
    QByteArray idx;
    for (int i = 1; i <= 1000000; ++i)
        idx.append(le32s({i * 16}));
    error.clear();
    EXPECT_FALSE(DecodeWarMaps(idx, QByteArray(), maps, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(maps.num, 1);
    EXPECT_EQ(maps.map[0].cell(1, 3, 3), patterned(2, 64, 64).cell(1, 3, 3));
    // A few maps beyond a missing data file read as zeros.
    ASSERT_TRUE(writeBytes(dir.filePath("z.idx"), le32s({16384, 32768})));
    ASSERT_EQ(ReadWarMaps(dir.filePath("z.idx"), dir.filePath("z.grp"), maps), 1);
    EXPECT_EQ(maps.num, 2);
    EXPECT_EQ(maps.map[1].cell(0, 10, 10), 0);
    // A map that is not whole is not written.
    Tmapstruct broken;
    broken.map.push_back(NewMap(2, 64, 64));
    broken.map[0].maplayer[1].pic.pop_back();
    EXPECT_FALSE(WriteWarMaps(broken, dir.filePath("b.idx"), dir.filePath("b.grp")));
    EXPECT_FALSE(QFile::exists(dir.filePath("b.idx")));
}

TEST(MapTileArchives, SequentialSizesAndMissingFiles)
{
    QTemporaryDir dir;
    // Offsets 10, 10, 30 with a remainder of two bytes: pictures of 10, 0 and 20
    // bytes, the third read from byte 10.
    QByteArray grp;
    for (int i = 0; i < 40; ++i)
        grp.append(char(i));
    ASSERT_TRUE(writeBytes(dir.filePath("s.idx"), le32s({10, 10, 30}) + "xx"));
    ASSERT_TRUE(writeBytes(dir.filePath("s.grp"), grp));
    std::vector<Tgrppic> tiles;
    ASSERT_EQ(LoadSceneTiles(dir.filePath("s.idx"), dir.filePath("s.grp"), tiles), 1);
    ASSERT_EQ(tiles.size(), 3u);
    EXPECT_EQ(tiles[0].size, 10);
    EXPECT_EQ(tiles[1].size, 0);
    EXPECT_EQ(tiles[2].size, 20);
    EXPECT_EQ(tiles[2].data.at(0), char(10));
    // Decreasing offsets: 0 bytes, and the next tile reads on from where reading stopped.
    ASSERT_TRUE(writeBytes(dir.filePath("d.idx"), le32s({10, 5, 15})));
    ASSERT_TRUE(writeBytes(dir.filePath("d.grp"), grp));
    ASSERT_EQ(ReadMapTileArchive(dir.filePath("d.idx"), dir.filePath("d.grp"), tiles, false), 1);
    ASSERT_EQ(tiles.size(), 3u);
    EXPECT_EQ(tiles[1].size, 0);
    EXPECT_EQ(tiles[2].size, 10);
    EXPECT_EQ(tiles[2].data.at(0), char(10));
    // Missing: the scene and main-map readers refuse, the battle reader gives an empty set.
    EXPECT_EQ(LoadSceneTiles(dir.filePath("s.idx"), dir.filePath("no.grp"), tiles), 0);
    EXPECT_EQ(tiles.size(), 3u);
    EXPECT_EQ(ReadMapTileArchive(dir.filePath("no.idx"), dir.filePath("s.grp"), tiles, true), 1);
    EXPECT_TRUE(tiles.empty());
}

// ---- Modules ----

TEST(MapModules, FileNamesAndSizes)
{
    EXPECT_EQ(ModuleFileName("a.WMD", WarModuleExtension), "a.WMD");
    EXPECT_EQ(ModuleFileName("a.txt", WarModuleExtension), "a.txt.wmd");
    EXPECT_EQ(ModuleFileName("scene", SceneMapExtension), "scene.map");
    EXPECT_EQ(ModuleFileName("scene.MAP", SceneMapExtension), "scene.MAP");
    EXPECT_EQ(ModuleFileName("dir.mmd/town", MainModuleExtension), "dir.mmd/town.mmd");

    QByteArray bytes;
    ASSERT_TRUE(EncodeMapModule(patterned(2, 3, 2), bytes));
    EXPECT_EQ(bytes.size(), 32);
    ASSERT_TRUE(EncodeMapModule(patterned(6, 3, 2), bytes));
    EXPECT_EQ(bytes.size(), 80);
    EXPECT_EQ(bytes.first(8), le32s({3, 2}));
    // Cell (c, r) of layer k at 8 + (k H + r) W 2 + c 2.
    const Tmap m = patterned(6, 3, 2);
    EXPECT_EQ(qFromLittleEndian<int16_t>(bytes.constData() + 8 + (4 * 2 + 1) * 3 * 2 + 2 * 2),
              m.cell(4, 2, 1));
}

TEST(MapModules, ExchangeBetweenWritersAndReadersWithPreviews)
{
    QTemporaryDir dir;
    // Tiles: picture 0 and 1 as small solid diamonds of the fixture.
    const mapfix::TileCounts counts{2, 1, 1};
    const std::vector<Tgrppic> archive = mapfix::MakeArchive(mapfix::MakeTiles(counts));
    TMapTiles tiles;
    tiles.setArchive(archive);
    const TTileMetrics metrics;

    Tmap block = NewMap(6, 3, 2);
    block.cell(0, 0, 0) = 0;  // picture 0 drawn
    block.cell(0, 1, 0) = -1; // nothing
    block.cell(1, 2, 1) = 1;  // picture 0 drawn
    const QString path = dir.filePath(ModuleFileName("block", SceneModuleExtension));
    ASSERT_TRUE(ExportSceneModule(path, block, tiles, metrics));
    EXPECT_EQ(fileBytes(path).size(), 80);
    const QImage png(path + ".png"), bmp(path + ".bmp");
    ASSERT_FALSE(png.isNull());
    ASSERT_FALSE(bmp.isNull());
    EXPECT_EQ(png.size(), QSize(240, 195));
    EXPECT_EQ(bmp.size(), QSize(240, 195));
    EXPECT_EQ(qFromLittleEndian<uint16_t>(fileBytes(path + ".bmp").constData() + 28), 24);
    EXPECT_EQ(qAlpha(png.pixel(0, 0)), 0);
    EXPECT_EQ(bmp.pixel(0, 0) & 0xFFFFFF, 0u);
    // Something of the tiles was drawn: not every pixel is the key.
    bool drawn = false;
    for (int y = 0; y < png.height() && !drawn; ++y)
        for (int x = 0; x < png.width() && !drawn; ++x)
            drawn = qAlpha(png.pixel(x, y)) != 0;
    EXPECT_TRUE(drawn);

    Tmap back = patterned(6, 9, 9);
    ASSERT_TRUE(ImportSceneModule(path, back));
    EXPECT_TRUE(sameCells(back, block));
    // The same block as a battle module reads two layers; a main-map module five.
    Tmap war = patterned(2, 3, 2, 5);
    ASSERT_TRUE(ExportWarModule(dir.filePath("w.wmd"), war, tiles, metrics));
    Tmap warBack;
    ASSERT_TRUE(ImportWarModule(dir.filePath("w.wmd"), warBack));
    EXPECT_TRUE(sameCells(warBack, war));
    EXPECT_TRUE(QFile::exists(dir.filePath("w.wmd.png")) && QFile::exists(dir.filePath("w.wmd.bmp")));
    Tmap mainBlock = patterned(5, 4, 3, 9);
    ASSERT_TRUE(ExportMainModule(dir.filePath("t.MMD"), mainBlock, tiles, metrics));
    Tmap mainBack;
    ASSERT_TRUE(ImportMainModule(dir.filePath("t.MMD"), mainBack));
    EXPECT_TRUE(sameCells(mainBack, mainBlock));
    EXPECT_TRUE(QFile::exists(dir.filePath("t.MMD.png")) && QFile::exists(dir.filePath("t.MMD.bmp")));
}

TEST(MapModules, DamagedModulesRefusedAndHeldBlockKept)
{
    QByteArray whole;
    ASSERT_TRUE(EncodeMapModule(patterned(5, 4, 3), whole));
    const struct {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"header cut", whole.first(6)},
        {"negative width", le32s({-1, 3}) + whole.sliced(8)},
        {"zero rows", le32s({4, 0})},
        {"huge sizes", le32s({0x7fffffff, 0x7fffffff}) + whole.sliced(8)},
        {"truncated cells", whole.first(whole.size() - 1)},
    };
    const Tmap held = patterned(5, 2, 2, 3);
    for (const auto &c : cases) {
        Tmap block = held;
        QString error;
        EXPECT_FALSE(DecodeMapModule(c.bytes, 5, block, &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
        EXPECT_TRUE(sameCells(block, held)) << c.what;
    }
    Tmap block;
    EXPECT_TRUE(DecodeMapModule(whole + "extra", 5, block));
    EXPECT_TRUE(sameCells(block, patterned(5, 4, 3)));
}

TEST(MapModules, ShortBattleModuleLeavesTheMissingCellsZero)
{
    QTemporaryDir dir;
    const Tmap block = patterned(2, 3, 2, 4);
    QByteArray whole;
    ASSERT_TRUE(EncodeMapModule(block, whole));
    ASSERT_EQ(whole.size(), 32);
    // Cut inside layer 1's second row: its last cell and a half are missing.
    ASSERT_TRUE(writeBytes(dir.filePath("short.wmd"), whole.first(whole.size() - 3)));
    Tmap read;
    QString error;
    ASSERT_TRUE(ImportWarModule(dir.filePath("short.wmd"), read, &error)) << error.toStdString();
    ASSERT_EQ(read.layernum, 2);
    EXPECT_EQ(read.x, 3);
    EXPECT_EQ(read.y, 2);
    Tmap want = block;
    want.cell(1, 1, 1) = 0;
    want.cell(1, 2, 1) = 0;
    EXPECT_TRUE(sameCells(read, want));
    // Only the sizes: every cell 0.
    ASSERT_TRUE(writeBytes(dir.filePath("sizes.wmd"), le32s({64, 64})));
    ASSERT_TRUE(ImportWarModule(dir.filePath("sizes.wmd"), read));
    EXPECT_TRUE(sameCells(read, NewMap(2, 64, 64)));

    // Sizes no map can have, or below 1, are still refused and the held block kept.
    for (const QByteArray &bad :
         {le32s({0x7fffffff, 0x7fffffff}), le32s({481, 1}), le32s({3, -2}), le32s({5}).first(2)}) {
        ASSERT_TRUE(writeBytes(dir.filePath("bad.wmd"), bad));
        Tmap held = block;
        EXPECT_FALSE(ImportWarModule(dir.filePath("bad.wmd"), held, &error)) << bad.toHex().toStdString();
        EXPECT_TRUE(sameCells(held, block));
    }
    // The other modules still refuse a file cut short.
    Tmap mainBlock;
    ASSERT_TRUE(writeBytes(dir.filePath("short.mmd"), whole.first(20)));
    EXPECT_FALSE(ImportMainModule(dir.filePath("short.mmd"), mainBlock));
}

// ---- Scenes ----

// Each data file is read by its index: a last scene cut short that the index
// names reads with its missing bytes as zero, and its save writes the scene
// whole; bytes past the last scene that the index does not name are another
// program's, kept after the scenes by the save, not made into a scene. Both
// are said, and so is an index that does not name the scenes read.
TEST(SceneSlots, SizesIndexesAndRoundTrip)
{
    QTemporaryDir dir;
    const TSceneSlotFiles files{dir.filePath("s.idx"), dir.filePath("s.grp"), dir.filePath("d.idx"),
                                dir.filePath("d.grp")};
    // Two maps and 100 bytes past them; three event blocks and a fourth cut short.
    const QByteArray past(100, 'r');
    QByteArray maps = MapLayerBytes(patterned(6, 64, 64, 1)) + MapLayerBytes(patterned(6, 64, 64, 2)) + past;
    QByteArray events(3 * 4400 + 4399, '\0');
    for (qsizetype i = 0; i < events.size(); ++i)
        events[i] = char(i * 7);
    ASSERT_TRUE(writeBytes(files.mapGrp, maps));
    ASSERT_TRUE(writeBytes(files.mapIdx, le32s({49152, 98304})));
    ASSERT_TRUE(writeBytes(files.eventGrp, events));
    ASSERT_TRUE(writeBytes(files.eventIdx, le32s({4400, 8800, 13200, 17600})));
    TDfile d;
    Tmapstruct s;
    ConfigProblems problems;
    TSceneTails tails;
    ASSERT_EQ(ReadSceneSlot(files, d, s, nullptr, &problems, &tails), 1);
    EXPECT_EQ(s.num, 2);
    EXPECT_EQ(d.mapnum, 4);
    EXPECT_EQ(tails.maps, past);
    EXPECT_TRUE(tails.events.isEmpty());
    // Field k of event e of scene s at byte s 4400 + e 22 + k 2.
    EXPECT_EQ(d.mapevent[2].data[17][9],
              qFromLittleEndian<int16_t>(events.constData() + 2 * 4400 + 17 * 22 + 18));
    EXPECT_EQ(s.map[1].cell(3, 5, 7), patterned(6, 64, 64, 2).cell(3, 5, 7));
    // The cut scene holds what its file has, the rest zero.
    EXPECT_EQ(d.mapevent[3].data[199][10], int16_t(uint8_t(events.back()))); // its high byte is cut
    EXPECT_EQ(
        ProblemTexts(problems),
        QStringList(
            {QDir::toNativeSeparators(files.eventGrp) +
                 QStringLiteral("：文件长 17599 字节，少于应有的 17600 字节，场景 3 缺少的 1 字节按 0 读取"),
             QDir::toNativeSeparators(files.mapGrp) +
                 QStringLiteral(
                     "：文件长 98404 字节，多于应有的 98304 字节，多出的 100 字节在最后一个场景之后，"
                     "不是一个场景，保存时原样保留")}));

    // The save keeps every byte the files held, and makes up no scene.
    ASSERT_TRUE(WriteSceneSlot(files, s, d, tails));
    EXPECT_EQ(fileBytes(files.mapGrp), maps);
    EXPECT_EQ(fileBytes(files.eventGrp), events + QByteArray(1, '\0'));
    EXPECT_EQ(fileBytes(files.mapIdx), le32s({49152, 98304}));
    EXPECT_EQ(fileBytes(files.eventIdx), le32s({4400, 8800, 13200, 17600}));

    // Without the index that names it, a cut scene is bytes past the last scene;
    // an index cut by 2 bytes is said; missing files read as empty, and say nothing.
    ASSERT_TRUE(writeBytes(files.eventGrp, events.first(4399)));
    ASSERT_TRUE(writeBytes(files.eventIdx, le32s({4400}).first(2)));
    ASSERT_EQ(ReadSceneSlot({QString(), dir.filePath("none"), QString(), files.eventGrp}, d, s, nullptr, &problems),
              1);
    EXPECT_EQ(d.mapnum, 0);
    EXPECT_EQ(s.num, 0);
    EXPECT_EQ(problems.size(), 1u);
    ASSERT_EQ(ReadSceneSlot({QString(), dir.filePath("none"), files.eventIdx, files.eventGrp}, d, s, nullptr,
                            &problems),
              1);
    EXPECT_EQ(d.mapnum, 0);
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[1].text(), QDir::toNativeSeparators(files.eventIdx) +
                                      QStringLiteral("：文件长 2 字节，与 ") +
                                      QDir::toNativeSeparators(files.eventGrp) +
                                      QStringLiteral(" 中的 0 个场景不符，保存时按这些场景写入"));
}

TEST(SceneSlots, SlotsOfTheConfiguration)
{
    QTemporaryDir dir;
    const QString oldPath = GamePath;
    GamePath = dir.path() + "/";
    SIdxList = QStringList{"S0.idx"};
    SGrpList = QStringList{"S0.grp"};
    DIdxList = QStringList{"D0.idx"};
    DGrpList = QStringList{"D0.grp"};
    Tmapstruct s;
    s.map.push_back(patterned(6, 64, 64));
    s.num = 1;
    TDfile d;
    d.mapnum = 1;
    d.mapevent.resize(1);
    d.mapevent[0].data[3][5] = 42;
    ASSERT_TRUE(SaveSceneSlot(0, s, d));
    Tmapstruct back;
    ASSERT_EQ(LoadSceneSlot(0, back), 1);
    EXPECT_TRUE(sameCells(back.map[0], s.map[0]));
    EXPECT_EQ(SceneEventData.mapevent[0].data[3][5], 42);
    // A slot the configuration does not name.
    QString error;
    EXPECT_EQ(LoadSceneSlot(1, back, &error), 0);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(SaveSceneSlot(-1, s, d));
    GamePath = oldPath;
    SIdxList = SGrpList = DIdxList = DGrpList = QStringList{};
}

TEST(SceneMapFiles, ExportAndShortImportResetEvents)
{
    QTemporaryDir dir;
    const Tmap scene = patterned(6, 64, 64, 4);
    const QString path = dir.filePath(ModuleFileName("scene", SceneMapExtension));
    ASSERT_TRUE(ExportSceneMap(path, scene));
    EXPECT_EQ(fileBytes(path), MapLayerBytes(scene));
    EXPECT_EQ(fileBytes(path).size(), 49152);

    Tmap target = patterned(6, 64, 64, 8);
    Tmapevent events;
    events.data[0].fill(5);
    ASSERT_TRUE(writeBytes(dir.filePath("short.map"), fileBytes(path).first(100)));
    ASSERT_TRUE(ImportSceneMap(dir.filePath("short.map"), target, events));
    for (int c = 0; c < 64; ++c)
        EXPECT_EQ(target.cell(0, c, 0), c < 50 ? scene.cell(0, c, 0) : patterned(6, 64, 64, 8).cell(0, c, 0));
    EXPECT_EQ(target.cell(0, 0, 1), patterned(6, 64, 64, 8).cell(0, 0, 1));
    for (const auto &e : events.data)
        EXPECT_EQ(e, (std::array<int16_t, 11>{0, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0}));

    QString error;
    EXPECT_FALSE(ImportSceneMap(dir.filePath("none.map"), target, events, &error));
    EXPECT_EQ(error, SceneFileMissingText());
}

TEST(SceneMapFiles, AddingAndRemovingScenes)
{
    Tmapstruct s;
    TDfile d;
    for (int i = 0; i < 5; ++i) {
        s.map.push_back(patterned(6, 64, 64, i));
        d.mapevent.emplace_back();
        d.mapevent.back().data[0][0] = int16_t(i);
    }
    s.num = d.mapnum = 5;
    ASSERT_TRUE(AddSceneCopy(s, d, 2));
    EXPECT_EQ(s.num, 6);
    EXPECT_EQ(d.mapnum, 6);
    EXPECT_TRUE(sameCells(s.map[5], s.map[2]));
    EXPECT_EQ(d.mapevent[5].data[0][0], 2);
    s.map[5].cell(0, 0, 0) = 1234; // a copy, not a share
    EXPECT_NE(s.map[2].cell(0, 0, 0), 1234);
    ASSERT_TRUE(RemoveLastScene(s, d));
    EXPECT_EQ(s.num, 5);
    EXPECT_EQ(d.mapnum, 5);
    EXPECT_FALSE(AddSceneCopy(s, d, 5));

    // A slot short of event blocks gets blank ones beside the maps.
    d.mapevent.resize(3);
    d.mapnum = 3;
    ASSERT_TRUE(AddSceneCopy(s, d, 4));
    EXPECT_EQ(d.mapnum, 6);
    EXPECT_EQ(d.mapevent[4].data[0][1], -1);
    Tmapstruct none;
    TDfile noEvents;
    EXPECT_FALSE(RemoveLastScene(none, noEvents));
}

// ---- Main map ----

TEST(MainMapFiles, LayerFilesRoundTripShortFilesAndMissingLayer)
{
    QTemporaryDir dir;
    const Tmap map = mapfix::MakeMainMap(mapfix::TileCounts{80, 30, 30});
    std::array<QString, 5> paths;
    for (int l = 0; l < 5; ++l)
        paths[size_t(l)] = dir.filePath(QStringLiteral("layer%1").arg(l));
    Tmapstruct m;
    m.num = 1;
    m.map.push_back(map);
    ASSERT_TRUE(WriteMainMapLayers(paths, m));
    for (int l = 0; l < 5; ++l)
        EXPECT_EQ(fileBytes(paths[size_t(l)]), mapfix::LayerFileBytes(map, l)) << l;
    Tmapstruct back;
    ASSERT_EQ(ReadMainMapLayers(paths, back), 1);
    EXPECT_TRUE(sameCells(back.map[0], map));

    // 1,000 bytes fill row 0 and 20 cells of row 1; longer files are cut at 460,800;
    // a file cut inside a cell keeps the byte it has. Each is said by its whole path.
    ConfigProblems problems;
    ASSERT_EQ(ReadMainMapLayers(paths, back, nullptr, &problems), 1);
    EXPECT_TRUE(problems.empty());
    ASSERT_TRUE(writeBytes(paths[1], mapfix::LayerFileBytes(map, 1).first(1000)));
    ASSERT_TRUE(writeBytes(paths[2], mapfix::LayerFileBytes(map, 2) + QByteArray(100, '\1')));
    ASSERT_TRUE(writeBytes(paths[3], QByteArray("\x05", 1)));
    ASSERT_EQ(ReadMainMapLayers(paths, back, nullptr, &problems), 1);
    EXPECT_EQ(back.map[0].cell(1, 479, 0), map.cell(1, 479, 0));
    EXPECT_EQ(back.map[0].cell(1, 19, 1), map.cell(1, 19, 1));
    EXPECT_EQ(back.map[0].cell(1, 20, 1), 0);
    EXPECT_EQ(back.map[0].cell(1, 5, 300), 0);
    EXPECT_EQ(back.map[0].cell(2, 479, 479), map.cell(2, 479, 479));
    EXPECT_EQ(back.map[0].cell(3, 0, 0), 5);
    EXPECT_EQ(ProblemTexts(problems),
              QStringList({QDir::toNativeSeparators(paths[1]) +
                               QStringLiteral("：文件长 1000 字节，少于应有的 460800 字节，缺少的 459800 字节按 0 读取"),
                           QDir::toNativeSeparators(paths[2]) +
                               QStringLiteral("：文件长 460900 字节，多于应有的 460800 字节，多出的 100 字节未读取，"
                                              "保存时不写回"),
                           QDir::toNativeSeparators(paths[3]) +
                               QStringLiteral("：文件长 1 字节，少于应有的 460800 字节，缺少的 460799 字节按 0 读取")}));

    ASSERT_TRUE(QFile::remove(paths[4]));
    QString error;
    EXPECT_EQ(ReadMainMapLayers(paths, back, &error), 0);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(back.map[0].cell(1, 20, 1), 0); // unchanged
    Tmapstruct wrong;
    wrong.map.push_back(NewMap(4, 480, 480));
    EXPECT_FALSE(WriteMainMapLayers(paths, wrong));
}

TEST(MainMapModules, CutAndPasteRewriteBuildingReferences)
{
    Tmap map = NewMap(5, 480, 480);
    auto ref = [&](int x, int y, int ax, int ay) {
        map.cell(3, x, y) = int16_t(ax);
        map.cell(4, x, y) = int16_t(ay);
    };
    map.cell(2, 11, 11) = 40;
    ref(11, 11, 11, 11);
    ref(10, 11, 11, 11);
    ref(11, 10, 11, 11);
    map.cell(2, 200, 200) = 8;
    ref(12, 10, 200, 200); // anchor outside the block
    map.cell(2, 0, 0) = 6;
    ref(10, 10, 0, 0); // (0, 0) means none, even with a building there
    map.cell(0, 12, 11) = 14;

    const Tmap module = CutMainModule(map, 12, 11, 10, 10);
    ASSERT_EQ(module.x, 3);
    ASSERT_EQ(module.y, 2);
    EXPECT_EQ(module.cell(3, 1, 1), 1);
    EXPECT_EQ(module.cell(4, 1, 1), 1);
    EXPECT_EQ(module.cell(3, 0, 1), 1);
    EXPECT_EQ(module.cell(4, 1, 0), 1);
    EXPECT_EQ(module.cell(3, 2, 0), -1);
    EXPECT_EQ(module.cell(4, 2, 0), -1);
    EXPECT_EQ(module.cell(3, 0, 0), -1);
    EXPECT_EQ(module.cell(0, 2, 1), 14);

    PasteMainModule(map, module, 52, 61, TMainPasteLayers::All);
    for (auto [x, y] : {std::pair{51, 61}, {50, 61}, {51, 60}}) {
        EXPECT_EQ(map.cell(3, x, y), 51) << x << "," << y;
        EXPECT_EQ(map.cell(4, x, y), 61) << x << "," << y;
    }
    EXPECT_EQ(map.cell(2, 51, 61), 40);
    EXPECT_EQ(map.cell(3, 52, 60), 0);
    EXPECT_EQ(map.cell(0, 52, 61), 14);
    EXPECT_EQ(module.cell(3, 1, 1), 1); // the held module stays relative

    // Only the ground layer.
    Tmap ground = NewMap(5, 480, 480);
    PasteMainModule(ground, module, 52, 61, TMainPasteLayers::Ground);
    EXPECT_EQ(ground.cell(0, 52, 61), 14);
    EXPECT_EQ(ground.cell(2, 51, 61), 0);
    // A paste reaching past the left edge writes only the columns inside; a
    // building whose anchor falls outside leaves its cells' references at 0.
    Tmap edge = NewMap(5, 480, 480);
    PasteMainModule(edge, module, 1, 61, TMainPasteLayers::All);
    EXPECT_EQ(edge.cell(0, 1, 61), 14);
    EXPECT_EQ(edge.cell(2, 0, 61), 40);
    EXPECT_EQ(edge.cell(3, 0, 61), 0);
    EXPECT_EQ(edge.cell(4, 0, 61), 61);
    Tmap outside = NewMap(5, 480, 480);
    PasteMainModule(outside, module, 100, 480, TMainPasteLayers::Buildings); // row 1 below the map
    EXPECT_EQ(outside.cell(2, 99, 479), 0);
    EXPECT_EQ(outside.cell(3, 99, 479), 0); // its anchor (99, 480) is outside
    EXPECT_EQ(outside.cell(4, 99, 479), 0);
    EXPECT_EQ(outside.cell(0, 100, 479), 0); // ground not chosen
}

} // namespace
