// The picture of a battle map or a scene as one BMP or PNG file, with the
// layers the user ticks: the map picture canvas (keyed for PNG, black for BMP),
// the cells in canvas order, each cell's ticked layers in turn; a scene's
// buildings and event pictures raised by the building altitude, its skies by
// the sky altitude. Written through the safe writer.
#pragma once

#include "head/records.h"
#include "maps/mapmodule.h"

inline QString MapExportFilter()
{
    return QStringLiteral("Bitmap files (*.bmp)|*.bmp|PNG files (*.png)|*.png");
}
inline QString MapExportNoLayerText()
{
    return QStringLiteral("请至少选择一个导出层。");
}
inline QString MapExportDoneText()
{
    return QStringLiteral("导出图片成功！");
}

// The ticked layers; sky and event only count for scenes.
struct TMapExportLayers {
    bool ground = true, building = true, sky = true, event = true;
};

// The name the export writes: a name without an extension gets ".png" when the
// PNG filter (the second, `filterIndex` 2) was chosen, else ".bmp".
QString MapExportFileName(const QString &chosen, int filterIndex);
// A PNG file when the extension is ".png" in any letter case, else a BMP file.
bool MapExportIsPng(const QString &fileName);

// The layers drawn for a battle map (`scene` false) or a scene. `eventPictures`
// holds field 5 of the scene's 200 events; it must live while the list is used.
std::vector<TMapLayerDraw> MapExportLayerList(const TMapExportLayers &ticked, bool scene,
                                              const int16_t *eventPictures);
// The picture itself.
QImage DrawMapExport(const Tmap &map, const TMapTiles &tiles, const TTileMetrics &metrics,
                     const TMapExportLayers &ticked, const Tmapevent *events, bool png);
// Draws and writes the file; `events` is null for a battle map. No layer ticked
// gives MapExportNoLayerText as the error and writes nothing.
SaveResult ExportMapPicture(const QString &fileName, const Tmap &map, const TMapTiles &tiles,
                            const TTileMetrics &metrics, const TMapExportLayers &ticked,
                            const Tmapevent *events = nullptr);
