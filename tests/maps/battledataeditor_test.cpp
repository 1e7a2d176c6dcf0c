// The battle-data editor headless on a small game folder of our own: opening
// from the registry on three battles with their rows, map preview and unit
// markers; the preview scale and switch; editing rows through the record
// picker and the input boxes; picking and moving units with the mouse;
// appending and removing battles; saving (also into a folder that refuses the
// write) and the spreadsheet commands.
#include "maps/ui/battledataeditor.h"

#include "editor_test_util.h"

#include "core/config.h"
#include "core/wfile.h"
#include "fixtures/battledata_fixture.h"
#include "head/globals.h"
#include "head/rdata.h"
#include "pictures/archive.h"
#include "platform/ini.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editordocument.h"
#include "platform/ui/editorregistry.h"
#include "records/reditmodel.h"
#include "records/ui/recordpicker.h"
#include "records/wardata.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QListWidget>
#include <QMdiArea>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace editortest;


// Rows of the fixture layout: 编号, 名称, 地图, 经验, 音乐, then six each of the
// manual persons, the automatic persons, friend x and friend y, then 20 enemies
// of person, x and y, then 奖励.
constexpr int NameRow = 1, MapRow = 2, ExpRow = 3, AutoRow = 11, FriendXRow = 17, FriendYRow = 23,
              EnemyRow = 29, RowCount = 90;

class BattleDataEditorTest : public HostedEditorTest {
  protected:
    void SetUp() override
    {
        EnsureApplication();
        ASSERT_TRUE(dir.isValid());
        folder = dir.path() + '/';
        QString error;
        ASSERT_TRUE(battlefix::MakeBattleDataFolder(folder, error)) << error.toStdString();
        StartHost(QSize(1400, 900), {SlotWarEditor});
        // Input boxes get `typed` when it is set.
        DialogAnswerHook = [this](const DialogRequest &request, QString &reply) {
            asked << request.text;
            if (request.kind == DialogKind::Input && !typed.isEmpty()) {
                reply = typed;
                return true;
            }
            return answer;
        };
        RegisterBattleDataEditor();
    }

    BattleDataEditor *Open() { return qobject_cast<BattleDataEditor *>(OpenEditor(SlotWarEditor)); }
    TRdata &Shown(BattleDataEditor *e) { return WEditFile.Wtype.Rdata[size_t(e->ShownBattle())]; }
    int64_t Value(BattleDataEditor *e, int row) { return WarRowValue(Shown(e), e->rows()[size_t(row)]); }
    void Set(BattleDataEditor *e, int row, int64_t v)
    {
        SetRdataInt(*WarRowMember(Shown(e), e->rows()[size_t(row)]), v);
    }
    void DoubleClick(BattleDataEditor *e, int row)
    {
        e->ListBox1->setCurrentRow(row);
        e->editRow();
    }
    // Friend slot 0 at (10, 12) with person 1, every manual person -1, enemy 0 at (30, 30).
    void PlaceUnits(BattleDataEditor *e)
    {
        for (int r = 0; r < 6; ++r)
            Set(e, 5 + r, -1);
        Set(e, AutoRow, 1);
        Set(e, FriendXRow, 10);
        Set(e, FriendYRow, 12);
        Set(e, EnemyRow, 2);
        Set(e, EnemyRow + 1, 30);
        Set(e, EnemyRow + 2, 30);
        e->displayW();
        e->countwarpos();
    }
    QPoint MarkerCentre(BattleDataEditor *e, int x, int y)
    {
        const int s = e->preview().scale();
        const QPoint p = WarMarkerPoint(e->preview().image().size(), s, x, y);
        return QPoint(p.x(), p.y() - s);
    }

    QString typed;
};

