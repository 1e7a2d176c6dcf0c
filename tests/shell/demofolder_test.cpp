// The demo game folder as a new user meets it: the generator writes it as
// scripts/run calls it, the configuration reads without a problem, every editor
// of the main window opens on it with nothing failing, and a second run of the
// generator keeps the folder with what the user saved in it. Its own data says
// nothing its windows contradict (the extended instructions its events use are
// named, a guide's captions show no quote marks), a session of a newcomer on it
// leaves the settings dialog's menu items usable, and its save slots and
// battles come back byte for byte from a spreadsheet program and the SQLite form.
#include "core/config.h"
#include "core/rdb.h"
#include "core/rfile.h"
#include "core/wfile.h"
#include "events/eventfile.h"
#include "events/eventmodel.h"
#include "events/kdef.h"
#include "events/ui/editict.h"
#include "events/ui/eventeditor.h"
#include "events/ui/scriptimportwindow.h"
#include "fixtures/xlsx_fixture.h"
#include "head/globals.h"
#include "head/rdata.h"
#include "maps/ui/scenemapeditor.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/safewrite.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editorregistry.h"
#include "records/reditmodel.h"
#include "records/rxlsx.h"
#include "records/wardata.h"
#include "records/xlsxwrite.h"
#include "shell/mainwindow.h"
#include "shell/registry.h"
#include "shell/settingsdialog.h"
#include "test_app.h"
#include "test_files.h"
#include "test_rawnames.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sys/stat.h>

namespace {

// Runs the generator step of scripts/run on folder; its output, empty when it failed.
QString RunGenerator(const QString &folder)
{
    QProcess demo;
    demo.start(QStringLiteral(TARNIX_DEMO_BINARY), {folder, QStringLiteral("--keep")});
    if (!demo.waitForFinished(60000) || demo.exitStatus() != QProcess::NormalExit || demo.exitCode() != 0) {
        ADD_FAILURE() << demo.readAllStandardError().toStdString();
        return QString();
    }
    return QString::fromLocal8Bit(demo.readAllStandardOutput());
}

} // namespace

TEST(DemoFolder, EveryEditorOpensOnItAndASecondRunKeepsItsEdits)
{
    EnsureApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("demo"));
    ASSERT_TRUE(RunGenerator(folder).contains(QStringLiteral("written")));

    const QString savedBase = BaseDir, savedIni = IniFileName;
    const QStringList arguments{QStringLiteral("tarnix"), folder + QStringLiteral("/Tarnix.ini")};
    FixConfigLocation(arguments);
    const ConfigLoadResult loaded = LoadConfiguration(arguments);
    EXPECT_TRUE(loaded.ok);
    EXPECT_TRUE(loaded.messages.isEmpty()) << loaded.messages.join('\n').toStdString();
    // The program's folder holds no configuration: the known addresses come from the demo's.
    EXPECT_EQ(Memory50List.num, 4);

    QStringList said;
    DialogAnswerHook = [&](const DialogRequest &request, QString &) {
        said << request.caption + QStringLiteral(": ") + request.text;
        return false;
    };
    ModalDialogHook = [](QDialog &) { return 2; };
    {
        // Every built-in editor, also when another test of this program took some away.
        RegisterBuiltInEditors(true);
        auto form = std::make_unique<MainWindow>();
        for (int slot = 0; slot < EditorSlotCount; ++slot) {
            said.clear();
            QWidget *editor = OpenEditor(slot);
            EXPECT_NE(editor, nullptr) << "slot " << slot;
            EXPECT_TRUE(said.isEmpty()) << "slot " << slot << ": " << said.join('\n').toStdString();
            CloseEditor(slot);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    ModalDialogHook = nullptr;
    DialogAnswerHook = nullptr;
    BaseDir = savedBase;
    IniFileName = savedIni;

    // What the user saved, in a game file and in the configuration, outlives the next run.
    const QString talk = folder + QStringLiteral("/talk.grp"), ini = folder + QStringLiteral("/Tarnix.ini");
    QByteArray edited = FileBytes(talk);
    ASSERT_FALSE(edited.isEmpty());
    edited[0] = char(~edited[0]);
    ASSERT_TRUE(SafeWriteFile(talk, edited).ok);
    TIniFile(ini).WriteString(QStringLiteral("run"), QStringLiteral("TileScale"), QStringLiteral("2"));
    const QByteArray config = FileBytes(ini);
    EXPECT_TRUE(RunGenerator(folder).contains(QStringLiteral("kept")));
    EXPECT_EQ(FileBytes(talk), edited);
    EXPECT_EQ(FileBytes(ini), config);
}

// Given a path through a folder whose name is not UTF-8 (GBK, as archives
// made on Chinese Windows unpack), the generator refuses it as the program
// refuses such names, and writes nothing anywhere.
TEST(DemoFolder, APathThroughAFolderNamedInAnotherEncodingIsRefusedAndNothingIsWritten)
{
    QTemporaryDir dir;
    const RemovedByBytes removed{dir};
    const QByteArray raw = QFile::encodeName(dir.path()) + '/' + GbkFolderName;
    ASSERT_EQ(::mkdir(raw.constData(), 0755), 0);
    // The folder's bytes as a shell passes them: printf(1) escapes.
    const QString escaped = dir.path() + QLatin1Char('/') + PrintfEscapes(GbkFolderName);
    QProcess demo;
    demo.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$(printf \"$1\")\""),
                                           QStringLiteral(TARNIX_DEMO_BINARY), escaped + QStringLiteral("/demo")});
    ASSERT_TRUE(demo.waitForFinished(60000));
    EXPECT_EQ(demo.exitCode(), 1);
    const QString said = QString::fromLocal8Bit(demo.readAllStandardError());
    EXPECT_TRUE(said.contains(QStringLiteral("不是 UTF-8 编码"))) << said.toStdString();
    EXPECT_EQ(RawEntries(QFile::encodeName(dir.path())), std::vector<QByteArray>{GbkFolderName});
    EXPECT_TRUE(RawEntries(raw).empty());
}

