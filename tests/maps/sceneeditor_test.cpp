// The scene-map editor headless on a small game folder of our own: opening
// from the registry, slot and scene choice with refused slots, tile sources
// with a missing one and the opening's fallback, the tile picker with the
// viewer closed and open, drops by source and mode, layers and their panels,
// previews and the status text, scenes added and deleted, saving to the slot
// that was read, and the picture export.
#include "maps/ui/scenemapeditor.h"

#include "editor_test_util.h"

#include "events/captions.h"
#include "fixtures/sceneeditor_fixture.h"
#include "head/globals.h"
#include "maps/mapexport.h"
#include "maps/tilesource.h"
#include "pictures/grpgrid.h"
#include "pictures/imzgrid.h"
#include "pictures/ui/archiveviewer.h"
#include "pictures/ui/imzeditor.h"
#include "platform/ini.h"
#include "platform/filechanges.h"
#include "platform/paths.h"
#include "platform/safewrite.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editordocument.h"
#include "platform/ui/editorregistry.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace editortest;


class SceneEditorTest : public HostedEditorTest {
  protected:
    void SetUp() override
    {
        EnsureApplication();
        ASSERT_TRUE(dir.isValid());
        folder = dir.path() + '/';
        Make(0);
        StartHost(QSize(1600, 1000), {SlotSceneMapEditor, SlotGrpViewer, SlotImzEditor});
        RegisterSceneMapEditor();
        RegisterEditor(SlotGrpViewer, QString(),
                       [](QWidget *parent) -> QWidget * { return new ArchiveViewer(parent); });
        RegisterEditor(SlotImzEditor, QString(),
                       [](QWidget *parent) -> QWidget * { return new ImzEditor(parent); });
    }

    void Make(int mode)
    {
        QString error;
        ASSERT_TRUE(scenefix::MakeSceneEditorFolder(folder, error, mode)) << error.toStdString();
    }

    SceneMapEditor *Open() { return qobject_cast<SceneMapEditor *>(OpenEditor(SlotSceneMapEditor)); }

    // The mouse on cell (x, y) and one tick of the live view.
    static void Hover(SceneMapEditor *e, int x, int y)
    {
        e->SetMousePosition(CellPoint(e, x, y));
        e->liveViewTick();
    }

    int SceneMode() const
    {
        return TIniFile(folder + "Tarnix.ini")
            .ReadInteger(QStringLiteral("File"), QStringLiteral("SceneMode"), -1);
    }
};

TEST_F(SceneEditorTest, OpensOnSlotZeroWithNamedScenesAndDrawsTheFirst)
{
    SceneMapEditor *e = Open();
    ASSERT_NE(e, nullptr) << asked.join('\n').toStdString();
    EXPECT_TRUE(asked.isEmpty()) << asked.join('\n').toStdString();
    EXPECT_EQ(e->windowTitle(), QStringLiteral("场景地图编辑"));
    EXPECT_FALSE(EditorMayCreate[EditorFlagIndex(SlotSceneMapEditor)]);
    ASSERT_EQ(e->ComboBox1->count(), scenefix::SlotCount);
    EXPECT_EQ(e->ComboBox1->itemText(1), QStringLiteral("进度一"));
    EXPECT_EQ(e->ComboBox1->currentIndex(), 0);
    ASSERT_EQ(e->ComboBox2->count(), 2);
    EXPECT_EQ(e->ComboBox2->itemText(1), RItemCaption(3, 1));
    EXPECT_NE(e->ComboBox2->itemText(1), QStringLiteral("1")); // the scene record's name follows
    EXPECT_EQ(e->ComboBox3->currentIndex(), 0);
    EXPECT_TRUE(e->MapInitial());
    EXPECT_EQ(e->EditMode(), RLEMode);
    EXPECT_TRUE(e->view().eightBit());
    EXPECT_EQ(e->view().size(), QSize(2500, 1400));
    EXPECT_EQ(e->tiles().count(), scenefix::GroundTiles + scenefix::ObjectTiles);
    EXPECT_EQ(e->Image1->size(), QSize(2500, 1400));
    EXPECT_FALSE(e->Panel9->isVisibleTo(e));
    EXPECT_FALSE(e->Panel2->isVisibleTo(e));
    // Scene 0 is drawn: the base is not all black.
    EXPECT_NE(e->view().base().constBits()[size_t(e->view().base().bytesPerLine()) * 700 + 1250],
              uchar(e->view().black()));
    // The editing controls are there and take input.
    for (const char *name : {"CheckBox1", "SpinEdit1", "Button11", "Button12", "Button2", "Button6", "Edit1",
                             "Edit11", "Edit12"}) {
        QWidget *w = e->findChild<QWidget *>(QLatin1String(name));
        ASSERT_NE(w, nullptr) << name;
        EXPECT_TRUE(w->isEnabled()) << name;
    }
    EXPECT_EQ(e->SpinEdit1->value(), 10);
    EXPECT_EQ(e->undo.amount(), 11);
    // A second opening shows the same window.
    EXPECT_EQ(Open(), e);
}

