// The main window headless: its menus, the registry's menu items, the bar
// settings in the ini, the game-folder choice, the tray items, the questions to
// editors with unsaved edits before exit and a folder change, drops and the
// start-up thread.
#include "core/config.h"
#include "head/globals.h"
#include "platform/ini.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editordocument.h"
#include "shell/aboutbox.h"
#include "shell/mainwindow.h"
#include "shell/registry.h"
#include "shell/startupcheckthread.h"
#include "test_app.h"
#include "test_files.h"
#include "test_rawnames.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sys/stat.h>

namespace {

// Events posted while others are handled, such as a deleteLater() called from a slot, need a
// further pass, so it runs three. Outside a running event loop processEvents() leaves
// DeferredDelete events queued, which is why they are sent by name.
void FlushEvents()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Polls the condition between flushes of the event queue, so queued calls from other threads can
// land while it waits. The condition runs many times and must have no side effects. It is asked
// once more at the end, so a change made by the last flush still counts.
template <typename Pred> bool WaitFor(Pred pred, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred() && timer.elapsed() < ms)
        FlushEvents();
    return pred();
}

// Truncates and rewrites the file; the destructor closes it, so the bytes are readable when the
// call returns. A failed ASSERT_TRUE leaves only this helper, and the calling test runs on.
void WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Gives each test its own base folder, ini and main window, and replaces the process exit and the
// dialogs with recorders. GoogleTest builds a new fixture object for each test, so the recorded
// lists and counts start empty.
class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Widgets need an application object, so this comes before the window is made.
        EnsureApplication();
        ASSERT_TRUE(base.isValid());
        // The registry and the globals belong to the whole process, so what an earlier test left
        // is cleared before the window is built on them.
        for (int slot = 0; slot < EditorSlotCount; ++slot)
            UnregisterEditor(slot);
        ResetGlobals();
        // Set before ConfigFilePath() is used below, so that the ini lands in this test's
        // temporary folder.
        BaseDir = base.path() + QLatin1Char('/');
        GamePath = QStringLiteral("/old/game/");
        NoticeBarVisible = true;
        SideBarVisible = true;
        // The ini holds the same folder and bar settings as the globals above, so window, globals
        // and file agree at the start and a later difference comes from the test.
        WriteAll(ConfigFilePath(), "[run]\r\ngamepath=/old/game/\r\ntopcolumn=1\r\nleftcolumn=1\r\n");
        // Records the exit code instead of ending the test process; the code that asked for the
        // exit therefore carries on.
        EndProcessHook = [this](int code) { exits.push_back(code); };
        // The request is recorded before it is answered, so refused dialogs count too. Returning
        // false stands for Cancel: questions are refused by default, and the folder picker is
        // refused as long as folderAnswer is empty.
        DialogAnswerHook = [this](const DialogRequest &request, QString &answer) {
            requests.push_back(request);
            if (request.kind == DialogKind::Folder && !folderAnswer.isEmpty()) {
                answer = folderAnswer;
                return true;
            }
            return false;
        };
        form = std::make_unique<MainWindow>();
    }
    // The window goes first, while its hooks still work, and the flush then carries out pending
    // deletions. The counting factories and both hooks hold a pointer to this fixture and must be
    // gone before it is destroyed. The dialog table is cleared because a dialog in it may have
    // been a child of the window.
    void TearDown() override
    {
        form.reset();
        FlushEvents();
        for (int slot = 0; slot < EditorSlotCount; ++slot)
            UnregisterEditor(slot);
        MainFormDialogs() = TMainFormDialogs{};
        DialogAnswerHook = nullptr;
        EndProcessHook = [](int code) { QCoreApplication::exit(code); };
    }
    // Searches the whole object tree of the window by object name and gives null when nothing
    // matches, so a renamed action crashes the tests that use the result directly.
    QAction *Action(const char *name) { return form->findChild<QAction *>(QLatin1String(name)); }
    // The folder is the game folder, with its separator, in the caption and in the ini.
    void ExpectFolderTaken(const QString &folder)
    {
        // Expects the folder without a closing slash, as QTemporaryDir::path() gives it: "/tmp/x"
        // must have become "/tmp/x/" in all three places.
        const QString path = folder + QLatin1Char('/');
        EXPECT_EQ(GamePath, path);
        EXPECT_EQ(form->windowTitle(), VersionTitle + QStringLiteral(" - ") + path);
        EXPECT_EQ(TIniFile(ConfigFilePath())
                      .ReadString(QStringLiteral("run"), QStringLiteral("gamepath"), QString()),
                  path);
    }
    template <typename T = QWidget> T *Child(const char *name)
    {
        return form->findChild<T *>(QLatin1String(name));
    }
    // Puts a plain widget in place of the real editor and counts how often the slot's factory
    // runs. The lambda keeps this fixture's address, so the slot has to be unregistered before the
    // fixture ends, as TearDown() does.
    void RegisterCounting(int slot)
    {
        RegisterEditor(slot, QString(), [this, slot](QWidget *parent) {
            ++made[slot];
            return new QWidget(parent);
        });
    }
    // Sends the events straight to the widget, which works without a shown window or a real
    // pointer and has been handled on return. The buttons argument is the state after the event:
    // left held for the press, none for the release.
    void Click(QWidget *widget)
    {
        const QPointF at(2, 2);
        QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
    }

    // Declared before the window, so the folder outlives it on destruction.
    QTemporaryDir base;
    std::unique_ptr<MainWindow> form;
    std::vector<int> exits;
    std::vector<DialogRequest> requests;
    // The folder the picker returns; empty means that the picker is cancelled.
    QString folderAnswer;
    // Factory calls for each editor slot, indexed by slot number.
    int made[EditorSlotCount] = {};
};

