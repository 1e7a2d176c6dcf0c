// The battle-map editor "战斗地图编辑": the battle maps on the map-window
// frame. The user picks a map and an operation layer ("地面", "建筑", "全部"),
// takes a tile by dragging it from the archive viewer or the IMZ editor or by
// clicking a cell, places it with a right click, drags a block and pastes it
// with a right click, adds a copy of the shown map as the last map, deletes
// the last map, saves both files, exchanges blocks as .wmd modules and exports
// the map as a picture. Every placement and paste is one step of undo
// (Ctrl+Z / Ctrl+Shift+Z, "undo"/"redo"); a map switch starts the stack anew.
// The rules are maps/waredit.h; the files maps/warmapfile.h.
#pragma once

#include "maps/mapundo.h"
#include "maps/ui/mapframe.h"
#include "maps/waredit.h"

class QCheckBox;
class QComboBox;
class QSpinBox;

class WarMapEditor : public MapEditorFrame {
    Q_OBJECT
  public:
    explicit WarMapEditor(QWidget *parent = nullptr);
    ~WarMapEditor() override;

    // The opening: the battle maps, a tile source, map 0 drawn. False, after
    // the message that says why, when the maps cannot be read or there is none.
    bool Open() override;

    Tmapstruct warmaps;
    TWarEditState state;
    TMapUndoStack undo;
    bool modified = false;

    // The shown map (ComboBox1's item), or null.
    int shown() const { return shown_; }
    Tmap *shownMap();

    // ---- Commands ----
    void chooseMap(int index);
    void chooseLayer(int index);
    void toggleSettings();
    void mousePressedAt(Qt::MouseButton button, QPoint viewPoint);
    void mouseReleasedAt(Qt::MouseButton button, QPoint viewPoint);
    void addMap();
    void deleteLastMap();
    // "保存文件": both files where they were read.
    void saveMaps();
    // Undo and redo (Button11, Button12, Ctrl+Z, Ctrl+Shift+Z).
    void UndoStep(bool redo) override;
    // `UpdatewarSmallImg`: the numbers and pictures of the cell's ground and building.
    void updatePreviews(QPoint cell) override;

    // TEditorDocument
    bool HasUnsavedEdits() const override { return modified; }
    void ReloadFiles() override;

  protected:
    TTileSourceFiles TileFiles() const override;
    bool DrawBase(const bool *stop) override;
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
    // Reads both files; false with the message text when they give no map.
    bool readMaps(QString &message);
    void fillMapList();
    void showMap(int index);
    void applyEdit(const TMapEditResult &result, QPoint cell);

    int shown_ = -1;
    QString idxPath_, grpPath_; // the files read, which a save writes
    QString readProblems_;      // what the last read found in them, said once the maps show

  public:
    // Controls, named as the window's handlers know them.
    QLabel *MapNumberLabel = nullptr;
    QComboBox *ComboBox1 = nullptr; // "地图编号"
    QLabel *LayerLabel = nullptr;
    QComboBox *ComboBox2 = nullptr;           // "操作层"
    QCheckBox *CheckBox1 = nullptr;           // "更多设置"
    QPushButton *Button2 = nullptr;           // "添加地图到最后"
    QPushButton *Button3 = nullptr;           // "删除最后一个地图"
    QPushButton *Button5 = nullptr;           // "导入图块"
    QPushButton *Button6 = nullptr;           // "导出图块"
    QPushButton *Button4 = nullptr;           // "保存文件"
    QPushButton *ExportImageButton = nullptr; // "导出当前图片"
    QCheckBox *ExportGroundCheckBox = nullptr, *ExportBuildingCheckBox = nullptr;
    QLabel *GroundCaption = nullptr, *BuildingCaption = nullptr;
    QLabel *Image2 = nullptr, *Image3 = nullptr; // previews
    QLabel *Label5 = nullptr, *Label6 = nullptr; // their numbers
    QPushButton *Button11 = nullptr;             // "undo(ctrl+z)"
    QPushButton *Button12 = nullptr;             // "redo(ctrl+shift+z)"
    QLabel *Label23 = nullptr;
    QSpinBox *SpinEdit1 = nullptr; // undo depth - 1
    QWidget *Panel5 = nullptr;     // "更多设置": the tile source and the undo depth
};

constexpr QSize WarGroundPreviewSize(118, 57);
constexpr QSize WarBuildingPreviewSize(117, 167);

// Registers the editor (slot 6, "战斗地图编辑").
void RegisterWarMapEditor();
