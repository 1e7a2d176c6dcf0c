// TForm9, the add-instruction dialog: the list of instructions the user can
// insert into an event, with the jump condition and direction shown for
// conditional instructions. Created once and reused; the insert command fills
// it (Prepare) and reads the row and the radio indexes after exec() returns 1.
#pragma once

#include <QDialog>
#include <QGroupBox>

class QListWidget;
class QPushButton;
class QRadioButton;
struct TKDEFini;

// A titled group of two radio buttons in two columns with an item index, like a VCL radio group.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
  public:
    TRadioGroup(const QString &title, const QString &item0, const QString &item1, QWidget *parent = nullptr);
    int ItemIndex() const;
    void SetItemIndex(int index);
    QRadioButton *Item(int index) const;

  private:
    QRadioButton *items_[2];
};

class TForm9 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm9(QWidget *parent = nullptr);

    // What the insert command does before showing: hide both radio groups, set
    // both to index 0, fill the rows from the table and select row 0.
    void Prepare(const TKDEFini &kdef);
    // Row 0 "-1(FFFF):事件结束", row r the definition of code r - 1.
    static QStringList InstructionRows(const TKDEFini &kdef);

    int Row() const;
    int ConditionIndex() const { return RadioGroup1->ItemIndex(); }
    int DirectionIndex() const { return RadioGroup2->ItemIndex(); }

    QListWidget *ListBox1;
    TRadioGroup *RadioGroup1;
    TRadioGroup *RadioGroup2;
    QPushButton *Button1;
    QPushButton *Button2;

  public:
    void ListBox1Click();
    void ListBox1DblClick();
    void reject() override; // closing the window ends with 2, like Cancel

  private:
    const TKDEFini *kdef_;
};

// The dialog created at start-up.
extern TForm9 *Form9;