TEST_F(MainWindowTest, MenusAndTrayCarryTheirNamesAndCaptions)
{
    struct Item {
        const char *name;
        const char *caption;
    };
    const Item menus[] = {{"File1", "程序"},  {"N3", "数据编辑"},          {"form1", "贴图处理"},
                          {"N7", "地图编辑"}, {"MOD1", "其他MOD专用功能"}, {"Window1", "窗口"},
                          {"Help1", "帮助"}};
    // A missing object ends the test at once, since its caption could not be read, while a wrong
    // caption is only noted and the loop goes on.
    for (const Item &m : menus) {
        QMenu *menu = Child<QMenu>(m.name);
        ASSERT_NE(menu, nullptr) << m.name;
        EXPECT_EQ(menu->title(), QString::fromUtf8(m.caption)) << m.name;
    }
    const Item items[] = {
        {"N2", "设置游戏路径"},
        {"N5", "设置编辑器配置"},
        {"N33", "设置文件关联"},
        {"N20", "显示公告栏"},
        {"N21", "显示侧边栏"},
        {"FileExitItem", "退出"},
        {"R1", "R文件编辑"},
        {"N4", "事件编辑"},
        {"N9", "战斗数据编辑"},
        {"N17", "复刻列表文件编辑"},
        {"N31", "剧本导入"},
        {"N1", "图片导入GRP"},
        {"grp1", "Grp贴图查看"},
        {"PNG1", "PNG批量导入"},
        {"IMZ1", "PNG文件夹/压缩包编辑"},
        {"N11", "战斗地图编辑"},
        {"N13", "场景地图编辑"},
        {"N15", "主地图编辑"},
        {"N22", "雾岭头像编辑"},
        {"pic1", "前传Pic图片编辑"},
        {"N6", "-"},
        {"bug2", "意见建议及bug提交"},
        {"N19", "自动更新"},
        {"HelpAboutItem", "关于..."},
        {"N25", "升级更新"},
        {"bug1", "意见建议及bug提交"},
        {"N26", "-"},
        {"N28", "设置游戏路径"},
        {"N29", "设置编辑器属性"},
        {"N34", "设置文件关联"},
        {"N27", "-"},
        {"N30", "关于..."},
        {"N24", "退出"},
    };
    for (const Item &i : items) {
        QAction *action = Action(i.name);
        ASSERT_NE(action, nullptr) << i.name;
        EXPECT_EQ(action->text(), QString::fromUtf8(i.caption)) << i.name;
    }
    QMenu *tray = Child<QMenu>("PopupMenu1");
    ASSERT_NE(tray, nullptr);
    // Nine is the number of rows from N25 to N24 in the table above, the two "-" entries included.
    ASSERT_EQ(tray->actions().size(), 9);
    EXPECT_EQ(tray->actions().first()->objectName(), QStringLiteral("N25"));
    EXPECT_EQ(tray->actions().last()->objectName(), QStringLiteral("N24"));
    for (const char *label : {"Label1", "Label2", "Label3", "Label4", "Label5", "Label6", "Label7"})
        EXPECT_NE(Child<QLabel>(label), nullptr) << label;
    for (const char *panel :
         {"Panel1", "Panel2", "Panel3", "Panel4", "Button1", "WebBrowser1", "WebBrowser2"})
        EXPECT_NE(Child(panel), nullptr) << panel;
    // The window is never shown here, so isVisible() would be false for every child. isHidden()
    // tells whether the panel itself was hidden.
    EXPECT_TRUE(Child("Panel3")->isHidden());
    EXPECT_EQ(form->windowTitle(), VersionTitle + QStringLiteral(" - /old/game/"));
    EXPECT_EQ(form->minimumSize(), QSize(496, 347));
}

