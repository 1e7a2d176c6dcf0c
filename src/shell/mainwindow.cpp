#include "shell/mainwindow.h"

#include "core/config.h"
#include "platform/color.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/ui/dialogs.h"
#include "shell/about.h"
#include "shell/checkthread.h"
#include "shell/messages.h"
#include "shell/registry.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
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

TTarnixMainForm *TarnixMainForm = nullptr;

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

TTarnixMainForm::TTarnixMainForm(QWidget *parent) : QMainWindow(parent)
{
    TarnixMainForm = this;
    setObjectName(QStringLiteral("TarnixMainForm"));
    setMinimumSize(496, 347);
    QFont font(QStringLiteral("微软雅黑"));
    font.setPixelSize(19);
    setFont(font);
    setWindowState(Qt::WindowMaximized);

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
    findChild<QAction *>(QStringLiteral("N20"))->setChecked(NoticeBarVisible);
    Panel1->setVisible(NoticeBarVisible);
    findChild<QAction *>(QStringLiteral("N21"))->setChecked(SideBarVisible);
    Panel2->setVisible(SideBarVisible);
    setAcceptDrops(true);
    FormResize();
}

TTarnixMainForm::~TTarnixMainForm()
{
    if (MyThead) {
        MyThead->Finish();
        delete MyThead.data();
    }
    if (TarnixMainForm == this)
        TarnixMainForm = nullptr;
}

void TTarnixMainForm::BuildBars()
{
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("ClientArea"));
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Quick-link bar.
    auto *panel4 = new QWidget(central);
    panel4->setObjectName(QStringLiteral("Panel4"));
    panel4->setFixedHeight(33);
    auto *links = new QHBoxLayout(panel4);
    links->setContentsMargins(8, 0, 8, 0);
    links->setSpacing(16);
    links->addWidget(MakeLabel(panel4, "Label3", QStringLiteral("快捷功能："), 16));
    const char *linkNames[4] = {"Label4", "Label5", "Label6", "Label7"};
    const QString linkTexts[4] = {QStringLiteral("我要改存档"), QStringLiteral("我要改图片"),
                                  QStringLiteral("我要改场景"), QStringLiteral("我要改事件")};
    for (int i = 0; i < 4; ++i) {
        links_[i] = MakeLabel(panel4, linkNames[i], linkTexts[i], 16);
        SetLabelColor(links_[i], Qt::black);
        links_[i]->setCursor(Qt::PointingHandCursor);
        links_[i]->installEventFilter(this);
        links->addWidget(links_[i]);
    }
    links->addStretch();
    column->addWidget(panel4);

    // Notice bar.
    Panel1 = new QWidget(central);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(65);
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

QAction *TTarnixMainForm::AddItem(QMenu *menu, const char *name, const QString &caption,
                                  void (TTarnixMainForm::*slot)())
{
    QAction *action = menu->addAction(caption);
    action->setObjectName(QLatin1String(name));
    if (caption == QLatin1String("-")) {
        action->setSeparator(true);
        action->setEnabled(false);
    }
    if (slot)
        connect(action, &QAction::triggered, this, slot);
    return action;
}

