// MainWindow, the program's main form "TarnixMainForm" (captioned with the
// version and the game folder): the multiple-document frame in which every editor opens. It
// carries the menus, the quick-link bar, the notice bar, the side bar and the
// tray icon with its menu; it opens editors through the registry, lets the user
// choose the game folder (reloading the core data), opens the settings,
// file-association, update and about dialogs, and ends the program.
#pragma once

#include "head/globals.h"

#include <QDialog>
#include <QList>
#include <QMainWindow>
#include <QPointer>

#include <array>
#include <cstdint>
#include <functional>

class QAction;
class QLabel;
class QMdiArea;
class QMenu;
class QSystemTrayIcon;
class QWidget;
class StartupCheckThread;

// The bar settings ([run] topcolumn and leftcolumn) under the names the main window uses.
inline bool &NoticeBarVisible = TopColumnShown;
inline bool &SideBarVisible = LeftColumnShown;

// The command number of "关于..." in the application's system menu (here the item
// AboutCommand of the window menu).
constexpr int AboutCommandId = 2000;
// Font colour of a quick link under the mouse, a TColor (red 80, green 00, blue 80).
constexpr uint32_t LinkHoverColor = 0x800080;

// The radio-group choices that the settings dialog starts with, from the current settings.
struct TSettingsPreset {
    int RadioGroup1 = 0; // TalkCode when 1, 2 or 3, else 0
    int RadioGroup2 = 0; // DataCode when 1, 2 or 3, else 0
    int RadioGroup3 = 2; // 1 when CheckUpdateMode is 2, 0 when 1, else 2
    int RadioGroup4 = 0; // 1 when TalkInvert is 1, else 0
};
TSettingsPreset SettingsDialogPreset();

// The long-lived dialogs that the menus show modally. Whoever creates a dialog sets its
// entry; a menu item of a dialog that does not exist does nothing.
struct TMainFormDialogs {
    QPointer<QDialog> Settings;         // "设置编辑器配置", the settings dialog
    QPointer<QDialog> FileAssociations; // "文件关联设置", the file associations
    QPointer<QDialog> Updater;          // "下载更新", the updater
    // Applies the preset to the settings dialog's radio groups before it is shown.
    std::function<void(QDialog *settings, const TSettingsPreset &preset)> PresetSettings;
};
TMainFormDialogs &MainFormDialogs();

// How the program ends (closing the main window, "退出"); tests replace it.
extern std::function<void(int exitCode)> EndProcessHook;

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    QMdiArea *MdiArea() const { return mdiArea_; }

    // Chooses the game folder and reloads the R file of slot 0, the battle file and
    // the palette from it.
    void setpath();
    // Starts the start-up thread that fills the notice text.
    void newthread();
    QPointer<StartupCheckThread> checkThread;

    // Shows the about box modally unless it is already visible (help menu, tray menu,
    // system-menu command).
    void showAbout();
    // Makes the main window visible and restores it from the minimised state.
    void RestoreApplication();

    // FormResize: side bar 250 wide, notice text as wide as the window allows (300 at least).
    void FormResize();

  public Q_SLOTS:
    void openRecordEditor();
    void openEventEditor();
    void openPictureImport();
    void openArchiveViewer();
    void openPicEditor();
    void openWarEditor();
    void openWarMapEditor();
    void openSceneMapEditor();
    void openMainMapEditor();
    void openRemakeListEditor();
    void openWLHeadEditor();
    void openScriptImport();
    void openPngImport();
    void openImzEditor();
    void chooseGameFolder();
    void openSettings();
    void openFileAssociations();
    void toggleNoticeBar();
    void toggleSideBar();
    void exitProgram();
    void openUpdater();
    void trayOpenUpdater();
    void trayChooseGameFolder();
    void trayOpenSettings();
    void trayOpenFileAssociations();
    void trayShowAbout();
    void trayExit();
    void quickEditSaves();
    void quickEditPictures();
    void quickEditScenes();
    void quickEditEvents();

  protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void BuildBars();
    void BuildMenus();
    void BuildTray();
    QAction *AddItem(QMenu *menu, const char *name, const QString &caption, void (MainWindow::*slot)());
    // The item of that name in the main menu or the tray menu.
    QAction *MenuItem(const char *name);
    void UpdateEditorItems();
    void UpdateDialogItems();
    void FillWindowMenu();
    void SetCaption();
    void ShowDialogModal(QDialog *dialog, bool unlessVisible);
    void OpenSettingsDialog(bool unlessVisible);

    QMdiArea *mdiArea_ = nullptr;
    QWidget *Panel1 = nullptr;        // notice bar
    QWidget *Panel2 = nullptr;        // side bar
    QLabel *Label2 = nullptr;         // notice text
    std::array<QLabel *, 4> links_{}; // Label4 to Label7
    QMenu *Window1 = nullptr;
    QList<QAction *> windowItems_;      // the open child windows listed in Window1
    QAction *aboutSeparator_ = nullptr; // ends that list; "关于..." follows it
    QMenu *PopupMenu1 = nullptr;
    QSystemTrayIcon *TrayIcon1 = nullptr;
    std::array<QAction *, EditorSlotCount> editorItems_{}; // the menu item of each slot
};

// The main window of the program, while it exists.
extern MainWindow *TheMainWindow;
