// The battle-map editor headless on a small game folder of our own: opening
// from the registry and its refusals, placing by mouse with undo and redo by
// keys and buttons, a map switch that starts the stack anew, adding and
// deleting maps, drops by source and mode, a failed tile switch, modules and
// saving byte for byte as the writer encodes the maps.
#include "maps/ui/warmapeditor.h"

#include "editor_test_util.h"

#include "fixtures/sceneeditor_fixture.h"
#include "head/globals.h"
#include "maps/isometric.h"
#include "maps/mapexport.h"
#include "maps/warmapfile.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editordocument.h"
#include "platform/ui/editorregistry.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace editortest;


// Succeeds only when the file opens and takes all the bytes. WriteOnly truncates an older file, so
// no tail of it stays behind, and the QFile destructor closes and flushes before the caller reads
// the path again.
bool WriteBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

class WarEditorTest : public HostedEditorTest {
  protected:
    // GoogleTest runs this before each test, so every test starts from a newly written game
    // folder. The application comes first because widgets need it, and the files come before the
    // host and the registration. A failed ASSERT here skips the test body.
    void SetUp() override
    {
        EnsureApplication();
        ASSERT_TRUE(dir.isValid());
        // The closing slash is needed because the tests append bare file names, as in folder +
        // "warfld.idx".
        folder = dir.path() + '/';
        QString error;
        ASSERT_TRUE(scenefix::MakeSceneEditorFolder(folder, error)) << error.toStdString();
        StartHost(QSize(1600, 1000), {SlotWarMapEditor});
        RegisterWarMapEditor();
    }

    // Null both when no window was opened and when the window is of another class, so callers
    // check the result before using it.
    WarMapEditor *Open() { return qobject_cast<WarMapEditor *>(OpenEditor(SlotWarMapEditor)); }

    // Moves the box and calls the handler as well: setCurrentIndex does not emit
    // QComboBox::activated, the signal for a user's own choice. Index 1 is the ground, 2 the
    // buildings and 3 both together.
    void ChooseLayer(WarMapEditor *e, int index)
    {
        e->ComboBox2->setCurrentIndex(index);
        e->chooseLayer(index);
    }
};

TEST_F(WarEditorTest, OpensOnMapZeroOrRefusesWithTheOpenMessage)
{
    WarMapEditor *e = Open();
    ASSERT_NE(e, nullptr) << asked.join('\n').toStdString();
    EXPECT_TRUE(asked.isEmpty()) << asked.join('\n').toStdString();
    EXPECT_EQ(e->windowTitle(), QStringLiteral("战斗地图编辑"));
    EXPECT_TRUE(e->MapInitial());
    ASSERT_EQ(e->ComboBox1->count(), scenefix::BattleMaps);
    EXPECT_EQ(e->ComboBox1->itemText(4), QStringLiteral("4"));
    EXPECT_EQ(e->ComboBox1->currentIndex(), 0);
    EXPECT_EQ(e->ComboBox2->itemText(3), QStringLiteral("全部"));
    EXPECT_EQ(e->view().size(), QSize(2615, 1465));
    EXPECT_EQ(e->tiles().count(), scenefix::GroundTiles + scenefix::ObjectTiles);
    // isVisibleTo asks whether the panel would show along with the editor, so the answer does not
    // depend on the window being on screen.
    EXPECT_FALSE(e->Panel5->isVisibleTo(e));
    // The lookup goes by object name through all nested children, so it also fails when a widget
    // exists but carries no such name.
    for (const char *name : {"Button1",
                             "Button2",
                             "Button3",
                             "Button4",
                             "Button5",
                             "Button6",
                             "Button11",
                             "Button12",
                             "SpinEdit1",
                             "ExportImageButton",
                             "ExportGroundCheckBox",
                             "ExportBuildingCheckBox",
                             "Image1",
                             "Image2",
                             "Image3",
                             "Label5",
                             "Label6",
                             "RadioGroup1",
                             "ScrollBox1",
                             "StatusBar1"})
        EXPECT_NE(e->findChild<QWidget *>(QLatin1String(name)), nullptr) << name;
    EXPECT_EQ(e->Image2->size(), WarGroundPreviewSize);
    EXPECT_EQ(e->Image3->size(), WarBuildingPreviewSize);
    CloseEditor(SlotWarMapEditor);
    // No event loop runs between the steps of a test, so deferred deletions are carried out here,
    // before the same slot is opened again below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // No index file, or an index whose first entry is 0 (no map): the open message.
    const struct {
        // A null array means that no index is written at all, while the eight zero bytes are a
        // real file. isNull tells the two apart in the loop.
        const char *what;
        QByteArray index;
    } refused[] = {{"missing index", QByteArray()}, {"zero maps", QByteArray(8, '\0')}};
    for (const auto &r : refused) {
        QFile::remove(folder + "warfld.idx");
        if (!r.index.isNull()) {
            ASSERT_TRUE(WriteBytes(folder + "warfld.idx", r.index));
        }
        // Emptied each round, so the count of 1 below covers this refusal alone.
        asked.clear();
        EXPECT_EQ(Open(), nullptr) << r.what;
        ASSERT_EQ(asked.size(), 1) << r.what;
        EXPECT_TRUE(asked[0].startsWith(WarEditorMapsErrorText())) << asked[0].toStdString();
        EXPECT_TRUE(EditorMayCreate[EditorFlagIndex(SlotWarMapEditor)]) << r.what;
    }
}

