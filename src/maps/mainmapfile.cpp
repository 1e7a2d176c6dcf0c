#include "maps/mainmapfile.h"

#include "core/filefit.h"
#include "head/globals.h"
#include "platform/paths.h"
#include "platform/safewritefiles.h"

#include <utility>

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

bool mainMapIsWhole(const Tmapstruct &m)
{
    return m.map.size() == 1 && MapIsWhole(m.map[0]) && m.map[0].layernum == MainMapLayers;
}

// Every cell's building link (layers 3 and 4) of a whole main map becomes what
// `to` makes of it, cell by cell in row order; `to` sees the map as rewritten so far.
template <typename Rewrite> void RewriteBuildingLinks(Pmap Map, Rewrite to)
{
    if (!Map || !MapIsWhole(*Map) || Map->layernum < MainMapLayers)
        return;
    Tmap &m = *Map;
    for (int r = 0; r < m.y; ++r)
        for (int c = 0; c < m.x; ++c) {
            int16_t &rx = m.cell(3, c, r);
            int16_t &ry = m.cell(4, c, r);
            const auto [x, y] = to(std::as_const(m), int(rx), int(ry));
            rx = int16_t(x);
            ry = int16_t(y);
        }
}

std::array<QString, 5> configuredLayerFiles()
{
    std::array<QString, 5> paths;
    for (size_t l = 0; l < paths.size(); ++l)
        paths[l] = MMapStructFiles[l].isEmpty() ? QString() : GameFile(MMapStructFiles[l]);
    return paths;
}

} // namespace

void DecodeMainMapLayer(QByteArrayView bytes, Tmap &map, int layer)
{
    const qsizetype have = std::min(bytes.size(), qsizetype(map.x) * map.y * 2);
    FillMapLayer(map, layer, bytes.first(have), 0);
    // A cell cut in half by the file's end keeps the byte there is, its other byte zero.
    if (have % 2 != 0 && map.x > 0)
        map.cell(layer, int(have / 2 % map.x), int(have / 2 / map.x)) = int16_t(uint8_t(bytes[have - 1]));
}

int ReadMainMapLayers(const std::array<QString, 5> &paths, Tmapstruct &mainmaps, QString *error,
                      ConfigProblems *problems)
{
    Tmapstruct read;
    read.num = 1;
    read.map.push_back(NewMap(MainMapLayers, MainMapSize, MainMapSize));
    for (int l = 0; l < MainMapLayers; ++l)
        if (paths[size_t(l)].isEmpty()) {
            setError(error, QStringLiteral("配置中没有大地图第 %1 层的文件（MMAPStruct）。").arg(l));
            return 0;
        }
    // A save of the five files that was interrupted is finished or rolled
    // back first, so that they are read as one version.
    // No save of them starts while they are read.
    SafeReadLock hold;
    if (const SaveResult settled = RecoverFiles({paths.begin(), paths.end()}, hold); !settled) {
        setError(error, settled.error);
        return 0;
    }
    ConfigProblems found;
    for (int l = 0; l < MainMapLayers; ++l) {
        QByteArray bytes;
        QString e;
        const QString &path = paths[size_t(l)];
        if (!ReadWholeFile(path, bytes, e)) {
            setError(error, e);
            return 0;
        }
        DecodeMainMapLayer(bytes, read.map[0], l);
        if (bytes.size() < MainMapLayerBytes)
            found.push_back(ShortFileProblem(path, bytes.size(), MainMapLayerBytes));
        else if (bytes.size() > MainMapLayerBytes)
            found.push_back(LongFileProblem(path, bytes.size(), MainMapLayerBytes, TExtraBytes::Dropped));
    }
    mainmaps = std::move(read);
    if (problems)
        *problems = std::move(found);
    return 1;
}

int LoadMainMap(Tmapstruct &mainmaps, QString *error)
{
    return ReadMainMapLayers(configuredLayerFiles(), mainmaps, error);
}

int LoadMainMapTiles(std::vector<Tgrppic> &maintiles, QString *error)
{
    return ReadMapTileArchive(GameFile(MMapIdxFile), GameFile(MMapGrpFile), maintiles, false, error);
}

SaveResult WriteMainMapLayers(const std::array<QString, 5> &paths, const Tmapstruct &mainmaps)
{
    SaveResult r;
    if (!mainMapIsWhole(mainmaps)) {
        r.error = QStringLiteral("大地图数据不完整，未保存。");
        return r;
    }
    std::vector<SafeFileBytes> files;
    for (int l = 0; l < MainMapLayers; ++l) {
        if (paths[size_t(l)].isEmpty()) {
            r.error = QStringLiteral("配置中没有大地图第 %1 层的文件（MMAPStruct）。").arg(l);
            return r;
        }
        QByteArray bytes;
        AppendMapLayer(mainmaps.map[0], l, bytes);
        files.push_back({paths[size_t(l)], std::move(bytes)});
    }
    // The five files are replaced together: a failed save leaves all the old ones.
    return SafeWriteFiles(files);
}