TEST_F(BattleDataEditorTest, OpensOnTheBattlesWithRowsPreviewAndMarkers)
{
    BattleDataEditor *e = Open();
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(asked.isEmpty()) << asked.join('\n').toStdString();
    EXPECT_EQ(e->windowTitle(), QStringLiteral("战斗数据编辑"));
    for (const char *name : {"Label1", "ComboBox1", "ListBox1", "Button1", "Button2", "Button3", "Button4",
                             "Button11", "Button12", "CheckBox1", "CheckBox2", "SpinEdit1", "Label2", "Image1",
                             "ScrollBox1", "StatusBar1", "StatusBar2", "Panel1", "Panel4"})
        EXPECT_NE(e->findChild<QWidget *>(QLatin1String(name)), nullptr) << name;
    EXPECT_FALSE(e->Button5->isVisibleTo(e));
    ASSERT_EQ(e->ComboBox1->count(), 3);
    EXPECT_EQ(e->ComboBox1->itemText(1), WarCaption(1));
    EXPECT_NE(e->ComboBox1->itemText(1), QStringLiteral("1"));
    EXPECT_EQ(e->ListBox1->count(), RowCount);
    EXPECT_TRUE(e->ListBox1->item(AutoRow)->text().startsWith(QStringLiteral("自动人物1")));
    EXPECT_TRUE(e->CheckBox2->isChecked()); // [W_Modify] selectcontinue=1
    EXPECT_EQ(e->SpinEdit1->value(), 3);
    EXPECT_EQ(e->preview().image().size(), QSize(384, 384));
    EXPECT_EQ(e->Image1->picture(), e->preview().image());
    EXPECT_EQ(e->maps().num, battlefix::MapCount);
    EXPECT_TRUE(e->tileSource().loaded());
    EXPECT_NE(e->preview().clean(), QImage(384, 384, QImage::Format_RGB32)); // the map is drawn

    // A click on a row shows its note; the cell under the mouse and its unit are named.
    PlaceUnits(e);
    e->ListBox1->setCurrentRow(ExpRow);
    e->selectRow();
    EXPECT_EQ(e->NoteText(), QStringLiteral("获得经验"));
    EXPECT_FALSE(e->selection().selected);
    e->imageMoved(MarkerCentre(e, 10, 12));
    EXPECT_EQ(e->StatusText(), QStringLiteral("X=10,Y=12 友军1"));
    e->imageMoved(MarkerCentre(e, 30, 30));
    EXPECT_EQ(e->StatusText(), QStringLiteral("X=30,Y=30 敌军1"));
    EXPECT_EQ(e->preview().image().pixel(WarMarkerPoint(QSize(384, 384), 3, 10, 12)), WarFriendMarker);
    EXPECT_EQ(e->preview().image().pixel(WarMarkerPoint(QSize(384, 384), 3, 30, 30)), WarEnemyMarker);

    // A map number of -1 gives a black map with the markers; the other battle shows its own map.
    const QImage map0 = e->preview().clean();
    Set(e, MapRow, -1);
    e->redrawPreview();
    e->countwarpos();
    EXPECT_EQ(e->preview().clean().pixel(192, 192), qRgb(0, 0, 0));
    EXPECT_EQ(e->preview().image().pixel(WarMarkerPoint(QSize(384, 384), 3, 10, 12)), WarFriendMarker);
    e->ComboBox1->setCurrentIndex(1);
    e->chooseBattle();
    EXPECT_NE(e->preview().clean(), map0);

    // The scale is kept in the configuration; the switch hides and shows the thumbnail.
    e->SpinEdit1->setValue(5);
    EXPECT_EQ(e->preview().image().size(), QSize(640, 640));
    EXPECT_EQ(e->Image1->picture().size(), QSize(640, 640));
    EXPECT_EQ(TIniFile(folder + "Tarnix.ini").ReadInteger("file", "warsmallmapsize", 0), 5);
    e->CheckBox1->click();
    EXPECT_FALSE(e->Image1->isVisibleTo(e));
    e->CheckBox1->click();
    EXPECT_TRUE(e->Image1->isVisibleTo(e));
    e->CheckBox2->click();
    EXPECT_EQ(WSelectContinue, 0);
    EXPECT_EQ(TIniFile(folder + "Tarnix.ini").ReadInteger("W_Modify", "selectcontinue", 9), 0);
}

