/*
 * Builds the main window and turns user commands into an editor, a dialog or a change of game
 * folder. The constructor makes the bars first, then the menus and the tray, because its later
 * steps look up what the earlier ones created. Menu items, tray items and quick links lead to
 * small slots, which call OpenEditor with a slot number or run a dialog taken from the
 * MainFormDialogs table. The bar toggles and setpath also write to the configuration. Leaving by
 * the window or by the tray asks about unsaved edits before EndProcessHook is called.
 */
#include "shell/mainwindow.h"

#include "core/config.h"
#include "platform/color.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editordocument.h"
#include "shell/aboutbox.h"
#include "shell/messages.h"
#include "shell/registry.h"
#include "shell/startupcheckthread.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QVBoxLayout>

MainWindow *TheMainWindow = nullptr;

// By default this only asks the event loop to end: QCoreApplication::exit returns to its caller,
// so code after a call of the hook still runs.
std::function<void(int exitCode)> EndProcessHook = [](int exitCode) { QCoreApplication::exit(exitCode); };

TMainFormDialogs &MainFormDialogs()
{
    static TMainFormDialogs dialogs;
    return dialogs;
}

TSettingsPreset SettingsDialogPreset()
{
    TSettingsPreset preset;
    preset.RadioGroup1 = TalkCode >= 1 && TalkCode <= 3 ? TalkCode : 0;
    preset.RadioGroup2 = DataCode >= 1 && DataCode <= 3 ? DataCode : 0;
    preset.RadioGroup4 = TalkInvert == 1 ? 1 : 0;
    // The choice numbers do not follow the mode numbers: mode 2 gives 1, mode 1 gives 0, and any
    // other value gives 2.
    preset.RadioGroup3 = CheckUpdateMode == 2 ? 1 : CheckUpdateMode == 1 ? 0 : 2;
    return preset;
}

namespace {

QLabel *MakeLabel(QWidget *parent, const char *name, const QString &text, int pixelSize)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    return label;
}

void SetLabelColor(QLabel *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    TheMainWindow = this;
    setObjectName(QStringLiteral("TarnixMainForm"));
    setMinimumSize(496, 347);
    QFont font(QStringLiteral("微软雅黑"));
    font.setPixelSize(19);
    setFont(font);
    setWindowState(Qt::WindowMaximized);

    // Registered before the notifier is connected, so its signal cannot report these editors here;
    // the explicit UpdateEditorItems below sets the first state of the items and links.
    RegisterBuiltInEditors();
    BuildBars();
    BuildMenus();
    BuildTray();
    SetEditorHost(mdiArea_);
    connect(EditorRegistryNotifier(), &TEditorRegistryNotifier::editorsChanged, this,
            [this] { UpdateEditorItems(); });
    UpdateEditorItems();
    UpdateDialogItems();

    // FormCreate.
    if (TrayIcon1) {
        TrayIcon1->setToolTip(VersionTitle);
        TrayIcon1->show();
    }
    SetCaption();
    // N20 and N21 are found by object name, so these strings must match the ones given in
    // BuildMenus, which has to run first.
    MenuItem("N20")->setChecked(NoticeBarVisible);
    Panel1->setVisible(NoticeBarVisible);
    MenuItem("N21")->setChecked(SideBarVisible);
    Panel2->setVisible(SideBarVisible);
    setAcceptDrops(true);
    FormResize();
}

MainWindow::~MainWindow()
{
    // Done while the child widgets still exist: the thread was given Label2, and the base class
    // deletes that label only after this body has ended.
    if (checkThread) {
        checkThread->Finish();
        delete checkThread.data();
    }
    if (TheMainWindow == this)
        TheMainWindow = nullptr;
}