// The generator's options: --help says how to call it, and any other option
// is refused; neither writes anything where it runs.
TEST(DemoFolder, HelpAndUnknownOptionsWriteNothing)
{
    QTemporaryDir dir;
    const struct {
        QStringList args;
        int exit;
        const char *said;
    } cases[] = {
        {{"--help"}, 0, "usage: tarnix_demo FOLDER [--large] [--keep]"},
        {{"-h"}, 0, "usage: tarnix_demo FOLDER"},
        {{"--bogus"}, 2, "unknown option --bogus"},
        {{"demo", "--larg"}, 2, "unknown option --larg"},
        {{}, 2, "usage: tarnix_demo FOLDER"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess demo;
        demo.setWorkingDirectory(dir.path());
        demo.start(QStringLiteral(TARNIX_DEMO_BINARY), c.args);
        ASSERT_TRUE(demo.waitForFinished(60000));
        EXPECT_EQ(demo.exitCode(), c.exit);
        const QString said = QString::fromLocal8Bit(demo.readAllStandardOutput() + demo.readAllStandardError());
        EXPECT_TRUE(said.contains(QLatin1String(c.said))) << said.toStdString();
        EXPECT_TRUE(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }
}

namespace {

void FlushEvents()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// One demo folder for the tests below, its configuration loaded as the program loads it.
class DemoSession : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        folder = dir->filePath(QStringLiteral("demo"));
        generated = RunGenerator(folder).contains(QStringLiteral("written"));
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(generated);
        EnsureApplication();
        savedBase = BaseDir;
        savedIni = IniFileName;
        const QStringList arguments{QStringLiteral("tarnix"), folder + QStringLiteral("/Tarnix.ini")};
        FixConfigLocation(arguments);
        ASSERT_TRUE(LoadConfiguration(arguments).ok);
    }
    void TearDown() override
    {
        ModalDialogHook = nullptr;
        DialogAnswerHook = nullptr;
        BaseDir = savedBase;
        IniFileName = savedIni;
    }

    static inline QTemporaryDir *dir = nullptr;
    static inline QString folder;
    static inline bool generated = false;
    QString savedBase, savedIni;
};

} // namespace