TEST_F(SceneEditorTest, OpeningFailuresCloseWithTheirMessage)
{
    struct Case {
        const char *what;
        std::function<void(const QString &)> spoil;
        QString message;
    };
    const Case cases[] = {
        {"missing scene-map data file", [](const QString &f) { QFile::remove(f + "save/S0.grp"); },
         SceneEditorErrorText()},
        {"unreadable scene-map data file",
         [](const QString &f) {
             QFile::remove(f + "save/S0.grp");
             QDir().mkpath(f + "save/S0.grp");
         },
         SceneEditorFilesErrorText()},
        {"no save slot", [](const QString &) { RSectionCount = 0; }, SceneEditorFilesErrorText()},
    };
    for (const Case &c : cases) {
        QTemporaryDir other;
        folder = other.path() + '/';
        Make(0);
        c.spoil(folder);
        asked.clear();
        EXPECT_EQ(Open(), nullptr) << c.what;
        EXPECT_EQ(asked, QStringList{c.message}) << c.what;
        EXPECT_TRUE(EditorMayCreate[EditorFlagIndex(SlotSceneMapEditor)]) << c.what;
    }
}

TEST_F(SceneEditorTest, SlotsAndScenesSwitchAndRefusedSlotsKeepTheOpenOne)
{
    SceneMapEditor *e = Open();
    ASSERT_NE(e, nullptr);
    const QImage scene0 = e->view().base().copy();
    e->chooseScene(1);
    EXPECT_EQ(e->document.shown(), 1);
    EXPECT_NE(e->view().base(), scene0);

    // Slot 1 has one scene and no event blocks: padded, with a warning.
    e->ComboBox1->setCurrentIndex(1);
    e->chooseSlot(1);
    EXPECT_EQ(e->document.slot(), 1);
    EXPECT_EQ(e->ComboBox2->count(), 1);
    EXPECT_EQ(e->document.shown(), 0);
    EXPECT_EQ(SceneEventData.mapnum, 1);
    EXPECT_EQ(asked, QStringList{SceneEventsPaddedText(0, 1)});

    // Slot 2 holds no scene and slot 3 cannot be read: each keeps slot 1.
    const struct {
        int slot;
        QString message;
    } refused[] = {{2, SceneSlotEmptyText(2)}, {3, SceneSlotUnreadableText(3)}};
    for (const auto &r : refused) {
        asked.clear();
        e->ComboBox1->setCurrentIndex(r.slot);
        e->chooseSlot(r.slot);
        EXPECT_EQ(e->document.slot(), 1) << r.slot;
        EXPECT_EQ(e->ComboBox1->currentIndex(), 1) << r.slot;
        EXPECT_EQ(e->ComboBox2->count(), 1) << r.slot;
        ASSERT_EQ(asked.size(), 1) << r.slot;
        EXPECT_TRUE(asked[0].startsWith(r.message)) << asked[0].toStdString();
    }

    // "保存" writes slot 1's files only.
    const QByteArray slot0 = FileBytes(folder + "save/S0.grp");
    asked.clear();
    e->saveSlot();
    EXPECT_EQ(asked, QStringList{MapSavedText()});
    EXPECT_EQ(FileBytes(folder + "save/S0.grp"), slot0);
    EXPECT_FALSE(QFileInfo::exists(folder + "save/S2.grp"));
    EXPECT_TRUE(QFileInfo(folder + "save/S3.grp").isDir());
    EXPECT_EQ(FileBytes(folder + "save/D1.grp").size(), SceneEventBytes);

    e->chooseSlot(0);
    EXPECT_EQ(e->document.slot(), 0);
    EXPECT_EQ(e->ComboBox2->count(), 2);
}

