// Another program saving the files an editor window holds: a second process of
// ours (tests/pairsaver) saves them through the safe writer, announced to no
// one here. The window sees it through the watch of its files: without edits
// it reads them again, with edits it asks. A save over them asks first; No
// leaves the disk and the window's edits, Yes writes. One table over the
// editor kinds: the R-file editor's slot, the event editor, the battle-map
// editor and the archive viewer. A second table has the other program's save
// hold the lock while the window's save waits for it: the writer decides
// under the lock, for every family of saves.
#include "shell/pairsave_versions.h"

#include "events/eventmodel.h"
#include "events/ui/eventeditor.h"
#include "fixtures/events_fixture.h"
#include "maps/ui/mainmapeditor.h"
#include "maps/ui/scenemapeditor.h"
#include "maps/ui/warmapeditor.h"
#include "pictures/grpgrid.h"
#include "pictures/ui/archiveviewer.h"
#include "pictures/ui/imzeditor.h"
#include "platform/filechanges.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/safewritefiles.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editordocument.h"
#include "records/reditmodel.h"
#include "records/ui/recordeditor.h"
#include "test_app.h"
#include "test_events.h"
#include "test_files.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

namespace {

QString SaverBinary()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + QStringLiteral("/tarnix_pairsaver");
}

// The other program saves version v of the kind into the folder and ends;
// meanwhile this process runs no event loop, so the windows have not heard of it.
void OtherProgramSaves(SaveKind kind, const QString &folder, int v)
{
    QProcess child;
    child.start(SaverBinary(), {QStringLiteral("hold"), QString::fromLatin1(SaveKindName(kind)), folder,
                                QString::number(v), QStringLiteral("1000000")});
    ASSERT_TRUE(child.waitForStarted(10000));
    ASSERT_TRUE(child.waitForFinished(30000));
    const QByteArray said = child.readAllStandardOutput();
    ASSERT_TRUE(said.startsWith("saved")) << said.toStdString();
}

// Long enough for the watch's notice of a save and the check after it.
void RunPastTheWatch()
{
    RunEventsFor(3 * FileWatchQuietMs);
}

// One editor kind: the folder readied for its window (before version 0 is
// saved there), the window, how many items it shows (records, events, maps,
// pictures), one item added as an edit, its save command, how many items the
// files on disk hold, and the files it holds, in the order it holds them.
struct EditorCase {
    const char *what;
    SaveKind kind;
    std::function<void(const QString &folder)> ready;
    std::function<QWidget *()> open;
    std::function<int(QWidget &)> shown;
    std::function<void(QWidget &)> edit;
    std::function<void(QWidget &)> save;
    std::function<int(const QString &folder)> onDisk;
    std::function<QStringList(const QString &folder)> files;
};

void PrintTo(const EditorCase &c, std::ostream *os)
{
    *os << c.what;
}

int RecordsOnDisk(const QString &folder)
{
    UsePairSaveLayout();
    TRFile read;
    return ReadRFile(RPairIdx(folder), RPairGrp(folder), read).ok ? read.Rtype[0].datanum : -1;
}

int EventsOnDisk(const QString &folder)
{
    const TEventSetFiles files = EventSetIn(folder);
    std::vector<TEventData> events;
    QString error;
    return readkdef(files.kdefIdx, files.kdefGrp, events, error) ? int(events.size()) : -1;
}

int MapsOnDisk(const QString &folder)
{
    Tmapstruct maps;
    return ReadWarMaps(WarIdx(folder), WarGrp(folder), maps) == 1 ? maps.num : -1;
}

int PicturesOnDisk(const QString &folder)
{
    const TGrpArchive read = ReadGrpArchive(ArchiveIdx(folder), ArchiveGrp(folder));
    return read.ok() ? int(read.items.size()) : -1;
}