void TTarnixMainForm::BuildMenus()
{
    QMenuBar *bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    auto addMenu = [&](const char *name, const QString &caption) {
        QMenu *menu = bar->addMenu(caption);
        menu->setObjectName(QLatin1String(name));
        return menu;
    };
    using M = TTarnixMainForm;

    QMenu *file = addMenu("File1", QStringLiteral("程序"));
    AddItem(file, "N2", QStringLiteral("设置游戏路径"), &M::N2Click);
    AddItem(file, "N5", QStringLiteral("设置编辑器配置"), &M::N5Click);
    AddItem(file, "N33", QStringLiteral("设置文件关联"), &M::N33Click);
    AddItem(file, "N20", QStringLiteral("显示公告栏"), &M::N20Click)->setCheckable(true);
    AddItem(file, "N21", QStringLiteral("显示侧边栏"), &M::N21Click)->setCheckable(true);
    AddItem(file, "FileExitItem", QStringLiteral("退出"), &M::FileExitItemClick);
    connect(file, &QMenu::aboutToShow, this, [this] { UpdateDialogItems(); });

    QMenu *data = addMenu("N3", QStringLiteral("数据编辑"));
    editorItems_[SlotREditor] = AddItem(data, "R1", QStringLiteral("R文件编辑"), &M::R1Click);
    editorItems_[SlotEventEditor] = AddItem(data, "N4", QStringLiteral("事件编辑"), &M::N4Click);
    editorItems_[SlotWarEditor] = AddItem(data, "N9", QStringLiteral("战斗数据编辑"), &M::N9Click);
    editorItems_[SlotRemakeList] = AddItem(data, "N17", QStringLiteral("复刻列表文件编辑"), &M::N17Click);
    editorItems_[SlotScriptImport] = AddItem(data, "N31", QStringLiteral("剧本导入"), &M::N31Click);

    QMenu *pictures = addMenu("form1", QStringLiteral("贴图处理"));
    editorItems_[SlotPicImport] = AddItem(pictures, "N1", QStringLiteral("图片导入GRP"), &M::N1Click);
    editorItems_[SlotGrpViewer] = AddItem(pictures, "grp1", QStringLiteral("Grp贴图查看"), &M::grp1Click);
    editorItems_[SlotPngImport] = AddItem(pictures, "PNG1", QStringLiteral("PNG批量导入"), &M::PNG1Click);
    editorItems_[SlotImzEditor] =
        AddItem(pictures, "IMZ1", QStringLiteral("PNG文件夹/压缩包编辑"), &M::IMZ1Click);

    QMenu *maps = addMenu("N7", QStringLiteral("地图编辑"));
    editorItems_[SlotWarMapEditor] = AddItem(maps, "N11", QStringLiteral("战斗地图编辑"), &M::N11Click);
    editorItems_[SlotSceneMapEditor] = AddItem(maps, "N13", QStringLiteral("场景地图编辑"), &M::N13Click);
    editorItems_[SlotMainMapEditor] = AddItem(maps, "N15", QStringLiteral("主地图编辑"), &M::N15Click);

    QMenu *mods = addMenu("MOD1", QStringLiteral("其他MOD专用功能"));
    editorItems_[SlotWLHead] = AddItem(mods, "N22", QStringLiteral("雾岭头像编辑"), &M::N22Click);
    editorItems_[SlotPicEditor] = AddItem(mods, "pic1", QStringLiteral("前传Pic图片编辑"), &M::pic1Click);

    Window1 = addMenu("Window1", QStringLiteral("窗口"));
    AddItem(Window1, "N6", QStringLiteral("-"), nullptr);
    connect(Window1, &QMenu::aboutToShow, this, [this] { FillWindowMenu(); });

    QMenu *help = addMenu("Help1", QStringLiteral("帮助"));
    AddItem(help, "bug2", QStringLiteral("意见建议及bug提交"), nullptr);
    AddItem(help, "N19", QStringLiteral("自动更新"), &M::N19Click);
    AddItem(help, "HelpAboutItem", QStringLiteral("关于..."), &M::HelpAbout1Execute);
    connect(help, &QMenu::aboutToShow, this, [this] { UpdateDialogItems(); });
}

