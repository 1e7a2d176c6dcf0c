/*
 * Provides a titled group of radio buttons addressed by index, and the settings dialog built from
 * four such groups and a text field for the tile scale. FormCreate fills the text field during
 * construction, while the groups are selected through ApplyPreset, reached by the hook that
 * CreateForm8 registers. Button1Click collects the values with Choice, sets the shared settings
 * first and writes the configuration file second. Both the cancel button and closing the window
 * leave through result 2 without storing.
 */
#include "shell/settingsdlg.h"

#include "head/globals.h"
#include "head/rdata.h"
#include "platform/ini.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "shell/mainwindow.h"

#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

TForm8 *Form8 = nullptr;

// The buttons are children of the group box, which owns them and also confines Qt's automatic
// exclusivity to this group: a choice in one group does not clear another. Items are appended in
// caption order, so an index in items_ is the caption's position.
TChoiceGroup::TChoiceGroup(const QString &title, const QStringList &items, int columns, QWidget *parent)
    : QGroupBox(title, parent)
{
    auto *layout = new QGridLayout(this);
    // Keeps the division and remainder below from using zero; a count below 1 gives a single
    // column.
    columns = std::max(columns, 1);
    for (int i = 0; i < items.size(); ++i) {
        auto *item = new QRadioButton(items[i], this);
        item->setObjectName(QStringLiteral("Item%1").arg(i));
        // Fills row by row: with 2 columns, item 3 lands in row 1, column 1. With 1 column, three
        // items take rows 0 to 2.
        layout->addWidget(item, i / columns, i % columns);
        items_.push_back(item);
    }
}

int TChoiceGroup::ItemIndex() const
{
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i]->isChecked())
            return int(i);
    }
    // No button is checked, as in a new group before SetItemIndex. Choice turns this -1 into a
    // stored value.
    return -1;
}

void TChoiceGroup::SetItemIndex(int index)
{
    // Checking one button makes Qt uncheck its siblings, so nothing else is needed for a valid
    // index. Anything outside the range, such as -1 or 4 in a group of four, goes on to the
    // clearing loop.
    if (index >= 0 && size_t(index) < items_.size()) {
        items_[index]->setChecked(true);
        return;
    }
    // Exclusive radio buttons cannot be unchecked one by one; lifting the rule
    // for a moment clears the group as a VCL item index of -1 does.
    for (QRadioButton *item : items_) {
        item->setAutoExclusive(false);
        item->setChecked(false);
        // Exclusivity must be restored, or later clicks could leave several buttons of the group
        // checked.
        item->setAutoExclusive(true);
    }
}

// Returns null for an index out of range, so callers have to check. The button stays owned by the
// group.
QRadioButton *TChoiceGroup::Item(int index) const
{
    return index >= 0 && size_t(index) < items_.size() ? items_[index] : nullptr;
}

// Turns a position in RadioGroup3 into the stored mode, which is numbered differently: the last
// caption, "不检测", is item 2 but gives 0. No selection also gives 0.
int CheckUpdateModeOfItem(int item)
{
    switch (item) {
    case 0:
        return 1;
    case 1:
        return 2;
    default:
        return 0;
    }
}

int TileScaleOfText(const QString &text)
{
    // The result is within 1 to 8 whatever was typed: "-3" gives 1, "8" gives 8, "100" gives 8 and
    // an empty field gives 1.
    return std::clamp(StrToIntDef(text, 1), 1, 8);
}