SaveResult SaveMainMap(const Tmapstruct &mainmaps)
{
    return WriteMainMapLayers(configuredLayerFiles(), mainmaps);
}

void copymap(Pmap Dest, const Tmap *Source)
{
    if (Dest && Source && Dest != Source)
        *Dest = *Source;
}

void calcopymap(Pmap Map, const TMapRect &Rect)
{
    RewriteBuildingLinks(Map, [&Rect](const Tmap &m, int rx, int ry) {
        const int bx = rx - Rect.Left, by = ry - Rect.Top;
        const bool inside = !(rx == 0 && ry == 0) && rx >= Rect.Left && rx <= Rect.Right && ry >= Rect.Top &&
                            ry <= Rect.Bottom && m.contains(bx, by) && m.cell(2, bx, by) > 0;
        return inside ? std::pair{bx, by} : std::pair{-1, -1};
    });
}

void calbackcopymap(Pmap Map, const TMapRect &Rect, int mapX, int mapY)
{
    RewriteBuildingLinks(Map, [&](const Tmap &m, int rx, int ry) {
        const int64_t ax = int64_t(rx) + Rect.Left, ay = int64_t(ry) + Rect.Top;
        const bool lands =
            m.contains(rx, ry) && m.cell(2, rx, ry) > 0 && ax >= 0 && ax < mapX && ay >= 0 && ay < mapY;
        return lands ? std::pair{int(ax), int(ay)} : std::pair{0, 0};
    });
}

Tmap CutMainModule(const Tmap &map, int startX, int startY, int endX, int endY)
{
    if (!MapIsWhole(map) || map.layernum < MainMapLayers || !map.contains(startX, startY))
        return Tmap{};
    endX = std::clamp(endX, 0, map.x - 1);
    endY = std::clamp(endY, 0, map.y - 1);
    const TMapRect rect{std::min(startX, endX), std::min(startY, endY), std::max(startX, endX),
                        std::max(startY, endY)};
    Tmap module = NewMap(map.layernum, rect.Right - rect.Left + 1, rect.Bottom - rect.Top + 1);
    for (int k = 0; k < map.layernum; ++k)
        for (int r = 0; r < module.y; ++r) {
            const std::vector<int16_t> &src = map.maplayer[size_t(k)].pic[size_t(rect.Top + r)];
            std::copy_n(src.begin() + rect.Left, module.x, module.maplayer[size_t(k)].pic[size_t(r)].begin());
        }
    calcopymap(&module, rect);
    return module;
}

void PasteMainModule(Tmap &map, const Tmap &mainmodule, int cx, int cy, TMainPasteLayers layers)
{
    if (!MapIsWhole(map) || !MapIsWhole(mainmodule) || map.layernum < MainMapLayers ||
        mainmodule.layernum < MainMapLayers)
        return;
    const int left = cx - mainmodule.x + 1, top = cy - mainmodule.y + 1;
    int first = 0, last = 0;
    const Tmap *from = &mainmodule;
    Tmap absolute;
    switch (layers) {
    case TMainPasteLayers::Ground:
        first = last = 0;
        break;
    case TMainPasteLayers::Surface:
        first = last = 1;
        break;
    case TMainPasteLayers::Buildings:
    case TMainPasteLayers::All:
        first = layers == TMainPasteLayers::All ? 0 : 2;
        last = 4;
        copymap(&absolute, &mainmodule);
        calbackcopymap(&absolute, TMapRect{left, top, cx, cy}, map.x, map.y);
        from = &absolute;
        break;
    }
    // Only the columns and rows that land inside the map are written.
    const int c0 = std::max(0, -left), c1 = std::min(mainmodule.x, map.x - left);
    const int r0 = std::max(0, -top), r1 = std::min(mainmodule.y, map.y - top);
    if (c0 >= c1 || r0 >= r1)
        return;
    for (int k = first; k <= last; ++k)
        for (int r = r0; r < r1; ++r) {
            const std::vector<int16_t> &src = from->maplayer[size_t(k)].pic[size_t(r)];
            std::copy(src.begin() + c0, src.begin() + c1,
                      map.maplayer[size_t(k)].pic[size_t(top + r)].begin() + left + c0);
        }
}

std::vector<TMapLayerDraw> MainModulePreviewLayers()
{
    return {TMapLayerDraw{0, TCellTest::NonNegativeValue}, TMapLayerDraw{1, TCellTest::PositiveValue},
            TMapLayerDraw{2, TCellTest::PositiveValue}};
}

SaveResult ExportMainModule(const QString &path, const Tmap &mainmodule, const TMapTiles &tiles,
                            const TTileMetrics &metrics)
{
    const std::vector<TMapLayerDraw> layers = MainModulePreviewLayers();
    return WriteModuleWithPreviews(path, mainmodule, tiles, metrics, layers);
}

bool ImportMainModule(const QString &path, Tmap &mainmodule, int layers, QString *error)
{
    return ReadMapModule(path, layers, mainmodule, error);
}
