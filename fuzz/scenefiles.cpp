// Scene files of any bytes: the scene-map and scene-event data files of a save
// slot, a .map file read over a scene and a .smd module. What is read is written
// again and must give the same bytes (a last scene cut short made whole with
// zeros); scenes are added and removed on it.
//
// Input: the bytes of one file; byte 0 also picks the scene that is copied.
#include "maps/scenefile.h"

#include <QByteArrayView>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(data, qsizetype(size));

    // A scene cut short by the end is read with its missing bytes as zero: what
    // is written again is the bytes, then zeros up to the whole last scene.
    auto asRead = [&bytes](const QByteArray &written, qsizetype sceneBytes, qsizetype scenes) {
        const qsizetype whole = (bytes.size() + sceneBytes - 1) / sceneBytes * sceneBytes;
        return scenes * sceneBytes == whole && written.size() == whole && written.first(bytes.size()) == bytes &&
               written.sliced(bytes.size()).count('\0') == whole - bytes.size();
    };
    Tmapstruct scenes = DecodeSceneMaps(bytes);
    TDfile events = DecodeSceneEvents(bytes);
    QByteArray idx, grp;
    if (!EncodeSceneMaps(scenes, idx, grp) || !asRead(grp, SceneMapBytes, scenes.num) ||
        idx.size() != 4 * qsizetype(scenes.num))
        std::abort();
    if (!EncodeSceneEvents(events, idx, grp) || !asRead(grp, SceneEventBytes, events.mapnum))
        std::abort();
    if (!scenes.map.empty()) {
        const int shown = size ? data[0] % scenes.num : 0;
        if (!AddSceneCopy(scenes, events, shown) ||
            scenes.map.back().maplayer[0].pic != scenes.map[size_t(shown)].maplayer[0].pic)
            std::abort();
        if (!RemoveLastScene(scenes, events) || !RemoveLastScene(scenes, events))
            std::abort();
    }

    // A .map file over a scene: as many cells as the bytes reach, in file order.
    Tmap scene = NewMap(SceneLayers, SceneSize, SceneSize);
    const qsizetype layerBytes = qsizetype(SceneSize) * SceneSize * 2;
    for (int k = 0; k < SceneLayers; ++k)
        FillMapLayer(scene, k, bytes, k * layerBytes);
    const qsizetype whole = std::min(bytes.size(), SceneMapBytes) / 2 * 2;
    if (MapLayerBytes(scene).first(whole) != bytes.first(whole))
        std::abort();

    Tmap module;
    if (DecodeMapModule(bytes, SceneLayers, module)) {
        QByteArray again;
        if (!EncodeMapModule(module, again) || again != bytes.first(again.size()))
            std::abort();
    }
    return 0;
}