TEST_F(WarEditorTest, PlacingUndoRedoAndAMapSwitch)
{
    WarMapEditor *e = Open();
    ASSERT_NE(e, nullptr);
    Tmap *map = e->shownMap();
    // A copy by value taken before any edit; map itself points at the live map, so the two differ
    // exactly where the test has painted.
    const Tmap original = *map;
    ChooseLayer(e, 1); // "地面"
    e->DropPicture(TPictureDragSource::GrpViewer, 12);
    ASSERT_EQ(e->state.pic, 12);
    Click(e, Qt::RightButton, 10, 11);
    // A cell stores twice the picture number: picture 12 becomes 24. MapPicture turns a stored
    // value back into a picture below.
    EXPECT_EQ(map->cell(0, 10, 11), 24);
    EXPECT_TRUE(e->HasUnsavedEdits());
    Click(e, Qt::RightButton, 12, 11);
    // A click on a cell picks its ground picture.
    Click(e, Qt::LeftButton, 3, 3);
    EXPECT_EQ(e->state.pic, MapPicture(original.cell(0, 3, 3)));

    // The newest step goes first: cell (12, 11) is restored while the older edit at (10, 11) keeps
    // its 24.
    UndoKeys(e, Qt::ControlModifier);
    EXPECT_EQ(map->cell(0, 12, 11), original.cell(0, 12, 11));
    EXPECT_EQ(map->cell(0, 10, 11), 24);
    e->Button11->click();
    EXPECT_EQ(map->cell(0, 10, 11), original.cell(0, 10, 11));
    e->Button11->click(); // nothing older
    // Sent to a child widget, to show that the keys work when the focus is not on the editor
    // itself. One redo brings back the first edit, so the undo click that found nothing older did
    // not move the position.
    UndoKeys(e->ComboBox2, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(map->cell(0, 10, 11), 24);
    e->Button12->click();
    EXPECT_EQ(map->cell(0, 12, 11), 24);
    // A redo with nothing newer left; position 0 is the newest state and stays so.
    e->Button12->click();
    EXPECT_EQ(e->undo.pos(), 0);

    // A "全部" block pasted is one step too.
    ChooseLayer(e, 3);
    // The drag includes both end cells, so the block is 3 wide and 2 high.
    Mouse(e, QEvent::MouseButtonPress, Qt::LeftButton, 10, 10);
    Mouse(e, QEvent::MouseButtonRelease, Qt::LeftButton, 12, 11);
    ASSERT_TRUE(e->state.blockHeld);
    const Tmap beforePaste = *map;
    Click(e, Qt::RightButton, 20, 20);
    // The clicked cell receives the block's last corner, (12, 11), not its first.
    EXPECT_EQ(map->cell(0, 20, 20), beforePaste.cell(0, 12, 11));
    // False means undo. A single call must restore the bytes of both layers, which fails if the
    // paste was recorded cell by cell or layer by layer.
    e->UndoStep(false);
    EXPECT_EQ(MapLayerBytes(*map), MapLayerBytes(beforePaste));

    // The depth shares [Run] undoAmount; a map switch starts the stack anew.
    e->SpinEdit1->setValue(20);
    // The stack also holds the state that the steps start from, so 20 steps need 21 entries.
    EXPECT_EQ(e->undo.amount(), 21);
    EXPECT_EQ(
        TIniFile(folder + "Tarnix.ini").ReadInteger(QStringLiteral("Run"), QStringLiteral("undoAmount"), 0),
        21);
    e->chooseMap(2);
    EXPECT_EQ(e->shown(), 2);
    // The one entry is the new map as it was when shown. Undo finds nothing before it, so a step
    // of map 0 cannot be written into map 2.
    EXPECT_EQ(e->undo.count(), 1);
    e->Button11->click();
    EXPECT_EQ(e->undo.pos(), 0);
    EXPECT_EQ(e->warmaps.map[0].cell(0, 10, 11), 24); // the edits of map 0 stay
}

TEST_F(WarEditorTest, AddingDeletingAndSavingByteForByte)
{
    WarMapEditor *e = Open();
    ASSERT_NE(e, nullptr);
    // Add while map 3 of 5 is shown: a copy of map 3 becomes map 5; map 3 stays shown.
    e->ComboBox1->setCurrentIndex(3);
    e->chooseMap(3);
    e->addMap();
    // takeLast removes the message it checks, which leaves the list empty for the next step and
    // for the count at the end of the test.
    EXPECT_EQ(asked.takeLast(), MapAddedText());
    ASSERT_EQ(e->warmaps.num, 6);
    EXPECT_EQ(e->ComboBox1->count(), 6);
    EXPECT_EQ(e->ComboBox1->itemText(5), QStringLiteral("5"));
    EXPECT_EQ(e->shown(), 3);
    // Compared with a newly built map 3, so a copy of the last map, 4, would fail.
    EXPECT_EQ(MapLayerBytes(e->warmaps.map[5]), MapLayerBytes(scenefix::BattleMap(3)));

    // Deleting with the last shown shows the one before it first.
    e->ComboBox1->setCurrentIndex(5);
    e->chooseMap(5);
    e->deleteLastMap();
    EXPECT_EQ(asked.takeLast(), WarMapRemovedText());
    EXPECT_EQ(e->shown(), 4);
    EXPECT_EQ(e->ComboBox1->currentIndex(), 4);
    EXPECT_EQ(e->ComboBox1->count(), 5);

    // An edit, then save: both files are what the writer encodes.
    ChooseLayer(e, 2); // "建筑"
    e->DropPicture(TPictureDragSource::GrpViewer, 4);
    // Lands on map 4, the one shown since the deletion. Picture 4 is stored as 8 in layer 1.
    Click(e, Qt::RightButton, 1, 2);
    ASSERT_EQ(e->warmaps.map[4].cell(1, 1, 2), 8);
    e->saveMaps();
    EXPECT_EQ(asked.takeLast(), MapSavedText());
    EXPECT_FALSE(e->HasUnsavedEdits());
    QByteArray idx, grp;
    // Encoding the maps in memory gives the expected bytes. Reading the files back afterwards
    // checks the content too, which a comparison of encoded bytes alone would not do.
    ASSERT_TRUE(EncodeWarMaps(e->warmaps, idx, grp));
    EXPECT_EQ(FileBytes(folder + "warfld.idx"), idx);
    EXPECT_EQ(FileBytes(folder + "warfld.grp"), grp);
    Tmapstruct back;
    ASSERT_EQ(ReadWarMaps(folder + "warfld.idx", folder + "warfld.grp", back), 1);
    EXPECT_EQ(back.num, 5);
    EXPECT_EQ(back.map[4].cell(1, 1, 2), 8);

    // Down to one map; the last one cannot go.
    while (e->warmaps.map.size() > 1) {
        e->deleteLastMap();
        EXPECT_EQ(asked.takeLast(), WarMapRemovedText());
    }
    EXPECT_EQ(e->shown(), 0);
    e->deleteLastMap();
    EXPECT_EQ(asked.takeLast(), WarMapLastMapText());
    EXPECT_EQ(e->warmaps.num, 1);
    EXPECT_EQ(e->ComboBox1->count(), 1);

    // Unsaved edits are asked for before the window closes.
    answer = false;
    EXPECT_FALSE(e->close());
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(EditorWindow(SlotWarMapEditor), e);
}

TEST_F(WarEditorTest, DropsBySourceAndModeAndAFailedTileSwitch)
{
    WarMapEditor *e = Open();
    ASSERT_NE(e, nullptr);
    // The IMZ file is missing: its message, the radio back, RLE tiles and input kept.
    e->RadioGroup1Buttons->button(IMZMode)->click();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith(QStringLiteral("读取IMZ文件失败！\n")) &&
                asked[0].contains(QDir::toNativeSeparators(GameFile(WMapImzFile))))
        << asked[0].toStdString();
    EXPECT_EQ(e->EditMode(), RLEMode);
    EXPECT_TRUE(e->RadioGroup1Buttons->button(RLEMode)->isChecked());
    EXPECT_TRUE(e->MapInitial());
    // The default of -1 tells a missing key from a stored 0, so the old mode must really be in the
    // file after the failed switch.
    EXPECT_EQ(
        TIniFile(folder + "Tarnix.ini").ReadInteger(QStringLiteral("File"), QStringLiteral("WarMode"), -1),
        0);
    asked.clear();

    // A picture is taken only from the source that fits the mode: the GRP viewer for RLE, the IMZ
    // editor for PNG. A source that does not fit leaves picture 9 but still drops the held block;
    // on "全部" both stay.
    struct Case {
        TMapEditMode mode;
        TPictureDragSource source;
        int layerIndex;
        int pic; // after the drop, from 9 and a held block
        bool held;
    };
    const TPictureDragSource grp = TPictureDragSource::GrpViewer, imz = TPictureDragSource::ImzEditor;
    const Case cases[] = {
        {RLEMode, grp, 1, 4, false}, {RLEMode, imz, 2, 9, false}, {PNGMode, imz, 1, 4, false},
        {PNGMode, grp, 0, 9, false}, {RLEMode, grp, 3, 9, true}, // nothing on "全部"
    };
    for (const Case &c : cases) {
        if (e->EditMode() != c.mode) {
            ASSERT_TRUE(e->SetEditMode(c.mode));
        }
        ChooseLayer(e, c.layerIndex);
        // Set after the layer is chosen, so that a change seen below comes from the drop and not
        // from ChooseLayer.
        e->state.pic = 9;
        e->state.blockHeld = true;
        e->DropPicture(c.source, 4);
        EXPECT_EQ(e->state.pic, c.pic) << int(c.mode) << ' ' << c.layerIndex;
        EXPECT_EQ(e->state.blockHeld, c.held) << int(c.mode) << ' ' << c.layerIndex;
    }
    EXPECT_TRUE(asked.isEmpty()) << asked.join('\n').toStdString();
    ChooseLayer(e, 1);
    // The last case left the editor in RLE mode, so the source fits and only the size is refused.
    // Stored doubled, 20000 would be 40000, above the 32767 that a signed two-byte value can hold.
    e->DropPicture(TPictureDragSource::GrpViewer, 20000);
    EXPECT_EQ(asked, QStringList{CellPictureTooLargeText(20000)});
    EXPECT_EQ(e->state.pic, 9);
}