void MainWindow::BuildBars()
{
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("ClientArea"));
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Quick-link bar.
    auto *panel4 = new QWidget(central);
    panel4->setObjectName(QStringLiteral("Panel4"));
    panel4->setMinimumHeight(33);
    auto *links = new QHBoxLayout(panel4);
    links->setContentsMargins(8, 0, 8, 0);
    links->setSpacing(16);
    links->addWidget(MakeLabel(panel4, "Label3", QStringLiteral("快捷功能："), 16));
    const char *linkNames[4] = {"Label4", "Label5", "Label6", "Label7"};
    const QString linkTexts[4] = {QStringLiteral("我要改存档"), QStringLiteral("我要改图片"),
                                  QStringLiteral("我要改场景"), QStringLiteral("我要改事件")};
    // The index of a link is its identity: linkSlots in UpdateEditorItems and the switch in
    // eventFilter count in this same order, so a link that moves here has to move there too.
    for (int i = 0; i < 4; ++i) {
        links_[i] = MakeLabel(panel4, linkNames[i], linkTexts[i], 16);
        SetLabelColor(links_[i], Qt::black);
        links_[i]->setCursor(Qt::PointingHandCursor);
        // A QLabel has no clicked signal, so hover and click are picked up in eventFilter.
        links_[i]->installEventFilter(this);
        links->addWidget(links_[i]);
    }
    links->addStretch();
    column->addWidget(panel4);

    // Notice bar.
    Panel1 = new QWidget(central);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setMinimumHeight(65);
    // A child widget does not paint its palette's window colour by itself; without this the white
    // set below would not show.
    Panel1->setAutoFillBackground(true);
    QPalette white = Panel1->palette();
    white.setColor(QPalette::Window, Qt::white);
    Panel1->setPalette(white);
    auto *notice = new QHBoxLayout(Panel1);
    notice->setContentsMargins(8, 0, 8, 0);
    notice->addWidget(MakeLabel(Panel1, "Label1", QStringLiteral("消息:"), 16));
    Label2 = MakeLabel(Panel1, "Label2", QString(), 16);
    Label2->setFixedWidth(485);
    notice->addWidget(Label2);
    notice->addStretch();
    column->addWidget(Panel1);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // Side bar. Nothing in the program loads a page into it, so the place of the
    // browser is an empty panel.
    Panel2 = new QWidget(central);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFixedWidth(250);
    auto *side = new QVBoxLayout(Panel2);
    side->setContentsMargins(0, 0, 0, 0);
    side->setSpacing(0);
    auto *refresh = new QPushButton(QStringLiteral("刷新"), Panel2);
    refresh->setObjectName(QStringLiteral("Button1"));
    side->addWidget(refresh);
    auto *browser = new QWidget(Panel2);
    browser->setObjectName(QStringLiteral("WebBrowser1"));
    side->addWidget(browser, 1);
    row->addWidget(Panel2);

    mdiArea_ = new QMdiArea(central);
    mdiArea_->setObjectName(QStringLiteral("MdiArea"));
    mdiArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mdiArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The stretch of 1 gives the editors' area all the width that the side bar leaves, and the
    // whole row when that bar is hidden.
    row->addWidget(mdiArea_, 1);
    column->addLayout(row, 1);

    // The hidden browser that takes the side bar's new windows.
    auto *panel3 = new QWidget(central);
    panel3->setObjectName(QStringLiteral("Panel3"));
    panel3->setWindowTitle(QStringLiteral("隐藏的webbrowser"));
    auto *hidden = new QWidget(panel3);
    hidden->setObjectName(QStringLiteral("WebBrowser2"));
    panel3->hide();

    setCentralWidget(central);
}

QAction *MainWindow::AddItem(QMenu *menu, const char *name, const QString &caption,
                             void (MainWindow::*slot)())
{
    QAction *action = menu->addAction(caption);
    action->setObjectName(QLatin1String(name));
    // A lone "-" marks a dividing line, which is a real action with a name but cannot be chosen.
    // Such calls pass a null slot, so nothing is connected.
    if (caption == QLatin1String("-")) {
        action->setSeparator(true);
        action->setEnabled(false);
    }
    if (slot)
        connect(action, &QAction::triggered, this, slot);
    return action;
}

