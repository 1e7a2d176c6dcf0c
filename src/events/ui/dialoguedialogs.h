// The dialogue dialogs: "指令编辑" of code 1 (a dialogue line with speaker and
// position) and "新对话" of code 68 (a dialogue with a speaker portrait, a
// displayed name, position, text colours and box colour). Both edit the
// editor's dialogue list while they are open with the same three buttons;
// "新对话" also edits the name list and writes the name files, and draws the
// speaker portrait from the head-portrait archive. What they change in the
// lists stays changed after Cancel; only the instruction's words wait for OK.
#pragma once

#include <QImage>
#include <QWidget>

class ParamDialog;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// "增加对话", "修改对话" and "删除对话" on a dialog's dialogue list and the text shown
// for its chosen dialogue.
class DialogueButtons : public QWidget {
    Q_OBJECT
  public:
    struct Names {
        const char *add;
        const char *modify;
        const char *remove;
        const char *list; // the dialogue list row
        const char *text; // the shown text row
    };
    DialogueButtons(ParamDialog &dialog, const Names &names);

    void addDialogue();
    void changeDialogue();
    void deleteDialogue();

  private:
    ParamDialog &dialog_;
    Names names_;
};

// The name list of "新对话": the names, the text of the chosen one, "新增名字",
// "修改名字" and "保存修改". The list of names to show in ComboBox2 follows each change.
class NameListPanel : public QWidget {
    Q_OBJECT
  public:
    explicit NameListPanel(ParamDialog &dialog);

    // Every name again, none chosen; the name text keeps what it held.
    void ShowNames();
    void chooseName();
    void addName();
    void changeName();
    void saveNames();

    QListWidget *ListBox1;
    QLineEdit *Edit6;
    QPushButton *Button6, *Button7, *Button8;

  private:
    ParamDialog &dialog_;
};

// The portrait area of "新对话": drawhead.
class PortraitView : public QWidget {
    Q_OBJECT
  public:
    explicit PortraitView(QWidget *parent = nullptr);
    // Portrait num of the archive (white when -1 or when it cannot be read);
    // an archive that stands there but cannot be read is named in a message,
    // once until what is said changes.
    void drawhead(int num);
    const QImage &Shown() const { return shown_; }

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    QImage shown_;
    QString said_;
};

// Registers the extensions of the dialogue dialogs.
void RegisterDialogueDialogs();