// The caption names the game folder as this platform writes it: a
// configuration written on Windows, or none at all ("\\"), shows no "\\".
TEST_F(MainWindowTest, CaptionNamesTheGameFolderAsThisPlatformWritesIt)
{
    const struct {
        const char *gamePath, *shown;
    } cases[] = {
        {"\\", "/"}, // the folder without a gamepath key
        {"D:\\Game\\", "D:/Game/"},
        {"/old/game/", "/old/game/"},
        {"", ""},
    };
    // The caption is made in the constructor, so each case sets the global first and then builds a
    // new window. An empty folder stays empty: the caption then ends in " - ".
    for (const auto &c : cases) {
        GamePath = QString::fromUtf8(c.gamePath);
        form.reset();
        form = std::make_unique<MainWindow>();
        EXPECT_EQ(form->windowTitle(), VersionTitle + QStringLiteral(" - ") + QString::fromUtf8(c.shown))
            << c.gamePath;
    }
}

TEST_F(MainWindowTest, EditorItemsWaitForTheirEditorAndOpenOneWindow)
{
    // Every built-in editor registers with the first main window; a slot whose
    // factory is taken away again shows its item disabled until one comes.
    QAction *item = Action("N11");
    UnregisterEditor(SlotWarMapEditor);
    // An item without a factory is greyed, not removed, and follows the registry at once in both
    // directions, with no menu opened in between.
    EXPECT_TRUE(item->isVisible());
    EXPECT_FALSE(item->isEnabled());
    RegisterCounting(SlotWarMapEditor);
    EXPECT_TRUE(item->isEnabled());

    // The second trigger finds the window of the first still open, so the factory has run once.
    item->trigger();
    item->trigger();
    EXPECT_EQ(made[SlotWarMapEditor], 1);
    ASSERT_EQ(form->MdiArea()->subWindowList().size(), 1);
    // The closed sub-window is deleted through the event queue, so the flush has to come before
    // the list is checked. After that the slot counts as closed and the next trigger makes a
    // second widget.
    form->MdiArea()->subWindowList().first()->close();
    FlushEvents();
    EXPECT_TRUE(form->MdiArea()->subWindowList().isEmpty());
    item->trigger();
    EXPECT_EQ(made[SlotWarMapEditor], 2);
    EXPECT_EQ(form->MdiArea()->subWindowList().size(), 1);

    // The window menu lists the open editors after its disabled first item, and ends
    // with "关于..." after a separator.
    RegisterCounting(SlotMainMapEditor);
    Action("N15")->trigger();
    QMenu *window1 = Child<QMenu>("Window1");
    // The five entries are the disabled first item, the two open editors, the separator and the
    // about item. A second filling that did not clear the first would give more, and one that
    // cleared too much would lose the about item.
    for (int shown = 0; shown < 2; ++shown) { // filled anew each time, the about item kept
        Q_EMIT window1->aboutToShow();
        const QList<QAction *> listed = window1->actions();
        ASSERT_EQ(listed.size(), 5);
        EXPECT_FALSE(listed[0]->isEnabled());
        EXPECT_EQ(listed[1]->text(), QStringLiteral("战斗地图编辑"));
        EXPECT_EQ(listed[2]->text(), QStringLiteral("主地图编辑"));
        // The main map editor was opened last and is the active window, so its entry carries the
        // check mark.
        EXPECT_TRUE(listed[2]->isChecked());
        EXPECT_TRUE(listed[3]->isSeparator());
        EXPECT_EQ(listed[4]->objectName(), QStringLiteral("AboutCommand"));
        EXPECT_EQ(listed[4]->text(), QStringLiteral("关于..."));
    }
}