// A scene-map file cut inside its last scene is said when the slot is read, and
// the save keeps every byte it held.
TEST_F(SceneEditorTest, ASceneFileCutShortIsSaidAndSavedWhole)
{
    const QString path = folder + "save/S0.grp";
    const QByteArray whole = FileBytes(path);
    ASSERT_EQ(whole.size(), 2 * SceneMapBytes);
    const QByteArray cut = whole.chopped(100);
    ASSERT_TRUE(RenameOverAsAnotherProgram(path, cut));
    SceneMapEditor *e = Open();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->ComboBox2->count(), 2);
    EXPECT_EQ(asked, QStringList{SceneReadProblemsText() + '\n' + QDir::toNativeSeparators(path) +
                                 QStringLiteral("：文件长 98204 字节，少于应有的 98304 字节，场景 1 缺少的 100 字节按 0 读取")});
    asked.clear();
    e->saveSlot();
    EXPECT_EQ(asked, QStringList{MapSavedText()});
    EXPECT_EQ(FileBytes(path), cut + QByteArray(100, '\0'));
}

TEST_F(SceneEditorTest, UnsavedChangesAreAskedForBeforeTheyGo)
{
    SceneMapEditor *e = Open();
    ASSERT_NE(e, nullptr);
    e->addScene();
    EXPECT_EQ(asked.takeLast(), MapAddedText());
    ASSERT_EQ(e->ComboBox2->count(), 3);
    EXPECT_EQ(e->ComboBox2->itemText(2), QStringLiteral("2"));
    EXPECT_EQ(e->document.shown(), 0);
    EXPECT_TRUE(e->document.modified);

    answer = false; // keep the changes
    e->chooseSlot(1);
    EXPECT_EQ(asked.takeLast(), SceneDiscardText());
    EXPECT_EQ(e->document.slot(), 0);
    EXPECT_FALSE(e->close());
    EXPECT_EQ(asked.takeLast(), DiscardQuestion(DiscardReason::Close, e->windowTitle()));
    EXPECT_EQ(EditorWindow(SlotSceneMapEditor), e);

    // Deleting the shown last scene shows the one before; the only scene stays.
    answer = true;
    e->chooseScene(2);
    e->deleteLastScene();
    EXPECT_EQ(asked.takeLast(), SceneRemovedText());
    EXPECT_EQ(e->document.shown(), 1);
    EXPECT_EQ(e->ComboBox2->currentIndex(), 1);
    e->deleteLastScene();
    EXPECT_EQ(asked.takeLast(), SceneRemovedText());
    e->deleteLastScene();
    EXPECT_EQ(asked.takeLast(), SceneLastSceneText());
    EXPECT_EQ(e->document.sceneCount(), 1);
    EXPECT_EQ(e->ComboBox2->count(), 1);
}

// Another window rewrites the open slot's files: without edits the editor reads
// them again at once; with edits it asks first, and Cancel keeps its copy. Its
// own save is no rewrite for itself. A slot that can no longer be read leaves
// nothing a save could write.
TEST_F(SceneEditorTest, RewrittenSlotFilesAreReadAgain)
{
    SceneMapEditor *e = Open();
    ASSERT_NE(e, nullptr);
    const TSceneSlotFiles files = e->document.files();
    auto settle = [] {
        DeliverFileAnnouncements();
        QCoreApplication::processEvents();
        CheckHeldFiles();
    };
    auto rewrite = [&](int16_t value) {
        Tmapstruct maps = e->document.scenemaps;
        maps.map[0].cell(0, 3, 4) = value;
        ASSERT_TRUE(WriteSceneSlot(files, maps, SceneEventData));
    };

    rewrite(2 * 7);
    settle();
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(e->document.shownMap()->cell(0, 3, 4), 2 * 7);

    e->addScene();
    asked.clear();
    answer = false; // keep the edits
    rewrite(2 * 9);
    settle();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(e->document.shownMap()->cell(0, 3, 4), 2 * 7);
    EXPECT_EQ(e->document.sceneCount(), 3);

    // The save over the rewrite the edits were kept against asks first; the
    // editor's own save is then no news to it, and it keeps its scenes.
    answer = true;
    asked.clear();
    e->saveSlot();
    settle();
    EXPECT_EQ(asked, QStringList({OverwriteQuestion({files.mapIdx, files.mapGrp, files.eventIdx, files.eventGrp}),
                                  MapSavedText()}));
    EXPECT_EQ(e->document.sceneCount(), 3);

    // Another window empties the slot: it holds no scene any more.
    ASSERT_TRUE(SafeWritePair(files.mapIdx, QByteArray(), files.mapGrp, QByteArray()));
    asked.clear();
    settle();
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(e->document.shownMap(), nullptr);
    const QByteArray idx = FileBytes(files.mapIdx);
    e->saveSlot();
    EXPECT_TRUE(asked.last().startsWith(MapSaveFailedText()));
    EXPECT_EQ(FileBytes(files.mapIdx), idx);
}

