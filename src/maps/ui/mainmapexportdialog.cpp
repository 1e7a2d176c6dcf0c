/*
 * Collects the settings of a whole-map picture export and runs it beside the GUI thread. The
 * controls hold scale, file and layers until startExport() checks them into settings_, while the
 * font and colour choosers write to settings_ directly. The worker gets copies of the settings and
 * names but reads the map and tiles through the pointers from SetSource(), which has to come
 * first. Its progress lines and result return as events queued on the GUI thread, ending in
 * finished(). running_ is read and written on that thread only, and gates starting and closing.
 */
#include "maps/ui/mainmapexportdialog.h"

#include "head/globals.h"
#include "head/rdata.h"
#include "maps/ui/scenemapeditor.h"
#include "platform/color.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/fontdialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

MainMapExportDialog::MainMapExportDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("MainMapExportDialog"));
    setWindowTitle(QStringLiteral("导出大地图"));
    setModal(true);
    auto *column = new QVBoxLayout(this);

    auto *file = new QGridLayout;
    Label1 = Named(new QLabel(QStringLiteral("缩放比例"), this), "Label1");
    Edit2 = Named(new QLineEdit(QStringLiteral("25"), this), "Edit2");
    Edit2->setAlignment(Qt::AlignRight);
    Label2 = Named(new QLabel(QStringLiteral("% (1~100)%"), this), "Label2");
    Button4 = Named(new QPushButton(QStringLiteral("修改保存文件名"), this), "Button4");
    Edit1 = Named(new QLineEdit(this), "Edit1");
    // Read-only, so the name changes only through chooseFile(), which fits the extension to the
    // chosen file type.
    Edit1->setReadOnly(true);
    Edit1->setText(BaseDir + QStringLiteral("map.bmp"));
    Edit1->setMinimumWidth(320);
    file->addWidget(Label1, 0, 0);
    file->addWidget(Edit2, 0, 1);
    file->addWidget(Label2, 0, 2);
    file->addWidget(Button4, 1, 0);
    file->addWidget(Edit1, 1, 1, 1, 2);
    file->setColumnStretch(1, 1);
    column->addLayout(file);

    auto *text = Named(new QGroupBox(QStringLiteral("文字设置"), this), "GroupBox1");
    auto *textGrid = new QGridLayout(text);
    CheckBox1 = Named(new QCheckBox(QStringLiteral("绘制场景名称"), text), "CheckBox1");
    CheckBox1->setChecked(settings_.names);
    Button2 = Named(new QPushButton(QStringLiteral("修改字体"), text), "Button2");
    Button3 = Named(new QPushButton(QStringLiteral("更改字体色"), text), "Button3");
    Image1 = Named(new QLabel(text), "Image1");
    Image1->setFixedSize(40, 20);
    // A QLabel has no clicked signal, so eventFilter() catches the mouse release on the colour
    // swatch.
    Image1->installEventFilter(this);
    textGrid->addWidget(CheckBox1, 0, 0, 1, 3);
    textGrid->addWidget(Button2, 1, 0);
    textGrid->addWidget(Button3, 1, 1);
    textGrid->addWidget(Image1, 1, 2);
    column->addWidget(text);

    auto *layers = new QHBoxLayout;
    CheckBox2 = Named(new QCheckBox(QStringLiteral("绘制地面层"), this), "CheckBox2");
    CheckBox3 = Named(new QCheckBox(QStringLiteral("绘制表面层"), this), "CheckBox3");
    CheckBox4 = Named(new QCheckBox(QStringLiteral("绘制建筑层"), this), "CheckBox4");
    for (QCheckBox *c : {CheckBox2, CheckBox3, CheckBox4}) {
        c->setChecked(true);
        layers->addWidget(c);
    }
    column->addLayout(layers);

    Memo1 = Named(new QPlainTextEdit(this), "Memo1");
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    column->addWidget(Memo1, 1);

    auto *buttons = new QHBoxLayout;
    Button1 = Named(new QPushButton(QStringLiteral("导出"), this), "Button1");
    Button5 = Named(new QPushButton(QStringLiteral("关闭"), this), "Button5");
    // QDialog may let Enter press an auto-default button; without this, Enter in a field could
    // start an export or close the window.
    Button1->setAutoDefault(false);
    Button5->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button5);
    column->addLayout(buttons);

    // Names start in the dialog's own font until chooseFont() replaces it.
    settings_.font = font();
    settings_.tileScale = ReadTileScaleSetting(settings_.tileScale);
    showColour();

    connect(Button1, &QPushButton::clicked, this, [this] { startExport(); });
    connect(Button5, &QPushButton::clicked, this, [this] { reject(); });
    connect(Button4, &QPushButton::clicked, this, [this] { chooseFile(); });
    connect(Button2, &QPushButton::clicked, this, [this] { chooseFont(); });
    connect(Button3, &QPushButton::clicked, this, [this] { chooseColour(); });
}

