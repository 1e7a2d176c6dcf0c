// TForm5 "R文件编辑", the R-file editor window: the user chooses a save slot,
// reads its R file into the working copy EditRFile, chooses a record type and
// a record, sees every stored value of the record as one row of a check list,
// edits a row (by an input box or the record picker), assigns one value to
// many rows, appends and deletes records and writes the working copy to any
// save slot. The logic lives in records/reditmodel.h; this is the window.
#pragma once

#include <QWidget>

class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QStatusBar;

class TForm5 : public QWidget {
    Q_OBJECT
  public:
    explicit TForm5(QWidget *parent = nullptr);
    ~TForm5() override;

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
    void checklistbox1Click();
    void checklistbox1DblClick();

    void Button1Click();  // "读取进度"
    void Button2Click();  // "保存进度"
    void Button3Click();  // "添加项目"
    void Button4Click();  // "删除项目"
    void Button5Click();  // hidden spreadsheet-automation export
    void Button6Click();  // hidden spreadsheet-automation import
    void Button7Click();  // "全选"
    void Button8Click();  // "全不选"
    void Button9Click();  // "反选"
    void Button10Click(); // "赋值选中"
    void Button11Click(); // spreadsheet export
    void Button12Click(); // spreadsheet import
    // The two spreadsheet commands after their file dialogs.
    void ExportExcel(const QString &fileName);
    void ImportExcel(const QString &fileName);
    void ComboBox1Change();
    void ComboBox2Select();
    void RadioButton1Click();
    void Edit1KeyPress(int key);
    void Edit2KeyPress(int key);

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
    void FormResize();
    void RangeKeyPress(QLineEdit *edit, int key);
    QString RowText(const QString &label, const QString &value) const;
    void RefreshCaption(int r);
    int ChosenType() const;
    int ChosenRecord() const;

    bool display_ = true; // false while the record combo is refilled
    bool modified_ = false;
    bool maximized_ = false;
    int columns_ = 1;
};
