// The registry of the single-instance editor windows: at most one window per
// editor, opened inside the main window's multiple-document area. Each editor
// registers a factory for its slot; the main window's menus, the file hand-over
// and the map editors' tile pickers open editors through OpenEditor. The flag
// of an editor (EditorMayCreate) and its window (EditorWindowHandles) are kept
// in platform/sharedstate.h; the flag is found by the editor's class order, the
// window by its slot, and the two orders differ for the first five editors.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QMdiArea;
class QWidget;

// Slots in the order of EditorWindowHandles.
enum TEditorSlot : int {
    SlotREditor = 0,        // RecordEditor "R文件编辑"
    SlotEventEditor = 1,    // EventEditor "对话事件编辑"
    SlotPicImport = 2,      // PictureImportWindow "图片导入"
    SlotGrpViewer = 3,      // ArchiveViewer "grp查看"
    SlotPicEditor = 4,      // PicEditor "pic图片编辑"
    SlotWarEditor = 5,      // BattleDataEditor "战斗数据编辑"
    SlotWarMapEditor = 6,   // WarMapEditor "战斗地图编辑"
    SlotSceneMapEditor = 7, // SceneMapEditor "场景地图编辑"
    SlotMainMapEditor = 8,  // MainMapEditor "主地图编辑"
    SlotRemakeList = 9,     // RemakeListEditor "复刻版列表文件编辑"
    SlotWLHead = 10,        // WLHeadEditor "雾岭头像编辑"
    SlotScriptImport = 11,  // ScriptImportWindow "剧本导入"
    SlotPngImport = 12,     // PngImportWindow "PNG批量导入"
    SlotImzEditor = 13,     // ImzEditor "PNG文件夹/压缩包编辑"
};

struct TEditorSlotInfo {
    int flagIndex;        // index of the editor's entry in EditorMayCreate
    const char *formName; // the form class name the slot is known by, "TForm3"
    const char *caption;  // the editor window's caption, UTF-8
    bool maximised;       // opens maximised; every other editor opens filling the document area
    bool readsGameFiles;  // reads the game's files as it opens: it does not open while no game folder is set
};

// The fixed facts of a slot (0 to EditorSlotCount - 1); nullptr for any other number.
const TEditorSlotInfo *EditorSlotInfo(int slot);
// The EditorMayCreate index of a slot; -1 for a slot that does not exist.
int EditorFlagIndex(int slot);

// Creates the editor's widget with the given parent (the window that will hold it).
// It may return nullptr or throw to report that the window could not be made.
using TEditorFactory = std::function<QWidget *(QWidget *parent)>;

// Makes an editor available; a later call for the same slot replaces the factory.
// An empty caption keeps the slot's own caption.
void RegisterEditor(int slot, const QString &caption, TEditorFactory create);
// Removes the factory; an open window of the slot stays open.
void UnregisterEditor(int slot);
bool EditorRegistered(int slot);

// The multiple-document area that holds the editors; without one an editor opens as a
// window of its own.
void SetEditorHost(QMdiArea *area);
QMdiArea *EditorHost();

// Opens the slot's editor: creates its window when it has none, else shows the open
// window and brings it to the front. A new window opens maximised where its slot says
// so, else as a normal window that fills the document area, so that its main view
// shows at once. The flag is cleared and the window stored only
// after the window was made, so a failed creation (reported to the user) leaves the
// slot free. The window is freed when it is closed, and its slot is free again.
// Returns the editor's widget, nullptr when the slot has no factory or creation failed;
// *created tells whether this call made the window.
QWidget *OpenEditor(int slot, bool *created = nullptr);
// The slot's open editor widget, nullptr when it has none.
QWidget *EditorWindow(int slot);
// Closes the slot's open window (tests and the game-folder change use it).
void CloseEditor(int slot);

// Sends editorsChanged(slot) whenever a factory is registered or removed, and
// editorOpened/editorClosed around each window's life.
class TEditorRegistryNotifier : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
  Q_SIGNALS:
    void editorsChanged(int slot);
    void editorOpened(int slot);
    void editorClosed(int slot);
};
TEditorRegistryNotifier *EditorRegistryNotifier();