TEST_F(DemoSession, ExtendedInstructionsItsEventsUseAreNamedAndItsGuideShowsCleanCaptions)
{
    ASSERT_TRUE(readkdefini().ok);
    std::vector<TEventData> data;
    QString error;
    ASSERT_TRUE(readkdef(GameFile(KdefIdxFile), GameFile(KdefGrpFile), data, error)) << error.toStdString();
    std::set<int> subCodes;
    Tattrib guided;
    for (const TEventData &bytes : data) {
        Tevent event;
        DataToEvent(event, bytes);
        for (const Tattrib &line : event.attrib) {
            if (line.attribnum == 50 && line.par.size() > 1)
                subCodes.insert(line.par[1]);
            if (line.attribnum == 75 && guided.par.empty())
                guided = line;
        }
    }
    ASSERT_GE(subCodes.size(), 5u);
    // The picker of the sub-codes shows the configured names.
    for (int sub : subCodes) {
        ASSERT_TRUE(sub >= 0 && sub < kdef50.num) << sub;
        EXPECT_FALSE(kdef50.sub[size_t(sub)].isEmpty()) << sub;
        EXPECT_NE(kdef50.sub[size_t(sub)], kdef50.other) << sub;
    }

    ASSERT_FALSE(guided.par.empty());
    QStringList captions;
    ModalDialogHook = [&](QDialog &dialog) {
        for (const QLabel *label : dialog.findChildren<QLabel *>())
            if (label->objectName().startsWith(QStringLiteral("GuideLabel")) && !label->text().isEmpty())
                captions << label->text();
        return 2;
    };
    EditInstruction(nullptr, &guided);
    EXPECT_GE(captions.size(), 2);
    for (const QString &caption : captions)
        EXPECT_FALSE(caption.contains(QLatin1Char('"')) || caption.contains(QLatin1Char('\'')))
            << caption.toStdString();
}

// The editors name some items of their popup menus as the main window names its
// own ("N5"): a session with them open must not leave "设置编辑器配置" greyed.
TEST_F(DemoSession, SettingsStayAtHandThroughANewcomersSession)
{
    QStringList asked;
    DialogAnswerHook = [&](const DialogRequest &request, QString &) {
        asked << request.text;
        return true;
    };
    ModalDialogHook = [](QDialog &) { return 2; };
    RegisterBuiltInEditors(true);
    auto form = std::make_unique<MainWindow>();
    // As at start-up: the dialogs are made after the main window.
    CreateSettingsDialog();
    form->show();
    FlushEvents();

    // Event edits, before the program menu was ever opened.
    auto *events = qobject_cast<EventEditor *>(OpenEditor(SlotEventEditor));
    ASSERT_NE(events, nullptr);
    events->addEvent();
    ASSERT_TRUE(events->HasUnsavedEdits());
    QAction *eventItem = events->findChild<QAction *>(QStringLiteral("N5"));
    ASSERT_NE(eventItem, nullptr);
    const bool eventItemEnabled = eventItem->isEnabled();

    // A play script imported: the event editor asks before it reads its files again.
    auto *import = qobject_cast<ScriptImportWindow *>(OpenEditor(SlotScriptImport));
    ASSERT_NE(import, nullptr);
    import->SetScriptFile(folder + QStringLiteral("/剧本示例.txt"));
    asked.clear();
    import->runImport();
    FlushEvents();
    EXPECT_FALSE(events->HasUnsavedEdits()) << asked.join('\n').toStdString();

    // A scene exported and imported again, then the main window made small.
    auto *scene = qobject_cast<SceneMapEditor *>(OpenEditor(SlotSceneMapEditor));
    ASSERT_NE(scene, nullptr);
    const QString map = dir->filePath(QStringLiteral("scene.map"));
    ASSERT_TRUE(scene->ExportSceneTo(map));
    ASSERT_TRUE(scene->ImportSceneFrom(map));
    form->setWindowState(Qt::WindowNoState);
    form->resize(1024, 700);
    FlushEvents();

    // The program menu and the tray menu offer the settings, and the item shows them.
    Q_EMIT form->menuBar()->findChild<QMenu *>(QStringLiteral("File1"))->aboutToShow();
    QAction *item = form->menuBar()->findChild<QAction *>(QStringLiteral("N5"));
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isEnabled());
    auto *tray = form->findChild<QMenu *>(QStringLiteral("PopupMenu1"), Qt::FindDirectChildrenOnly);
    ASSERT_NE(tray, nullptr);
    Q_EMIT tray->aboutToShow();
    EXPECT_TRUE(tray->findChild<QAction *>(QStringLiteral("N29"))->isEnabled());
    // The editor's own item of that name is left to its popup.
    EXPECT_EQ(eventItem->isEnabled(), eventItemEnabled);
    bool opened = false;
    QTimer::singleShot(0, TheSettingsDialog, [&] {
        opened = TheSettingsDialog->isVisible();
        TheSettingsDialog->reject();
    });
    item->trigger();
    EXPECT_TRUE(opened);

    for (int slot = 0; slot < EditorSlotCount; ++slot)
        CloseEditor(slot);
    FlushEvents();
    form.reset();
    delete TheSettingsDialog;
    MainFormDialogs() = TMainFormDialogs{};
    FlushEvents();
}