TEST_F(BattleDataEditorTest, RowsAreEditedThroughThePickerAndTheInputBoxes)
{
    BattleDataEditor *e = Open();
    ASSERT_NE(e, nullptr);
    RecordPicker *picker = GetRecordPicker();
    Set(e, AutoRow, 0);
    QStringList shown;
    QTimer::singleShot(0, picker, [&] {
        for (int i = 0; i < picker->ComboBox1->count(); ++i)
            shown << picker->ComboBox1->itemText(i);
        picker->ComboBox1->setCurrentIndex(3);
        picker->Button1->click();
    });
    DoubleClick(e, AutoRow);
    ASSERT_EQ(shown.size(), 5); // "-1" and the fixture's four persons
    EXPECT_EQ(shown[0], QStringLiteral("-1"));
    EXPECT_EQ(Value(e, AutoRow), 2);
    EXPECT_TRUE(e->ListBox1->item(AutoRow)->text().endsWith(shown[3]));
    EXPECT_TRUE(e->Modified());
    EXPECT_EQ(e->ListBox1->currentRow(), AutoRow);
    // Cancel, and confirming with no entry chosen, keep the value (never -2).
    for (bool confirm : {false, true}) {
        QTimer::singleShot(0, picker, [&] {
            picker->ComboBox1->setCurrentIndex(-1);
            (confirm ? picker->Button1 : picker->Button2)->click();
        });
        DoubleClick(e, AutoRow);
        EXPECT_EQ(Value(e, AutoRow), 2) << confirm;
    }

    // Numbers: typed, cancelled (nothing changes), and a text that is no number.
    typed = QStringLiteral("77");
    DoubleClick(e, ExpRow);
    EXPECT_EQ(Value(e, ExpRow), 77);
    typed.clear();
    answer = false;
    const QByteArray before(Shown(e).bytes(), qsizetype(Shown(e).size()));
    DoubleClick(e, ExpRow);
    DoubleClick(e, NameRow);
    EXPECT_EQ(QByteArray(Shown(e).bytes(), qsizetype(Shown(e).size())), before);
    answer = true;
    typed = QStringLiteral("7x");
    asked.clear();
    DoubleClick(e, ExpRow);
    EXPECT_EQ(Value(e, ExpRow), 77);
    EXPECT_EQ(asked.size(), 2); // the input box and the conversion error

    // A new name renames the battle's item, which stays chosen.
    typed = QStringLiteral("新战");
    DoubleClick(e, NameRow);
    EXPECT_EQ(e->ComboBox1->itemText(0), QStringLiteral("0新战"));
    EXPECT_EQ(e->ComboBox1->currentIndex(), 0);
}

TEST_F(BattleDataEditorTest, UnitsArePickedAndMovedWithTheMouse)
{
    BattleDataEditor *e = Open();
    ASSERT_NE(e, nullptr);
    e->CheckBox2->setChecked(false);
    PlaceUnits(e);
    e->imagePressed(Qt::RightButton, MarkerCentre(e, 10, 12));
    EXPECT_FALSE(e->selection().selected);
    e->imagePressed(Qt::LeftButton, MarkerCentre(e, 10, 12));
    EXPECT_EQ(e->selection(), (TWarSelection{true, WarFriendSide, 0}));
    EXPECT_EQ(e->preview().image().pixel(WarMarkerPoint(QSize(384, 384), 3, 10, 12)), WarSelectedMarker);
    e->imagePressed(Qt::LeftButton, MarkerCentre(e, 40, 41));
    EXPECT_FALSE(e->selection().selected);
    EXPECT_EQ(Value(e, FriendXRow), 40);
    EXPECT_EQ(Value(e, FriendYRow), 41);
    EXPECT_TRUE(e->ListBox1->item(FriendXRow)->text().endsWith(QStringLiteral("40")));
    EXPECT_EQ(e->preview().image().pixel(WarMarkerPoint(QSize(384, 384), 3, 40, 41)), WarFriendMarker);
    EXPECT_TRUE(e->Modified());
    // The enemy's row picks it; with CheckBox2 it stays picked after the move.
    e->CheckBox2->setChecked(true);
    e->ListBox1->setCurrentRow(EnemyRow + 1);
    e->selectRow();
    EXPECT_EQ(e->selection(), (TWarSelection{true, WarEnemySide, 0}));
    e->imagePressed(Qt::LeftButton, MarkerCentre(e, 5, 5));
    EXPECT_EQ(e->selection(), (TWarSelection{true, WarEnemySide, 0}));
    EXPECT_EQ(Value(e, EnemyRow + 1), 5);
    EXPECT_EQ(e->ListBox1->currentRow(), EnemyRow + 1);
}

