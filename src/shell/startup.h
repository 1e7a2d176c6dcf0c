// The start-up sequence of the program; main() only calls RunTarnix. In
// order: hand the file named last on the command line to a running instance
// and end, or start an instance of our own: settle an install of an update
// that was cut short (unless its install still runs), ask when another instance works
// on the same base folder, put up the animated cursor, the splash and the
// progress window, load the configuration, create the long-lived windows with
// progress, show the main window, start its thread, open the file named on
// the command line and ask for the game folder on the very first run.
//
// Test hooks (environment variables) for tests that run the built program:
//   TARNIX_TEST_ANSWER=ok|cancel  Every message box and question of the program,
//       the same-folder question included, is answered without a window (OK/Yes or
//       Cancel/No) and written to stderr as "tarnix-test: dialog <caption>: <text>".
//   TARNIX_TEST_FOLDER=<folder>   With TARNIX_TEST_ANSWER=ok the folder picker
//       chooses this folder; without it the picker is cancelled.
//   TARNIX_TEST_PROGRAM=<file>    With TARNIX_TEST_ANSWER the program file that
//       the updater replaces, and whose interrupted install the start-up settles.
// While TARNIX_TEST_ANSWER is set the program also writes one line
// "tarnix-test: <what>" to stderr for each stage it reaches ("handed over",
// "same folder", "configuration <path>", "running", "no main window",
// "interrupted update left to the running install") and for
// each message it receives ("received file <path>", "received archive picture
// <n>", "dropped ...").
#pragma once

#include "shell/creationlist.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <vector>

class SplashWindow;
class StartupProgressWindow;

int RunTarnix(int argc, char **argv);

// The application title: ProgramTitle followed by " Opening".
extern QString ApplicationTitle;

// The question asked when another instance works on the same base folder.
extern const QString SameFolderQuestion; // "检测到已经运行了同一路径下的Tarnix编辑器程序，是否要运行多个？"
extern const QString SameFolderCaption; // "Tarnix提示"
// The caption of the box that reports a window that could not be created.
extern const QString WindowCreationFailedCaption; // "错误！"

// Qt's own texts (the buttons of message boxes, the file, colour and font
// dialogs) in the language of the program's own texts: Qt's Chinese translation
// (qtbase, from Qt's translations folder) for the system locale when that is a
// Chinese one, else the one for zh_CN. Installed once; a second call replaces
// it. The program's locale becomes the translation's, so that Qt's dialogs give
// dates, sizes and file types in that language too. False when no translation
// could be read: Qt's texts and the locale then stay as they were.
bool InstallQtTranslations(const QLocale &system = QLocale::system());

// True while the test hooks above are on.
bool TestHooksActive();
// Writes "tarnix-test: " + line to stderr when the test hooks are on.
void TestTrace(const QString &line);

// The command line (argv as QApplication left it, program first) as file
// names, each argument's bytes taken as the file system holds them. unusable,
// when given, gets the last argument when it names an existing file whose name
// no file function of this program can reach (see FileNameFromBytes), else
// nothing; start-up says so instead of opening nothing without a word.
QStringList ArgumentsFromBytes(const QList<QByteArray> &argv, QString *unusable = nullptr);
// The whole path of the file named by the last argument (arguments as
// ArgumentsFromBytes gives them, program first), when it names an
// existing file; empty otherwise.
QString LastArgumentFile(const QStringList &arguments);
// The file to hand to a running instance, or to open in this one: LastArgumentFile,
// except when the only argument is the configuration file, which starts an
// instance of its own and is no file to open.
QString HandOverFile(const QStringList &arguments);
// Sends the path to the first running instance in folder that takes it; true
// when one did (the new process then ends).
bool HandOverToRunningInstance(const QString &path, const QString &folder);

// Creates the rows' windows in order, advancing the progress (either window
// may be missing). A window that fails is reported with its place in the
// list ("创建第N个窗体失败了，可能是ini文件没有配置正确！", caption "错误！") and the
// rest are still created. afterEach runs after each row, on success or not.
void CreateFormsWithProgress(const std::vector<TFormCreationRow> &rows, StartupProgressWindow *progress,
                             SplashWindow *splash, const std::function<void()> &afterEach = {});

// The first-run folder choice: when GamePath is empty and FirstRun is true,
// runs choose (the main window's setpath), then writes firstrun false into
// the configuration file, whatever was chosen.
void FirstRunFolderChoice(const std::function<void()> &choose);