const EditorCase Editors[] = {
    {"R slot in the record editor", SaveKind::RPair,
     [](const QString &) {
         UsePairSaveLayout();
         RSectionCount = 1;
         RIdxList = {QStringLiteral("r.idx")};
         RGrpList = {QStringLiteral("r.grp")};
     },
     [] { return static_cast<QWidget *>(new RecordEditor); },
     [](QWidget &) { return EditRFile.Rtype.empty() ? -1 : EditRFile.Rtype[0].datanum; },
     [](QWidget &w) { static_cast<RecordEditor &>(w).addRecord(); },
     [](QWidget &w) { static_cast<RecordEditor &>(w).Button2->click(); }, RecordsOnDisk,
     [](const QString &f) {
         return QStringList{RPairIdx(f), RPairGrp(f)};
     }},
    {"event editor", SaveKind::EventSet,
     [](const QString &folder) {
         UseEventSetFolder(folder);
         TIniFile ini(folder + IniFileName);
         QString error;
         ASSERT_TRUE(WriteDemoKdefIni(ini, error)) << error.toStdString();
     },
     [] { return static_cast<QWidget *>(new EventEditor); },
     [](QWidget &) { return int(KdefEdit.eventlist.size()); },
     [](QWidget &w) { static_cast<EventEditor &>(w).addEvent(); },
     [](QWidget &w) { static_cast<EventEditor &>(w).saveFiles(); }, EventsOnDisk,
     [](const QString &f) {
         const TEventSetFiles s = EventSetIn(f);
         return QStringList{s.kdefIdx, s.kdefGrp, s.talkIdx, s.talkGrp};
     }},
    {"battle-map editor", SaveKind::WarMaps,
     [](const QString &) {
         WarMapDefIdxFile = QStringLiteral("war.idx");
         WarMapDefGrpFile = QStringLiteral("war.grp");
         WarMapIdxFile = QStringLiteral("tiles.idx");
         WarMapGrpFile = QStringLiteral("tiles.grp");
     },
     [] {
         auto *editor = new WarMapEditor;
         EXPECT_TRUE(editor->Open());
         return static_cast<QWidget *>(editor);
     },
     [](QWidget &w) { return static_cast<WarMapEditor &>(w).warmaps.num; },
     [](QWidget &w) { static_cast<WarMapEditor &>(w).addMap(); },
     [](QWidget &w) { static_cast<WarMapEditor &>(w).saveMaps(); }, MapsOnDisk,
     [](const QString &f) {
         return QStringList{WarIdx(f), WarGrp(f)};
     }},
    {"archive viewer", SaveKind::Archive, [](const QString &) {},
     [] {
         auto *viewer = new ArchiveViewer;
         viewer->SetArchiveFiles(ArchiveIdx(GamePath), ArchiveGrp(GamePath));
         viewer->Button4->click();
         return static_cast<QWidget *>(viewer);
     },
     [](QWidget &) { return int(grpcount); },
     [](QWidget &w) { static_cast<ArchiveViewer &>(w).appendPicture(); },
     [](QWidget &w) { static_cast<ArchiveViewer &>(w).Button5->click(); }, PicturesOnDisk,
     [](const QString &f) {
         return QStringList{ArchiveIdx(f), ArchiveGrp(f)};
     }},
};

// An IMZ container as its picture count and the first picture's anchor (the
// two versions differ in the anchor, an edit in the count).
int ImzSignature(const Timz &imz)
{
    return imz.PNGnum < 1 ? -1 : imz.imzPNG[0].x * 1000 + imz.PNGnum;
}

int ImzFileOnDisk(const QString &folder)
{
    Timz imz;
    return ReadImzSingleFile(ImzFilePath(folder), imz) ? ImzSignature(imz) : -1;
}

int ImzFolderOnDisk(const QString &folder)
{
    Timz imz;
    return ReadImzFolder(ImzFolderPath(folder), ImzTestIndex, true, imz) ? ImzSignature(imz) : -1;
}

QWidget *OpenImzEditor(TIMZEditMode mode, const QString &name)
{
    auto *editor = new ImzEditor;
    editor->SetEditMode(mode);
    editor->Edit2->setText(name);
    editor->showContainer();
    return editor;
}