TEST_F(BattleDataEditorTest, BattlesAreAppendedRemovedAndSaved)
{
    BattleDataEditor *e = Open();
    ASSERT_NE(e, nullptr);
    const QString path = folder + "war.sta";
    const QByteArray original = FileBytes(path);
    e->ComboBox1->setCurrentIndex(1);
    e->chooseBattle();
    e->Button3->click();
    ASSERT_EQ(WEditFile.Wtype.datanum, 4);
    EXPECT_EQ(e->ComboBox1->count(), 4);
    EXPECT_EQ(e->ShownBattle(), 3);
    const TRdata &copy = WEditFile.Wtype.Rdata[3];
    EXPECT_EQ(QByteArray(copy.bytes(), qsizetype(copy.size())),
              QByteArray(WEditFile.Wtype.Rdata[1].bytes(), qsizetype(copy.size())));

    // Removing the shown last battle shows the new last one with its own rows.
    Set(e, ExpRow, 999);
    e->Button4->click();
    EXPECT_EQ(WEditFile.Wtype.datanum, 3);
    EXPECT_EQ(e->ShownBattle(), 2);
    EXPECT_EQ(e->ComboBox1->count(), 3);
    EXPECT_EQ(Value(e, ExpRow), GetRdataInt(WEditFile.Wtype.Rdata[2].value(3, 0, 0)));
    e->Button4->click();
    e->Button4->click();
    EXPECT_EQ(WEditFile.Wtype.datanum, 1);
    asked.clear();
    e->Button4->click();
    EXPECT_EQ(asked, QStringList{WarRemoveLastRefusedText});
    EXPECT_EQ(WEditFile.Wtype.datanum, 1);

    // Saving writes the working copy and reads BaseWFile again, without a message.
    asked.clear();
    e->Button2->click();
    EXPECT_TRUE(asked.isEmpty()) << asked.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(e->Modified());
    EXPECT_EQ(FileBytes(path), EncodeWFile(WEditFile));
    EXPECT_EQ(EncodeWFile(BaseWFile), EncodeWFile(WEditFile));
    EXPECT_EQ(BaseWFile.Wtype.namepos, 1);
    EXPECT_NE(FileBytes(path), original);

    // A folder that refuses the write: the message, the old file whole, the edits kept.
    const QByteArray saved = FileBytes(path);
    Set(e, ExpRow, 5);
    e->Button3->click();
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                                  QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
    // Root writes anywhere: the save then runs as an ordinary user.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(seteuid(65534), 0);
    }
    asked.clear();
    e->Button2->click();
    if (root) {
        ASSERT_EQ(seteuid(0), 0);
    }
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith(WarSaveFailedText)) << asked[0].toStdString();
    EXPECT_EQ(FileBytes(path), saved);
    EXPECT_TRUE(e->Modified());
    EXPECT_EQ(WEditFile.Wtype.datanum, 2);

    // Reading again asks first; Cancel keeps the edits.
    answer = false;
    e->Button1->click();
    EXPECT_EQ(WEditFile.Wtype.datanum, 2);
    answer = true;
    e->Button1->click();
    EXPECT_EQ(WEditFile.Wtype.datanum, 1);
    EXPECT_FALSE(e->Modified());
}

// A battle file cut inside its last battle (by a damaged copy, another tool): all
// its battles are listed, the window says which battle read zeros before any
// edit, and a save after one edit keeps every byte the file held.
TEST_F(BattleDataEditorTest, ABattleCutShortIsSaidAndItsBytesAreSaved)
{
    const QString path = folder + "war.sta";
    const int64_t size = WRecordSize(WarLayout);
    const QByteArray whole = FileBytes(path);
    ASSERT_EQ(whole.size() % size, 0);
    const int battles = int(whole.size() / size);
    const QByteArray cut = whole.chopped(10);
    ASSERT_TRUE(RenameOverAsAnotherProgram(path, cut));
    BattleDataEditor *e = Open();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->ComboBox1->count(), battles);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0], QStringLiteral("读取战斗文件时发现以下问题：\n") + QDir::toNativeSeparators(path) +
                            QStringLiteral("：文件长 %1 字节，少于应有的 %2 字节，战斗 %3 缺少的 10 字节按 0 读取")
                                .arg(cut.size())
                                .arg(whole.size())
                                .arg(battles - 1));
    typed = QStringLiteral("4321");
    DoubleClick(e, ExpRow);
    ASSERT_TRUE(e->Modified());
    e->Button2->click();
    const QByteArray saved = FileBytes(path);
    ASSERT_EQ(saved.size(), whole.size());
    EXPECT_EQ(saved.right(10), QByteArray(10, '\0'));
    // Only the edited value differs from what the file held.
    int differing = 0;
    for (qsizetype i = 0; i < cut.size(); ++i)
        differing += saved[i] != cut[i];
    EXPECT_GT(differing, 0);
    EXPECT_LE(differing, 4);
}

// "读取战斗文件" on a battle file that is not there keeps the working copy and says
// so; the next save writes the battles shown, not an empty file.
TEST_F(BattleDataEditorTest, ReadingAMissingBattleFileKeepsTheWorkingCopy)
{
    BattleDataEditor *e = Open();
    ASSERT_NE(e, nullptr);
    const QString path = folder + "war.sta";
    const int battles = WEditFile.Wtype.datanum;
    e->Button3->click(); // one more battle, unsaved
    ASSERT_EQ(WEditFile.Wtype.datanum, battles + 1);
    const QByteArray shown = EncodeWFile(WEditFile);
    ASSERT_TRUE(QFile::remove(path));
    asked.clear();
    e->Button1->click();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith(WFileReadFailedText)) << asked[0].toStdString();
    EXPECT_TRUE(asked[0].contains(QStringLiteral("文件不存在"))) << asked[0].toStdString();
    EXPECT_EQ(EncodeWFile(WEditFile), shown);
    EXPECT_EQ(e->ComboBox1->count(), battles + 1);
    EXPECT_TRUE(e->Modified());
    e->Button2->click();
    EXPECT_EQ(FileBytes(path), shown);
}