TEST_F(SceneEditorTest, AMissingTileSourceKeepsTheOldTilesAndInput)
{
    SceneMapEditor *e = Open();
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(QDir(folder + "smappng").removeRecursively());
    const QImage before = e->view().base().copy();
    e->RadioGroup1Buttons->button(PNGMode)->click();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith(QStringLiteral("读取IMZ文件夹失败！\n")) &&
                asked[0].contains(QDir::toNativeSeparators(folder + "smappng")))
        << asked[0].toStdString();
    EXPECT_TRUE(e->RadioGroup1Buttons->button(RLEMode)->isChecked());
    EXPECT_EQ(e->EditMode(), RLEMode);
    EXPECT_EQ(SceneMode(), 0);
    EXPECT_TRUE(e->MapInitial());
    EXPECT_EQ(e->tiles().count(), 5);
    e->RequestRedraw();
    e->liveViewTick();
    EXPECT_EQ(e->view().base(), before);
    e->DropPicture(TPictureDragSource::GrpViewer, 3);
    EXPECT_EQ(e->state.scenepic, 3);

    // The IMZ file loads: 32-bit views and the key written.
    asked.clear();
    e->RadioGroup1Buttons->button(IMZMode)->click();
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(e->EditMode(), IMZMode);
    EXPECT_FALSE(e->view().eightBit());
    EXPECT_EQ(SceneMode(), 1);
    EXPECT_EQ(e->ImzFile().imzFile.PNGnum, 5);
    EXPECT_TRUE(e->ImzFile().isPNGready());
}

TEST_F(SceneEditorTest, OpeningFallsBackToASourceThatLoadsOrStaysReadOnly)
{
    Make(PNGMode);
    ASSERT_TRUE(QDir(folder + "smappng").removeRecursively());
    SceneMapEditor *e = Open();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->EditMode(), RLEMode);
    EXPECT_TRUE(e->MapInitial());
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith(QStringLiteral("读取IMZ文件夹失败！"))) << asked[0].toStdString();
    EXPECT_EQ(SceneMode(), PNGMode); // the stored choice stays
    CloseEditor(SlotSceneMapEditor);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // No source at all: the scene is shown but takes no drops.
    for (const char *f : {"smap.idx", "smap.imz"})
        QFile::remove(folder + f);
    asked.clear();
    e = Open();
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(e->MapInitial());
    EXPECT_FALSE(e->view().isNull());
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].contains(QStringLiteral("读取IDX或GRP文件错误！")));
    e->state.scenepic = 7;
    e->DropPicture(TPictureDragSource::ImzEditor, 2);
    EXPECT_EQ(e->state.scenepic, 7);
}