// The first table's editors, a single file (the IMZ editor's container) and
// a folder set (the IMZ editor's folder, which the other program unpacks).
std::vector<EditorCase> LockedEditors()
{
    std::vector<EditorCase> cases(std::begin(Editors), std::end(Editors));
    const auto imzShown = [](QWidget &w) { return ImzSignature(static_cast<ImzEditor &>(w).imz); };
    const auto imzEdit = [](QWidget &w) { static_cast<ImzEditor &>(w).deleteLastPicture(); };
    const auto imzSave = [](QWidget &w) { static_cast<ImzEditor &>(w).saveContainer(); };
    cases.push_back({"IMZ file in the IMZ editor", SaveKind::ImzFile, [](const QString &) {},
                     [] { return OpenImzEditor(zIMZmode, ImzFilePath(GamePath)); }, imzShown, imzEdit,
                     imzSave, ImzFileOnDisk, [](const QString &f) { return QStringList{ImzFilePath(f)}; }});
    cases.push_back({"IMZ folder in the IMZ editor", SaveKind::ImzFolder, [](const QString &) {},
                     [] { return OpenImzEditor(zPNGmode, ImzFolderPath(GamePath)); }, imzShown, imzEdit,
                     imzSave, ImzFolderOnDisk,
                     [](const QString &f) {
                         return QStringList{ImzFolderPath(f) + "/index.ka", ImzFolderPath(f) + "/index.txt"};
                     }});
    return cases;
}

class OtherProgram : public ::testing::TestWithParam<EditorCase> {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(SaverBinary()).isExecutable()) << SaverBinary().toStdString();
        EnsureApplication();
        ResetGlobals();
        ResetGrpListState();
        ASSERT_TRUE(dir.isValid());
        folder = dir.path() + QLatin1Char('/');
        GamePath = BaseDir = folder;
        DialogAnswerHook = [this](const DialogRequest &r, QString &) {
            if (r.kind == DialogKind::YesNo) {
                overwriteAsked << r.text;
                return overwrite;
            }
            if (r.text.contains(QStringLiteral("读取的文件已被改写"))) {
                rewrittenAsked << r.text; // the question before the copy goes: it stays
                return false;
            }
            return true; // messages, and the windows' own questions before an edit or a save
        };
    }
    void TearDown() override
    {
        window.reset();
        DialogAnswerHook = nullptr;
        KdefEdit = TEventEditState{};
        TalkList.clear();
        NameList.clear();
        ResetGrpListState();
        ResetGlobals();
    }

    QTemporaryDir dir;
    QString folder;
    std::unique_ptr<QWidget> window;
    QStringList overwriteAsked, rewrittenAsked;
    bool overwrite = false;
};

TEST_P(OtherProgram, TheWindowReadsItsSaveOrAsksAndASaveOverItAsksFirst)
{
    const EditorCase &c = GetParam();
    c.ready(folder);
    ASSERT_TRUE(SaveVersionOf(c.kind, folder, 0).ok);
    const int first = c.onDisk(folder);
    window.reset(c.open());
    auto *document = dynamic_cast<TEditorDocument *>(window.get());
    ASSERT_NE(document, nullptr);
    ASSERT_EQ(c.shown(*window), first);
    const QStringList files = c.files(folder);

    // No edits: the other program's save is read, without a question.
    OtherProgramSaves(c.kind, folder, 1);
    const int second = c.onDisk(folder);
    ASSERT_NE(second, first);
    ASSERT_TRUE(RunEventsUntil([&] { return c.shown(*window) == second; }));
    EXPECT_TRUE(overwriteAsked.isEmpty() && rewrittenAsked.isEmpty());
    EXPECT_FALSE(document->HasUnsavedEdits());

    // Edits, and a save before the window has heard of the other program's:
    // asked; No leaves the disk as the other program saved it, and the edits.
    c.edit(*window);
    ASSERT_TRUE(document->HasUnsavedEdits());
    OtherProgramSaves(c.kind, folder, 0);
    c.save(*window);
    EXPECT_EQ(overwriteAsked, QStringList{OverwriteQuestion(files)});
    EXPECT_EQ(c.onDisk(folder), first);
    EXPECT_TRUE(document->HasUnsavedEdits());
    EXPECT_EQ(c.shown(*window), second + 1);

    // Heard of: asked whether to read the files again; the edits stay.
    ASSERT_TRUE(RunEventsUntil([&] { return !rewrittenAsked.isEmpty(); }));
    EXPECT_EQ(rewrittenAsked,
              QStringList{DiscardQuestion(DiscardReason::Rewritten, window->windowTitle(), files)});
    EXPECT_EQ(c.shown(*window), second + 1);

    // The save still asks; Yes writes the window's copy.
    overwrite = true;
    c.save(*window);
    EXPECT_EQ(overwriteAsked.size(), 2);
    EXPECT_EQ(c.onDisk(folder), second + 1);
    EXPECT_FALSE(document->HasUnsavedEdits());

    // The window's own save is no news to it, whenever the watch reports it.
    RunPastTheWatch();
    c.edit(*window);
    c.save(*window);
    RunPastTheWatch();
    EXPECT_EQ(overwriteAsked.size(), 2);
    EXPECT_EQ(rewrittenAsked.size(), 1);
    EXPECT_EQ(c.onDisk(folder), second + 2);
}

