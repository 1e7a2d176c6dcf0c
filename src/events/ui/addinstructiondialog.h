// AddInstructionDialog, the dialog "添加指令": the list of instructions the user can
// insert into an event, with the jump condition and direction shown for
// conditional instructions. Created once and reused; the insert command fills
// it (Prepare) and reads the row and the radio indexes after exec() returns 1.
#pragma once

#include "platform/ui/radiogroup.h"

#include <QDialog>

class QListWidget;
class QPushButton;
class QRadioButton;
struct TKDEFini;

class AddInstructionDialog : public QDialog {
    Q_OBJECT
  public:
    explicit AddInstructionDialog(QWidget *parent = nullptr);

    // What the insert command does before showing: hide both radio groups, set
    // both to index 0, fill the rows from the table and select row 0.
    void Prepare(const TKDEFini &kdef);
    // Row 0 "-1(FFFF):事件结束", row r the definition of code r - 1.
    static QStringList InstructionRows(const TKDEFini &kdef);

    int Row() const;
    int ConditionIndex() const { return RadioGroup1->ItemIndex(); }
    int DirectionIndex() const { return RadioGroup2->ItemIndex(); }

    QListWidget *ListBox1;
    RadioGroup *RadioGroup1;
    RadioGroup *RadioGroup2;
    QPushButton *Button1;
    QPushButton *Button2;

  public:
    void showJumpChoices();
    void acceptRow();
    void reject() override; // closing the window ends with 2, like Cancel

  private:
    const TKDEFini *kdef_;
};

// The dialog created at start-up.
extern AddInstructionDialog *TheAddInstructionDialog;
// The dialog, made on first use when start-up has not made it.
AddInstructionDialog *GetAddInstructionDialog();