void MainWindow::BuildMenus()
{
    QMenuBar *bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    auto addMenu = [&](const char *name, const QString &caption) {
        QMenu *menu = bar->addMenu(caption);
        menu->setObjectName(QLatin1String(name));
        return menu;
    };
    using M = MainWindow;

    QMenu *file = addMenu("File1", QStringLiteral("程序"));
    AddItem(file, "N2", QStringLiteral("设置游戏路径"), &M::chooseGameFolder);
    AddItem(file, "N5", QStringLiteral("设置编辑器配置"), &M::openSettings);
    AddItem(file, "N33", QStringLiteral("设置文件关联"), &M::openFileAssociations);
    AddItem(file, "N20", QStringLiteral("显示公告栏"), &M::toggleNoticeBar)->setCheckable(true);
    AddItem(file, "N21", QStringLiteral("显示侧边栏"), &M::toggleSideBar)->setCheckable(true);
    AddItem(file, "FileExitItem", QStringLiteral("退出"), &M::exitProgram);
    // Refreshed whenever the menu opens, because a dialog can be entered in the table or deleted
    // after the window was built.
    connect(file, &QMenu::aboutToShow, this, [this] { UpdateDialogItems(); });

    QMenu *data = addMenu("N3", QStringLiteral("数据编辑"));
    // Each editor item is also stored under its slot number, which is how UpdateEditorItems finds
    // it without going through the names.
    editorItems_[SlotREditor] = AddItem(data, "R1", QStringLiteral("R文件编辑"), &M::openRecordEditor);
    editorItems_[SlotEventEditor] = AddItem(data, "N4", QStringLiteral("事件编辑"), &M::openEventEditor);
    editorItems_[SlotWarEditor] = AddItem(data, "N9", QStringLiteral("战斗数据编辑"), &M::openWarEditor);
    editorItems_[SlotRemakeList] =
        AddItem(data, "N17", QStringLiteral("复刻列表文件编辑"), &M::openRemakeListEditor);
    editorItems_[SlotScriptImport] = AddItem(data, "N31", QStringLiteral("剧本导入"), &M::openScriptImport);

    QMenu *pictures = addMenu("form1", QStringLiteral("贴图处理"));
    editorItems_[SlotPicImport] =
        AddItem(pictures, "N1", QStringLiteral("图片导入GRP"), &M::openPictureImport);
    editorItems_[SlotGrpViewer] =
        AddItem(pictures, "grp1", QStringLiteral("Grp贴图查看"), &M::openArchiveViewer);
    editorItems_[SlotPngImport] = AddItem(pictures, "PNG1", QStringLiteral("PNG批量导入"), &M::openPngImport);
    editorItems_[SlotImzEditor] =
        AddItem(pictures, "IMZ1", QStringLiteral("PNG文件夹/压缩包编辑"), &M::openImzEditor);

    QMenu *maps = addMenu("N7", QStringLiteral("地图编辑"));
    editorItems_[SlotWarMapEditor] =
        AddItem(maps, "N11", QStringLiteral("战斗地图编辑"), &M::openWarMapEditor);
    editorItems_[SlotSceneMapEditor] =
        AddItem(maps, "N13", QStringLiteral("场景地图编辑"), &M::openSceneMapEditor);
    editorItems_[SlotMainMapEditor] =
        AddItem(maps, "N15", QStringLiteral("主地图编辑"), &M::openMainMapEditor);

    QMenu *mods = addMenu("MOD1", QStringLiteral("其他MOD专用功能"));
    editorItems_[SlotWLHead] = AddItem(mods, "N22", QStringLiteral("雾岭头像编辑"), &M::openWLHeadEditor);
    editorItems_[SlotPicEditor] = AddItem(mods, "pic1", QStringLiteral("前传Pic图片编辑"), &M::openPicEditor);

    Window1 = addMenu("Window1", QStringLiteral("窗口"));
    AddItem(Window1, "N6", QStringLiteral("-"), nullptr);
    // The desktop gives the program no system menu of its own: its item "关于..." stands here,
    // after a separator, below the list of open windows.
    aboutSeparator_ = Window1->addSeparator();
    // FillWindowMenu inserts the open windows in front of this separator, so it has to be kept as
    // a member.
    aboutSeparator_->setObjectName(QStringLiteral("AboutCommandSeparator"));
    AddItem(Window1, "AboutCommand", QStringLiteral("关于..."), &M::showAbout);
    connect(Window1, &QMenu::aboutToShow, this, [this] { FillWindowMenu(); });

    QMenu *help = addMenu("Help1", QStringLiteral("帮助"));
    AddItem(help, "bug2", QStringLiteral("意见建议及bug提交"), nullptr);
    AddItem(help, "N19", QStringLiteral("自动更新"), &M::openUpdater);
    AddItem(help, "HelpAboutItem", QStringLiteral("关于..."), &M::showAbout);
    connect(help, &QMenu::aboutToShow, this, [this] { UpdateDialogItems(); });
}

