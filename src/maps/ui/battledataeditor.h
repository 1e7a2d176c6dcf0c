// BattleDataEditor "战斗数据编辑", the battle-data editor: the user chooses a
// battle, sees every member value of it as a row, edits a row (through the
// record picker for values that name a record, an input box otherwise),
// appends a copy of the shown battle or removes the last one, saves the battle
// file and exchanges all battles with a spreadsheet.
// Beside the list a thumbnail of the battle's map shows the friendly and enemy
// units; a unit is picked by a click on its marker or its row and moved by a
// click on a cell. The work on the data is in records/wardata.h and
// maps/warpreview.h; this is the window.
#pragma once

#include "maps/tilesource.h"
#include "maps/warpreview.h"
#include "platform/ui/editordocument.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QListWidget;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QStatusBar;

// The thumbnail: shows one picture at its own size and reports the mouse.
class WarPreviewCanvas : public QWidget {
    Q_OBJECT
  public:
    explicit WarPreviewCanvas(QWidget *parent = nullptr);
    void SetPicture(const QImage &picture);
    const QImage &picture() const { return picture_; }
    QSize sizeHint() const override { return picture_.size(); }

  Q_SIGNALS:
    void pressed(Qt::MouseButton button, QPoint position);
    void moved(QPoint position);

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

  private:
    QImage picture_;
};

class BattleDataEditor : public QWidget, public TEditorDocument {
    Q_OBJECT
  public:
    explicit BattleDataEditor(QWidget *parent = nullptr);
    ~BattleDataEditor() override;

    bool HasUnsavedEdits() const override { return modified_; }
    // Reads the battle file again from where the settings name it now.
    void ReloadFiles() override;

    QWidget *Panel1;
    QLabel *Label1;
    QComboBox *ComboBox1; // battle
    QPushButton *Button1, *Button2, *Button3, *Button4, *Button5, *Button6, *Button11, *Button12;
    QListWidget *ListBox1;
    QStatusBar *StatusBar2;
    QWidget *Panel4;
    QLabel *Label2;
    QSpinBox *SpinEdit1;
    QCheckBox *CheckBox1, *CheckBox2;
    QScrollArea *ScrollBox1;
    WarPreviewCanvas *Image1;
    QStatusBar *StatusBar1;
    QFileDialog *OpenDialog1, *SaveDialog1;

    void displayW();
    // Collects the shown battle's units and marks them (`countwarpos`).
    void countwarpos();
    // The clean preview with every marker (`drawwarpos`).
    void drawwarpos();
    // Draws the shown battle's map and stretches it into the thumbnail.
    void redrawPreview();
    // A click on the list's current row: picks its unit, shows its note.
    void selectRow();

    void chooseBattle();         // ComboBox1
    void editRow();              // double click on a row
    void readBattleFile();       // "读取战斗文件" (asks first when there are unsaved changes)
    void saveBattleFile();       // "保存战斗文件"
    void appendBattle();         // "新增战斗到最后"
    void removeLastBattle();     // "删除最后一个战斗"
    void chooseExcelExport();    // "导出Excel(快速)"
    void chooseExcelImport();    // "导入Excel(快速)"
    void ExportExcel(const QString &fileName);
    void ImportExcel(const QString &fileName);
    void keepSelectionClicked(); // CheckBox2
    void thumbnailClicked();     // CheckBox1
    void scaleChanged(int value); // SpinEdit1
    void imagePressed(Qt::MouseButton button, QPoint position);
    void imageMoved(QPoint position);

    // State for tests and the status texts.
    int ShownBattle() const;
    const std::vector<TWselect> &rows() const { return rows_; }
    const TWarUnits &units() const { return units_; }
    const TWarSelection &selection() const { return selection_; }
    const TWarPreview &preview() const { return preview_; }
    const Tmapstruct &maps() const { return maps_; }
    const TMapTileSource &tileSource() const { return tiles_; }
    int Columns() const { return columns_; }
    QString StatusText() const { return status1_; }
    QString NoteText() const { return status2_; }
    bool Modified() const { return modified_; }

  protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

  private:
    void FormCreate();
    // Reads the battle file into the working copy; a failure keeps the copy.
    bool ReadBattles(bool report);
    // The battle maps and tiles the preview draws, from the game folder as it is
    // now; what cannot be read leaves a black preview and missing tiles, and
    // `failure` (when given) gets why, a line each. The result says what was
    // read from files that do not fit their index.
    QString ReadPreviewFiles(TMapEditMode mode, QString *failure = nullptr);
    void FillBattles(int shown);
    // Shows what the last read found (a battle cut short), once.
    void ShowReadProblems();
    TRdata *ShownRecord();
    int ShownMapNumber();
    void FormResize();
    void SetStatus1(const QString &text);
    void SetStatus2(const QString &text);
    void ShowPicture();

    TWarPreview preview_;
    TMapTileSource tiles_;
    Tmapstruct maps_;
    std::vector<TWselect> rows_;
    TWarUnits units_;
    TWarSelection selection_;
    QString status1_, status2_;
    QString readProblems_; // what the last read found, until shown
    int columns_ = 1;
    bool modified_ = false;
    bool canSave_ = false; // false after a read of an existing file failed: saving would overwrite it
    bool ready_ = false;   // set once the battles, maps and map bitmap exist
};

// Registers the editor in the editor registry (slot SlotWarEditor).
void RegisterBattleDataEditor();
