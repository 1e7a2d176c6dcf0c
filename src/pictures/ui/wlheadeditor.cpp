/*
 * Edits a head-portrait archive held in the global list headpics, which the export dialog reads as
 * well. The paths in the two edits are only proposals: readPair fills the list from a pair and
 * remembers it, while a save writes to the paths the edits name at that moment. n_ numbers the
 * current portrait from 1, but drawPNG takes an index from 0. Loading and stepping end in
 * showCurrent, which renews the label and the picture. A replacement sets modified_; a read or a
 * successful save resets it.
 */
#include "pictures/ui/wlheadeditor.h"

#include "core/filefit.h"
#include "head/globals.h"
#include "pictures/ui/pngexportdialog.h"
#include "pictures/ui/toolfiles.h"
#include "pictures/wlhead.h"
#include "platform/fileread.h"
#include "platform/paths.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Reset by the dialog's destroyed signal, so that a later call builds a new dialog instead of
// returning a dangling pointer.
PngExportDialog *TheWLHeadExportDialog = nullptr;

const QString IndexFilter = QStringLiteral("HDgrp.idx or atm(b).idx file (HDgrp.Idx atm.idx atmb.idx);;All files (*.*)");
const QString DataFilter = QStringLiteral("HDGrp.grp file or atm(b).grp (hdgrp.Grp atm.grp atmb.grp);;All files (*.*)");

} // namespace

PngExportDialog *GetWLHeadExportDialog()
{
    if (!TheWLHeadExportDialog) {
        // The dialog is not tied to one archive: makeJob looks at headpics when a job is made, not
        // when the dialog is built.
        TPngExportSource source;
        source.formName = "Form90";
        source.caption = QStringLiteral("雾岭头像导出");
        source.hideButton = false;
        // The worker gets its own copy: the editor may change or close its archive meanwhile.
        source.makeJob = [](const QString &folder) { return MakeWLHeadExport(headpics, folder); };
        TheWLHeadExportDialog = new PngExportDialog(std::move(source), nullptr);
        QObject::connect(TheWLHeadExportDialog, &QObject::destroyed, [] { TheWLHeadExportDialog = nullptr; });
    }
    return TheWLHeadExportDialog;
}

WLHeadEditor::WLHeadEditor(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Form89"));
    setWindowTitle(QStringLiteral("雾岭头像编辑"));
    auto *outer = new QVBoxLayout(this);
    auto *grid = NestedGrid(outer);
    MakeLabel(grid, "Label1", QStringLiteral("选择hdgrp.idx文件"), {0, 0});
    Edit1 = MakeEdit(grid, "Edit1", QString(), {0, 1});
    Button1 = MakeButton(grid, "Button1", QStringLiteral("选择idx"), {0, 2});
    MakeLabel(grid, "Label2", QStringLiteral("选择hdgrp.grp文件"), {1, 0});
    Edit2 = MakeEdit(grid, "Edit2", QString(), {1, 1});
    Button2 = MakeButton(grid, "Button2", QStringLiteral("选择grp"), {1, 2});
    Button3 = MakeButton(grid, "Button3", QStringLiteral("打开文件"), {0, 3});
    Button4 = MakeButton(grid, "Button4", QStringLiteral("保存文件"), {1, 3});
    grid->setColumnStretch(1, 1);

    auto *row = NestedRow(outer);
    Label3 = MakeLabel(row, "Label3", QStringLiteral("当前编号："));
    Button9 = MakeButton(row, "Button9", QStringLiteral("-10"));
    Button5 = MakeButton(row, "Button5", QStringLiteral("<<"));
    Button6 = MakeButton(row, "Button6", QStringLiteral(">>"));
    Button8 = MakeButton(row, "Button8", QStringLiteral("+10"));
    Button7 = MakeButton(row, "Button7", QStringLiteral("替换当前图片"));
    Button10 = MakeButton(row, "Button10", QStringLiteral("导出头像到PNG"));
    row->addStretch();

    ScrollBox1 = Named(new QScrollArea(this), "ScrollBox1");
    Image1 = Named(new QLabel(ScrollBox1), "Image1");
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ScrollBox1->setWidget(Image1);
    ScrollBox1->setWidgetResizable(true);
    ScrollBox1->setBackgroundRole(QPalette::Base);
    outer->addWidget(ScrollBox1, 1);
    resize(640, 480);

    connect(Button1, &QPushButton::clicked, this, [this] { chooseIndexFile(); });
    connect(Button2, &QPushButton::clicked, this, [this] { chooseDataFile(); });
    connect(Button3, &QPushButton::clicked, this, [this] { openArchive(); });
    connect(Button4, &QPushButton::clicked, this, [this] { saveArchive(); });
    connect(Button5, &QPushButton::clicked, this, [this] { step(-1); });
    connect(Button6, &QPushButton::clicked, this, [this] { step(1); });
    connect(Button9, &QPushButton::clicked, this, [this] { step(-10); });
    connect(Button8, &QPushButton::clicked, this, [this] { step(10); });
    connect(Button7, &QPushButton::clicked, this, [this] { replacePortrait(); });
    connect(Button10, &QPushButton::clicked, this, [this] { exportPortraits(); });

    // The game folder's own pair, when it has one, is offered in the edits.
    const QString idx = GameFile(QStringLiteral("hdgrp.idx")), grp = GameFile(QStringLiteral("hdgrp.grp"));
    // Both files must exist, so half a pair is not offered. This only fills in the paths; nothing
    // is read until openArchive.
    if (!GamePath.isEmpty() && QFileInfo(idx).isFile() && QFileInfo(grp).isFile()) {
        Edit1->setText(idx);
        Edit2->setText(grp);
    }
    // The list is global, so it is emptied to agree with a new window, whose loaded_ is false and
    // whose n_ is 0.
    headpics.clear();
}