void MainWindow::BuildTray()
{
    using M = MainWindow;
    // The menu is built even when no tray exists: setpath switches its N28 item off and on
    // whichever way it was started.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    AddItem(PopupMenu1, "N25", QStringLiteral("升级更新"), &M::trayOpenUpdater);
    AddItem(PopupMenu1, "bug1", QStringLiteral("意见建议及bug提交"), nullptr);
    AddItem(PopupMenu1, "N26", QStringLiteral("-"), nullptr);
    AddItem(PopupMenu1, "N28", QStringLiteral("设置游戏路径"), &M::trayChooseGameFolder);
    AddItem(PopupMenu1, "N29", QStringLiteral("设置编辑器属性"), &M::trayOpenSettings);
    AddItem(PopupMenu1, "N34", QStringLiteral("设置文件关联"), &M::trayOpenFileAssociations);
    AddItem(PopupMenu1, "N27", QStringLiteral("-"), nullptr);
    AddItem(PopupMenu1, "N30", QStringLiteral("关于..."), &M::trayShowAbout);
    AddItem(PopupMenu1, "N24", QStringLiteral("退出"), &M::trayExit);
    connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { UpdateDialogItems(); });

    // A desktop without a tray shows no icon; the menu stays for the other ways in.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    TrayIcon1 = new QSystemTrayIcon(this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_ComputerIcon);
    TrayIcon1->setIcon(icon);
    TrayIcon1->setContextMenu(PopupMenu1);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            RestoreApplication();
    });
}

QAction *MainWindow::MenuItem(const char *name)
{
    // Only the window's own menus: the editors in its area name their popup items
    // alike ("N5"), and a search of the whole window reaches theirs first.
    const QString objectName = QLatin1String(name);
    // Here the search goes down through the menus, whose actions are not direct children of the
    // bar. The popup menu holds its actions directly, so one level is enough there.
    if (QAction *action = menuBar()->findChild<QAction *>(objectName))
        return action;
    return PopupMenu1 ? PopupMenu1->findChild<QAction *>(objectName, Qt::FindDirectChildrenOnly) : nullptr;
}

void MainWindow::UpdateEditorItems()
{
    for (int slot = 0; slot < EditorSlotCount; ++slot) {
        // A slot without a menu item is skipped. A slot that has a window keeps its item enabled
        // even without a registration.
        if (editorItems_[slot])
            editorItems_[slot]->setEnabled(EditorRegistered(slot) || EditorWindow(slot));
    }
    // The second link depends on the game version in the same way as quickEditPictures; if the two
    // choices differed, the link would be enabled for one editor and open another.
    const int linkSlots[4] = {SlotREditor, GameVersion == 1 ? SlotImzEditor : SlotGrpViewer,
                              SlotSceneMapEditor, SlotEventEditor};
    for (int i = 0; i < 4; ++i)
        links_[i]->setEnabled(EditorRegistered(linkSlots[i]) || EditorWindow(linkSlots[i]));
}

