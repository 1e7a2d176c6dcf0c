// The scene-map editor "场景地图编辑": the scenes and scene events of one save
// slot on the map-window frame. The user picks a slot and a scene, an
// operation layer and a tile (dragged from the archive viewer or the IMZ
// editor), sees the scene with its altitudes, event pictures, "[e]" labels and
// grid, the previews of the cell under the mouse and the animated event
// preview, imports and exports whole scenes (.map) and blocks (.smd), adds and
// deletes scenes, saves the slot and exports the scene as a picture. The
// slot's data is a TSceneDocument, the working state a TSceneEditState; the
// pictures come from maps/scenedraw.h.
#pragma once

#include "maps/mapundo.h"
#include "maps/scenedoc.h"
#include "maps/scenedraw.h"
#include "maps/sceneedit.h"
#include "maps/ui/mapframe.h"
#include "platform/safewrite.h"

class QCheckBox;
class QComboBox;
class QFileDialog;
class QLineEdit;
class QSpinBox;
struct TEditorEntryPoints;

class SceneMapEditor : public MapEditorFrame {
    Q_OBJECT
  public:
    explicit SceneMapEditor(QWidget *parent = nullptr);
    ~SceneMapEditor() override;

    // The opening: save slot 0 with its scenes, a tile source, scene 0 drawn.
    // False, after the message that says why, when the editor cannot open.
    bool Open() override;

    TSceneDocument document;
    TSceneEditState state;
    // The states of the shown scene (map and events); reset on a slot or scene choice.
    TMapUndoStack undo;

    // ---- Editing ----
    // A mouse button went down or up on the view: the rules act on the cell under that point.
    void mousePressedAt(Qt::MouseButton button, QPoint viewPoint);
    void mouseReleasedAt(Qt::MouseButton button, QPoint viewPoint);
    // "赋值" (also Enter in Edit12) and "确认修改".
    void assignAltitude();
    void confirmEvent();
    // Undo and redo (Button11, Button12, Ctrl+Z, Ctrl+Shift+Z).
    void UndoStep(bool redo) override;

    // ---- Slot, scene, layer ----
    // A slot chosen in ComboBox1 (the open one too, which is read again): taken
    // when it reads and holds a scene, after asking whether unsaved changes may
    // go; otherwise a message and the list back on the open slot.
    void chooseSlot(int slot);
    // A scene chosen in ComboBox2: drawn at once.
    void chooseScene(int scene);
    // An operation layer chosen in ComboBox3 (its index, "未选择" being 0).
    void chooseLayer(int index);
    // The options of the view ("更多设置", "显示网格", "只显示操作层").
    void toggleSettings();
    void viewOptionsChanged();

    // ---- Files and scenes ----
    void addScene();
    void deleteLastScene();
    // "保存": the four files of the slot that was read.
    void saveSlot();
    // The buttons ask for a file name, then call the routine beside them.
    void importScene();
    bool ImportSceneFrom(const QString &fileName);
    void exportScene();
    bool ExportSceneTo(const QString &fileName);

    // The previews of the cell under the mouse and the event preview's animation (Timer2, 100 ms).
    void updatePreviews(QPoint cell) override;
    void animateEventPreview();

    // What the view shows besides the scene.
    TSceneViewOptions viewOptions() const;

    // TEditorDocument: the four files of the slot that was read.
    bool HasUnsavedEdits() const override { return document.modified; }
    void ReloadFiles() override;

  protected:
    void closeEvent(QCloseEvent *event) override;

    TTileSourceFiles TileFiles() const override;
    bool DrawBase(const bool *stop) override;
    void AfterRedraw() override;
    void CursorCellChanged(QPoint cell) override;
    void DrawCursorOverlays(QPoint cell) override;
    bool TakesDrops() override;
    void PictureTaken(int number) override;
    void AfterDrop() override;
    TModuleFiles ModuleFiles() const override;
    bool ModuleLayerChosen() const override;
    bool ReadModule(const QString &fileName) override;
    bool WriteModule(const QString &fileName) override;
    TCellSelection Selection() override;
    TPictureExport PictureExport() override;