// Destroying a std::thread that is still joinable ends the program, so this waits, for as long as
// a run takes.
MainMapExportDialog::~MainMapExportDialog()
{
    if (worker_.joinable())
        worker_.join();
}

// Only the pointers are kept. Both objects must outlive a run, because the worker reads through
// them.
void MainMapExportDialog::SetSource(const Tmap *map, const TMapTiles *tiles, TMapEditMode mode)
{
    map_ = map;
    tiles_ = tiles;
    mode_ = mode;
}

void MainMapExportDialog::showColour()
{
    QPixmap p(Image1->size());
    p.fill(colorFromTColor(settings_.fontColor));
    Image1->setPixmap(p);
}

bool MainMapExportDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Image1 && event->type() == QEvent::MouseButtonRelease && !running_)
        chooseColour();
    return QDialog::eventFilter(watched, event);
}

void MainMapExportDialog::chooseFile()
{
    // The order of these filters gives the file type numbers used below, which count from 1: the
    // first filter is 1, the second 2.
    const QStringList filters = DialogNameFilters(MainExportFilter());
    if (!SaveDialog1) {
        SaveDialog1 = Named(new QFileDialog(this), "SaveDialog1");
        SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
        SaveDialog1->setOption(QFileDialog::DontUseNativeDialog);
        PrepareFileDialog(SaveDialog1);
        SaveDialog1->setDirectory(BaseDir);
        // Switching the file type gives the name in the dialog that type's extension at once.
        connect(SaveDialog1, &QFileDialog::filterSelected, this, [this, filters](const QString &filter) {
            // With no name typed, the dialog can report its folder as the selection; that counts
            // as no name, so the folder is not turned into a file name.
            const QString typed = SaveDialog1->selectedFiles().value(0);
            const QString name = typed.isEmpty() || QFileInfo(typed).isDir() ? QString() : typed;
            SaveDialog1->selectFile(MainExportFileName(name, int(filters.indexOf(filter)) + 1));
        });
    }
    SaveDialog1->setNameFilters(filters);
    // A PNG name in Edit1 opens the dialog on type 2, and thus filter 1 of the list; other names
    // open it on type 1, filter 0.
    const int index = MainExportIsPng(Edit1->text()) ? 2 : 1;
    SaveDialog1->selectNameFilter(filters.value(index - 1));
    SaveDialog1->selectFile(MainExportFileName(Edit1->text(), index));
    // Cancelling leaves the name in Edit1 as it was.
    if (RunModal(*SaveDialog1) != QDialog::Accepted || SaveDialog1->selectedFiles().isEmpty())
        return;
    const int chosen = int(filters.indexOf(SaveDialog1->selectedNameFilter())) + 1;
    Edit1->setText(MainExportFileName(SaveDialog1->selectedFiles().constFirst(), chosen));
}

void MainMapExportDialog::chooseFont()
{
    // The font dialog carries the name colour too: OK takes both.
    FontColourDialog dialog(settings_.font, colorFromTColor(settings_.fontColor), this);
    dialog.setObjectName(QStringLiteral("FontDialog1"));
    if (RunModal(dialog) != QDialog::Accepted)
        return;
    settings_.font = dialog.selectedFont();
    settings_.fontColor = tcolorFromColor(dialog.selectedColour());
    showColour();
}

void MainMapExportDialog::chooseColour()
{
    QColorDialog dialog(colorFromTColor(settings_.fontColor), this);
    if (RunModal(dialog) != QDialog::Accepted)
        return;
    settings_.fontColor = tcolorFromColor(dialog.selectedColor());
    showColour();
}

void MainMapExportDialog::addLine(const QString &line)
{
    Memo1->appendPlainText(line);
}

