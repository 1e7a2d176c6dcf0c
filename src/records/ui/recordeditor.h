// RecordEditor "R文件编辑", the R-file editor window: the user chooses a save slot,
// reads its R file into the working copy EditRFile, chooses a record type and
// a record, sees every stored value of the record as one row of a check list,
// edits a row (by an input box or the record picker), assigns one value to
// many rows, appends and deletes records and writes the working copy to any
// save slot. The logic lives in records/reditmodel.h; this is the window.
#pragma once

#include "head/records.h"
#include "platform/ui/editordocument.h"

#include <QWidget>

class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QStatusBar;

class RecordEditor : public QWidget, public TEditorDocument {
    Q_OBJECT
  public:
    explicit RecordEditor(QWidget *parent = nullptr);
    ~RecordEditor() override;

    bool HasUnsavedEdits() const override { return modified_; }
    // Reads the slot the working copy came from (or was last saved to) again.
    void ReloadFiles() override;

    QWidget *Panel1;
    QLabel *Label1, *Label2, *Label5;
    QComboBox *ComboBox1; // record type
    QComboBox *ComboBox2; // record
    QComboBox *ComboBox3; // save slot
    QPushButton *Button1, *Button2, *Button3, *Button4, *Button5, *Button6, *Button11, *Button12;
    QWidget *Panel3;
    QPushButton *Button7, *Button8, *Button9, *Button10;
    QRadioButton *RadioButton1, *RadioButton2;
    QLabel *Label4, *Label3;
    QLineEdit *Edit1, *Edit2, *Edit3;
    QComboBox *ComboBox4; // operator
    QWidget *Panel2;
    QListWidget *CheckListBox1;
    QStatusBar *StatusBar1;
    QFileDialog *OpenDialog1, *SaveDialog1;

    void displayR();
    void arrange();
    void changeRitem(int idxnum, int pos1, int pos2, int pos3);
    void showRowNote();
    void editRow();

    void readSaveSlot();      // "读取进度" (asks first when the working copy has unsaved changes)
    void writeSaveSlot();     // "保存进度"
    void addRecord();         // "添加项目"
    void deleteRecord();      // "删除项目"
    void checkAll();          // "全选"
    void uncheckAll();        // "全不选"
    void invertChecks();      // "反选"
    void assignValue();       // "赋值选中"
    void chooseExcelExport(); // spreadsheet export
    void chooseExcelImport(); // spreadsheet import
    // The two spreadsheet commands after their file dialogs.
    void ExportExcel(const QString &fileName);
    void ImportExcel(const QString &fileName);
    void chooseType();
    void chooseRecord();
    void chooseCheckedRows();

    // Columns the check list shows.
    int Columns() const { return columns_; }
    // True while the working copy has changes that no save has written.
    bool Modified() const { return modified_; }

  protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void FormCreate();
    // Reads the slot chosen in ComboBox3 into the working copy, unasked.
    void ReadChosenSlot();
    // Holds slot s's files, each with its stamp in asRead (as its reading saw
    // it), else its current one; one no longer there keeps its spelling in
    // `spelling` (the files held before).
    void HoldSlot(int s, const TFileStamps &asRead = {}, const QStringList &spelling = {});
    void FormResize();
    // What a key does in the From/To boxes (Edit1, Edit2): Enter reads the slot again,
    // any other key leaves only digits in the box.
    void rangeKeyPress(QLineEdit *edit, int key);
    void RefreshCaption(int r);
    int ChosenType() const;
    int ChosenRecord() const;

    int heldSlot_ = -1;   // the slot the working copy was read from or last written to
    // The working copy a refused read of heldSlot_ started from: a database
    // slot's rows are judged against it, so reading the slot again is judged
    // against it too, not against the empty copy the refusal left.
    TRFile refusedBasis_;
    bool display_ = true; // false while the record combo is refilled
    bool modified_ = false;
    int columns_ = 1;
};