INSTANTIATE_TEST_SUITE_P(Editors, OtherProgram, ::testing::ValuesIn(Editors),
                         [](const auto &info) { return std::string(SaveKindName(info.param.kind)); });

class OtherProgramMidSave : public OtherProgram {};

// The window reads while the other program's save of its files is half
// renamed (held there, then going on by itself): the reading waits for that
// save, and the window holds what the save left with the stamps it read
// them at. No file is marked changed, and its next save asks nothing.
TEST_P(OtherProgramMidSave, AWindowThatReadsDuringASaveHoldsTheStampsItRead)
{
    const EditorCase &c = GetParam();
    c.ready(folder);
    ASSERT_TRUE(SaveVersionOf(c.kind, folder, 0).ok);
    QProcess child;
    // Steps 0 to 2 come before the renames: 3 has renamed the first file.
    child.start(SaverBinary(), {QStringLiteral("hold"), QString::fromLatin1(SaveKindName(c.kind)), folder,
                                QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("300")});
    ASSERT_TRUE(child.waitForStarted(10000));
    ASSERT_TRUE(child.waitForReadyRead(30000));
    ASSERT_TRUE(child.readLine().startsWith("held"));
    window.reset(c.open());
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_TRUE(child.readAllStandardOutput().startsWith("saved"));
    auto *document = dynamic_cast<TEditorDocument *>(window.get());
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(c.shown(*window), c.onDisk(folder));
    EXPECT_EQ(document->HeldFiles().Changed(), QStringList());
    EXPECT_EQ(document->HeldFiles().ChangedSinceRead(), QStringList());
    c.edit(*window);
    c.save(*window);
    EXPECT_TRUE(overwriteAsked.isEmpty());
    EXPECT_EQ(c.onDisk(folder), c.shown(*window));
}

INSTANTIATE_TEST_SUITE_P(Editors, OtherProgramMidSave, ::testing::ValuesIn(Editors),
                         [](const auto &info) { return std::string(SaveKindName(info.param.kind)); });

class OtherProgramAfterTheRead : public OtherProgram {
  protected:
    void TearDown() override
    {
        HeldFilesStampHook = nullptr;
        OtherProgram::TearDown();
    }
    // The other program saves version 1 of the kind, once, when the window
    // next takes its stamps; changedByOther gets those of the kind's files
    // whose bytes that save changed (a file it rewrote with the very bytes
    // there is no change).
    void saveWhenTheWindowStamps(const EditorCase &c)
    {
        savingKind = c.kind;
        savingFolder = folder;
        savingFiles = c.files(folder);
        changedByOther.clear();
        due = true;
        HeldFilesStampHook = [] {
            if (!std::exchange(due, false))
                return;
            std::vector<QByteArray> before;
            for (const QString &file : savingFiles)
                before.push_back(FileBytes(file));
            OtherProgramSaves(savingKind, savingFolder, 1);
            for (qsizetype k = 0; k < savingFiles.size(); ++k)
                if (FileBytes(savingFiles[k]) != before[size_t(k)])
                    changedByOther << savingFiles[k];
        };
    }
    // An edit and its save ask once, naming the files the other program
    // changed, and No leaves the disk holding the other program's version
    // and the window its edits.
    void expectTheNextSaveAsksAndNoKeeps(const EditorCase &c, int onDisk)
    {
        c.edit(*window);
        c.save(*window);
        EXPECT_EQ(overwriteAsked, QStringList{OverwriteQuestion(changedByOther)});
        EXPECT_EQ(c.onDisk(folder), onDisk);
        EXPECT_TRUE(dynamic_cast<TEditorDocument &>(*window).HasUnsavedEdits());
    }
    static inline SaveKind savingKind{};
    static inline QString savingFolder;
    static inline QStringList savingFiles, changedByOther;
    static inline bool due = false;
};