TEST_F(MainWindowTest, QuickLinksOpenTheirEditors)
{
    // Counting factories replace the real editors, so a click is judged by which counter rises.
    for (int slot : {SlotREditor, SlotGrpViewer, SlotImzEditor, SlotSceneMapEditor, SlotEventEditor})
        RegisterCounting(slot);
    Click(Child("Label4"));
    Click(Child("Label6"));
    Click(Child("Label7"));
    EXPECT_EQ(made[SlotREditor], 1);
    EXPECT_EQ(made[SlotSceneMapEditor], 1);
    EXPECT_EQ(made[SlotEventEditor], 1);

    // One label leads to two editors, chosen by GameVersion when it is clicked: 0 opens the GRP
    // viewer, 1 the IMZ editor. No new window is needed after the value changes.
    GameVersion = 0;
    Click(Child("Label5"));
    EXPECT_EQ(made[SlotGrpViewer], 1);
    EXPECT_EQ(made[SlotImzEditor], 0);
    GameVersion = 1;
    Click(Child("Label5"));
    EXPECT_EQ(made[SlotImzEditor], 1);

    QLabel *link = Child<QLabel>("Label4");
    // The colour change hangs on the enter and leave events, so they are sent directly: purple
    // under the pointer, black again after it.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(link, &enter);
    EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(0x80, 0x00, 0x80));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(link, &leave);
    EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(Qt::black));
}

TEST_F(MainWindowTest, BarTogglesAreWrittenAtOnceAndReadAtTheNextStart)
{
    Action("N20")->trigger();
    EXPECT_TRUE(Child("Panel1")->isHidden());
    EXPECT_FALSE(Action("N20")->isChecked());
    EXPECT_FALSE(NoticeBarVisible);
    // The default passed in is the opposite of the expected value here and below, so a key missing
    // from the ini fails the check instead of passing by its default.
    EXPECT_FALSE(
        TIniFile(ConfigFilePath()).ReadBool(QStringLiteral("run"), QStringLiteral("topcolumn"), true));
    EXPECT_TRUE(
        TIniFile(ConfigFilePath()).ReadBool(QStringLiteral("run"), QStringLiteral("leftcolumn"), false));

    Action("N21")->trigger();
    EXPECT_TRUE(Child("Panel2")->isHidden());
    EXPECT_FALSE(SideBarVisible);
    EXPECT_FALSE(
        TIniFile(ConfigFilePath()).ReadBool(QStringLiteral("run"), QStringLiteral("leftcolumn"), true));

    // The next main window starts from the stored settings.
    form = std::make_unique<MainWindow>();
    EXPECT_TRUE(Child("Panel1")->isHidden());
    EXPECT_FALSE(Action("N20")->isChecked());
    EXPECT_TRUE(Child("Panel2")->isHidden());

    // Switching back on must write the key again as well, not only show the panel.
    Action("N20")->trigger();
    EXPECT_FALSE(Child("Panel1")->isHidden());
    EXPECT_TRUE(Action("N20")->isChecked());
    EXPECT_TRUE(
        TIniFile(ConfigFilePath()).ReadBool(QStringLiteral("run"), QStringLiteral("topcolumn"), false));
    // The other keys of the file are kept.
    EXPECT_EQ(
        TIniFile(ConfigFilePath()).ReadString(QStringLiteral("run"), QStringLiteral("gamepath"), QString()),
        QStringLiteral("/old/game/"));
}

TEST_F(MainWindowTest, NoticeTextKeepsAWidthOfAtLeast300)
{
    // In a plain window state the sizes set below take effect; show() is needed for the layout to
    // be applied.
    form->setWindowState(Qt::WindowNoState);
    form->show();
    form->resize(500, 400);
    FlushEvents();
    // Panel2 takes 250 of the width. At 500 that would leave 250 for the text, so the minimum of
    // 300 holds; at 700 it leaves 450, which is used as it is.
    EXPECT_EQ(Child("Label2")->width(), 300);
    EXPECT_EQ(Child("Panel2")->width(), 250);
    form->resize(700, 400);
    FlushEvents();
    EXPECT_EQ(Child("Label2")->width(), 450);
}