WLHeadEditor::~WLHeadEditor()
{
    // The export works on its own copy, so the archive may go while it runs.
    headpics.clear();
}

void WLHeadEditor::closeEvent(QCloseEvent *event)
{
    // A refusal leaves the window open with its edits.
    if (!MayDiscardEdits(this, DiscardReason::Close)) {
        event->ignore();
        return;
    }
    event->accept();
}

void WLHeadEditor::chooseIndexFile()
{
    const QString file = ChoosePictureToolFile(this, IndexFilter, TFileChoice::Open, GamePath);
    // A cancelled dialog gives an empty name, and the path already in the edit stays.
    if (!file.isEmpty())
        Edit1->setText(file);
}

void WLHeadEditor::chooseDataFile()
{
    const QString file = ChoosePictureToolFile(this, DataFilter, TFileChoice::Open, GamePath);
    if (!file.isEmpty())
        Edit2->setText(file);
}

// Reads a pair and makes it the editor's state, for openArchive and ReloadFiles alike. After a
// failure the view is empty, but idxRead_ and grpRead_ still name the last pair read successfully,
// so a later ReloadFiles tries that one again.
void WLHeadEditor::readPair(const QString &idx, const QString &grp)
{
    SafeReadStamps read;
    TGrpArchive archive = SafeReadStamped(read, [&] { return ReadGrpArchive(idx, grp); });
    // Done before the result is checked, so the pair is held with its stamps even when the read
    // failed.
    HeldFiles().Hold({idx, grp}, read.Stamps());
    // From here the old list is lost either way, replaced on success and cleared on failure, so no
    // edits remain to be saved.
    modified_ = false;
    if (!archive.ok()) {
        // Nothing that was read may be saved over the pair.
        headpics.clear();
        loaded_ = false;
        n_ = 0;
        Label3->setText(QStringLiteral("当前编号："));
        shown_ = QImage();
        Image1->clear();
        ShowMessage(archive.error, this);
        return;
    }
    headpics = std::move(archive.items);
    idxRead_ = idx;
    grpRead_ = grp;
    loaded_ = true;
    n_ = 1; // an archive of no portraits shows "当前编号：1/0"
    showCurrent();
    // These problems come with an archive that was read, so they are reported after the first
    // portrait is up and the archive stays open.
    if (const QString found = FileProblemsText(GrpReadProblemsText(), archive.problems); !found.isEmpty())
        ShowMessage(found, this);
}

