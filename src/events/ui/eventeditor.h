// EventEditor "对话事件编辑", the event editor window: one event at a time as its
// rendered lines (label lines included), the words of the chosen instruction,
// the commands that insert, delete, move, copy and paste instructions and
// events, the dialogue list, saving, and the clipboard text and text exports.
// The model state (KdefEdit), the dialogue and name lists and the instruction
// tables belong to the engine and outlive the window; the commands' logic is in
// events/eventedit.h, this is the window.
#pragma once

#include "events/eventmodel.h"
#include "head/records.h"
#include "platform/ui/editordocument.h"

#include <QWidget>

#include <functional>
#include <vector>

class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QAction;
class EventEditor;

// The parameter dialogs hook in here: when set, EditIct hands every instruction to it
// and returns its result (the number of lines the selection moves by). It starts as the
// parameter-dialog dispatch (events/ui/editict.h); unset, EditIct offers the plain word
// editor.
using TEditIctHandler = std::function<int(EventEditor *editor, Pattrib atrb)>;
extern TEditIctHandler EditIctHandler;

// The copy buffers of the unit: they survive the window; each opening sets the flags to -1.
extern Tevent EventCopyBuffer;
extern int32_t EventCopyFlag;
extern Tevent AttribCopyBuffer;
extern int32_t AttribCopyFlag;

class EventEditor : public QWidget, public TEditorDocument {
    Q_OBJECT
  public:
    explicit EventEditor(QWidget *parent = nullptr);
    ~EventEditor() override;

    // Events or dialogues differ from what was last read or saved (the working event
    // included). After a failed read nothing can be saved, so nothing counts as unsaved.
    bool HasUnsavedEdits() const override;
    // Reads the instruction configuration, the event, dialogue and name files again and
    // shows the event that was shown (or the last one).
    void ReloadFiles() override;
    // The name list is only shown here (its dialog saves it): a rewritten name pair is
    // read again without a question; the other files go the common way.
    void FilesRewritten(const QStringList &changed) override;

    QGroupBox *GroupBox1, *GroupBox2, *GroupBox3;
    QListWidget *ListBox1; // lines of the working event
    QComboBox *ComboBox1;  // dialogue list
    QLineEdit *Edit1, *Edit2;
    QLabel *Label1, *Label2, *Label3;
    QPushButton *Button1, *Button2, *Button3, *Button4, *Button5, *Button6, *Button7, *Button8, *Button9,
        *Button10, *Button11, *Button12, *Button13, *Button14, *Button15, *Button16, *Button17, *Button18;
    QComboBox *ComboBox2;  // event numbers
    QListWidget *ListBox2; // words of the chosen instruction
    QPlainTextEdit *Memo1;
    QFileDialog *SaveDialog1;
    QMenu *PopupMenu1;
    QAction *N1, *N2, *N3, *N4, *N5, *N6, *N7;

    // Published routines.
    void arrangetalktocombobox();
    void arrangeKdef();
    void displayevent();
    // Edits one instruction's words in place; the result moves the list selection.
    int EditIct(Pattrib atrb);
    // The words after the code as one line of numbers, for codes without a dialog of their own.
    int PlainWordEditor(Pattrib atrb);

    void chooseDialogue();
    void chooseEvent();
    void selectLine();
    void editLine();
    // What the right button does before the popup opens (the popup itself is shown by the caller).
    void PreparePopup();
    void editWord();
    void addDialogue();             // "增加对话"
    void changeDialogue();          // "修改对话"
    void deleteDialogue();          // "删除对话"
    void rearrangeAsterisks();      // "重排星号"
    void saveFiles();               // "保存文件"
    void chooseDialogueExport();    // "导出对话"
    void chooseEventExport();       // "导出事件"
    void saveDialogueFile();        // "保存对话文件"
    void closeEditor();             // "关闭"
    void insertInstruction();       // "插入指令"
    void deleteInstruction();       // "删除指令"
    void addEvent();                // "添加事件"
    void deleteLastEvent();         // "删除最后事件"
    void applyWords();              // "应用参数修改"
    void moveLineUp();              // "上移"
    void moveLineDown();            // "下移"
    void copyEventToClipboard();    // "复制到剪切板"
    void pasteEventFromClipboard(); // "从剪切板复制"
    void copyInstructions();        // "复制指令"
    void copyEvent();               // "复制整个事件"
    void pasteInstructions();       // "粘贴指令"
    void pasteEvent();              // "粘贴事件"

    // The export commands after the file name was chosen (the tests call these).
    bool ExportDialogues(const QString &chosen);
    bool ExportEvents(const QString &chosen);

    // The focused line, -1 when none.
    int Focused() const;
    // The event selected in ComboBox2, -1 when none.
    int SelectedEvent() const;

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    void FormCreate();
    // Reads everything the window shows; false when a read failed (the window is then empty).
    bool LoadFiles();
    void ClearShown();
    // What the files hold now, for HasUnsavedEdits.
    void TakeSavedState(bool events, bool talk);
    void ShowChosenDialogue();
    // Each line shows its instruction's text anew where it changed (a dialogue it
    // names was changed, added or removed); the selection, focus and scrolling stay.
    void RenderLinesAgain();
    void Rebuild(bool clearWords = true);
    void FocusLine(int index);
    QString ChooseExportName();
    bool WriteExport(const QString &chosen, const QStringList &lines);

    bool updating_ = false;
    // The files read, which the saves write.
    QString kdefIdx_, kdefGrp_, talkIdx_, talkGrp_, nameIdx_, nameGrp_;
    std::vector<TEventData> savedEvents_;
    std::vector<TTalkStr> savedTalk_;
};

// The message of a save refused because the files were not all read.
QString SaveAfterFailedReadText();