TEST_F(MainWindowTest, CancellingTheFolderChoiceChangesNothing)
{
    // Compared byte for byte, so even a rewrite of the ini with the same values in another form
    // would show.
    const QByteArray before = FileBytes(ConfigFilePath());
    const QString caption = form->windowTitle();
    form->setpath();
    // folderAnswer is empty, so the hook cancels the picker; a single request means that no
    // message follows a cancelled choice.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, DialogKind::Folder);
    EXPECT_EQ(GamePath, QStringLiteral("/old/game/"));
    EXPECT_EQ(form->windowTitle(), caption);
    EXPECT_EQ(FileBytes(ConfigFilePath()), before);
    EXPECT_TRUE(Action("N28")->isEnabled());
}

TEST_F(MainWindowTest, ChosenFolderIsStoredWithItsSeparatorAndItsDataRead)
{
    QTemporaryDir game;
    ASSERT_TRUE(game.isValid());
    // A palette of 256 colours with three bytes each makes 768. Each byte is 63, the top of the
    // six-bit range, and is expected to be read as 63 * 4 = 252.
    WriteAll(game.filePath(QStringLiteral("Mmap.col")), QByteArray(768, char(63)));
    PaletteFile = QStringLiteral("mmap.col"); // found whatever its letter case

    // The picker opens at the game folder.
    GamePath = base.path() + QLatin1Char('/');
    folderAnswer = game.path();
    form->setpath();
    ASSERT_FALSE(requests.empty());
    // The picker gets the folder without its closing slash, although GamePath carries one.
    EXPECT_EQ(requests[0].def, base.path());
    ExpectFolderTaken(game.path());
    // The first and the last colour are checked, so a file read only in part would be noticed.
    EXPECT_EQ(PaletteR[0], 252);
    EXPECT_EQ(PaletteB[255], 252);
    EXPECT_EQ(requests.size(), 1u); // the folder picker, no message
    EXPECT_TRUE(Action("N28")->isEnabled());
}

// The program's base folder has a name that is not UTF-8 (GBK): the
// configuration cannot keep a folder chosen now, so the choice is not taken,
// and the message says why.
TEST_F(MainWindowTest, AFolderChoiceTheConfigurationCannotKeepIsNotTakenAndSaysWhy)
{
    const RemovedByBytes removed{base};
    // The path is put together as bytes and used with mkdir() and fopen(), because a name that is
    // not UTF-8 does not survive the way through a QString.
    const QByteArray raw = QFile::encodeName(base.path()) + '/' + GbkFolderName;
    ASSERT_EQ(::mkdir(raw.constData(), 0755), 0);
    FILE *ini = std::fopen((raw + "/Tarnix.ini").constData(), "wb");
    ASSERT_NE(ini, nullptr);
    std::fputs("[run]\r\ngamepath=/old/game/\r\n", ini);
    std::fclose(ini);
    // Changed only after the window was made, so it is setpath() that meets the folder it cannot
    // write to. Decoding the name loses its odd bytes, and encoding it again no longer gives the
    // same folder.
    BaseDir = QFile::decodeName(raw) + QLatin1Char('/');
    QTemporaryDir game;
    ASSERT_TRUE(game.isValid());
    const QString caption = form->windowTitle();
    folderAnswer = game.path();
    form->setpath();
    EXPECT_EQ(GamePath, QStringLiteral("/old/game/"));
    EXPECT_EQ(form->windowTitle(), caption);
    // The picker comes first and then the one message, so the folder was chosen and then turned
    // down.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].kind, DialogKind::Message);
    EXPECT_TRUE(requests[1].text.contains(QStringLiteral("游戏路径未更改")) &&
                requests[1].text.contains(QStringLiteral("不是 UTF-8 编码")))
        << requests[1].text.toStdString();
    struct stat st;
    // The ini was written with 28 bytes: 7 for "[run]" and its line end, 21 for the gamepath line.
    // The same size, and no second entry in the folder, show that the failed attempt left nothing
    // behind.
    EXPECT_TRUE(::stat((raw + "/Tarnix.ini").constData(), &st) == 0 && st.st_size == 28);
    EXPECT_EQ(RawEntries(raw), std::vector<QByteArray>{"Tarnix.ini"});
    EXPECT_TRUE(Action("N28")->isEnabled());
}