void MainWindow::UpdateDialogItems()
{
    const TMainFormDialogs &d = MainFormDialogs();
    // Each of these dialogs has two items, one in the menu bar and one in the tray menu, for
    // example N5 and N29 for the settings, and both follow whether the dialog exists.
    const std::pair<const char *, bool> items[] = {
        {"N5", !d.Settings.isNull()},          {"N29", !d.Settings.isNull()},
        {"N33", !d.FileAssociations.isNull()}, {"N34", !d.FileAssociations.isNull()},
        {"N19", !d.Updater.isNull()},          {"N25", !d.Updater.isNull()},
    };
    for (const auto &[name, enabled] : items) {
        if (QAction *action = MenuItem(name))
            action->setEnabled(enabled);
    }
}

void MainWindow::FillWindowMenu()
{
    // The entries of the last opening are thrown away and the list is built anew, so closed, new
    // and renamed windows need no tracking. removeAction takes the entry out of the menu at once,
    // while deleteLater leaves the object alive until control is back in the event loop.
    for (QAction *action : std::as_const(windowItems_)) {
        Window1->removeAction(action);
        action->deleteLater();
    }
    windowItems_.clear();
    QMdiSubWindow *active = mdiArea_->activeSubWindow();
    for (QMdiSubWindow *sub : mdiArea_->subWindowList()) {
        auto *action = new QAction(sub->windowTitle(), Window1);
        Window1->insertAction(aboutSeparator_, action);
        windowItems_.append(action);
        action->setCheckable(true);
        action->setChecked(sub == active);
        // The window can be closed between the opening of the menu and the choice; the guarded
        // pointer is then null and the choice does nothing.
        QPointer<QMdiSubWindow> target = sub;
        connect(action, &QAction::triggered, this, [this, target] {
            if (target) {
                target->show();
                mdiArea_->setActiveSubWindow(target);
            }
        });
    }
}

void MainWindow::SetCaption()
{
    // The game folder as this platform writes it: a configuration's "\" are "/" here.
    QString folder = GamePath;
    // folder is a copy, so GamePath keeps the spelling of the configuration. "D:\game\" appears in
    // the title as "D:/game/".
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    setWindowTitle(VersionTitle + QStringLiteral(" - ") + QDir::toNativeSeparators(folder));
}

void MainWindow::FormResize()
{
    Panel2->setFixedWidth(250);
    // 250 is the side bar's width. A window 1000 wide gives the notice 750; one 496 wide would
    // leave 246 and gets the lower limit of 300.
    const int rest = width() - 250;
    Label2->setFixedWidth(rest > 300 ? rest : 300);
}

void MainWindow::openRecordEditor()
{
    OpenEditor(SlotREditor);
}
void MainWindow::openEventEditor()
{
    OpenEditor(SlotEventEditor);
}
void MainWindow::openPictureImport()
{
    OpenEditor(SlotPicImport);
}
void MainWindow::openArchiveViewer()
{
    OpenEditor(SlotGrpViewer);
}
void MainWindow::openPicEditor()
{
    OpenEditor(SlotPicEditor);
}
void MainWindow::openWarEditor()
{
    OpenEditor(SlotWarEditor);
}
void MainWindow::openWarMapEditor()
{
    OpenEditor(SlotWarMapEditor);
}
void MainWindow::openSceneMapEditor()
{
    OpenEditor(SlotSceneMapEditor);
}
void MainWindow::openMainMapEditor()
{
    OpenEditor(SlotMainMapEditor);
}
void MainWindow::openRemakeListEditor()
{
    OpenEditor(SlotRemakeList);
}
void MainWindow::openWLHeadEditor()
{
    OpenEditor(SlotWLHead);
}
void MainWindow::openScriptImport()
{
    OpenEditor(SlotScriptImport);
}
void MainWindow::openPngImport()
{
    OpenEditor(SlotPngImport);
}
void MainWindow::openImzEditor()
{
    OpenEditor(SlotImzEditor);
}

