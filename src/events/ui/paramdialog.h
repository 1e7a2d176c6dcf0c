// The one window class of the parameter dialogs: a modal dialog built from a
// dialog table (events/paramtable.h), laid out with Qt layouts, one control per
// row under the row's objectName. It mirrors the binding layer's state in its
// widgets: Prepare fills it from an instruction, every user act goes through
// ChangeControl, and OK reads the words back; a field that is no integer shows
// the conversion error and keeps the dialog open. A double click on an entry of a
// list box row confirms the dialog. The original forms' captions
// are the tables' captions; the forms themselves are named in the tables.
#pragma once

#include "events/paramtable.h"

#include <QDialog>

#include <functional>
#include <vector>

class RadioGroup;
class QPushButton;

class ParamDialog : public QDialog {
    Q_OBJECT
  public:
    explicit ParamDialog(const DialogTable &table, QWidget *parent = nullptr);
    ~ParamDialog() override;

    // Clears and refills every list and sets every control from the instruction.
    void Prepare(const Tattrib &atrb, const TKDEFini &kdef = KDEFini);
    // The instruction as OK left it (valid after a result of 1).
    const Tattrib &Result() const { return result_; }
    DialogState &State() { return state_; }
    const DialogTable &Table() const { return table_; }
    // The control of a row, nullptr when there is none.
    QWidget *Control(const QString &objectName) const;

    // What the user does to a control: the widget and the state follow.
    void Choose(const QString &objectName, int index);
    void Type(const QString &objectName, const QString &text);
    void Check(const QString &objectName, bool checked);
    // A change made to the state by the dialog's own code: runs what follows and shows it.
    void Change(int row, const ControlState &value);
    // The entries of a list built again from the data under it (RefillListEntries), with
    // entry index chosen, and shown.
    void RefillList(const QString &objectName, int index);
    // Shows the state of these rows (all when empty) in their widgets.
    void ShowRows(const std::vector<int> &rows = {});

    QPushButton *OkButton() const { return ok_; }
    QPushButton *CancelButton() const { return cancel_; }

    // OK: reads every field back; on a field that is no integer the conversion error is
    // shown, that field takes the focus and the dialog stays open.
    void accept() override;
    // Cancel and closing the window end with 2.
    void reject() override;

    // Dialogs with controls of their own register them by table name: a factory for each
    // Custom row, a step that runs after every Prepare, and one that runs after every
    // change of the state (the user's or the dialog's own code's) with the rows it changed.
    // InstallParamDialogExtensions registers them all before the first dialog is made.
    struct Extension {
        std::function<QWidget *(ParamDialog &dialog, int row)> makeRow;
        std::function<void(ParamDialog &dialog)> prepared;
        std::function<void(ParamDialog &dialog, const std::vector<int> &rows)> changed;
    };
    static void SetExtension(const QString &tableName, Extension extension);

  private:
    void Build();
    QWidget *MakeControl(int row);
    void Connect(int row);
    void Pull(int row);
    void UserChanged(int row, const ControlState &value);
    void Changed(const std::vector<int> &rows);
    void Act(const QString &objectName, const std::function<void(ControlState &)> &act);

    DialogTable table_;
    DialogState state_;
    Tattrib result_;
    std::vector<QWidget *> controls_;
    std::vector<QStringList> shownItems_; // the entries each list widget holds
    std::vector<RadioGroup *> radios_;
    QPushButton *ok_ = nullptr;
    QPushButton *cancel_ = nullptr;
    bool updating_ = false;
};

// Registers the extensions of every dialog with controls of its own (dialogextensions.cpp);
// the first ParamDialog made calls it.
void InstallParamDialogExtensions();

// The one instance of a table's dialog, made on first use and kept for the whole run.
ParamDialog &ParamDialogFor(const DialogTable &table);

// Fills the dialog of table from the instruction, shows it, and on OK writes the words
// and the jump sense back into the instruction. Returns the dialog's result (1 OK).
int RunParamDialog(const DialogTable &table, Pattrib atrb, QWidget *owner = nullptr);