TEST_F(SceneEditorTest, DropsBySourceModeAndLayer)
{
    SceneMapEditor *e = Open();
    ASSERT_NE(e, nullptr);
    struct Case {
        TMapEditMode mode;
        TPictureDragSource source;
        int layerIndex;
        int scenepic; // after the drop, from 9 and a held block
        bool paste;
    };
    const TPictureDragSource grp = TPictureDragSource::GrpViewer, imz = TPictureDragSource::ImzEditor;
    const Case cases[] = {
        {RLEMode, grp, 1, 4, false}, {RLEMode, imz, 1, 9, false}, {IMZMode, imz, 2, 4, false},
        {IMZMode, grp, 2, 9, false}, {PNGMode, imz, 3, 4, false}, {PNGMode, grp, 0, 9, false},
        {RLEMode, grp, 7, 9, true}, // nothing on "全部"
    };
    for (const Case &c : cases) {
        if (e->EditMode() != c.mode) {
            ASSERT_TRUE(e->SetEditMode(c.mode));
        }
        e->ComboBox3->setCurrentIndex(c.layerIndex);
        e->chooseLayer(c.layerIndex);
        e->state.scenepic = 9;
        e->state.scenepaste = true;
        e->DropPicture(c.source, 4);
        EXPECT_EQ(e->state.scenepic, c.scenepic) << int(c.mode) << ' ' << c.layerIndex;
        EXPECT_EQ(e->state.scenepaste, c.paste) << int(c.mode) << ' ' << c.layerIndex;
    }
    EXPECT_TRUE(asked.isEmpty()) << asked.join('\n').toStdString();

    // A real drop on the view carries the picture in its mime data; other drops are refused.
    ASSERT_TRUE(e->SetEditMode(RLEMode));
    e->chooseLayer(1);
    std::unique_ptr<QMimeData> mime(NewPictureDragMimeData(TPictureDragSource::GrpViewer, 2));
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(e->Image1, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(e->Image1, &drop);
    EXPECT_EQ(e->state.scenepic, 2);
    QMimeData text;
    text.setText(QStringLiteral("grp:3"));
    QDragEnterEvent other(QPoint(50, 50), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(e->Image1, &other);
    EXPECT_FALSE(other.isAccepted());
}

TEST_F(SceneEditorTest, LayersShowTheirPanels)
{
    SceneMapEditor *e = Open();
    ASSERT_NE(e, nullptr);
    struct Case {
        int index;
        bool eventPanel, altitudePanel;
    };
    for (const Case &c : {Case{4, true, false}, Case{5, false, true}, Case{6, false, true},
                          Case{1, false, false}, Case{0, false, false}, Case{7, false, false}}) {
        e->state.eventcellx = e->state.paneleventno = 3;
        e->chooseLayer(c.index);
        EXPECT_EQ(e->state.scenelayer, c.index - 1);
        EXPECT_EQ(e->Panel2->isVisibleTo(e), c.eventPanel) << c.index;
        EXPECT_EQ(e->Panel3->isVisibleTo(e), c.altitudePanel) << c.index;
        EXPECT_EQ(e->state.eventcellx, -1);
        EXPECT_EQ(e->state.paneleventno, -1);
    }
    // "全部" without a block holds a 1 x 1 block of zeros with the scene's layers.
    EXPECT_TRUE(e->state.scenepaste);
    EXPECT_EQ(e->state.scenepic, -1);
    EXPECT_EQ(e->state.scenemodule.x, 1);
    EXPECT_EQ(e->state.scenemodule.layernum, SceneLayers);
    // Only the operation layer shown: a layer change asks for a redraw.
    e->liveViewTick();
    e->CheckBox4->click();
    EXPECT_TRUE(e->redrawRequested());
    e->liveViewTick();
    EXPECT_FALSE(e->redrawRequested());
    e->chooseLayer(2);
    EXPECT_TRUE(e->redrawRequested());
    e->CheckBox2->click();
    EXPECT_TRUE(e->Panel9->isVisibleTo(e));
}

TEST_F(SceneEditorTest, LiveViewFollowsTheCellWithStatusAndPreviews)
{
    SceneMapEditor *e = Open();
    ASSERT_NE(e, nullptr);
    const Tmap &scene = *e->document.shownMap();
    // A cell with an event and one without.
    QPoint eventCell(-1, -1);
    for (int y = 0; y < 64 && eventCell.x() < 0; ++y)
        for (int x = 0; x < 64; ++x)
            if (scene.cell(3, x, y) >= 0) {
                eventCell = QPoint(x, y);
                break;
            }
    ASSERT_GE(eventCell.x(), 0);
    Hover(e, eventCell.x(), eventCell.y());
    EXPECT_EQ(e->StatusText->text(), QStringLiteral("X=%1,Y=%2").arg(eventCell.x()).arg(eventCell.y()));
    EXPECT_EQ(e->state.curcell(), eventCell);
    EXPECT_EQ(e->Label18->text(), QString::number(scene.cell(0, eventCell.x(), eventCell.y()) / 2));
    const int e5 = e->document.shownEvents()->data[size_t(scene.cell(3, eventCell.x(), eventCell.y()))][5];
    EXPECT_EQ(e->Label21->text(), QString::number(e5 / 2));
    EXPECT_NE(e->Image2->pixmap().toImage().pixel(0, 0), 0u);

    // Outside the map: the status follows, the images go white, the labels stay.
    const QString ground = e->Label18->text();
    Hover(e, -3, 70);
    EXPECT_EQ(e->StatusText->text(), QStringLiteral("X=-3,Y=70"));
    EXPECT_EQ(e->Label18->text(), ground);
    const QImage white = e->Image2->pixmap().toImage();
    for (int y = 0; y < white.height(); y += 7)
        for (int x = 0; x < white.width(); x += 7)
            ASSERT_EQ(white.pixel(x, y) | 0xFF000000u, 0xFFFFFFFFu);

    // A ghost of the current picture follows the cursor on the ground layer.
    e->chooseLayer(1);
    e->state.scenepic = 4;
    Hover(e, 10, 10);
    EXPECT_NE(e->view().overlay(), e->view().base());
    Hover(e, 11, 10);
    e->chooseLayer(0);
    Hover(e, 12, 10);
    EXPECT_EQ(e->view().overlay(), e->view().base());
}

TEST_F(SceneEditorTest, TilePickerWithTheViewerClosedAndOpen)
{
    SceneMapEditor *e = Open();
    ASSERT_NE(e, nullptr);
    e->chooseTiles();
    auto *viewer = qobject_cast<ArchiveViewer *>(EditorWindow(SlotGrpViewer));
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->Edit1->text(), GameFile(SMapIdxFile));
    EXPECT_EQ(viewer->Edit2->text(), GameFile(SMapGrpFile));
    EXPECT_EQ(grpcount, 5);
    auto *sub = qobject_cast<QMdiSubWindow *>(viewer->parentWidget());
    ASSERT_NE(sub, nullptr);
    EXPECT_FALSE(sub->isMaximized());

    // Open: pointed at the tiles again, its part choice cleared, in front.
    viewer->ComboBox1->setCurrentIndex(viewer->ComboBox1->count() - 1);
    viewer->Edit1->setText(QStringLiteral("other.idx"));
    e->chooseTiles();
    EXPECT_EQ(EditorWindow(SlotGrpViewer), viewer);
    EXPECT_EQ(viewer->Edit1->text(), GameFile(SMapIdxFile));
    EXPECT_EQ(viewer->ComboBox1->currentIndex(), -1);
    EXPECT_EQ(host->activeSubWindow(), sub);
    EXPECT_FALSE(qobject_cast<QMdiSubWindow *>(e->parentWidget())->isMaximized());

    // The IMZ sources open the IMZ editor in their mode.
    for (TMapEditMode mode : {IMZMode, PNGMode}) {
        ASSERT_TRUE(e->SetEditMode(mode));
        e->chooseTiles();
        auto *imz = qobject_cast<ImzEditor *>(EditorWindow(SlotImzEditor));
        ASSERT_NE(imz, nullptr);
        EXPECT_EQ(imz->Edit2->text(), mode == IMZMode ? GameFile(SMapImzFile) : GameFile(SMapPngPath));
        EXPECT_EQ(imz->IMZeditMode, mode == IMZMode ? zIMZmode : zPNGmode);
        EXPECT_EQ(imz->imz.PNGnum, 5);
    }
    EXPECT_TRUE(asked.isEmpty()) << asked.join('\n').toStdString();

    // Unsaved edits of the IMZ editor go only when the user agrees; kept, it
    // still names what it shows.
    auto *imz = qobject_cast<ImzEditor *>(EditorWindow(SlotImzEditor));
    imz->deleteLastPicture();
    ASSERT_TRUE(imz->HasUnsavedEdits());
    ASSERT_TRUE(e->SetEditMode(IMZMode));
    answer = false;
    e->chooseTiles();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(imz->HasUnsavedEdits());
    EXPECT_EQ(imz->Edit2->text(), GameFile(SMapPngPath));
    EXPECT_EQ(imz->IMZeditMode, zPNGmode);
    answer = true;
    e->chooseTiles();
    EXPECT_EQ(asked.size(), 2);
    EXPECT_FALSE(imz->HasUnsavedEdits());
    EXPECT_EQ(imz->IMZeditMode, zIMZmode);
    EXPECT_EQ(imz->imz.PNGnum, 5);
}

TEST_F(SceneEditorTest, PictureExportWritesWhatTheExportRoutineWrites)
{
    SceneMapEditor *e = Open();
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->SetEditMode(IMZMode));
    e->chooseScene(1);
    e->ExportSkyCheckBox->setChecked(false);
    const TMapExportLayers ticked{true, true, false, true};
    for (int filter : {1, 2}) {
        const QString mine = folder + QStringLiteral("mine%1").arg(filter);
        asked.clear();
        ASSERT_TRUE(e->ExportPictureTo(mine, filter));
        EXPECT_EQ(asked, QStringList{MapExportDoneText()});
        const QString written = MapExportFileName(mine, filter);
        const QString theirs = folder + QStringLiteral("theirs") + (filter == 2 ? ".png" : ".bmp");
        ASSERT_TRUE(ExportMapPicture(theirs, *e->document.shownMap(), e->tiles(), e->metrics(), ticked,
                                     &SceneEventData.mapevent[1]));
        EXPECT_EQ(FileBytes(written), FileBytes(theirs)) << filter;
        EXPECT_FALSE(FileBytes(written).isEmpty());
    }
    for (QCheckBox *c : {e->ExportGroundCheckBox, e->ExportBuildingCheckBox, e->ExportEventCheckBox})
        c->setChecked(false);
    asked.clear();
    e->exportPicture();
    EXPECT_EQ(asked, QStringList{MapExportNoLayerText()});
}

