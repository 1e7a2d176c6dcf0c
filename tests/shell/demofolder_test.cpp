// The demo game folder as a new user meets it: the generator writes it as
// scripts/run calls it, the configuration reads without a problem, every editor
// of the main window opens on it with nothing failing, and a second run of the
// generator keeps the folder with what the user saved in it.
#include "core/config.h"
#include "head/globals.h"
#include "platform/ini.h"
#include "platform/safewrite.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editorregistry.h"
#include "shell/mainwindow.h"
#include "shell/registry.h"
#include "test_app.h"
#include "test_files.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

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
