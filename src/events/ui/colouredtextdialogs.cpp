/*
 * Connects the shared colour picker to the two coloured-text dialogs through extension hooks that
 * ParamDialog calls by dialog name. A pick travels from the picker into the word box with
 * dialog.Type. After a prepare the word box's text travels the other way, into the picker's fields
 * and swatches. That return path emits nothing, so showing a word never writes it back. The
 * registration has to run before such a dialog is made.
 */
#include "events/ui/colouredtextdialogs.h"

#include "events/ui/paramdialog.h"
#include "head/globals.h"
#include "head/rdata.h"

#include <QLineEdit>

#include <algorithm>

namespace {

// An empty box name, or a box with no row in the current state, counts as not ticked, so a binding
// without a variable box always takes the colour path.
bool Ticked(ParamDialog &dialog, const char *box)
{
    const DialogState &state = dialog.State();
    const int r = *box ? state.Row(QString::fromLatin1(box)) : -1;
    return r >= 0 && size_t(r) < state.now.size() && state.now[size_t(r)].index == 1;
}

const ColourWordBinding &SubtitlePicker()
{
    static const ColourWordBinding binding{{"Image1", "Image2", "Image3"}, "ColourPicker", "Edit3", "", true};
    return binding;
}

const ColourWordBinding &ColouredStringPicker()
{
    static const ColourWordBinding binding{{"Image1", "Image2", "Image3"}, "ColourPicker", "Edit3", "CheckBox3", false};
    return binding;
}

// The word box of "显示字符串" shows what the picker composes while the colour is a
// constant; while CheckBox3 says it names a variable, the picker leaves it alone and the
// user types the variable's number there.
void ShowColouredString(ParamDialog &dialog)
{
    const ColourWordBinding &binding = ColouredStringPicker();
    ShowColourWord(dialog, binding);
    if (auto *word = qobject_cast<QLineEdit *>(dialog.Control(QString::fromLatin1(binding.wordEdit))))
        word->setReadOnly(!Ticked(dialog, binding.variableBox));
}

} // namespace

ColourPicker *MakeColourWordPicker(ParamDialog &dialog, const ColourWordBinding &binding)
{
    // The dialog is the picker's parent, so the picker dies with it and the lambdas below can hold
    // the dialog by reference. Both lambdas read the dialog's state at the time of the pick.
    auto *picker = new ColourPicker(binding.names, &dialog);
    const char *box = binding.variableBox;
    // A variable number is no colour: while the box says the word names a variable, the
    // grid leaves it alone.
    picker->mayPick = [&dialog, box] { return !dialog.State().now.empty() && !Ticked(dialog, box); };
    const QString word = QString::fromLatin1(binding.wordEdit);
    QObject::connect(picker, &ColourPicker::wordPicked, &dialog,
                     [&dialog, word](int value) { dialog.Type(word, QString::number(value)); });
    return picker;
}

void ShowColourWord(ParamDialog &dialog, const ColourWordBinding &binding)
{
    auto *picker = qobject_cast<ColourPicker *>(dialog.Control(QString::fromLatin1(binding.row)));
    const DialogState &state = dialog.State();
    const int r = state.Row(QString::fromLatin1(binding.wordEdit));
    if (!picker || r < 0)
        return;
    const ControlState &word = state.now[size_t(r)];
    picker->SetCells(binding.allCells ? 256 : PaletteCount);
    int32_t value = 0;
    // A ticked box is tested first, so a variable number such as 12 is never split into colours.
    // Text that is not a number also shows as 0 and 0.
    if (Ticked(dialog, binding.variableBox) || !TryStrToInt(word.text, value))
        picker->ShowIndexes(0, 0);
    else
        picker->ShowWord(value);
    picker->setEnabled(word.enabled);
}

void RegisterColouredTextDialogs()
{
    ParamDialog::Extension subtitle;
    subtitle.makeRow = [](ParamDialog &dialog, int) -> QWidget * {
        return MakeColourWordPicker(dialog, SubtitlePicker());
    };
    subtitle.prepared = [](ParamDialog &dialog) { ShowColourWord(dialog, SubtitlePicker()); };
    ParamDialog::SetExtension(QStringLiteral("SubtitleDialog"), subtitle);

    ParamDialog::Extension string;
    string.makeRow = [](ParamDialog &dialog, int) -> QWidget * {
        return MakeColourWordPicker(dialog, ColouredStringPicker());
    };
    string.prepared = ShowColouredString;
    string.changed = [](ParamDialog &dialog, const std::vector<int> &rows) {
        // Only a change of the check box alters how the word is to be read, so changes in other
        // rows leave the picker and the read-only state as they are.
        const int box = dialog.State().Row(QString::fromLatin1(ColouredStringPicker().variableBox));
        if (std::find(rows.begin(), rows.end(), box) != rows.end())
            ShowColouredString(dialog);
    };
    ParamDialog::SetExtension(QStringLiteral("ColouredStringDialog"), string);
}