void WLHeadEditor::openArchive()
{
    // The question has to come before readPair, which drops the old list and resets modified_ even
    // when the new pair cannot be read.
    if (modified_ && !MayDiscardEdits(this, DiscardReason::Close))
        return;
    readPair(Edit1->text(), Edit2->text());
}

// Goes by the remembered pair, not by the edits, which may already name files that were not
// opened. It asks nothing itself, so replacements not yet saved are dropped.
void WLHeadEditor::ReloadFiles()
{
    if (!idxRead_.isEmpty())
        readPair(idxRead_, grpRead_);
}

void WLHeadEditor::saveArchive()
{
    // loaded_ decides, not the size of the list: an archive of no portraits was still read and may
    // be saved.
    if (!loaded_) {
        ShowMessage(QStringLiteral("没有读取头像文件，无法保存！"), this);
        return;
    }
    const QString idx = Edit1->text(), grp = Edit2->text();
    SaveResult saved;
    // A false return ends the save here without a message and leaves modified_ and the remembered
    // pair as they were.
    if (!SaveOverHeldFiles({idx, grp}, [&] { saved = WriteGrpArchive(headpics, idx, grp); }))
        return;
    if (!saved) {
        ShowMessage(QStringLiteral("保存出错！\n") + saved.error, this);
        return;
    }
    // Saving under other paths moves the editor to that pair, so ReloadFiles then reads the files
    // just written.
    idxRead_ = idx;
    grpRead_ = grp;
    HeldFiles().Hold({idxRead_, grpRead_}, SavedStamps());
    modified_ = false;
    ShowMessage(QStringLiteral("保存成功！"), this);
}

void WLHeadEditor::step(int by)
{
    // Before a read n_ is 0; without this return WLHeadStep would raise it to 1 and the label
    // would show "1/0".
    if (headpics.empty())
        return;
    n_ = WLHeadStep(n_, by, int(headpics.size()));
    showCurrent();
}

void WLHeadEditor::showCurrent()
{
    const int count = int(headpics.size());
    Label3->setText(WLHeadNumberText(n_, count));
    // False for an archive of no portraits, where n_ is 1 and count is 0; the label's picture is
    // then cleared.
    if (n_ >= 1 && n_ <= count)
        drawPNG(n_ - 1);
    else
        Image1->clear();
}

void WLHeadEditor::drawPNG(int num)
{
    // The method is public, so the index is checked here and not left to the callers.
    if (num < 0 || size_t(num) >= headpics.size())
        return;
    QImage picture;
    QString error;
    // The viewport's present size is the least size of the result, so a small portrait still has
    // white across the visible area.
    if (!DrawWLHeadPortrait(headpics[size_t(num)], ScrollBox1->viewport()->size(), picture, &error)) {
        ShowMessage(error, this);
        return; // the view keeps what it showed
    }
    shown_ = picture;
    Image1->setPixmap(QPixmap::fromImage(shown_));
}

void WLHeadEditor::replacePortrait()
{
    if (headpics.empty() || n_ < 1)
        return;
    const QString file =
        ChoosePictureToolFile(this, QStringLiteral("PNG files (*.png);;All files (*.*)"), TFileChoice::Open);
    if (file.isEmpty())
        return;
    QByteArray bytes;
    // The read is bounded by PictureFileMaxBytes. The list stays untouched until both the read and
    // the check below have succeeded.
    if (QString why; !ReadFileToEnd(file, bytes, why, PictureFileMaxBytes)) {
        ShowMessage(OpenFailureText(file, why), this);
        return;
    }
    QString error;
    if (!CheckWLHeadReplacement(bytes, &error)) {
        ShowMessage(error, this);
        return;
    }
    // Portrait 3 is item 2, as n_ counts from 1. Only the list in memory changes; the files keep
    // the old picture until saveArchive.
    headpics[size_t(n_ - 1)] = MakeGrppic(bytes);
    modified_ = true;
    drawPNG(n_ - 1);
}

void WLHeadEditor::exportPortraits()
{
    if (headpics.empty())
        return;
    // The dialog gets nothing from this window directly; it finds the portraits through headpics.
    RunModal(*GetWLHeadExportDialog());
}