  private:
    void buildControls();
    QWidget *buildEventPanel(QWidget *parent);
    QWidget *buildAltitudePanel(QWidget *parent);
    QWidget *buildSettingsPanel(QWidget *parent);
    void fillSceneList();
    // "进度": one entry per save slot of the configuration, with its caption.
    void fillSlotList();
    // The list shows `slot` (the slot read last by default).
    void showSlotInList(int slot);
    void showSlotInList() { showSlotInList(document.slot()); }
    // The shown scene drawn at once and the cell under the mouse seen anew.
    void showScene();
    // The undo stack holds the shown scene alone.
    void resetUndo();
    // What an edit asks of the window.
    void applyEdit(const TMapEditResult &result, QPoint cell);
    void showEventFields(int e);
    bool mayDiscardChanges();
    // Holds the slot read, with the stamps its reading saw.
    void holdSlotFiles(const SafeReadStamps &read);

    TMapLabels labels_;

  public:
    // Controls, named as the window's handlers know them.
    QLabel *Label1 = nullptr;
    QComboBox *ComboBox1 = nullptr; // "进度"
    QLabel *Label2 = nullptr;
    QComboBox *ComboBox2 = nullptr; // "场景号"
    QLabel *Label14 = nullptr;
    QComboBox *ComboBox3 = nullptr;  // "操作层"
    QCheckBox *CheckBox1 = nullptr;  // "删除模式"
    QCheckBox *CheckBox2 = nullptr;  // "更多设置"
    QPushButton *Button7 = nullptr;  // "导入场景"
    QPushButton *Button8 = nullptr;  // "导出场景"
    QPushButton *Button4 = nullptr;  // "添加场景地图"
    QPushButton *Button5 = nullptr;  // "删除最后地图"
    QPushButton *Button3 = nullptr;  // "保存"
    QPushButton *Button9 = nullptr;  // "导出当前图块"
    QPushButton *Button10 = nullptr; // "导入图块"
    QGroupBox *GroupBox1 = nullptr;  // "当前贴图"
    QLabel *Label15 = nullptr, *Label16 = nullptr, *Label17 = nullptr, *SkyCaption = nullptr;
    QLabel *Label18 = nullptr, *Label19 = nullptr, *Label20 = nullptr, *Label21 = nullptr;
    QLabel *Image2 = nullptr, *Image3 = nullptr, *Image4 = nullptr, *Image5 = nullptr;
    QWidget *Panel9 = nullptr;      // settings
    QCheckBox *CheckBox3 = nullptr; // "显示网格"
    QCheckBox *CheckBox4 = nullptr; // "只显示操作层"
    QLabel *Label23 = nullptr;
    QSpinBox *SpinEdit1 = nullptr;
    QPushButton *Button11 = nullptr; // "undo(ctrl+z)"
    QPushButton *Button12 = nullptr; // "redo(ctrl+shift+z)"
    QCheckBox *ExportGroundCheckBox = nullptr, *ExportBuildingCheckBox = nullptr,
              *ExportSkyCheckBox = nullptr, *ExportEventCheckBox = nullptr;
    QPushButton *ExportImageButton = nullptr; // "导出图片"
    QWidget *Panel2 = nullptr;                // the event panel
    std::array<QLineEdit *, 11> EventEdits{}; // Edit1 .. Edit11
    QPushButton *Button2 = nullptr;           // "确认修改"
    QWidget *Panel3 = nullptr;                // the altitude panel
    QLabel *Label22 = nullptr;
    QLineEdit *Edit12 = nullptr;
    QPushButton *Button6 = nullptr; // "赋值"
    QTimer *Timer2 = nullptr;
};

// The scene preview images' sizes: ground, then building, sky and event.
constexpr QSize SceneGroundPreviewSize(120, 60);
constexpr QSize SceneObjectPreviewSize(120, 150);

// Registers the editor (slot 7, "场景地图编辑").
void RegisterSceneMapEditor();