// The other program's save commits right after the window's reading has let
// the files' locks go, before the window takes its stamps (as a save that
// waited for those locks does): the window holds what it read as read, and
// its save over the other program's asks first; No leaves the other
// program's files.
TEST_P(OtherProgramAfterTheRead, ASaveThatCommitsOnceTheReadingIsDoneIsAskedAbout)
{
    const EditorCase &c = GetParam();
    c.ready(folder);
    ASSERT_TRUE(SaveVersionOf(c.kind, folder, 0).ok);
    const int first = c.onDisk(folder);
    saveWhenTheWindowStamps(c);
    window.reset(c.open());
    HeldFilesStampHook = nullptr;
    ASSERT_FALSE(due);
    const int second = c.onDisk(folder);
    ASSERT_NE(second, first);
    auto *document = dynamic_cast<TEditorDocument *>(window.get());
    ASSERT_NE(document, nullptr);
    ASSERT_EQ(c.shown(*window), first); // read before the other program's save
    ASSERT_FALSE(changedByOther.isEmpty());
    EXPECT_EQ(document->HeldFiles().ChangedSinceRead(), changedByOther);
    expectTheNextSaveAsksAndNoKeeps(c, second);
}

// The same after the window's own save: the other program's save commits
// once the window's save has let the files' locks go, before the window
// takes its stamps. The window holds its own save as saved, so the other
// program's is a change: the next save asks, and No leaves it.
TEST_P(OtherProgramAfterTheRead, ASaveThatCommitsOnceTheWindowsSaveIsDoneIsAskedAbout)
{
    const EditorCase &c = GetParam();
    c.ready(folder);
    ASSERT_TRUE(SaveVersionOf(c.kind, folder, 0).ok);
    window.reset(c.open());
    auto *document = dynamic_cast<TEditorDocument *>(window.get());
    ASSERT_NE(document, nullptr);
    c.edit(*window);
    saveWhenTheWindowStamps(c);
    c.save(*window);
    HeldFilesStampHook = nullptr;
    ASSERT_FALSE(due);
    EXPECT_TRUE(overwriteAsked.isEmpty());
    EXPECT_FALSE(document->HasUnsavedEdits());
    const int second = c.onDisk(folder);
    ASSERT_FALSE(changedByOther.isEmpty());
    EXPECT_EQ(document->HeldFiles().ChangedSinceRead(), changedByOther);
    expectTheNextSaveAsksAndNoKeeps(c, second);
}