// After a game-folder change the preview draws the new folder's battle maps with its tiles.
TEST_F(BattleDataEditorTest, ThePreviewFollowsTheGameFolder)
{
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    const QString next = other.path() + '/';
    QString error;
    ASSERT_TRUE(battlefix::MakeBattleDataFolder(next, error)) << error.toStdString();
    ASSERT_TRUE(battlefix::MakeBattleDataFolder(folder, error)) << error.toStdString(); // loaded again
    TGrpArchive tiles = ReadGrpArchive(next + "smap.idx", next + "smap.grp");
    tiles.items.resize(3);
    ASSERT_TRUE(WriteGrpArchive(tiles.items, next + "smap.idx", next + "smap.grp").ok);
    for (const char *name : {"warfld.idx", "warfld.grp"})
        ASSERT_TRUE(QFile::remove(next + name));
    BattleDataEditor *e = Open();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->maps().num, battlefix::MapCount);
    ASSERT_EQ(e->tileSource().tiles().count(), 5);
    ASSERT_TRUE(ChangeGameFolderWithEditors([&] {
        ReloadGameFolder(next);
        return true;
    }));
    EXPECT_TRUE(e->maps().map.empty());
    EXPECT_EQ(e->tileSource().tiles().count(), 3);
}

TEST_F(BattleDataEditorTest, SpreadsheetCommandsReplaceTheBattlesOnlyWhenWhole)
{
    BattleDataEditor *e = Open();
    ASSERT_NE(e, nullptr);
    const QByteArray before = EncodeWFile(WEditFile);
    e->ExportExcel(folder + "w.xlsx");
    EXPECT_EQ(asked, QStringList{QStringLiteral("导出Excel成功！")});
    e->ComboBox1->setCurrentIndex(2);
    e->chooseBattle();
    asked.clear();
    e->ImportExcel(folder + "missing.xlsx");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith(WarXlsxImportFailedText));
    EXPECT_EQ(e->ShownBattle(), 2);
    EXPECT_EQ(EncodeWFile(WEditFile), before);
    asked.clear();
    e->ImportExcel(folder + "w.xlsx");
    EXPECT_EQ(asked, QStringList{QStringLiteral("导入Excel成功！")});
    EXPECT_EQ(EncodeWFile(WEditFile), before);
    EXPECT_EQ(e->ShownBattle(), 0);
    EXPECT_EQ(e->ComboBox1->count(), 3);
    // An export that cannot be written says so.
    asked.clear();
    e->ExportExcel(folder + "nofolder/w.xlsx");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith(WarXlsxExportFailedText));
}

TEST_F(BattleDataEditorTest, FailedReadsLeaveNothingToSave)
{
    // A battle file that no longer reads: the message, no battle, no row, and no save over it.
    BattleDataEditor *e = Open();
    ASSERT_NE(e, nullptr);
    const QString path = folder + "war.sta";
    const QByteArray bytes = FileBytes(path);
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkdir(path));
    asked.clear();
    e->Button1->click();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith(WFileReadFailedText)) << asked[0].toStdString();
    EXPECT_EQ(e->ComboBox1->count(), 0);
    EXPECT_EQ(e->ListBox1->count(), 0);
    EXPECT_TRUE(e->units().friends.empty());
    asked.clear();
    e->Button3->click(); // a new zero battle may be made ...
    EXPECT_EQ(e->ComboBox1->count(), 1);
    e->Button2->click(); // ... but not saved over what stands there
    ASSERT_EQ(asked.size(), 2);
    EXPECT_TRUE(asked[1].startsWith(WarSaveFailedText));
    EXPECT_TRUE(QFileInfo(path).isDir());
    e->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // A layout whose battles take no byte: the opening says so and shows nothing.
    ASSERT_TRUE(QDir().rmdir(path));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    WarLayout.Wterm.clear();
    asked.clear();
    e = Open();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(
        asked[0].startsWith(WarOpenFailedText + '\n' + QDir::toNativeSeparators(path) + QStringLiteral("：")))
        << asked[0].toStdString();
    EXPECT_EQ(e->ComboBox1->count(), 0);
    e->Button2->click();
    EXPECT_EQ(FileBytes(path), bytes);
}

} // namespace
