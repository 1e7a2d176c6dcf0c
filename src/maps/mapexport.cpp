/*
 * Turns the ticked layers of a map into one picture and writes it as PNG or BMP. ExportMapPicture
 * first refuses an empty choice or a map without cells, then DrawMapExport builds the layer list
 * and has it painted. The file name alone picks the format, and a non-null `events` is what makes
 * the map a scene.
 */
#include "maps/mapexport.h"

#include "head/globals.h"

#include <QFileInfo>

#include <array>

QString MapExportFileName(const QString &chosen, int filterIndex)
{
    // An extension other than the two offered is kept too: "map.v2" comes back unchanged and is
    // later written as BMP.
    if (!QFileInfo(chosen).suffix().isEmpty())
        return chosen;
    return chosen + (filterIndex == 2 ? QStringLiteral(".png") : QStringLiteral(".bmp"));
}

bool MapExportIsPng(const QString &fileName)
{
    return QFileInfo(fileName).suffix().compare(QLatin1String("png"), Qt::CaseInsensitive) == 0;
}

std::vector<TMapLayerDraw> MapExportLayerList(const TMapExportLayers &ticked, bool scene,
                                              const int16_t *eventPictures)
{
    std::vector<TMapLayerDraw> layers;
    if (ticked.ground)
        layers.push_back({0, TCellTest::AnyPicture});
    if (ticked.building)
        layers.push_back({1, TCellTest::PositivePicture, scene ? 4 : -1});
    if (scene && ticked.sky)
        layers.push_back({2, TCellTest::PositivePicture, 5});
    if (scene && ticked.event && eventPictures)
        layers.push_back({3, TCellTest::PositivePicture, 4, eventPictures, 200});
    return layers;
}

QImage DrawMapExport(const Tmap &map, const TMapTiles &tiles, const TTileMetrics &metrics,
                     const TMapExportLayers &ticked, const Tmapevent *events, bool png)
{
    // The layer list holds a pointer into this array, so the array must stay in scope until
    // DrawMapPicture returns.
    std::array<int16_t, 200> pictures{};
    if (events)
        for (size_t e = 0; e < pictures.size(); ++e)
            pictures[e] = events->data[e][5];
    const std::vector<TMapLayerDraw> layers =
        MapExportLayerList(ticked, events != nullptr, events ? pictures.data() : nullptr);
    return DrawMapPicture(map, tiles, metrics, layers, png);
}

SaveResult ExportMapPicture(const QString &fileName, const Tmap &map, const TMapTiles &tiles,
                            const TTileMetrics &metrics, const TMapExportLayers &ticked,
                            const Tmapevent *events)
{
    SaveResult r;
    const bool scene = events != nullptr;
    // Sky and event ticks count for nothing without events: a battle map with only those ticked
    // would give an empty layer list.
    if (!ticked.ground && !ticked.building && !(scene && (ticked.sky || ticked.event))) {
        r.error = MapExportNoLayerText();
        return r;
    }
    if (!MapIsWhole(map) || map.x <= 0 || map.y <= 0) {
        r.error = QStringLiteral("没有可导出的地图。");
        return r;
    }
    const bool png = MapExportIsPng(fileName);
    QImage canvas = DrawMapExport(map, tiles, metrics, ticked, events, png);
    if (canvas.isNull()) {
        r.error = QStringLiteral("无法建立地图图片。");
        return r;
    }
    if (png)
        return savekeyedpng(canvas, fileName);
    // Changes the canvas itself, so it comes after the PNG branch, which still needs the key
    // colour.
    swapbmpcolor(canvas, transcolor, 0);
    return SaveBmp24(canvas, fileName);
}
