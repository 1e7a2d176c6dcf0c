// The map editors after the game folder changed: every one draws with the new
// folder's tiles and palette (or with none when the new folder has none), the
// battle-data preview with its battle maps and tiles, and the scene editor's
// "进度" list keeps naming the slots when the new folder's slot does not read.
#include "maps/ui/mainmapeditor.h"
#include "maps/ui/scenemapeditor.h"
#include "maps/ui/warmapeditor.h"

#include "editor_test_util.h"

#include "core/config.h"
#include "fixtures/sceneeditor_fixture.h"
#include "head/globals.h"
#include "maps/mapsurface.h"
#include "maps/scenedoc.h"
#include "pictures/archive.h"
#include "pictures/palette.h"
#include "platform/ui/editordocument.h"

#include <QComboBox>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using namespace editortest;

class GameFolderChangeTest : public HostedEditorTest {
  protected:
    void SetUp() override
    {
        EnsureApplication();
        ASSERT_TRUE(dir.isValid() && other.isValid());
        newFolder = other.path() + '/';
        QString error;
        // The new folder first: making a folder loads it, and the editors start on the old one.
        ASSERT_TRUE(scenefix::MakeSceneEditorFolder(newFolder, error)) << error.toStdString();
        folder = dir.path() + '/';
        ASSERT_TRUE(scenefix::MakeSceneEditorFolder(folder, error)) << error.toStdString();
        StartHost(QSize(1600, 1000), {SlotWarMapEditor, SlotSceneMapEditor, SlotMainMapEditor});
        RegisterWarMapEditor();
        RegisterSceneMapEditor();
        RegisterMainMapEditor();
    }
    void ChangeFolder()
    {
        ASSERT_TRUE(ChangeGameFolderWithEditors([this] {
            ReloadGameFolder(newFolder);
            return true;
        }));
        QCoreApplication::processEvents();
    }

    QTemporaryDir other;
    QString newFolder;
};

TEST_F(GameFolderChangeTest, MapEditorsDrawWithTheNewFoldersTilesAndPalette)
{
    // The new folder: three of the five tiles, another palette, and slot 0 without its scene maps.
    TGrpArchive tiles = ReadGrpArchive(newFolder + "smap.idx", newFolder + "smap.grp");
    ASSERT_EQ(tiles.items.size(), 5u);
    tiles.items.resize(3);
    ASSERT_TRUE(WriteGrpArchive(tiles.items, newFolder + "smap.idx", newFolder + "smap.grp").ok);
    {
        QFile col(newFolder + "smap.col");
        ASSERT_TRUE(col.open(QIODevice::WriteOnly));
        col.write(QByteArray(768, '\x0A'));
    }
    ASSERT_TRUE(QFile::remove(newFolder + "save/S0.grp"));

    std::vector<MapEditorFrame *> editors;
    for (int slot : {SlotWarMapEditor, SlotSceneMapEditor, SlotMainMapEditor}) {
        auto *e = qobject_cast<MapEditorFrame *>(OpenEditor(slot));
        ASSERT_NE(e, nullptr) << slot << asked.join('\n').toStdString();
        ASSERT_EQ(e->tiles().count(), 5) << slot;
        editors.push_back(e);
    }
    const QList<QRgb> oldColours = editors[0]->view().base().colorTable();
    auto *scene = qobject_cast<SceneMapEditor *>(editors[1]);
    ASSERT_EQ(scene->ComboBox1->currentIndex(), 0);
    asked.clear();

    ChangeFolder();
    const QList<QRgb> newColours = MapColorTable(GamePalettePlanes());
    ASSERT_NE(newColours, oldColours);
    for (MapEditorFrame *e : editors) {
        SCOPED_TRACE(e->windowTitle().toStdString());
        EXPECT_EQ(e->tiles().count(), 3);
        EXPECT_TRUE(e->MapInitial());
        EXPECT_EQ(e->view().base().colorTable(), newColours);
    }
    // Slot 0 of the new folder holds no scene: the list still names the slots and shows slot 0.
    EXPECT_EQ(scene->ComboBox1->count(), scenefix::SlotCount);
    EXPECT_EQ(scene->ComboBox1->itemText(1), QStringLiteral("进度一"));
    EXPECT_EQ(scene->ComboBox1->currentIndex(), 0);
    EXPECT_EQ(scene->document.shownMap(), nullptr);
    EXPECT_TRUE(asked.contains(SceneSlotRereadUnreadableText(0)) ||
                asked.contains(SceneSlotRereadEmptyText(0)))
        << asked.join('\n').toStdString();

    // A folder without any tiles: none are drawn; the scene and main maps take no
    // input then (a battle map's missing archive is an empty one).
    for (const char *name : {"smap.idx", "smap.grp", "smap.imz"})
        QFile::remove(newFolder + name);
    QDir(newFolder + "smappng").removeRecursively();
    ChangeFolder();
    for (MapEditorFrame *e : editors) {
        SCOPED_TRACE(e->windowTitle().toStdString());
        EXPECT_EQ(e->tiles().count(), 0);
        EXPECT_EQ(e->MapInitial(), e == editors[0]);
    }
}

} // namespace