// The map editors' file sets too: the main map's five layers, a scene slot's two pairs.
std::vector<EditorCase> ReadingEditors()
{
    std::vector<EditorCase> cases = LockedEditors();
    cases.push_back({"main-map editor", SaveKind::MainMap,
                     [](const QString &) {
                         const std::array<QString, MainMapLayers> paths = MainMapLayerPaths(QString());
                         std::copy(paths.begin(), paths.end(), MMapStructFiles.begin());
                     },
                     [] {
                         auto *editor = new MainMapEditor;
                         EXPECT_TRUE(editor->Open());
                         return static_cast<QWidget *>(editor);
                     },
                     [](QWidget &w) { return int(static_cast<MainMapEditor &>(w).map().cell(0, 0, 0)); },
                     [](QWidget &w) {
                         auto &editor = static_cast<MainMapEditor &>(w);
                         ++editor.mainmaps.map[0].cell(0, 0, 0);
                         editor.modified = true;
                     },
                     [](QWidget &w) { static_cast<MainMapEditor &>(w).saveMap(); },
                     [](const QString &f) {
                         Tmapstruct read;
                         return ReadMainMapLayers(MainMapLayerPaths(f), read) == 1
                                    ? int(read.map[0].cell(0, 0, 0))
                                    : -1;
                     },
                     [](const QString &f) {
                         const std::array<QString, MainMapLayers> paths = MainMapLayerPaths(f);
                         return QStringList(paths.begin(), paths.end());
                     }});
    cases.push_back({"scene editor", SaveKind::SceneSlot,
                     [](const QString &) {
                         const TSceneSlotFiles names = SceneSlotIn(QString());
                         RSectionCount = 1;
                         SIdxList = {names.mapIdx};
                         SGrpList = {names.mapGrp};
                         DIdxList = {names.eventIdx};
                         DGrpList = {names.eventGrp};
                     },
                     [] {
                         auto *editor = new SceneMapEditor;
                         EXPECT_TRUE(editor->Open());
                         return static_cast<QWidget *>(editor);
                     },
                     [](QWidget &w) { return static_cast<SceneMapEditor &>(w).document.sceneCount(); },
                     [](QWidget &w) { static_cast<SceneMapEditor &>(w).addScene(); },
                     [](QWidget &w) { static_cast<SceneMapEditor &>(w).saveSlot(); },
                     [](const QString &f) {
                         TDfile events;
                         Tmapstruct maps;
                         return ReadSceneSlot(SceneSlotIn(f), events, maps) == 1 ? int(maps.map.size()) : -1;
                     },
                     [](const QString &f) {
                         const TSceneSlotFiles s = SceneSlotIn(f);
                         return QStringList{s.mapIdx, s.mapGrp, s.eventIdx, s.eventGrp};
                     }});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Families, OtherProgramAfterTheRead, ::testing::ValuesIn(ReadingEditors()),
                         [](const auto &info) { return std::string(SaveKindName(info.param.kind)); });

class OtherProgramHoldingTheLock : public OtherProgram {};

// The other program's save holds the lock (stopped at its first step, past
// which it goes on by itself) while the window saves: the window's save waits
// for the lock, and the writer, once it has it, finds what the other program
// saved, writes nothing, and the window asks. No leaves the other program's
// files and the edits; Yes writes the window's copy, and the window's next
// save, with nothing changed meanwhile, asks nothing.
TEST_P(OtherProgramHoldingTheLock, TheWriterFindsTheChangeUnderTheLockAndTheWindowAsks)
{
    const EditorCase &c = GetParam();
    constexpr int HoldMs = 400;
    // What each version reads as, saved elsewhere first.
    int versions[2] = {-2, -2};
    for (int v = 0; v < 2; ++v) {
        QTemporaryDir scratch;
        const QString other = scratch.path() + QLatin1Char('/');
        ASSERT_TRUE(SaveVersionOf(c.kind, other, v).ok);
        versions[v] = c.onDisk(other);
    }
    c.ready(folder);
    ASSERT_TRUE(SaveVersionOf(c.kind, folder, 0).ok);
    ASSERT_EQ(c.onDisk(folder), versions[0]);
    // No, while the other program saves version 1; then, read again, Yes while it saves version 0.
    for (const int other : {1, 0}) {
        const bool yes = other == 0;
        SCOPED_TRACE(yes ? "Yes" : "No");
        window.reset(); // the archive viewer's pictures are the program's: one viewer at a time
        window.reset(c.open());
        auto *document = dynamic_cast<TEditorDocument *>(window.get());
        ASSERT_NE(document, nullptr);
        ASSERT_EQ(c.shown(*window), versions[1 - other]);
        c.edit(*window);
        const int mine = c.shown(*window);
        ASSERT_TRUE(document->HasUnsavedEdits());

        QProcess child;
        child.start(SaverBinary(), {QStringLiteral("hold"), QString::fromLatin1(SaveKindName(c.kind)), folder,
                                    QString::number(other), QStringLiteral("0"), QString::number(HoldMs)});
        ASSERT_TRUE(child.waitForStarted(10000));
        ASSERT_TRUE(child.waitForReadyRead(30000));
        ASSERT_TRUE(child.readLine().startsWith("held"));
        overwriteAsked.clear();
        overwrite = yes;
        QElapsedTimer took;
        took.start();
        c.save(*window);
        EXPECT_GE(took.elapsed(), HoldMs / 2); // it waited for the other program's lock
        ASSERT_TRUE(child.waitForFinished(30000));
        EXPECT_TRUE(child.readAllStandardOutput().startsWith("saved"));
        EXPECT_EQ(overwriteAsked, QStringList{OverwriteQuestion(c.files(folder))});
        if (!yes) {
            EXPECT_EQ(c.onDisk(folder), versions[1]);
            EXPECT_TRUE(document->HasUnsavedEdits());
            EXPECT_EQ(c.shown(*window), mine);
            continue;
        }
        EXPECT_EQ(c.onDisk(folder), mine);
        EXPECT_FALSE(document->HasUnsavedEdits());
        c.edit(*window);
        c.save(*window);
        EXPECT_EQ(overwriteAsked.size(), 1);
        EXPECT_EQ(c.onDisk(folder), c.shown(*window));
    }
}

