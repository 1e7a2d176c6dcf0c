// The settings dialog headless: the preset from the shared settings, the values
// stored on OK and their order in [run], the tile-scale limits, Cancel, a
// configuration file that cannot be written, and the main window's command.
#include "head/codecs.h"
#include "head/globals.h"
#include "platform/ini.h"
#include "platform/ui/dialogs.h"
#include "shell/mainwindow.h"
#include "shell/settingsdialog.h"
#include "test_app.h"
#include "test_files.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Replaces the whole file, since WriteOnly truncates. A failed ASSERT leaves this helper but not
// the calling test, which is marked failed and runs on.
void WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Gives a test a temporary base folder of its own and freshly reset globals. Dialog requests go to
// a hook that keeps their text in messages and answers false, so a test can count what the user
// would have been told.
class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        EnsureApplication();
        ASSERT_TRUE(base.isValid());
        ResetGlobals();
        // Set after ResetGlobals, which would otherwise have the last word on it. The path ends in
        // a slash, as file names are appended to it directly.
        BaseDir = base.path() + QLatin1Char('/');
        DialogAnswerHook = [this](const DialogRequest &request, QString &) {
            messages.push_back(request.text);
            return false;
        };
    }
    void TearDown() override
    {
        // The tests do not delete the dialog they create; it goes here. Deleting a null pointer
        // does nothing, so a test that stopped early is no special case.
        delete TheSettingsDialog;
        // The hook captures this fixture and the table may still serve the deleted dialog, so both
        // are emptied before the next test starts.
        MainFormDialogs() = TMainFormDialogs{};
        DialogAnswerHook = nullptr;
        ResetGlobals();
    }
    // The preset copies the globals into the controls, so a test that wants other starting values
    // sets them before calling this.
    SettingsDialog *Make()
    {
        SettingsDialog *form = CreateSettingsDialog();
        MainFormDialogs().PresetSettings(form, SettingsDialogPreset());
        return form;
    }
    // Shows the dialog modally and runs act while it is open; gives exec's result.
    int Run(SettingsDialog *form, std::function<void()> act)
    {
        // The timer is queued before exec() and fires once the modal loop runs. With form as its
        // context it is dropped if the form is destroyed first.
        QTimer::singleShot(0, form, [form, act] {
            act();
            // If act leaves the dialog open, Cancel ends it; otherwise exec() would not return and
            // the test would hang. Such a run gives 2.
            if (form->isVisible())
                form->Button2->click();
        });
        return form->exec();
    }
    // Reads the file afresh at each call, so it shows what is stored and not what is in memory.
    // The default "none" tells a missing key from a stored value.
    QString Ini(const char *key, const QString &def = QStringLiteral("none"))
    {
        return TIniFile(ConfigFilePath()).ReadString(QStringLiteral("run"), QLatin1String(key), def);
    }

    QTemporaryDir base;
    std::vector<QString> messages;
};

TEST_F(SettingsTest, ControlsCarryTheirNamesAndCaptions)
{
    SettingsDialog *form = Make();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("设置编辑器配置"));
    const std::pair<const char *, QString> groups[] = {
        {"RadioGroup2", QStringLiteral("游戏数据编码")},
        {"RadioGroup1", QStringLiteral("对话数据编码")},
        {"RadioGroup4", QStringLiteral("对话数据是否取反")},
        {"RadioGroup3", QStringLiteral("是否自动检查更新(程序每次启动时检查)")},
    };
    for (const auto &[name, title] : groups) {
        auto *group = form->findChild<RadioGroup *>(QLatin1String(name));
        ASSERT_NE(group, nullptr) << name;
        EXPECT_EQ(group->title(), title);
    }
    EXPECT_EQ(form->RadioGroup2->Item(1)->text(), QStringLiteral("BIG5(原版等)"));
    EXPECT_EQ(form->RadioGroup3->Item(1)->text(), QStringLiteral("检测，但检测失败时不提示"));
    // The group has the items 0 to 2; an index past the end gives null.
    EXPECT_EQ(form->RadioGroup3->Item(3), nullptr);
    EXPECT_EQ(form->findChild<QLineEdit *>(QStringLiteral("Edit1"))->text(), QStringLiteral("1"));
    EXPECT_EQ(form->findChild<QPushButton *>(QStringLiteral("Button1"))->text(), QStringLiteral("确定"));
    EXPECT_EQ(form->findChild<QPushButton *>(QStringLiteral("Button2"))->text(), QStringLiteral("取消"));
}

TEST_F(SettingsTest, EditShowsTheStoredTileScaleOnlyAtCreation)
{
    WriteAll(ConfigFilePath(), "[run]\r\nTileScale=6\r\n");
    SettingsDialog *form = Make();
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("6"));
    // A later change of the file is not seen by the living dialog; the typed text stays.
    form->Edit1->setText(QStringLiteral("3"));
    WriteAll(ConfigFilePath(), "[run]\r\nTileScale=2\r\n");
    EXPECT_EQ(Run(form, [form] { form->Button2->click(); }), 2);
    // A second preset leaves the edit alone: the text is still the typed 3, neither the 6 read at
    // creation nor the 2 now in the file.
    MainFormDialogs().PresetSettings(form, SettingsDialogPreset());
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("3"));
}

