// The demo game folder as a new user meets it: the generator writes it, the
// configuration reads without a problem, and every editor of the main window
// opens on it with nothing failing.
#include "core/config.h"
#include "head/globals.h"
#include "platform/ini.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editorregistry.h"
#include "shell/registry.h"
#include "shell/mainwindow.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

void EnsureApplication()
{
    if (!QApplication::instance()) {
        static int argc = 1;
        static char name[] = "tests_shell";
        static char *argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
}

} // namespace

TEST(DemoFolder, EveryEditorOpensOnIt)
{
    EnsureApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("demo"));
    QProcess demo;
    demo.start(QStringLiteral(TARNIX_DEMO_BINARY), {folder});
    ASSERT_TRUE(demo.waitForFinished(60000));
    ASSERT_EQ(demo.exitCode(), 0) << demo.readAllStandardError().toStdString();

    const QString savedBase = BaseDir, savedIni = IniFileName;
    const QStringList arguments{QStringLiteral("tarnix"), folder + QStringLiteral("/Tarnix.ini")};
    FixConfigLocation(arguments);
    const ConfigLoadResult loaded = LoadConfiguration(arguments);
    EXPECT_TRUE(loaded.ok);
    EXPECT_TRUE(loaded.messages.isEmpty()) << loaded.messages.join('\n').toStdString();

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
}