TEST_F(WarEditorTest, ModulesAndThePictureExport)
{
    WarMapEditor *e = Open();
    ASSERT_NE(e, nullptr);
    ChooseLayer(e, 1);
    e->exportModule();
    EXPECT_EQ(asked.takeLast(), MapModuleLayerText());

    ChooseLayer(e, 3);
    Mouse(e, QEvent::MouseButtonPress, Qt::LeftButton, 10, 10);
    Mouse(e, QEvent::MouseButtonRelease, Qt::LeftButton, 12, 11);
    const QString module = folder + "block.wmd";
    ASSERT_TRUE(e->ExportModuleTo(module));
    // Two layers of 3 by 2 cells at two bytes each make 24 bytes, and with the 8 others the file
    // has 32.
    EXPECT_EQ(FileBytes(module).size(), 8 + 2 * 3 * 2 * 2);
    // The pictures' extensions are added to the full module name, giving block.wmd.png and
    // block.wmd.bmp.
    EXPECT_TRUE(QFileInfo::exists(module + ".png"));
    EXPECT_TRUE(QFileInfo::exists(module + ".bmp"));

    ChooseLayer(e, 1);
    e->DropPicture(TPictureDragSource::GrpViewer, 2);
    // Started from the ground layer with a picture chosen, so the import has to switch the layer
    // and its box to "全部" and replace the picture, -1 meaning none, by the block.
    ASSERT_TRUE(e->ImportModuleFrom(module));
    EXPECT_EQ(e->state.layer, WarLayerAll);
    EXPECT_EQ(e->ComboBox2->currentIndex(), 3);
    EXPECT_EQ(e->state.pic, -1);
    EXPECT_EQ(QSize(e->state.warblock.x, e->state.warblock.y), QSize(3, 2));

    e->ExportGroundCheckBox->setChecked(false);
    ASSERT_TRUE(e->ExportPictureTo(folder + "map", 2));
    EXPECT_EQ(asked.takeLast(), MapExportDoneText());
    EXPECT_TRUE(QFileInfo::exists(folder + "map.png"));
    // The ground was switched off above, so now neither layer is left to draw and the export ends
    // with its message.
    e->ExportBuildingCheckBox->setChecked(false);
    e->exportPicture();
    EXPECT_EQ(asked.takeLast(), MapExportNoLayerText());
}

} // namespace