TEST_F(SettingsTest, PresetFollowsTheSettings)
{
    // Four settings, then the item expected in each group. The three codes equal their item's
    // index, but the update mode is shifted: mode 0 is item 2, mode 1 is item 0 and mode 2 is item
    // 1.
    struct Case {
        int talkCode, dataCode, talkInvert, checkUpdate;
        int group1, group2, group4, group3;
    } cases[] = {
        {1, 1, 0, 0, 1, 1, 0, 2},
        {3, 2, 1, 1, 3, 2, 1, 0},
        {0, 3, 1, 2, 0, 3, 1, 1},
        {7, -1, 5, 9, 0, 0, 0, 2}, // values out of range fall back to the first item / "不检测"
    };
    // One dialog serves all rows, so a preset must also replace what the row before selected: the
    // data code -1 has to bring group 2 back from item 3 to item 0.
    SettingsDialog *form = Make();
    for (const Case &c : cases) {
        TalkCode = c.talkCode;
        DataCode = c.dataCode;
        TalkInvert = c.talkInvert;
        CheckUpdateMode = c.checkUpdate;
        MainFormDialogs().PresetSettings(form, SettingsDialogPreset());
        EXPECT_EQ(form->RadioGroup1->ItemIndex(), c.group1) << c.talkCode;
        EXPECT_EQ(form->RadioGroup2->ItemIndex(), c.group2) << c.dataCode;
        EXPECT_EQ(form->RadioGroup4->ItemIndex(), c.group4) << c.talkInvert;
        EXPECT_EQ(form->RadioGroup3->ItemIndex(), c.group3) << c.checkUpdate;
    }
}