void TTarnixMainForm::BuildTray()
{
    using M = TTarnixMainForm;
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    AddItem(PopupMenu1, "N25", QStringLiteral("升级更新"), &M::N25Click);
    AddItem(PopupMenu1, "bug1", QStringLiteral("意见建议及bug提交"), nullptr);
    AddItem(PopupMenu1, "N26", QStringLiteral("-"), nullptr);
    AddItem(PopupMenu1, "N28", QStringLiteral("设置游戏路径"), &M::N28Click);
    AddItem(PopupMenu1, "N29", QStringLiteral("设置编辑器属性"), &M::N29Click);
    AddItem(PopupMenu1, "N34", QStringLiteral("设置文件关联"), &M::N34Click);
    AddItem(PopupMenu1, "N27", QStringLiteral("-"), nullptr);
    AddItem(PopupMenu1, "N30", QStringLiteral("关于..."), &M::N30Click);
    AddItem(PopupMenu1, "N24", QStringLiteral("退出"), &M::N24Click);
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

void TTarnixMainForm::UpdateEditorItems()
{
    for (int slot = 0; slot < EditorSlotCount; ++slot) {
        if (editorItems_[slot])
            editorItems_[slot]->setEnabled(EditorRegistered(slot) || EditorWindow(slot));
    }
    const int linkSlots[4] = {SlotREditor, GameVersion == 1 ? SlotImzEditor : SlotGrpViewer,
                              SlotSceneMapEditor, SlotEventEditor};
    for (int i = 0; i < 4; ++i)
        links_[i]->setEnabled(EditorRegistered(linkSlots[i]) || EditorWindow(linkSlots[i]));
}

void TTarnixMainForm::UpdateDialogItems()
{
    const TMainFormDialogs &d = MainFormDialogs();
    const std::pair<const char *, bool> items[] = {
        {"N5", !d.Form8.isNull()},   {"N29", !d.Form8.isNull()},  {"N33", !d.Form92.isNull()},
        {"N34", !d.Form92.isNull()}, {"N19", !d.Form87.isNull()}, {"N25", !d.Form87.isNull()},
    };
    for (const auto &[name, enabled] : items) {
        if (QAction *action = findChild<QAction *>(QLatin1String(name)))
            action->setEnabled(enabled);
    }
}

void TTarnixMainForm::FillWindowMenu()
{
    const QList<QAction *> actions = Window1->actions();
    for (QAction *action : actions) {
        if (action->objectName() != QLatin1String("N6")) {
            Window1->removeAction(action);
            action->deleteLater();
        }
    }
    QMdiSubWindow *active = mdiArea_->activeSubWindow();
    for (QMdiSubWindow *sub : mdiArea_->subWindowList()) {
        QAction *action = Window1->addAction(sub->windowTitle());
        action->setCheckable(true);
        action->setChecked(sub == active);
        QPointer<QMdiSubWindow> target = sub;
        connect(action, &QAction::triggered, this, [this, target] {
            if (target) {
                target->show();
                mdiArea_->setActiveSubWindow(target);
            }
        });
    }
}

void TTarnixMainForm::SetCaption()
{
    setWindowTitle(VersionTitle + QStringLiteral(" - ") + GamePath);
}

void TTarnixMainForm::FormResize()
{
    Panel2->setFixedWidth(250);
    const int rest = width() - 250;
    Label2->setFixedWidth(rest > 300 ? rest : 300);
}

void TTarnixMainForm::R1Click()
{
    OpenEditor(SlotREditor);
}
void TTarnixMainForm::N4Click()
{
    OpenEditor(SlotEventEditor);
}
void TTarnixMainForm::N1Click()
{
    OpenEditor(SlotPicImport);
}
void TTarnixMainForm::grp1Click()
{
    OpenEditor(SlotGrpViewer);
}
void TTarnixMainForm::pic1Click()
{
    OpenEditor(SlotPicEditor);
}
void TTarnixMainForm::N9Click()
{
    OpenEditor(SlotWarEditor);
}
void TTarnixMainForm::N11Click()
{
    OpenEditor(SlotWarMapEditor);
}
void TTarnixMainForm::N13Click()
{
    OpenEditor(SlotSceneMapEditor);
}
void TTarnixMainForm::N15Click()
{
    OpenEditor(SlotMainMapEditor);
}
void TTarnixMainForm::N17Click()
{
    OpenEditor(SlotRemakeList);
}
void TTarnixMainForm::N22Click()
{
    OpenEditor(SlotWLHead);
}
void TTarnixMainForm::N31Click()
{
    OpenEditor(SlotScriptImport);
}
void TTarnixMainForm::PNG1Click()
{
    OpenEditor(SlotPngImport);
}
void TTarnixMainForm::IMZ1Click()
{
    OpenEditor(SlotImzEditor);
}

void TTarnixMainForm::Label4Click()
{
    R1Click();
}
void TTarnixMainForm::Label5Click()
{
    if (GameVersion == 1)
        IMZ1Click();
    else
        grp1Click();
}
void TTarnixMainForm::Label6Click()
{
    N13Click();
}
void TTarnixMainForm::Label7Click()
{
    N4Click();
}

void TTarnixMainForm::N2Click()
{
    setpath();
}

void TTarnixMainForm::ShowDialogModal(QDialog *dialog, bool unlessVisible)
{
    if (!dialog || (unlessVisible && dialog->isVisible()))
        return;
    dialog->exec();
}

void TTarnixMainForm::OpenSettingsDialog(bool unlessVisible)
{
    TMainFormDialogs &d = MainFormDialogs();
    QDialog *form8 = d.Form8;
    if (!form8 || (unlessVisible && form8->isVisible()))
        return;
    if (d.PresetForm8)
        d.PresetForm8(form8, SettingsDialogPreset());
    form8->exec();
}

void TTarnixMainForm::N5Click()
{
    OpenSettingsDialog(false);
}
void TTarnixMainForm::N33Click()
{
    ShowDialogModal(MainFormDialogs().Form92, false);
}
void TTarnixMainForm::N19Click()
{
    ShowDialogModal(MainFormDialogs().Form87, false);
}

void TTarnixMainForm::N20Click()
{
    const bool visible = Panel1->isHidden();
    Panel1->setVisible(visible);
    findChild<QAction *>(QStringLiteral("N20"))->setChecked(visible);
    NoticeBarVisible = visible;
    TIniFile(ConfigFilePath()).WriteBool(QStringLiteral("run"), QStringLiteral("topcolumn"), visible);
    FormResize();
}

void TTarnixMainForm::N21Click()
{
    const bool visible = Panel2->isHidden();
    Panel2->setVisible(visible);
    findChild<QAction *>(QStringLiteral("N21"))->setChecked(visible);
    SideBarVisible = visible;
    TIniFile(ConfigFilePath()).WriteBool(QStringLiteral("run"), QStringLiteral("leftcolumn"), visible);
    FormResize();
}

void TTarnixMainForm::FileExitItemClick()
{
    close();
}

void TTarnixMainForm::RestoreApplication()
{
    if (windowState() & Qt::WindowMinimized)
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void TTarnixMainForm::HelpAbout1Execute()
{
    RestoreApplication();
    TAboutBox *box = GetAboutBox();
    if (box->isVisible())
        return;
    box->exec();
}

void TTarnixMainForm::N25Click()
{
    RestoreApplication();
    ShowDialogModal(MainFormDialogs().Form87, true);
}

void TTarnixMainForm::N28Click()
{
    RestoreApplication();
    setpath();
}

void TTarnixMainForm::N29Click()
{
    RestoreApplication();
    OpenSettingsDialog(true);
}

void TTarnixMainForm::N34Click()
{
    RestoreApplication();
    ShowDialogModal(MainFormDialogs().Form92, true);
}

void TTarnixMainForm::N30Click()
{
    HelpAbout1Execute();
}

void TTarnixMainForm::N24Click()
{
    EndProcessHook(0);
}

void TTarnixMainForm::setpath()
{
    QAction *n28 = findChild<QAction *>(QStringLiteral("N28"));
    n28->setEnabled(false);
    QString folder = GamePath;
    if (!BrowseForFolder(this, QStringLiteral("设置游戏路径"), folder) || folder.isEmpty()) {
        n28->setEnabled(true);
        return;
    }
    // The new folder's R file, battle file and palette are read before anything changes:
    // when one of them cannot be read the program stays on the old folder with its data,
    // rather than keeping that data as the new folder's, and the user is told which file.
    const GameFolderReload reload = ReloadGameFolder(folder);
    if (reload.ok) {
        SetCaption();
        TIniFile(ConfigFilePath()).WriteString(QStringLiteral("run"), QStringLiteral("gamepath"), GamePath);
    } else {
        QStringList lines{reload.message};
        const QStringList details = ProblemTexts(reload.problems);
        if (details.isEmpty())
            lines << reload.failedFile;
        else
            lines << details;
        ShowMessage(lines.join(QLatin1Char('\n')), this);
    }
    n28->setEnabled(true);
}

void TTarnixMainForm::newthread()
{
    auto *thread = new TMyThead(Label2);
    MyThead = thread;
    thread->start();
}

void TTarnixMainForm::closeEvent(QCloseEvent *event)
{
    // Ending the program asks no editor and saves nothing.
    event->accept();
    EndProcessHook(0);
}

void TTarnixMainForm::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TTarnixMainForm::dragEnterEvent(QDragEnterEvent *event)
{
    const QMimeData *mime = event->mimeData();
    if (mime && mime->hasUrls()) {
        for (const QUrl &url : mime->urls()) {
            if (url.isLocalFile()) {
                event->acceptProposedAction();
                return;
            }
        }
    }
    QMainWindow::dragEnterEvent(event);
}

void TTarnixMainForm::dropEvent(QDropEvent *event)
{
    const QMimeData *mime = event->mimeData();
    if (!mime || !mime->hasUrls()) {
        QMainWindow::dropEvent(event);
        return;
    }
    QStringList paths;
    for (const QUrl &url : mime->urls()) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    event->acceptProposedAction();
    HandleDroppedFiles(paths);
}

bool TTarnixMainForm::eventFilter(QObject *watched, QEvent *event)
{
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
        switch (link) {
        case 0:
            Label4Click();
            break;
        case 1:
            Label5Click();
            break;
        case 2:
            Label6Click();
            break;
        default:
            Label7Click();
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