// Returns true once the worker has started, not when the picture is written. Each check that fails
// returns before running_ is set, so the controls stay usable for another try.
bool MainMapExportDialog::startExport()
{
    if (running_ || !map_ || !tiles_)
        return false;
    // Read again for each run, since the window is kept between uses and the setting may have
    // changed since it was made.
    settings_.tileScale = ReadTileScaleSetting(settings_.tileScale);
    settings_.ground = CheckBox2->isChecked();
    settings_.surface = CheckBox3->isChecked();
    settings_.buildings = CheckBox4->isChecked();
    // Names go only with the building layer: with CheckBox1 ticked and CheckBox4 not, none are
    // drawn.
    settings_.names = CheckBox1->isChecked() && settings_.buildings;
    if (!settings_.ground && !settings_.surface && !settings_.buildings) {
        ShowMessage(MainExportNoLayerText(), this);
        return false;
    }
    if (mode_ != RLEMode && !AskOkCancel(this, MainExportSlowModeText(), windowTitle()))
        return false;
    int percent = 100;
    if (!ParseMainExportScale(Edit2->text(), percent)) {
        ShowConversionError(EConvertError(Edit2->text()), this);
        return false;
    }
    settings_.percent = percent;
    settings_.fileName = Edit1->text().isEmpty() ? QStringLiteral("MAP.bmp") : Edit1->text();
    Memo1->clear();
    if (mode_ != RLEMode)
        addLine(MainExportSlowModeLine());
    // The reasons a canvas cannot be made are told before anything is drawn.
    const QString problem = MainExportCanvasProblem(settings_, AvailableMemoryBytes());
    if (!problem.isEmpty()) {
        addLine(MainExportFailedLine());
        addLine(problem);
        return false;
    }
    // Gathered here, before the thread starts; the worker gets its own copy, empty when names are
    // off.
    std::vector<TMainSceneName> names;
    if (settings_.names)
        names = MainExportSceneNames(BaseRFile);

    // Set before the thread starts and cleared only in finished(); until then startExport(),
    // reject() and closeEvent() turn back.
    running_ = true;
    for (QWidget *w : findChildren<QWidget *>())
        if (w != Memo1)
            w->setEnabled(false);
    // Assigning to a std::thread that is still joinable ends the program, so an earlier one is
    // joined first.
    if (worker_.joinable())
        worker_.join();
    // The worker only passes this pointer on. It is tested and used in the queued calls on the GUI
    // thread, where the window is also destroyed, so a call that arrives after that does nothing.
    QPointer<MainMapExportDialog> self(this);
    const Tmap *map = map_;
    const TMapTiles *tiles = tiles_;
    const TMapEditMode mode = mode_;
    const TMainExportSettings settings = settings_;
    worker_ = std::thread([self, map, tiles, mode, settings, names] {
        // Widgets may be touched only on the GUI thread, so each line is posted to qApp, which
        // lives there, and the worker goes on without waiting.
        auto line = [self](const QString &text) {
            QMetaObject::invokeMethod(
                qApp, [self, text] { if (self) self->addLine(text); }, Qt::QueuedConnection);
        };
        const SaveResult result =
            RunMainMapExport(*map, *tiles, mode, settings, names, GamePalettePlanes(), line);
        // Posted to the same receiver after the export has returned, so lines queued before it are
        // shown before the closing line.
        QMetaObject::invokeMethod(
            qApp, [self, result] { if (self) self->finished(result); }, Qt::QueuedConnection);
    });
    return true;
}

// Runs on the GUI thread. Posting this call was the worker's last step, so the join hardly waits.
void MainMapExportDialog::finished(const SaveResult &result)
{
    if (worker_.joinable())
        worker_.join();
    if (result) {
        addLine(MainExportDoneLine());
    } else {
        addLine(MainExportFailedLine());
        if (!result.error.isEmpty())
            addLine(result.error);
    }
    for (QWidget *w : findChildren<QWidget *>())
        w->setEnabled(true);
    running_ = false;
}

// The close button and Escape both end here.
void MainMapExportDialog::reject()
{
    // A run cannot be stopped: the window stays until it ends.
    if (running_)
        return;
    // The window is reused, so its lines are cleared for the next showing.
    Memo1->clear();
    QDialog::reject();
}

// Closing from the title bar arrives here; ignoring the event keeps the window open during a run.
void MainMapExportDialog::closeEvent(QCloseEvent *event)
{
    if (running_) {
        event->ignore();
        return;
    }
    Memo1->clear();
    QDialog::closeEvent(event);
}

MainMapExportDialog *SharedMainMapExportDialog()
{
    // Becomes null by itself when the window is deleted, so a later call would make a new one
    // instead of returning a dangling pointer.
    static QPointer<MainMapExportDialog> dialog;
    if (!dialog) {
        dialog = new MainMapExportDialog(nullptr);
        // The window has no parent to delete it, and widgets must go while the application object
        // still exists.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, dialog, &QObject::deleteLater);
    }
    return dialog;
}
