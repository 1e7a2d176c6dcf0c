/*
 * Supplies the custom controls of the two dialogue dialogs and keeps them in step with the global
 * TalkList and NameList. The buttons edit those lists directly and then have the dialog refill the
 * combo boxes that show them. The prepared hook brings portrait, names and colours in line with
 * the instruction's values, and the changed hook redraws the portrait when another one is chosen.
 * Saving the names goes through an open event editor, because that window holds the stamps of the
 * name files.
 */
#include "events/ui/dialoguedialogs.h"

#include "events/talkedit.h"
#include "events/talkfile.h"
#include "events/ui/colouredtextdialogs.h"
#include "events/ui/eventeditor.h"
#include "events/ui/paramdialog.h"
#include "head/codecs.h"
#include "head/globals.h"
#include "pictures/headportraits.h"
#include "platform/paths.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

namespace {

// Gives -1 both for a control with no row in the state and while the dialog has no state yet, so
// callers can treat it as no choice.
int ChosenEntry(ParamDialog &dialog, const char *name)
{
    const DialogState &state = dialog.State();
    const int r = state.Row(QString::fromLatin1(name));
    return r >= 0 && size_t(r) < state.now.size() ? state.now[size_t(r)].index : -1;
}

QString TextOf(ParamDialog &dialog, const char *name)
{
    const DialogState &state = dialog.State();
    const int r = state.Row(QString::fromLatin1(name));
    return r >= 0 && size_t(r) < state.now.size() ? state.now[size_t(r)].text : QString();
}

// In the new-dialogue dialog the names ComboBox2 offers follow the name list; its choice stays.
void RefillShownNames(ParamDialog &dialog)
{
    dialog.RefillList(QStringLiteral("ComboBox2"), ChosenEntry(dialog, "ComboBox2"));
}

const ColourWordBinding &NewDialoguePicker()
{
    static const ColourWordBinding binding{{"Image2", "Image3", "Image4"}, "ColourPicker", "Edit3", "", false};
    return binding;
}

// An empty setting stays an empty path, because GameFile of an empty name would give the game
// folder itself.
QString HeadPortraitPath()
{
    return HeadPicFile.isEmpty() ? QString() : GameFile(HeadPicFile);
}

} // namespace

// The names are kept as pointers, not copied text, so they must outlive the widget; the callers
// pass string literals.
DialogueButtons::DialogueButtons(ParamDialog &dialog, const Names &names)
    : QWidget(&dialog), dialog_(dialog), names_(names)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // Both dialogs show the buttons in this order, whatever their names.
    connect(MakeButton(row, names.add, QStringLiteral("增加对话")), &QPushButton::clicked, this,
            &DialogueButtons::addDialogue);
    connect(MakeButton(row, names.modify, QStringLiteral("修改对话")), &QPushButton::clicked, this,
            &DialogueButtons::changeDialogue);
    connect(MakeButton(row, names.remove, QStringLiteral("删除对话")), &QPushButton::clicked, this,
            &DialogueButtons::deleteDialogue);
    row->addStretch();
}

void DialogueButtons::addDialogue()
{
    // Without state rows there is no list to refill, so TalkList is left alone too. The other two
    // handlers begin with the same test.
    if (dialog_.State().now.empty())
        return;
    const int added = AddDialogue(TalkList);
    dialog_.RefillList(QString::fromLatin1(names_.list), added);
}

void DialogueButtons::changeDialogue()
{
    if (dialog_.State().now.empty())
        return;
    // The index is read before the refill and handed back to it, so the changed dialogue stays
    // chosen. When ChangeDialogue reports no change, the list is not refilled.
    const int chosen = ChosenEntry(dialog_, names_.list);
    if (ChangeDialogue(TalkList, chosen, TextOf(dialog_, names_.text)))
        dialog_.RefillList(QString::fromLatin1(names_.list), chosen);
}