INSTANTIATE_TEST_SUITE_P(Families, OtherProgramHoldingTheLock, ::testing::ValuesIn(LockedEditors()),
                         [](const auto &info) { return std::string(SaveKindName(info.param.kind)); });

class OtherProgramInPlace : public OtherProgram {
  protected:
    void TearDown() override
    {
        SafePairHook = nullptr;
        SafeFilesHook = nullptr;
        SafeFolderHook = nullptr;
        OtherProgram::TearDown();
    }
    // Rewrites each of files where it stands, as a program that takes no
    // lock may: its last byte changed, its size kept, its modification time
    // put back. rewritten gets the files it changed, theirs their bytes.
    static void RewriteInPlace()
    {
        if (!std::exchange(due, false))
            return;
        for (const QString &file : files) {
            QByteArray bytes = FileBytes(file);
            if (bytes.isEmpty())
                continue;
            const int64_t mtime = TFileStamp::Of(file).mtimeNs;
            bytes[bytes.size() - 1] = char(bytes.back() ^ 0x5a);
            QFile f(file);
            if (!f.open(QIODevice::ReadWrite) || f.write(bytes) != bytes.size())
                ADD_FAILURE() << file.toStdString();
            f.close();
            EXPECT_TRUE(SetModificationTime(file, mtime));
            rewritten << file;
            theirs.push_back(bytes);
        }
    }
    static inline QStringList files, rewritten;
    static inline std::vector<QByteArray> theirs;
    static inline bool due = false;
};

// Another program rewrites the window's files in place right after the
// window's save has renamed the last of them: the window holds its save as
// the save wrote the files, not as they are once it is done, so the next
// save asks first, and No leaves the other program's bytes.
TEST_P(OtherProgramInPlace, ARewriteInPlaceRightAfterTheWindowsSaveIsAskedAbout)
{
    const EditorCase &c = GetParam();
    c.ready(folder);
    ASSERT_TRUE(SaveVersionOf(c.kind, folder, 0).ok);
    window.reset(c.open());
    ASSERT_NE(dynamic_cast<TEditorDocument *>(window.get()), nullptr);
    files = c.files(folder);
    rewritten.clear();
    theirs.clear();
    due = true;
    SafePairHook = [](SafePairStep step, const QString &, const QString &) {
        if (step == SafePairStep::DataRenamed)
            RewriteInPlace();
        return true;
    };
    SafeFilesHook = [](SafeFilesStep step, size_t index) {
        if (step == SafeFilesStep::Renamed && index + 1 == size_t(files.size()))
            RewriteInPlace();
        return true;
    };
    SafeFolderHook = [](SafeFolderStep step, size_t) {
        if (step == SafeFolderStep::Removed)
            RewriteInPlace();
        return true;
    };
    c.edit(*window);
    c.save(*window);
    SafePairHook = nullptr;
    SafeFilesHook = nullptr;
    SafeFolderHook = nullptr;
    if (due) // a single file: rewritten once its save is done
        RewriteInPlace();
    ASSERT_TRUE(overwriteAsked.isEmpty());
    ASSERT_FALSE(rewritten.isEmpty());
    c.edit(*window);
    c.save(*window);
    EXPECT_EQ(overwriteAsked, QStringList{OverwriteQuestion(rewritten)});
    for (qsizetype k = 0; k < rewritten.size(); ++k)
        EXPECT_EQ(FileBytes(rewritten[k]), theirs[size_t(k)]) << rewritten[k].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Families, OtherProgramInPlace, ::testing::ValuesIn(LockedEditors()),
                         [](const auto &info) { return std::string(SaveKindName(info.param.kind)); });

} // namespace
