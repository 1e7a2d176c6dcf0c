// RecordPicker "修改引用项数值", the record-reference picker: a small modal dialog
// in which the user chooses the new value of a field that holds the number of
// a record of another type, from that type's records instead of typing a
// number. One instance lives for the whole run; its callers (the R-file
// editor and the battle-data editor) fill it, show it and read it back.
#pragma once

#include "head/records.h"

#include <QDialog>

#include <cstdint>

class QComboBox;
class QLabel;
class QPushButton;

class RecordPicker : public QDialog {
    Q_OBJECT
  public:
    explicit RecordPicker(QWidget *parent = nullptr);

    QLabel *Label1;
    QComboBox *ComboBox1;
    QPushButton *Button1; // "确认", result 1
    QPushButton *Button2; // "取消", result 2

    // Entries "-1" and the captions of the records of type q of data, the entry of
    // value current chosen (none when the list has no entry for it), Label1 the type's name.
    void Fill(const TRFile &data, int q, int64_t current);
    // The chosen entry, -1 when none.
    int Chosen() const;

    void reject() override; // closing the window ends with 2, like Cancel

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    void FormCreate();
};

// The picker of the run: the one the start-up created, or made here on first use.
extern RecordPicker *TheRecordPicker;
RecordPicker *GetRecordPicker();

// The whole use of the picker on member (whose layout line has quote q) of data: fill,
// show modally and, when it ends with 1 and an entry is chosen, store the entry's value
// (entry - 1) with SetRdataInt. Returns the modal result; *changed tells whether the
// member's bytes changed. Any other result leaves the member as it was.
int PickRecordReference(const TRFile &data, int q, TRdatasingle member, bool *changed = nullptr);