TEST_F(MainWindowTest, ChosenFolderIsTakenWhateverItLacks)
{
    QTemporaryDir game;
    ASSERT_TRUE(game.isValid());
    // A save slot whose data file is missing, and no battle file.
    WriteAll(game.filePath(QStringLiteral("ranger.idx")), QByteArray(4, '\0'));
    RIdxList = QStringList{QStringLiteral("ranger.idx")};
    RGrpList = QStringList{QStringLiteral("ranger.grp")};
    RSectionCount = 1;
    WarDefineFile = QStringLiteral("war.sta");
    // Values planted as leftovers of the old folder; both must be zero after the change, although
    // the new folder has no files to overwrite them.
    BaseRFile.typenumber = 3; // the old folder's data
    BaseRFile.Rtype.resize(3);
    BaseWFile.Wtype.datanum = 5;

    folderAnswer = game.path();
    form->setpath();
    ExpectFolderTaken(game.path());
    // Nothing of the old folder passes for the new one's.
    EXPECT_EQ(BaseRFile.typenumber, 0);
    EXPECT_EQ(BaseWFile.Wtype.datanum, 0);
    // One message names both files.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].kind, DialogKind::Message);
    for (const char *file : {"ranger.grp", "war.sta"})
        EXPECT_TRUE(requests[1].text.contains(QString::fromUtf8(file))) << requests[1].text.toStdString();
    EXPECT_TRUE(Action("N28")->isEnabled());
}

TEST_F(MainWindowTest, VersionShowsInTheCaptionAndTheAboutBox)
{
    // Puts the build's version numbers into VersionTitle, so it has to run before the new window
    // takes its caption from there.
    LoadFixedConfiguration();
    const QString version = QString::asprintf("%d.%d.%d.%d", TARNIX_VERSION_MAJOR, TARNIX_VERSION_MINOR,
                                              TARNIX_VERSION_PATCH, TARNIX_VERSION_TWEAK);
    EXPECT_EQ(VersionTitle, QStringLiteral("Tarnix Formal Ver ") + version);
    form = std::make_unique<MainWindow>();
    EXPECT_TRUE(form->windowTitle().startsWith(QStringLiteral("Tarnix Formal Ver ") + version +
                                               QStringLiteral(" - ")))
        << form->windowTitle().toStdString();
    // The about box keeps the text it was made with. Deleting it makes GetAboutBox() build one
    // with the title just loaded; deleting a null pointer does nothing.
    delete TheAboutBox.data();
    EXPECT_EQ(GetAboutBox()->findChild<QLabel *>(QStringLiteral("Version"))->text(), VersionTitle);
    delete TheAboutBox.data(); // the next one shows the title of its own test
    ResetGlobals();
}

TEST_F(MainWindowTest, DialogItemsShowTheirDialogsOnceAndPresetTheSettings)
{
    // Without a dialog in MainFormDialogs() the item is disabled. Setting one does not change that
    // by itself: the state is renewed when the File1 menu is about to show, hence the signal
    // below.
    EXPECT_FALSE(Action("N5")->isEnabled());
    // The window owns the dialog, which is therefore freed with it in TearDown().
    auto *settings = new QDialog(form.get());
    MainFormDialogs().Settings = settings;
    std::vector<TSettingsPreset> presets;
    MainFormDialogs().PresetSettings = [&presets](QDialog *, const TSettingsPreset &preset) {
        presets.push_back(preset);
    };
    Q_EMIT Child<QMenu>("File1")->aboutToShow();
    EXPECT_TRUE(Action("N5")->isEnabled());

    TalkCode = 2;
    DataCode = 7;
    TalkInvert = 1;
    CheckUpdateMode = 2;
    int nested = 0;
    // The trigger below does not return until the dialog closes, so the checks inside are queued
    // beforehand and run in the dialog's own event loop. Without the reject() the test would hang.
    QTimer::singleShot(0, settings, [&] {
        // Chosen again from the tray while it is open: not shown a second time.
        Action("N29")->trigger();
        ++nested;
        settings->reject();
    });
    Action("N5")->trigger();
    EXPECT_EQ(nested, 1);
    // One preset for two triggers: the nested one returns before it touches the open dialog's
    // choices.
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0].RadioGroup1, 2);
    // DataCode 7 is outside the choices and falls back to 0. CheckUpdateMode 2 gives RadioGroup3
    // the value 1, and TalkInvert 1 gives RadioGroup4 the value 1.
    EXPECT_EQ(presets[0].RadioGroup2, 0);
    EXPECT_EQ(presets[0].RadioGroup3, 1);
    EXPECT_EQ(presets[0].RadioGroup4, 1);
}

