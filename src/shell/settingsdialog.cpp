/*
 * Builds the settings dialog, fills it and turns its controls into stored settings. The
 * constructor lays out the controls and calls FormCreate, which reads the tile scale from the
 * configuration file; the radio groups get their items later, through ApplyPreset and the hook
 * that CreateSettingsDialog registers. On OK, storeSettings takes the control values from Choice,
 * updates the shared settings and then writes the file. The dialog ends with 1 after a complete
 * save and with 2 when cancelled or closed.
 */
#include "shell/settingsdialog.h"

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

SettingsDialog *TheSettingsDialog = nullptr;

// The numbers are positions in RadioGroup3, so reordering its captions means changing this mapping
// too. Its third item (2) and an empty selection (-1) both reach the default.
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
    // The fallback comes before the limits: "abc" becomes 1, "0" is raised to 1, "5" stays 5 and
    // "12" is cut to 8.
    return std::clamp(StrToIntDef(text, 1), 1, 8);
}

SettingsDialog::SettingsDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Form8"));
    setWindowTitle(QStringLiteral("设置编辑器配置"));
    resize(380, 430);

    auto *column = new QVBoxLayout(this);
    // The groups stand in the order 2, 1, 4, 3, so their numbers do not tell their place in the
    // window. ApplyPreset and Choice rely on the members, not on the layout order.
    RadioGroup2 = new RadioGroup(QStringLiteral("游戏数据编码"),
                                 {QStringLiteral("GBK(前传)"), QStringLiteral("BIG5(原版等)"),
                                  QStringLiteral("UNICODE"), QStringLiteral("UTF-8")},
                                 4, this);
    RadioGroup2->setObjectName(QStringLiteral("RadioGroup2"));
    RadioGroup1 = new RadioGroup(
        QStringLiteral("对话数据编码"),
        {QStringLiteral("GBK"), QStringLiteral("BIG5"), QStringLiteral("UNICODE"), QStringLiteral("UTF-8")},
        4, this);
    RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
    RadioGroup4 = new RadioGroup(QStringLiteral("对话数据是否取反"),
                                 {QStringLiteral("是"), QStringLiteral("否")}, 2, this);
    RadioGroup4->setObjectName(QStringLiteral("RadioGroup4"));
    RadioGroup3 = new RadioGroup(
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
    column->addStretch();

    // This sets Button1 and Button2, so it has to come before the connects that use them.
    column->addLayout(MakeOkCancelRow(this, Button1, Button2));

    connect(Button1, &QPushButton::clicked, this, &SettingsDialog::storeSettings);
    connect(Button2, &QPushButton::clicked, this, &SettingsDialog::cancel);
    // Needs Edit1 to exist, hence the call at the end of the constructor.
    FormCreate();
}

SettingsDialog::~SettingsDialog()
{
    // The check keeps the global intact when some other instance is destroyed. Once cleared, the
    // next CreateSettingsDialog builds a new dialog instead of returning a dangling pointer.
    if (TheSettingsDialog == this)
        TheSettingsDialog = nullptr;
}

void SettingsDialog::showEvent(QShowEvent *event)
{
    // Half the dialog's size is taken off the main window's centre: with a centre of (800, 500)
    // and a size of 380 by 430, the corner goes to (610, 285). Without a main window the position
    // is left to Qt.
    if (TheMainWindow)
        move(TheMainWindow->frameGeometry().center() - QPoint(width() / 2, height() / 2));
    QDialog::showEvent(event);
}

void SettingsDialog::FormCreate()
{
    // The value is not limited here: a 20 in the file is shown as 20 and becomes 8 only when
    // Choice parses the text.
    const int scale =
        TIniFile(ConfigFilePath()).ReadInteger(QStringLiteral("run"), QStringLiteral("TileScale"), 1);
    Edit1->setText(QString::number(scale));
}

void SettingsDialog::ApplyPreset(const TSettingsPreset &preset)
{
    RadioGroup1->SetItemIndex(preset.RadioGroup1);
    RadioGroup2->SetItemIndex(preset.RadioGroup2);
    RadioGroup3->SetItemIndex(preset.RadioGroup3);
    RadioGroup4->SetItemIndex(preset.RadioGroup4);
}

TSettingsChoice SettingsDialog::Choice() const
{
    TSettingsChoice choice;
    // A group without a selection reports a negative index, which is stored as 0, the same as its
    // first item. For RadioGroup4 that means 0 stands for "是" and 1 for "否".
    choice.TalkCode = std::max(RadioGroup1->ItemIndex(), 0);
    choice.DataCode = std::max(RadioGroup2->ItemIndex(), 0);
    choice.TalkInvert = std::max(RadioGroup4->ItemIndex(), 0);
    choice.CheckUpdateMode = CheckUpdateModeOfItem(RadioGroup3->ItemIndex());
    choice.TileScale = TileScaleOfText(Edit1->text());
    return choice;
}

void SettingsDialog::storeSettings()
{
    // One snapshot feeds both the shared settings and the file, so they receive the same values.
    // The tile scale has no shared variable here and goes to the file alone.
    const TSettingsChoice choice = Choice();
    TalkCode = choice.TalkCode;
    DataCode = choice.DataCode;
    TalkInvert = choice.TalkInvert;
    CheckUpdateMode = choice.CheckUpdateMode;

    const QString path = ConfigFilePath();
    TIniFile ini(path);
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
    // Reached only when all five writes have reported success.
    done(1);
}

void SettingsDialog::cancel()
{
    done(2);
}

// QDialog calls this for Escape and for closing the window; its own version would end with 0
// instead of 2.
void SettingsDialog::reject()
{
    done(2);
}

SettingsDialog *CreateSettingsDialog()
{
    // Repeated calls return the same dialog and merely register it again.
    if (!TheSettingsDialog)
        TheSettingsDialog = new SettingsDialog;
    TMainFormDialogs &dialogs = MainFormDialogs();
    dialogs.Settings = TheSettingsDialog;
    // The hook captures nothing and works on the dialog it is handed; a null pointer or a dialog
    // of another class is ignored.
    dialogs.PresetSettings = [](QDialog *dialog, const TSettingsPreset &preset) {
        if (auto *form = qobject_cast<SettingsDialog *>(dialog))
            form->ApplyPreset(preset);
    };
    return TheSettingsDialog;
}