// The demo's save slots and battles, exported, opened and saved by a
// spreadsheet program (15 digits a number cell) and imported back, and
// written to the SQLite form and read back, are the same bytes again.
TEST_F(DemoSession, EverySlotAndTheBattlesComeBackByteEqualFromOtherPrograms)
{
    const QString work = dir->path() + QLatin1Char('/');
    auto spreadsheetSave = [](const QString &path) {
        return WriteFileBytes(path, xlsxfix::RoundNumberCells(FileBytes(path)));
    };
    const std::vector<TRini> layouts = RLayout;
    const std::vector<int32_t> lineCounts = RLineCounts;
    for (int s = 0; s < RSectionCount; ++s) {
        SCOPED_TRACE(s);
        TRFile slot;
        ASSERT_TRUE(ReadSlot(s, slot).ok);
        const QByteArray grp = EncodeRFile(slot).grp;
        int64_t values = 0, textCells = 0;
        for (const TRtype &type : slot.Rtype)
            for (const TRdata &record : type.Rdata)
                record.forEachValue([&](int, int, int, TRconstsingle m) {
                    ++values;
                    textCells += m.datatype == 0 && !FitsNumberCell(GetRdataInt(m));
                });
        const QString book = work + QStringLiteral("slot%1.xlsx").arg(s);
        ASSERT_TRUE(ExportRXlsx(book, slot).ok);
        ASSERT_TRUE(spreadsheetSave(book));
        TRFile fresh, same = slot;
        for (TRFile *into : {&fresh, &same}) {
            const TRXlsxImport imported = ImportRXlsx(book, *into);
            ASSERT_TRUE(imported.ok) << imported.error.toStdString();
            EXPECT_TRUE(EncodeRFile(*into).grp == grp);
        }

        // The SQLite form: every value back (the 8-byte ones whole); a second
        // write gives the same database, and reading it the same records.
        const QString db1 = work + QStringLiteral("slot%1.db").arg(s),
                      db2 = work + QStringLiteral("again%1.db").arg(s);
        ASSERT_TRUE(WriteRdb(db1, slot).ok);
        TRFile a;
        ASSERT_TRUE(ReadRdb(db1, a).ok);
        auto texts = [](const TRFile &f) {
            QStringList out;
            for (const TRtype &type : f.Rtype)
                for (const TRdata &record : type.Rdata)
                    record.forEachValue([&](int, int, int, TRconstsingle m) { out << RdataToText(m); });
            return out;
        };
        EXPECT_EQ(texts(a), texts(slot));
        ASSERT_TRUE(WriteRdb(db2, a).ok);
        EXPECT_EQ(FileBytes(db2), FileBytes(db1));
        TRFile b = a;
        ASSERT_TRUE(ReadRdb(db2, b).ok);
        EXPECT_TRUE(EncodeRFile(b).grp == EncodeRFile(a).grp);
        RLayout = layouts;
        RLineCounts = lineCounts;
        std::printf("slot %d: %lld values, %lld of them past 15 digits as text cells; %lld grp bytes, %lld "
                    "db bytes\n",
                    s, qlonglong(values), qlonglong(textCells), qlonglong(grp.size()),
                    qlonglong(FileBytes(db1).size()));
    }

    TWfile battles;
    ASSERT_TRUE(ReadWFile(GameFile(WarDefineFile), battles).ok);
    const QByteArray bytes = EncodeWFile(battles);
    const QString book = work + QStringLiteral("war.xlsx");
    ASSERT_TRUE(ExportWXlsx(book, battles).ok);
    ASSERT_TRUE(spreadsheetSave(book));
    TWfile fresh, same = battles;
    for (TWfile *into : {&fresh, &same}) {
        const TWXlsxImport imported = ImportWXlsx(book, *into);
        ASSERT_TRUE(imported.ok) << imported.error.toStdString();
        EXPECT_EQ(EncodeWFile(*into), bytes);
    }
    std::printf("battles: %d, %lld bytes\n", battles.Wtype.datanum, qlonglong(bytes.size()));
}