TEST(SettingsPreset, FollowsTheSettings)
{
    // The inputs are not in the order of the groups: check decides RadioGroup3 and invert decides
    // RadioGroup4. A check of 1 gives 0, 2 gives 1, and 0 or 5 give 2. An invert of 1 gives 1,
    // while 0 and 2 give 0. A talk of 4 and a data of -1 are out of range and become 0.
    struct Case {
        int talk, data, invert, check;
        TSettingsPreset want;
    };
    const Case cases[] = {
        {0, 1, 0, 0, {0, 1, 2, 0}},
        {3, 3, 1, 1, {3, 3, 0, 1}},
        {4, -1, 2, 2, {0, 0, 1, 0}},
        {1, 2, 0, 5, {1, 2, 2, 0}},
    };
    for (const Case &c : cases) {
        TalkCode = c.talk;
        DataCode = c.data;
        TalkInvert = c.invert;
        CheckUpdateMode = c.check;
        const TSettingsPreset p = SettingsDialogPreset();
        EXPECT_EQ(p.RadioGroup1, c.want.RadioGroup1);
        EXPECT_EQ(p.RadioGroup2, c.want.RadioGroup2);
        EXPECT_EQ(p.RadioGroup3, c.want.RadioGroup3);
        EXPECT_EQ(p.RadioGroup4, c.want.RadioGroup4);
    }
    // This test runs without the fixture, so it puts the globals back itself.
    ResetGlobals();
}

TEST_F(MainWindowTest, AboutBoxShowsTheVersionAndOpensOnlyOnce)
{
    // The box is made once per program; one an earlier test made holds that test's version.
    delete TheAboutBox;
    // Minimized first, so that the check after the dialog can tell that the about item restored
    // the window.
    form->showMinimized();
    int nested = 0;
    // Queued before the trigger, which blocks while the box is open; accept() at the end lets it
    // return.
    QTimer::singleShot(0, form.get(), [&] {
        AboutBox *box = TheAboutBox;
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->windowTitle(), QStringLiteral("About"));
        EXPECT_EQ(box->findChild<QLabel *>(QStringLiteral("Version"))->text(), VersionTitle);
        EXPECT_EQ(box->findChild<QLabel *>(QStringLiteral("ProductName"))->text(),
                  QStringLiteral("Tarnix青原编辑器"));
        Action("N30")->trigger(); // visible already: returns at once
        ++nested;
        box->findChild<QWidget *>(QStringLiteral("OKButton"))->setFocus();
        box->accept();
    });
    Action("N30")->trigger();
    EXPECT_EQ(nested, 1);
    EXPECT_FALSE(form->windowState() & Qt::WindowMinimized);
    EXPECT_FALSE(TheAboutBox->isVisible());

    // The window menu's "关于..." stands for the system menu's: restore, then show once.
    form->showMinimized();
    // The box closed above is only hidden and is shown again here. The trigger inside must return
    // at once, or the nested count would not reach 2.
    QTimer::singleShot(0, form.get(), [&] {
        EXPECT_TRUE(TheAboutBox->isVisible());
        Action("AboutCommand")->trigger();
        ++nested;
        TheAboutBox->accept();
    });
    Action("AboutCommand")->trigger();
    EXPECT_EQ(nested, 2);
    EXPECT_FALSE(form->windowState() & Qt::WindowMinimized);
}

TEST_F(MainWindowTest, ClosingAndExitEndTheProcess)
{
    Action("N24")->trigger();
    Action("FileExitItem")->trigger();
    // Both items end with code 0. The second can still be tried because the hook only records the
    // first exit.
    EXPECT_EQ(exits, (std::vector<int>{0, 0}));
}

// An editor window with an edit flag, counting its reloads.
class EditedDocument : public QWidget, public TEditorDocument {
  public:
    // The title is what the questions name, so the tests below build the expected text from the
    // same word.
    EditedDocument() { setWindowTitle(QStringLiteral("编辑器")); }
    bool HasUnsavedEdits() const override { return edited; }
    // Reading the files again drops the edits, so the flag is cleared and a later exit has nothing
    // to ask about.
    void ReloadFiles() override
    {
        ++reloads;
        edited = false;
    }
    bool edited = true;
    int reloads = 0;
};