TEST_F(SettingsTest, OkStoresTheChoicesInMemoryAndInRunInOrder)
{
    // A foreign section and an older key in [run] must survive the save.
    WriteAll(ConfigFilePath(), "[file]\r\nkeep=1\r\n[run]\r\ngamepath=/g/\r\n");
    SettingsDialog *form = Make();
    const int result = Run(form, [form] {
        form->RadioGroup1->Item(3)->setChecked(true); // UTF-8 dialogue
        form->RadioGroup2->Item(2)->setChecked(true); // UNICODE records
        form->RadioGroup4->Item(1)->setChecked(true); // not inverted
        form->RadioGroup3->Item(1)->setChecked(true); // check without failure message
        form->Edit1->setText(QStringLiteral("4"));
        form->Button1->click();
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(TalkCode, 3);
    EXPECT_EQ(DataCode, 2);
    EXPECT_EQ(TalkInvert, 1);
    EXPECT_EQ(CheckUpdateMode, 2);
    // Comparing whole bytes fixes the order of the new keys, their place after gamepath and the
    // CRLF line ends, which reading single keys would not show.
    EXPECT_EQ(FileBytes(ConfigFilePath()),
              QByteArray("[file]\r\nkeep=1\r\n[run]\r\ngamepath=/g/\r\ntalkcode=3\r\n"
                         "talkinvert=1\r\ndatacode=2\r\ncheckupdate=2\r\n"
                         "TileScale=4\r\n"));
    // Dialogue text now goes through UTF-8.
    const TTalkStr encoded = EncodeTalkText(QStringLiteral("中文"));
    EXPECT_TRUE(encoded.str.startsWith(QStringLiteral("中文").toUtf8()));
    EXPECT_EQ(DecodeTalkText(encoded), QStringLiteral("中文"));
}

TEST_F(SettingsTest, TileScaleIsLimitedWhileTheEditKeepsTheText)
{
    // Typed text and stored value. Numbers are held within 1 to 8, so 12 gives 8 and -3 gives 1;
    // text that is no number counts as 1; a leading $ is accepted.
    const std::pair<const char *, const char *> cases[] = {
        {"0", "1"}, {"12", "8"}, {"-3", "1"}, {"", "1"}, {"abc", "1"}, {"5", "5"}, {"8", "8"}, {"$7", "7"},
    };
    SettingsDialog *form = Make();
    for (const auto &[typed, stored] : cases) {
        const QString text = QString::fromUtf8(typed);
        Run(form, [form, text] {
            form->Edit1->setText(text);
            form->Button1->click();
        });
        EXPECT_EQ(Ini("TileScale"), QLatin1String(stored)) << typed;
        // The limit applies to the stored value alone: after 12 the file holds 8 and the edit
        // still shows 12.
        EXPECT_EQ(form->Edit1->text(), text);
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(SettingsTest, UnchangedOkWritesTheSameSettingsAgain)
{
    // Set before Make(), whose preset reads them. Mode 0 selects item 2, and OK must turn that
    // item back into 0.
    CheckUpdateMode = 0;
    TalkCode = 1;
    DataCode = 1;
    TalkInvert = 0;
    SettingsDialog *form = Make();
    EXPECT_TRUE(form->RadioGroup3->Item(2)->isChecked()); // "不检测"
    EXPECT_EQ(Run(form, [form] { form->Button1->click(); }), 1);
    EXPECT_EQ(Ini("checkupdate"), QStringLiteral("0"));
    EXPECT_EQ(Ini("talkcode"), QStringLiteral("1"));
    EXPECT_EQ(Ini("datacode"), QStringLiteral("1"));
    EXPECT_EQ(Ini("talkinvert"), QStringLiteral("0"));
    EXPECT_EQ(Ini("TileScale"), QStringLiteral("1"));
    EXPECT_EQ(CheckUpdateMode, 0);
}

TEST_F(SettingsTest, CancelAndClosingChangeNothing)
{
    WriteAll(ConfigFilePath(), "[run]\r\ntalkcode=1\r\n");
    const QByteArray before = FileBytes(ConfigFilePath());
    SettingsDialog *form = Make();
    EXPECT_EQ(Run(form,
                  [form] {
                      form->RadioGroup1->Item(2)->setChecked(true);
                      form->Button2->click();
                  }),
              2);
    // Closing the window counts as Cancel and gives 2 as well, not Qt's usual 0 for a rejected
    // dialog.
    EXPECT_EQ(Run(form,
                  [form] {
                      form->RadioGroup2->Item(3)->setChecked(true);
                      form->close();
                  }),
              2);
    EXPECT_EQ(TalkCode, 1);
    EXPECT_EQ(DataCode, 1);
    EXPECT_EQ(FileBytes(ConfigFilePath()), before);
    // The settings are still 1 and 1, so a new preset replaces the abandoned choices, items 2 and
    // 3.
    MainFormDialogs().PresetSettings(form, SettingsDialogPreset());
    EXPECT_EQ(form->RadioGroup1->ItemIndex(), 1);
    EXPECT_EQ(form->RadioGroup2->ItemIndex(), 1);
}

TEST_F(SettingsTest, NoSelectionStoresZero)
{
    SettingsDialog *form = Make();
    Run(form, [form] {
        // An index of -1 clears the group, so OK has no item to read and must store 0 instead of
        // -1.
        for (RadioGroup *group : {form->RadioGroup1, form->RadioGroup2, form->RadioGroup3, form->RadioGroup4})
            group->SetItemIndex(-1);
        form->Button1->click();
    });
    EXPECT_EQ(form->RadioGroup1->ItemIndex(), -1);
    EXPECT_EQ(TalkCode, 0);
    EXPECT_EQ(DataCode, 0);
    EXPECT_EQ(TalkInvert, 0);
    EXPECT_EQ(CheckUpdateMode, 0);
    EXPECT_EQ(Ini("checkupdate"), QStringLiteral("0"));
}

TEST_F(SettingsTest, UnwritableConfigurationKeepsTheDialogOpenWithTheFileNamed)
{
    // A folder where the configuration file should be: no write can succeed.
    ASSERT_TRUE(QDir(base.path()).mkdir(IniFileName));
    SettingsDialog *form = Make();
    // Has to be read inside the run: afterwards the fallback in Run() has closed the dialog
    // whatever OK did, which is also where the result 2 comes from.
    bool stayedOpen = false;
    const int result = Run(form, [form, &stayedOpen] {
        form->RadioGroup1->Item(2)->setChecked(true);
        form->Button1->click();
        stayedOpen = form->isVisible();
    });
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(TalkCode, 2); // changed in memory before the file refused
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].contains(QDir::toNativeSeparators(ConfigFilePath())))
        << messages[0].toStdString();
}

TEST_F(SettingsTest, MainWindowCommandPresetsAndShowsTheCreatedDialog)
{
    // Requests to end the process are ignored while this test owns a main window. The hook is
    // replaced again after the window is destroyed.
    EndProcessHook = [](int) {};
    WriteAll(ConfigFilePath(), "[run]\r\n");
    auto main = std::make_unique<MainWindow>();
    SettingsDialog *form = CreateSettingsDialog();
    CheckUpdateMode = 2;
    TalkCode = 3;
    // Differs on purpose from update mode 2, which belongs to item 1. Finding item 1 in the open
    // dialog proves that the command did the preset, as this test does not call it.
    form->RadioGroup3->SetItemIndex(2);
    bool shown = false;
    // Must be queued before the trigger, which does not return until the modal dialog is closed.
    QTimer::singleShot(0, form, [form, &shown] {
        shown = form->isVisible();
        EXPECT_EQ(form->RadioGroup3->ItemIndex(), 1);
        EXPECT_EQ(form->RadioGroup1->ItemIndex(), 3);
        form->Button1->click();
    });
    QAction *n5 = main->findChild<QAction *>(QStringLiteral("N5"));
    ASSERT_NE(n5, nullptr);
    // A disabled action ignores trigger().
    n5->setEnabled(true);
    n5->trigger();
    EXPECT_TRUE(shown);
    EXPECT_EQ(Ini("checkupdate"), QStringLiteral("2"));
    main.reset();
    EndProcessHook = [](int code) { QCoreApplication::exit(code); };
}

} // namespace