void MainWindow::quickEditSaves()
{
    openRecordEditor();
}
void MainWindow::quickEditPictures()
{
    if (GameVersion == 1)
        openImzEditor();
    else
        openArchiveViewer();
}
void MainWindow::quickEditScenes()
{
    openSceneMapEditor();
}
void MainWindow::quickEditEvents()
{
    openEventEditor();
}

void MainWindow::chooseGameFolder()
{
    setpath();
}

void MainWindow::ShowDialogModal(QDialog *dialog, bool unlessVisible)
{
    // A dialog that is not in the table is null and is passed over. The tray commands set
    // unlessVisible, so that a dialog already on screen is not run a second time.
    if (!dialog || (unlessVisible && dialog->isVisible()))
        return;
    dialog->exec();
}

void MainWindow::OpenSettingsDialog(bool unlessVisible)
{
    TMainFormDialogs &d = MainFormDialogs();
    QDialog *settings = d.Settings;
    // Tested before the preset is applied: otherwise a tray command would overwrite the choices
    // being made in a dialog already open.
    if (!settings || (unlessVisible && settings->isVisible()))
        return;
    // Applied at each opening, so the dialog starts from the current settings and not from what an
    // earlier visit left in it.
    if (d.PresetSettings)
        d.PresetSettings(settings, SettingsDialogPreset());
    settings->exec();
}

void MainWindow::openSettings()
{
    OpenSettingsDialog(false);
}
void MainWindow::openFileAssociations()
{
    ShowDialogModal(MainFormDialogs().FileAssociations, false);
}
void MainWindow::openUpdater()
{
    ShowDialogModal(MainFormDialogs().Updater, false);
}

void MainWindow::toggleNoticeBar()
{
    // isHidden reads the panel's own flag, whereas isVisible would also be false while the main
    // window itself is not shown. The check mark is no guide either, since Qt has already flipped
    // it when the slot runs.
    const bool visible = Panel1->isHidden();
    Panel1->setVisible(visible);
    MenuItem("N20")->setChecked(visible);
    NoticeBarVisible = visible;
    TIniFile(ConfigFilePath()).WriteBool(QStringLiteral("run"), QStringLiteral("topcolumn"), visible);
    FormResize();
}

void MainWindow::toggleSideBar()
{
    const bool visible = Panel2->isHidden();
    Panel2->setVisible(visible);
    MenuItem("N21")->setChecked(visible);
    SideBarVisible = visible;
    TIniFile(ConfigFilePath()).WriteBool(QStringLiteral("run"), QStringLiteral("leftcolumn"), visible);
    FormResize();
}

void MainWindow::exitProgram()
{
    // Goes through closeEvent, so the question about unsaved edits is asked there and not here.
    close();
}