TEST_F(MainWindowTest, ExitAndFolderChangeAskEditorsWithUnsavedEdits)
{
    // The test hands the editor to nobody: existing as an editor document is enough for the window
    // to ask about it.
    EditedDocument editor;
    QTemporaryDir game;
    ASSERT_TRUE(game.isValid());
    bool ok = false;
    // Replaces the fixture's hook for this test: the picker always returns the new folder, and
    // every other question gets the current value of ok, so the test can switch from Cancel to OK.
    DialogAnswerHook = [&](const DialogRequest &request, QString &answer) {
        requests.push_back(request);
        if (request.kind == DialogKind::Folder) {
            answer = game.path();
            return true;
        }
        return ok;
    };

    // Cancel keeps the program, the folder and the edits.
    Action("N24")->trigger();
    Action("FileExitItem")->trigger();
    form->setpath();
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(GamePath, QStringLiteral("/old/game/"));
    EXPECT_TRUE(editor.edited);
    // In order: the exit question from each of the two items, the folder picker, and the question
    // about the folder change. That last one comes after the picker, and its refusal keeps the old
    // folder although a new one was chosen.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].text, DiscardQuestion(DiscardReason::Exit, QStringLiteral("编辑器")));
    EXPECT_EQ(requests[1].text, requests[0].text);
    EXPECT_EQ(requests[3].text, DiscardQuestion(DiscardReason::GameFolder, QStringLiteral("编辑器")));

    // OK: the editor reads its files from the new folder; then nothing is left to ask on exit.
    ok = true;
    requests.clear();
    form->setpath();
    EXPECT_EQ(GamePath, game.path() + QLatin1Char('/'));
    EXPECT_EQ(editor.reloads, 1);
    Action("FileExitItem")->trigger();
    EXPECT_EQ(exits, (std::vector<int>{0}));
    // Still two after the exit, because the reload cleared the edit flag and the exit went through
    // without a question.
    EXPECT_EQ(requests.size(), 2u); // the folder picker and the question
}

TEST_F(MainWindowTest, DroppedFileOpensInItsEditor)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The extension is in capitals on purpose: the editor must be found whatever the letter case.
    // The content plays no part in the choice.
    WriteAll(dir.filePath(QStringLiteral("m.IMZ")), "x");
    RegisterCounting(SlotImzEditor);
    auto *mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(dir.filePath(QStringLiteral("m.IMZ"))),
                   QUrl::fromLocalFile(dir.filePath(QStringLiteral("other.png")))});
    // A drop in a real drag only follows an accepted enter event, so acceptance is checked first.
    // Both events are sent by hand, with the same data.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &drop);
    // Two files are dropped and one editor opens; the PNG makes no second one.
    EXPECT_EQ(made[SlotImzEditor], 1);
    // The events only refer to the data and do not own it, so the test frees it after the last
    // one.
    delete mime;
}

TEST_F(MainWindowTest, StartUpThreadEmptiesTheNotice)
{
    auto *label = Child<QLabel>("Label2");
    label->setText(QStringLiteral("old notice"));
    CheckUpdateMode = 1;
    form->newthread();
    // Checked right after the start, before any event is handled, so the thread object cannot have
    // been deleted through the queue yet.
    ASSERT_FALSE(form->checkThread.isNull());
    // Waits for both ends of the thread's work: the emptied label, and checkThread turning null
    // once the thread object is deleted. Both need the event passes inside WaitFor().
    EXPECT_TRUE(WaitFor([&] { return label->text().isEmpty() && form->checkThread.isNull(); }));
    EXPECT_TRUE(NoticeText.isEmpty());
    // The check runs silently: neither a message nor a question appeared.
    EXPECT_TRUE(requests.empty());
}

TEST_F(MainWindowTest, WindowGoneBeforeTheThreadGetsToIt)
{
    // No events are handled between the start and the reset, so whatever the thread queued for the
    // window is still undelivered when the window goes.
    form->newthread();
    form.reset(); // waits for the thread without hanging
    // Delivers what is left in the queue; a call that still reached the deleted window would crash
    // here. Coming to the end is the whole check.
    FlushEvents();
    SUCCEED();
}

} // namespace