TEST_F(SceneEditorTest, SceneAndModuleFilesFromTheButtons)
{
    SceneMapEditor *e = Open();
    ASSERT_NE(e, nullptr);
    const QByteArray scene1 = MapLayerBytes(e->document.scenemaps.map[1]);
    ASSERT_TRUE(e->ExportSceneTo(folder + "one.map"));
    EXPECT_FALSE(e->ImportSceneFrom(folder + "none.map"));
    EXPECT_EQ(asked.takeLast(), SceneFileMissingText());
    e->chooseScene(1);
    ASSERT_TRUE(e->ImportSceneFrom(folder + "one.map"));
    EXPECT_EQ(MapLayerBytes(e->document.scenemaps.map[1]), MapLayerBytes(e->document.scenemaps.map[0]));
    EXPECT_NE(MapLayerBytes(e->document.scenemaps.map[1]), scene1);
    EXPECT_EQ(SceneEventData.mapevent[1].data[0][1], -1); // events reset
    EXPECT_TRUE(e->document.modified);

    e->exportModule(); // not on "全部"
    EXPECT_EQ(asked.takeLast(), MapModuleLayerText());
    e->chooseLayer(7);
    ASSERT_TRUE(e->ExportModuleTo(folder + "block.smd"));
    EXPECT_TRUE(QFileInfo::exists(folder + "block.smd.png"));
    e->chooseLayer(1);
    e->state.sceneselecting = true;
    ASSERT_TRUE(e->ImportModuleFrom(folder + "block.smd"));
    EXPECT_EQ(e->state.scenelayer, SceneLayerAll);
    EXPECT_EQ(e->ComboBox3->currentIndex(), 7);
    EXPECT_FALSE(e->state.sceneselecting);
    EXPECT_EQ(e->state.selstartx, -1);
    EXPECT_TRUE(asked.isEmpty()) << asked.join('\n').toStdString();
}

} // namespace