void MainWindow::RestoreApplication()
{
    // Only the minimized bit is cleared, so a window that was maximized before comes back
    // maximized; showNormal would lose that.
    if (windowState() & Qt::WindowMinimized)
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void MainWindow::showAbout()
{
    RestoreApplication();
    AboutBox *box = GetAboutBox();
    // The tray can ask for the box while it is already open; a second exec on it would start
    // another nested event loop.
    if (box->isVisible())
        return;
    box->exec();
}

void MainWindow::trayOpenUpdater()
{
    RestoreApplication();
    ShowDialogModal(MainFormDialogs().Updater, true);
}

void MainWindow::trayChooseGameFolder()
{
    RestoreApplication();
    setpath();
}

void MainWindow::trayOpenSettings()
{
    RestoreApplication();
    OpenSettingsDialog(true);
}

void MainWindow::trayOpenFileAssociations()
{
    RestoreApplication();
    ShowDialogModal(MainFormDialogs().FileAssociations, true);
}

void MainWindow::trayShowAbout()
{
    showAbout();
}

void MainWindow::trayExit()
{
    // Asks by itself, since it calls the hook directly and does not pass through closeEvent.
    if (!MayDiscardAllEdits(DiscardReason::Exit))
        return;
    EndProcessHook(0);
}

void MainWindow::setpath()
{
    QAction *n28 = MenuItem("N28");
    // Keeps the tray from opening a second picker while this one is up. Each way out below has to
    // switch the item on again.
    n28->setEnabled(false);
    QString folder = GamePath; // the picker opens there
    if (!BrowseForFolder(this, QStringLiteral("设置游戏路径"), folder) || folder.isEmpty()) {
        n28->setEnabled(true);
        return;
    }
    // The chosen folder is taken whatever it holds. What it lacks is cleared rather than
    // kept from the old folder, and listed in one message. The open editors are asked
    // before their edits would go, and read their files from the new folder afterwards,
    // so that none saves the old folder's data into the new one. A choice the
    // configuration cannot keep is not taken: the next start would not know it.
    QString message;
    ChangeGameFolderWithEditors([&] {
        // The order matters: the path is written first, and only if that works is the folder
        // reloaded and the title renewed. A failed write returns false before ReloadGameFolder has
        // been called.
        TIniFile ini(ConfigFilePath());
        if (!ini.WriteString(QStringLiteral("run"), QStringLiteral("gamepath"), WithTrailingSeparator(folder))) {
            message = QStringLiteral("无法保存游戏路径 %1，游戏路径未更改：%2")
                          .arg(QDir::toNativeSeparators(folder), ini.LastError());
            return false;
        }
        const GameFolderReload reload = ReloadGameFolder(folder);
        SetCaption();
        message = reload.message;
        return true;
    });
    // Collected inside the callback and shown after the change is over; the text is either the
    // reason for a failed save or what the reload reported.
    if (!message.isEmpty())
        ShowMessage(message, this);
    n28->setEnabled(true);
}

void MainWindow::newthread()
{
    // No parent is set here; checkThread is what the destructor uses to finish and delete the
    // thread.
    auto *thread = new StartupCheckThread(Label2);
    checkThread = thread;
    thread->start();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Every editor with unsaved edits is asked; Cancel keeps the program running.
    if (!MayDiscardAllEdits(DiscardReason::Exit)) {
        event->ignore();
        return;
    }
    event->accept();
    // Accepting only closes the window; the hook is what ends the program.
    EndProcessHook(0);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    FormResize();
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    const QMimeData *mime = event->mimeData();
    if (mime && mime->hasUrls()) {
        for (const QUrl &url : mime->urls()) {
            // One local file among the URLs is enough to accept the drag. The drop then hands over
            // the whole list, other URLs included.
            if (url.isLocalFile()) {
                event->acceptProposedAction();
                return;
            }
        }
    }
    QMainWindow::dragEnterEvent(event);
}

void MainWindow::dropEvent(QDropEvent *event)
{
    const QMimeData *mime = event->mimeData();
    if (!mime || !mime->hasUrls()) {
        QMainWindow::dropEvent(event);
        return;
    }
    event->acceptProposedAction();
    HandleDroppedUrls(mime->urls());
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Stays -1 for any object other than the four links; such events go straight to the base
    // class.
    int link = -1;
    for (int i = 0; i < 4; ++i) {
        if (watched == links_[i])
            link = i;
    }
    if (link < 0)
        return QMainWindow::eventFilter(watched, event);
    QLabel *label = links_[link];
    if (event->type() == QEvent::Enter) {
        SetLabelColor(label, colorFromTColor(LinkHoverColor));
    } else if (event->type() == QEvent::Leave) {
        SetLabelColor(label, Qt::black);
    } else if (event->type() == QEvent::MouseButtonRelease &&
               static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        // The type test above comes first, so the cast to a mouse event is reached only for a
        // release. link is 0 to 3 here, and default stands for the fourth link.
        switch (link) {
        case 0:
            quickEditSaves();
            break;
        case 1:
            quickEditPictures();
            break;
        case 2:
            quickEditScenes();
            break;
        default:
            quickEditEvents();
            break;
        }
    }
    // The filter only watches: passing the base result on lets the label handle the event as
    // usual.
    return QMainWindow::eventFilter(watched, event);
}
