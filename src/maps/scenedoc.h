// The scenes of the save slot open in the scene-map editor: which slot was
// read (and so which four files a save writes), its scene maps, the shown
// scene, and whether they changed since they were read or saved. The slot's
// events live in the shared SceneEventData. A slot is read into temporaries
// and taken only when it reads and holds a scene, so a refused slot leaves the
// open one untouched.
#pragma once

#include "maps/scenefile.h"

// Why a slot was not taken.
enum class TSceneSlotRead { Taken, Unreadable, NoScene };

struct TSceneSlotResult {
    TSceneSlotRead read = TSceneSlotRead::Unreadable;
    QString error;   // what failed, for Unreadable
    QString warning; // set when events were padded or a file was cut inside a scene
    bool ok() const { return read == TSceneSlotRead::Taken; }
};

// Messages of the editor around slots and scenes.
inline QString SceneEditorFilesErrorText()
{
    return QStringLiteral(
        "场景地图编辑器打开失败！场景文件错误或找不到！可能是游戏路径设置问题，或者ini配置问题！");
}
inline QString SceneEditorErrorText()
{
    return QStringLiteral("场景地图编辑器打开失败！错误！");
}
inline QString SceneEditorMapErrorText()
{
    return QStringLiteral("场景地图编辑器打开失败！场景地图数据错误！");
}
inline QString SceneSlotUnreadableText(int slot)
{
    return QStringLiteral("读取进度 %1 的场景文件失败，仍显示原来的进度。").arg(slot);
}
inline QString SceneSlotEmptyText(int slot)
{
    return QStringLiteral("进度 %1 没有场景地图，仍显示原来的进度。").arg(slot);
}
// The same when the slot read last was read again (its files rewritten, the game
// folder changed) and failed: nothing is shown then.
inline QString SceneSlotRereadUnreadableText(int slot)
{
    return QStringLiteral("读取进度 %1 的场景文件失败，窗口中没有可编辑的场景。").arg(slot);
}
inline QString SceneSlotRereadEmptyText(int slot)
{
    return QStringLiteral("进度 %1 没有场景地图，窗口中没有可编辑的场景。").arg(slot);
}
inline QString SceneEventsPaddedText(int events, int maps)
{
    return QStringLiteral("场景事件文件只有 %1 个场景的事件，场景地图有 %2 "
                          "个；缺少的场景事件已补为空事件，保存时一并写入。")
        .arg(events)
        .arg(maps);
}
inline QString SceneReadProblemsText()
{
    return QStringLiteral("读取场景文件时发现以下问题：");
}
inline QString SceneLastSceneText()
{
    return QStringLiteral("只剩一个场景，不能删除！");
}
inline QString SceneDiscardText()
{
    return QStringLiteral("场景地图已修改，尚未保存。放弃这些修改吗？");
}

class TSceneDocument {
  public:
    // Reads the events and maps of save slot `slot` of the configuration. The
    // slot is taken when both files read and it holds a scene: then its maps
    // replace the document's, its events replace SceneEventData (scenes
    // without an event block get empty events, and `warning` says so), scene 0
    // is shown and nothing counts as changed. Otherwise nothing changes.
    TSceneSlotResult ReadSlot(int slot);

    // The slot read last (-1 before the first) and its files: "保存" writes there.
    int slot() const { return slot_; }
    const TSceneSlotFiles &files() const { return files_; }

    int sceneCount() const { return int(scenemaps.map.size()); }
    int shown() const { return shown_; }
    // Shows scene s; false (and no change) for a number that is no scene.
    bool ShowScene(int s);
    Tmap *shownMap();
    const Tmap *shownMap() const;
    // The shown scene's 200 events in SceneEventData.
    Tmapevent *shownEvents();
    const Tmapevent *shownEvents() const;

    // A copy of the shown scene's map and events becomes the last scene.
    bool AddScene();
    // Drops the last scene; refused while it is the only one. When it was the
    // shown scene, the one before it is shown.
    bool RemoveLastScene();
    // The four files of the slot that was read; refused when none was.
    SaveResult Save();
    // Nothing read: no scene, no slot, nothing a save could write.
    void Clear();
    // The shown scene from a .map file (its events reset).
    bool ImportShownScene(const QString &path, QString *error = nullptr);

    Tmapstruct scenemaps;
    bool modified = false;

  private:
    int slot_ = -1;
    TSceneSlotFiles files_;
    TSceneTails tails_; // what the data files held past their last scenes, saved after them
    int shown_ = -1;
};
