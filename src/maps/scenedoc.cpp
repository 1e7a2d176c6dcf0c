/*
 * Holds one save slot's scenes for editing: the maps in the document, their events in the shared
 * SceneEventData under the same index. ReadSlot fills both and keeps the file names and tails that
 * Save passes on to WriteSceneSlot. The other methods work on the scene numbered shown_ or on the
 * end of both lists, which have to grow and shrink together.
 */
#include "maps/scenedoc.h"

#include "core/filefit.h"
#include "head/globals.h"

#include <algorithm>

TSceneSlotResult TSceneDocument::ReadSlot(int slot)
{
    TSceneSlotResult r;
    const TSceneSlotFiles files = SceneSlotFiles(slot);
    if (slot < 0 || slot >= RSectionCount || files.mapGrp.isEmpty() || files.eventGrp.isEmpty()) {
        r.error = QStringLiteral("配置中没有进度 %1 的场景文件。").arg(slot);
        return r;
    }
    TDfile events;
    Tmapstruct maps;
    ConfigProblems problems;
    TSceneTails tails;
    if (ReadSceneSlot(files, events, maps, &r.error, &problems, &tails) != 1)
        return r;
    if (maps.map.empty()) {
        r.read = TSceneSlotRead::NoScene;
        return r;
    }
    // The count in the data may be negative or exceed the blocks present: 5 with 3 blocks gives 3.
    // Blocks beyond the count are dropped by the resize.
    const int blocks = std::clamp<int32_t>(events.mapnum, 0, int32_t(events.mapevent.size()));
    events.mapevent.resize(size_t(blocks));
    if (size_t(blocks) < maps.map.size()) {
        r.warning = SceneEventsPaddedText(blocks, int(maps.map.size()));
        Tmapevent blank;
        ResetSceneEvents(blank);
        // With 3 event blocks and 5 maps, scenes 3 and 4 get blank events, so every map has an
        // event block at its index.
        events.mapevent.resize(maps.map.size(), blank);
    }
    // Files cut inside a scene are said with the rest.
    if (const QString found = FileProblemsText(SceneReadProblemsText(), problems); !found.isEmpty())
        r.warning = r.warning.isEmpty() ? found : r.warning + QLatin1Char('\n') + found;
    events.mapnum = int32_t(events.mapevent.size());
    // Every refusal has returned by now; from here on the open slot is replaced.
    SceneEventData = std::move(events);
    scenemaps = std::move(maps);
    slot_ = slot;
    files_ = files;
    tails_ = std::move(tails);
    shown_ = 0;
    modified = false;
    r.read = TSceneSlotRead::Taken;
    return r;
}

bool TSceneDocument::ShowScene(int s)
{
    if (s < 0 || s >= sceneCount())
        return false;
    shown_ = s;
    return true;
}

// Changes made through this pointer do not set `modified`; the caller does that. Fetch it again
// after scenes are added, removed or read, since the list may have moved.
Tmap *TSceneDocument::shownMap()
{
    return shown_ >= 0 && shown_ < sceneCount() ? &scenemaps.map[size_t(shown_)] : nullptr;
}

const Tmap *TSceneDocument::shownMap() const
{
    return shown_ >= 0 && shown_ < sceneCount() ? &scenemaps.map[size_t(shown_)] : nullptr;
}

Tmapevent *TSceneDocument::shownEvents()
{
    // The sign is tested first because -1 cast to size_t would become a huge index.
    return shown_ >= 0 && size_t(shown_) < SceneEventData.mapevent.size()
               ? &SceneEventData.mapevent[size_t(shown_)]
               : nullptr;
}

const Tmapevent *TSceneDocument::shownEvents() const
{
    return shown_ >= 0 && size_t(shown_) < SceneEventData.mapevent.size()
               ? &SceneEventData.mapevent[size_t(shown_)]
               : nullptr;
}

bool TSceneDocument::AddScene()
{
    // shown_ stays on the scene that was copied; showing the new one takes a ShowScene call.
    if (!AddSceneCopy(scenemaps, SceneEventData, shown_))
        return false;
    modified = true;
    return true;
}

bool TSceneDocument::RemoveLastScene()
{
    if (sceneCount() <= 1)
        return false;
    if (shown_ == sceneCount() - 1)
        --shown_;
    // The leading :: picks the free function; the bare name would find this method.
    if (!::RemoveLastScene(scenemaps, SceneEventData))
        return false;
    modified = true;
    return true;
}

SaveResult TSceneDocument::Save()
{
    if (slot_ < 0 || scenemaps.map.empty()) {
        SaveResult refused;
        refused.error = QStringLiteral("没有读取的进度，无法保存。");
        return refused;
    }
    SaveResult r = WriteSceneSlot(files_, scenemaps, SceneEventData, tails_);
    // A failed save leaves `modified` set, so the changes still count as unsaved.
    if (r)
        modified = false;
    return r;
}

void TSceneDocument::Clear()
{
    scenemaps = Tmapstruct{};
    // The events are shared, so clearing the document empties them for other users of
    // SceneEventData too.
    SceneEventData.mapevent.clear();
    SceneEventData.mapnum = 0;
    slot_ = -1;
    files_ = TSceneSlotFiles{};
    tails_ = TSceneTails{};
    shown_ = -1;
    modified = false;
}

bool TSceneDocument::ImportShownScene(const QString &path, QString *error)
{
    Tmap *map = shownMap();
    Tmapevent *events = shownEvents();
    if (!map || !events) {
        if (error)
            *error = SceneMapErrorText();
        return false;
    }
    if (!ImportSceneMap(path, *map, *events, error))
        return false;
    modified = true;
    return true;
}