void DialogueButtons::deleteDialogue()
{
    if (dialog_.State().now.empty())
        return;
    switch (DeleteLastDialogue(TalkList)) {
    case DeleteDialogueResult::OnlyOneLeft:
        ShowMessage(OnlyOneDialogueText(), &dialog_);
        return;
    case DeleteDialogueResult::Empty:
        return;
    case DeleteDialogueResult::Deleted:
        // The size is taken after the deletion, so this chooses the new last dialogue: with 10
        // before, 9 remain and index 8 is chosen.
        dialog_.RefillList(QString::fromLatin1(names_.list), int(TalkList.size()) - 1);
        return;
    }
}

NameListPanel::NameListPanel(ParamDialog &dialog) : QWidget(&dialog), dialog_(dialog)
{
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    ListBox1 = Named(new QListWidget(this), "ListBox1");
    Edit6 = Named(new QLineEdit(this), "Edit6");
    Button6 = Named(new QPushButton(QStringLiteral("新增名字"), this), "Button6");
    Button7 = Named(new QPushButton(QStringLiteral("修改名字"), this), "Button7");
    Button8 = Named(new QPushButton(QStringLiteral("保存修改"), this), "Button8");
    grid->addWidget(ListBox1, 0, 0, 1, 3);
    grid->addWidget(Edit6, 1, 0, 1, 3);
    grid->addWidget(Button6, 2, 0);
    grid->addWidget(Button7, 2, 1);
    grid->addWidget(Button8, 2, 2);
    grid->setRowStretch(0, 1);
    // Both signals are needed: a click on the row that is already current changes no row, yet
    // should bring its text back into Edit6, while the keyboard moves the row without a click.
    connect(ListBox1, &QListWidget::itemClicked, this, &NameListPanel::chooseName);
    connect(ListBox1, &QListWidget::currentRowChanged, this, &NameListPanel::chooseName);
    connect(Button6, &QPushButton::clicked, this, &NameListPanel::addName);
    connect(Button7, &QPushButton::clicked, this, &NameListPanel::changeName);
    connect(Button8, &QPushButton::clicked, this, &NameListPanel::saveNames);
}

void NameListPanel::ShowNames()
{
    // Row changes made during the refill must not reach chooseName, which could replace the text
    // the user has in Edit6.
    const QSignalBlocker block(ListBox1);
    ListBox1->clear();
    ListBox1->addItems(TalkComboItems(NameList));
    ListBox1->setCurrentRow(-1);
}

void NameListPanel::chooseName()
{
    const int i = ListBox1->currentRow();
    if (i >= 0 && size_t(i) < NameList.size())
        Edit6->setText(TextForDisplay(DecodeTalkText(NameList[size_t(i)])));
}

void NameListPanel::addName()
{
    // The name is added before the list is refilled, so the returned row exists when it is
    // selected. ShowNames releases its own signal block on return, hence the second one here.
    // ComboBox2 offers the same names and is refilled last.
    const int added = AddName(NameList, Edit6->text());
    ShowNames();
    const QSignalBlocker block(ListBox1);
    ListBox1->setCurrentRow(added);
    RefillShownNames(dialog_);
}

void NameListPanel::changeName()
{
    // Has to be read before ShowNames, which resets the current row to -1.
    const int chosen = ListBox1->currentRow();
    if (!ChangeName(NameList, chosen, Edit6->text()))
        return;
    ShowNames();
    const QSignalBlocker block(ListBox1);
    ListBox1->setCurrentRow(chosen);
    RefillShownNames(dialog_);
}

void NameListPanel::saveNames()
{
    // The event editor read the names: a save over a name file another program
    // changed since asks first, and the editor takes the stamps of this save at once.
    const QStringList files{GameFile(NameIdxFile), GameFile(NameGrpFile)};
    EventEditor *reader = nullptr; // one at most: the editor has one window
    for (TEditorDocument *document : OpenDocuments())
        if (auto *editor = dynamic_cast<EventEditor *>(document); editor && !reader)
            reader = editor;
    SaveNamesResult saved;
    // The result is captured by reference because SaveOverHeldFiles may be the one to run the
    // save. When that returns false, the method ends with no message of its own, no new stamps and
    // the edited names still in memory.
    const auto save = [&] { saved = SaveNames(NameList); };
    if (!reader)
        save();
    else if (!reader->SaveOverHeldFiles(files, save))
        return;
    // The editor takes the new stamps only after a successful save, and before the message boxes
    // open, so that it does not take this save for a change by another program.
    if (saved.ok && reader)
        reader->HeldFiles().Restamp(files, reader->SavedStamps());
    ShowMessage(saved.message, &dialog_);
    if (!saved.warning.isEmpty())
        ShowMessage(saved.warning, &dialog_);
}

