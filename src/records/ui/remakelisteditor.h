// RemakeListEditor "复刻版列表文件编辑", the remake-list editor window: the
// leave, effect, weapon-and-skill and experience lists of the remake edition,
// each stepped through with a scroll bar; members, weapons and skills are
// chosen from the records of the slot-0 data by their captions. The files are
// read when the window opens and written by "保存". The lists and their files
// are in records/remakelists.h; this is the window.
#pragma once

#include "platform/ui/editordocument.h"
#include "records/remakelists.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;

class RemakeListEditor : public QWidget, public TEditorDocument {
    Q_OBJECT
  public:
    explicit RemakeListEditor(QWidget *parent = nullptr);
    ~RemakeListEditor() override;

    bool HasUnsavedEdits() const override { return modified_; }
    // Reads the four files again from where the configuration names them now,
    // and the record captions from the slot-0 data.
    void ReloadFiles() override;

    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8;
    QLabel *Label9, *Label10, *Label11, *Label12, *Label13, *Label14;
    QScrollBar *ScrollBar1, *ScrollBar2, *ScrollBar3, *ScrollBar4;
    QComboBox *ComboBox1; // team member (R type 1)
    QComboBox *ComboBox2; // weapon (R type 2)
    QComboBox *ComboBox3; // martial art (R type 4)
    QLineEdit *Edit1;     // frame count
    QLineEdit *Edit2;     // bonus
    QLineEdit *Edit3;     // experience
    QPushButton *Button1; // "保存"
    QPushButton *Button2; // "关闭"

    void saveLists(); // "保存"

    void showLeaveEntry(int p);
    void showEffectEntry(int p);
    void showMatchEntry(int p);
    void showExpEntry(int p);
    void chooseLeaveMember(int index);
    void chooseMatchWeapon(int index);
    void chooseMatchSkill(int index);
    void storeEffectText(const QString &text);
    void storeBonusText(const QString &text);
    void storeExpText(const QString &text);

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    void ReadFiles();
    void FillRecordLists();
    void Store(int16_t &target, int16_t value);

    TRemakeListFiles readFiles_;
    QString readFailure_; // why the files could not be read; nothing is saved then
    bool modified_ = false;
};

// Registers the window in editor slot 9.
void RegisterRemakeListEditor();