TForm8::TForm8(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Form8"));
    setWindowTitle(QStringLiteral("设置编辑器配置"));
    resize(380, 430);

    auto *column = new QVBoxLayout(this);
    // Captions are stored by position, so inserting or moving one changes what an already saved
    // number selects.
    RadioGroup2 = new TChoiceGroup(QStringLiteral("游戏数据编码"),
                                   {QStringLiteral("GBK(前传)"), QStringLiteral("BIG5(原版等)"),
                                    QStringLiteral("UNICODE"), QStringLiteral("UTF-8")},
                                   4, this);
    RadioGroup2->setObjectName(QStringLiteral("RadioGroup2"));
    RadioGroup1 = new TChoiceGroup(
        QStringLiteral("对话数据编码"),
        {QStringLiteral("GBK"), QStringLiteral("BIG5"), QStringLiteral("UNICODE"), QStringLiteral("UTF-8")},
        4, this);
    RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
    RadioGroup4 = new TChoiceGroup(QStringLiteral("对话数据是否取反"),
                                   {QStringLiteral("是"), QStringLiteral("否")}, 2, this);
    RadioGroup4->setObjectName(QStringLiteral("RadioGroup4"));
    RadioGroup3 = new TChoiceGroup(
        QStringLiteral("是否自动检查更新(程序每次启动时检查)"),
        {QStringLiteral("检测"), QStringLiteral("检测，但检测失败时不提示"), QStringLiteral("不检测")}, 1,
        this);
    RadioGroup3->setObjectName(QStringLiteral("RadioGroup3"));
    column->addWidget(RadioGroup2);
    column->addWidget(RadioGroup1);
    column->addWidget(RadioGroup4);
    column->addWidget(RadioGroup3);

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    column->addWidget(Label1);

    auto *scaleRow = new QHBoxLayout;
    Label2 = new QLabel(QStringLiteral("地图编辑拼图倍率(1~8)"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Edit1 = new QLineEdit(QStringLiteral("1"), this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setAlignment(Qt::AlignRight);
    scaleRow->addWidget(Label2);
    scaleRow->addWidget(Edit1);
    column->addLayout(scaleRow);
    // The stretch takes up spare height, keeping the groups together at the top and the button row
    // at the bottom.
    column->addStretch();

    // Button1 and Button2 are filled in by this call and are connected just below.
    column->addLayout(MakeOkCancelRow(this, Button1, Button2));

    connect(Button1, &QPushButton::clicked, this, &TForm8::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm8::Button2Click);
    FormCreate();
}

TForm8::~TForm8()
{
    // Only the instance the global refers to may reset it; CreateForm8 tests the pointer to decide
    // whether to build a new dialog.
    if (Form8 == this)
        Form8 = nullptr;
}

void TForm8::showEvent(QShowEvent *event)
{
    // Placed before the base handler runs, and again at each showing, so the dialog follows a main
    // window that has been moved.
    if (TarnixMainForm)
        move(TarnixMainForm->frameGeometry().center() - QPoint(width() / 2, height() / 2));
    QDialog::showEvent(event);
}

void TForm8::FormCreate()
{
    // A missing TileScale key gives 1. This runs once per dialog object, from the constructor, not
    // at each showing.
    const int scale =
        TIniFile(ConfigFilePath()).ReadInteger(QStringLiteral("run"), QStringLiteral("TileScale"), 1);
    Edit1->setText(QString::number(scale));
}

void TForm8::ApplyPreset(const TSettingsPreset &preset)
{
    // Selects radio items only; the text in Edit1 stays as it is.
    RadioGroup1->SetItemIndex(preset.RadioGroup1);
    RadioGroup2->SetItemIndex(preset.RadioGroup2);
    RadioGroup3->SetItemIndex(preset.RadioGroup3);
    RadioGroup4->SetItemIndex(preset.RadioGroup4);
}

TSettingsChoice TForm8::Choice() const
{
    TSettingsChoice choice;
    // The upper bound needs no check, as ItemIndex returns either -1 or a valid position; max only
    // replaces -1 by 0.
    choice.TalkCode = std::max(RadioGroup1->ItemIndex(), 0);
    choice.DataCode = std::max(RadioGroup2->ItemIndex(), 0);
    choice.TalkInvert = std::max(RadioGroup4->ItemIndex(), 0);
    // Passed on without max because the mapping already handles -1: it gives 0, whereas raising it
    // to item 0 would give 1.
    choice.CheckUpdateMode = CheckUpdateModeOfItem(RadioGroup3->ItemIndex());
    choice.TileScale = TileScaleOfText(Edit1->text());
    return choice;
}

void TForm8::Button1Click()
{
    const TSettingsChoice choice = Choice();
    // These assignments take effect before the file is touched and are not undone if a write
    // fails.
    TalkCode = choice.TalkCode;
    DataCode = choice.DataCode;
    TalkInvert = choice.TalkInvert;
    CheckUpdateMode = choice.CheckUpdateMode;

    const QString path = ConfigFilePath();
    TIniFile ini(path);
    // The keys are written in this order, and the loop stops at the first failure: if "datacode"
    // is refused, "checkupdate" and "TileScale" are not attempted.
    const std::pair<const char *, int> keys[] = {{"talkcode", choice.TalkCode},
                                                 {"talkinvert", choice.TalkInvert},
                                                 {"datacode", choice.DataCode},
                                                 {"checkupdate", choice.CheckUpdateMode},
                                                 {"TileScale", choice.TileScale}};
    for (const auto &[key, value] : keys) {
        // The settings are changed in memory by now; the keys before a failing one stay
        // written and the dialog stays open so that the user sees which file refused.
        if (!ini.WriteInteger(QStringLiteral("run"), QLatin1String(key), value)) {
            ShowMessage(QStringLiteral("无法写入文件 %1").arg(QDir::toNativeSeparators(path)), this);
            return;
        }
    }
    done(1);
}

void TForm8::Button2Click()
{
    done(2);
}

// Overridden so that Escape and the window's close button give the same result as Button2Click,
// not QDialog's usual 0.
void TForm8::reject()
{
    done(2);
}

TForm8 *CreateForm8()
{
    // Created without a parent, so no other widget deletes it; RunSequence does so with the
    // remaining top-level windows after the event loop ends.
    if (!Form8)
        Form8 = new TForm8;
    TMainFormDialogs &dialogs = MainFormDialogs();
    dialogs.Form8 = Form8;
    // The table's hook takes a plain QDialog, so the cast restores the type and skips a dialog
    // that is not a TForm8.
    dialogs.PresetForm8 = [](QDialog *dialog, const TSettingsPreset &preset) {
        if (auto *form = qobject_cast<TForm8 *>(dialog))
            form->ApplyPreset(preset);
    };
    return Form8;
}
