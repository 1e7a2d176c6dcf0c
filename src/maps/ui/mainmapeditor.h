// The main-map editor "主地图编辑": the 480 x 480 world map of five layers on
// the map-window frame. The view follows the window and scrolls diagonally
// through the map with two scroll bars; the user picks an operation layer and
// a tile (dragged from the archive viewer or the IMZ editor, or taken with the
// eyedropper), places ground, surface and building pictures, ties cells to a
// building ("引用建筑"), cuts blocks and pastes them with their building links
// rewritten, exchanges blocks as .mmd files, undoes and redoes edits, saves the
// five layer files together and exports the whole map ("导出地图").
#pragma once

#include "maps/mainmapview.h"
#include "maps/mapundo.h"
#include "maps/ui/mapframe.h"

class QCheckBox;
class QComboBox;
class QScrollBar;

class MainMapEditor : public MapEditorFrame {
    Q_OBJECT
  public:
    explicit MainMapEditor(QWidget *parent = nullptr);
    ~MainMapEditor() override;

    // The opening: the map's five files, a tile source, the view at the middle
    // of the map. False, after the message that says why, when the map cannot be read.
    bool Open() override;

    Tmapstruct mainmaps;
    TMainEditState state;
    TMapCellUndo undo;
    bool modified = false;
    const Tmap &map() const { return mainmaps.map[0]; }

    // ---- Commands ----
    void chooseLayer(int index);       // ComboBox1
    void toggleSettings();             // CheckBox1 "更多设置"
    void saveMap();                    // Button2 "保存文件"
    void exportMap();                  // Button3 "导出地图"
    void undoEdit();
    void redoEdit();
    // The mouse on Image1 at the cell the live view saw last.
    void mouseDown(Qt::MouseButton button);
    void mouseUp(Qt::MouseButton button);
    // The scroll position (ScrollBar1, ScrollBar2).
    TMainViewPlace place() const;
    // The four previews and numbers of a cell.
    void updatePreviews(QPoint cell) override;

    // TEditorDocument
    bool HasUnsavedEdits() const override { return modified; }
    void ReloadFiles() override;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

    TTileSourceFiles TileFiles() const override;
    bool DrawBase(const bool *stop) override;
    void DrawCursorOverlays(QPoint cell) override;
    bool TakesDrops() override;
    void PictureTaken(int number) override;
    void AfterDrop() override;
    QSize ViewBitmapSize() const override;
    QPoint ViewOrigin() const override;
    QPoint CellAt(QPoint viewPoint) const override;
    void UndoStep(bool redo) override; // Ctrl+Z, Ctrl+Shift+Z
    TModuleFiles ModuleFiles() const override;
    bool ModuleLayerChosen() const override;
    bool ReadModule(const QString &fileName) override;
    bool WriteModule(const QString &fileName) override;
    TCellSelection Selection() override;

  private:
    void buildControls();
    // Reads the five layer files; found gets the files that do not fit a layer.
    bool readMap(QString *error, QString *found);
    // The five layer files a save writes: those read, under the names they had.
    std::array<QString, 5> layerFiles() const;
    void edited(QRect cells, bool redraw);

    TMainMapView mapView_;
    TMapLabels labels_;
    TMapLabels referenceLabels_;

  public:
    QWidget *Panel1 = nullptr;
    QLabel *Label1 = nullptr;        // "操作层"
    QComboBox *ComboBox1 = nullptr;
    QPushButton *Button2 = nullptr;  // "保存文件"
    QPushButton *Button3 = nullptr;  // "导出地图"
    QPushButton *Button5 = nullptr;  // "导入图块"
    QPushButton *Button6 = nullptr;  // "导出图块"
    QCheckBox *CheckBox1 = nullptr;  // "更多设置"
    QWidget *Panel7 = nullptr;       // the tile source
    QGroupBox *GroupBox1 = nullptr;  // "当前贴图"
    QLabel *Label2 = nullptr, *Label3 = nullptr, *Label4 = nullptr, *Label5 = nullptr;
    QLabel *Label6 = nullptr, *Label7 = nullptr, *Label8 = nullptr, *Label9 = nullptr;
    QLabel *Image2 = nullptr, *Image3 = nullptr, *Image4 = nullptr, *Image5 = nullptr;
    QWidget *Panel9 = nullptr;       // Image1 with its scroll bars
    QScrollBar *ScrollBar1 = nullptr; // horizontal
    QScrollBar *ScrollBar2 = nullptr; // vertical
};

constexpr QSize MainGroundPreviewSize(85, 43);
constexpr QSize MainBuildingPreviewSize(152, 143);

inline QString MainMapOpenFailedText()
{
    return QStringLiteral("大地图编辑器打开失败！地图文件数据错误或未找到。请检查游戏路径以及ini文件设置！");
}
inline QString MainDropOnAllText()
{
    return QStringLiteral("请选择其他图层再进行拖拽操作！");
}
inline QString MainModuleOpenFilter()
{
    return QStringLiteral("Main Map Module files (*.mmd)|*.mmd|All files (*.*)|*.*");
}
inline QString MainModuleSaveFilter()
{
    return QStringLiteral("Main Map Module files (*.mmd)|*.mmd");
}

// Registers the editor (slot 8, "主地图编辑").
void RegisterMainMapEditor();