TEST_F(SceneEditorTest, MouseEditsUndoAndRedoByKeysButtonsAndDepth)
{
    SceneMapEditor *e = Open();
    ASSERT_NE(e, nullptr);
    Tmap *scene = e->document.shownMap();
    ASSERT_NE(scene, nullptr);
    const Tmap original = *scene;

    // The picture goes to the cell under the press, not to the cell the last tick saw.
    e->chooseLayer(SceneLayerGround + 1);
    e->DropPicture(TPictureDragSource::GrpViewer, 2);
    ASSERT_EQ(e->state.scenepic, 2);
    Hover(e, 20, 20);
    Click(e, Qt::RightButton, 30, 31);
    EXPECT_EQ(scene->cell(0, 30, 31), 4);
    EXPECT_EQ(scene->cell(0, 20, 20), original.cell(0, 20, 20));
    EXPECT_TRUE(e->document.modified);
    EXPECT_TRUE(e->redrawRequested());

    // Picture numbers a cell cannot hold are refused.
    asked.clear();
    e->DropPicture(TPictureDragSource::GrpViewer, 16384);
    EXPECT_EQ(asked, QStringList{CellPictureTooLargeText(16384)});
    EXPECT_EQ(e->state.scenepic, 2);

    // Undo and redo: the buttons, and the keys also with the focus in Edit12.
    e->Button11->click();
    EXPECT_EQ(scene->cell(0, 30, 31), original.cell(0, 30, 31));
    e->Button12->click();
    EXPECT_EQ(scene->cell(0, 30, 31), 4);
    e->chooseLayer(SceneLayerBuildingAlt + 1);
    e->Edit12->setText(QStringLiteral("12"));
    e->Edit12->setFocus();
    EXPECT_TRUE(UndoKeys(e->Edit12, Qt::ControlModifier));
    EXPECT_EQ(scene->cell(0, 30, 31), original.cell(0, 30, 31));
    EXPECT_EQ(e->Edit12->text(), QStringLiteral("12")); // the edit's own undo did not run
    EXPECT_TRUE(UndoKeys(e->Edit12, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_EQ(scene->cell(0, 30, 31), 4);
    UndoKeys(e->Edit12, Qt::ControlModifier | Qt::ShiftModifier); // nothing to redo
    UndoKeys(e->Edit12, Qt::ControlModifier | Qt::AltModifier);   // not an undo key
    EXPECT_EQ(scene->cell(0, 30, 31), 4);
    EXPECT_EQ(e->undo.pos(), 0);

    // Enter in Edit12 assigns the altitude to the clicked cell; a typo is the conversion message.
    Click(e, Qt::LeftButton, 5, 6);
    const int raised = original.cell(4, 5, 6) + 1;
    EXPECT_EQ(scene->cell(4, 5, 6), raised);
    EXPECT_EQ(e->Edit12->text(), QString::number(raised));
    e->Edit12->setText(QStringLiteral("7"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(e->Edit12, &enter);
    EXPECT_EQ(scene->cell(4, 5, 6), 7);
    asked.clear();
    e->Edit12->setText(QStringLiteral("seven"));
    e->Button6->click();
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(scene->cell(4, 5, 6), 7);
    UndoKeys(e, Qt::ControlModifier);
    EXPECT_EQ(scene->cell(4, 5, 6), raised);

    // Depth 50 -> 10 after 30 undos: the stack stays whole and the ini keeps the depth.
    e->SpinEdit1->setValue(50);
    EXPECT_EQ(e->undo.amount(), 51);
    e->chooseLayer(SceneLayerSky + 1);
    e->DropPicture(TPictureDragSource::GrpViewer, 3);
    for (int i = 0; i < 40; ++i)
        Click(e, Qt::RightButton, i, 0);
    for (int i = 0; i < 30; ++i)
        e->Button11->click();
    EXPECT_EQ(scene->cell(2, 9, 0), 6);
    EXPECT_EQ(scene->cell(2, 10, 0), original.cell(2, 10, 0));
    e->SpinEdit1->setValue(10);
    EXPECT_EQ(e->undo.amount(), 11);
    EXPECT_LE(e->undo.count(), 11);
    EXPECT_LT(e->undo.pos(), e->undo.count());
    EXPECT_EQ(scene->cell(2, 10, 0), original.cell(2, 10, 0));
    e->Button12->click();
    EXPECT_EQ(scene->cell(2, 10, 0), 6);
    EXPECT_EQ(
        TIniFile(folder + "Tarnix.ini").ReadInteger(QStringLiteral("Run"), QStringLiteral("undoAmount"), 0),
        11);

    // A scene choice starts the stack anew.
    e->chooseScene(1);
    EXPECT_EQ(e->undo.count(), 1);
    e->Button11->click();
    EXPECT_EQ(e->undo.pos(), 0);
}

TEST_F(SceneEditorTest, EventPanelAndDeleteModeByMouse)
{
    SceneMapEditor *e = Open();
    ASSERT_NE(e, nullptr);
    Tmap *scene = e->document.shownMap();
    Tmapevent *events = e->document.shownEvents();
    ASSERT_TRUE(scene && events);
    e->chooseLayer(SceneLayerEvent + 1);
    // The first free cell of the scene gets a new event on a right click.
    QPoint free(-1, -1);
    for (int y = 0; y < 64 && free.x() < 0; ++y)
        for (int x = 0; x < 64 && free.x() < 0; ++x)
            if (scene->cell(3, x, y) < 0)
                free = QPoint(x, y);
    const int n = SmallestFreeEvent(*scene);
    ASSERT_GE(n, 0);
    Click(e, Qt::RightButton, free.x(), free.y());
    ASSERT_EQ(scene->cell(3, free.x(), free.y()), n);
    // A left click shows its fields; a typo changes nothing and records no step.
    Click(e, Qt::LeftButton, free.x(), free.y());
    EXPECT_EQ(e->EventEdits[1]->text(), QString::number(n));
    EXPECT_EQ(e->EventEdits[9]->text(), QString::number(free.x()));
    const int steps = e->undo.count();
    e->EventEdits[9]->setText(QStringLiteral("10"));
    e->EventEdits[10]->setText(QStringLiteral("12"));
    e->EventEdits[4]->setText(QStringLiteral("x"));
    asked.clear();
    e->Button2->click();
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(scene->cell(3, free.x(), free.y()), n);
    EXPECT_EQ(e->undo.count(), steps);
    e->EventEdits[4]->setText(QStringLiteral("5"));
    e->Button2->click();
    EXPECT_EQ(scene->cell(3, free.x(), free.y()), -1);
    EXPECT_EQ(scene->cell(3, 10, 12), n);
    EXPECT_EQ(events->data[size_t(n)][4], 5);

    // Delete mode takes the event off again; undo brings it back.
    e->CheckBox1->setChecked(true);
    Click(e, Qt::LeftButton, 10, 12);
    EXPECT_EQ(scene->cell(3, 10, 12), -1);
    e->UndoStep(false);
    EXPECT_EQ(scene->cell(3, 10, 12), n);
}