PortraitView::PortraitView(QWidget *parent) : QWidget(parent)
{
    setFixedSize(HeadPortraitAreaSize);
    // Gives shown_ an image before the first paint.
    drawhead(-1);
}

void PortraitView::drawhead(int num)
{
    QString why;
    const QString path = HeadPortraitPath();
    // A negative number passes an empty path, so HeadPortraitArea is not pointed at the archive;
    // the call to HeadPortraitCount is then what finds out whether the archive can be read.
    shown_ = HeadPortraitArea(num < 0 ? QString() : path, num, HeadPortraitAreaSize, &why);
    if (num < 0 && !path.isEmpty())
        HeadPortraitCount(path, &why); // no entry to show: still said when the archive cannot be read
    if (!why.isEmpty() && why != said_)
        ShowMessage(why, this);
    // Remembering an empty text as well lets a later failure be reported again, while stepping
    // through portraits with the same failure shows one message.
    said_ = why;
    update();
}

void PortraitView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawImage(0, 0, shown_);
}

void RegisterDialogueDialogs()
{
    ParamDialog::Extension line;
    line.makeRow = [](ParamDialog &dialog, int) -> QWidget * {
        // The order is add, modify, remove, list, text. Here Button4 adds and Button3 modifies; in
        // the new-dialogue dialog those two names are swapped, so the lists cannot be shared.
        return new DialogueButtons(dialog, {"Button4", "Button3", "Button5", "ComboBox2", "Edit1"});
    };
    ParamDialog::SetExtension(QStringLiteral("DialogueLineDialog"), line);

    ParamDialog::Extension dialogue;
    dialogue.makeRow = [](ParamDialog &dialog, int row) -> QWidget * {
        // This dialog has several custom rows and one factory for them, so the row's object name
        // decides which widget is built. An unknown name gives null.
        const QString &name = dialog.Table().rows[size_t(row)].objectName;
        if (name == QLatin1String("Image1"))
            return new PortraitView(&dialog);
        if (name == QLatin1String("DialogueButtons"))
            return new DialogueButtons(dialog, {"Button3", "Button4", "Button5", "ComboBox5", "Edit5"});
        if (name == QLatin1String("ColourPicker"))
            return MakeColourWordPicker(dialog, NewDialoguePicker());
        if (name == QLatin1String("NameList"))
            return new NameListPanel(dialog);
        return nullptr;
    };
    dialogue.prepared = [](ParamDialog &dialog) {
        if (auto *portrait = qobject_cast<PortraitView *>(dialog.Control(QStringLiteral("Image1"))))
            portrait->drawhead(ChosenEntry(dialog, "ComboBox1"));
        if (auto *names = qobject_cast<NameListPanel *>(dialog.Control(QStringLiteral("NameList"))))
            names->ShowNames();
        ShowColourWord(dialog, NewDialoguePicker());
    };
    dialogue.changed = [](ParamDialog &dialog, const std::vector<int> &rows) {
        // Redrawing reads the portrait archive, so it is done only when the portrait choice is
        // among the changed rows.
        const int portraits = dialog.State().Row(QStringLiteral("ComboBox1"));
        if (std::find(rows.begin(), rows.end(), portraits) == rows.end())
            return;
        if (auto *portrait = qobject_cast<PortraitView *>(dialog.Control(QStringLiteral("Image1"))))
            portrait->drawhead(ChosenEntry(dialog, "ComboBox1"));
    };
    ParamDialog::SetExtension(QStringLiteral("NewDialogueDialog"), dialogue);
}
