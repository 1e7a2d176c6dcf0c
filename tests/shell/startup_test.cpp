// The start-up: its pieces in process (progress arithmetic, window creation
// with failures, splash, progress window, cursor, argument rules, first run)
// and the whole sequence with real processes of the built program, each test
// with a runtime folder of its own.
#include "head/globals.h"
#include "platform/ini.h"
#include "platform/ui/dialogs.h"
#include "shell/appcursor.h"
#include "shell/assoc.h"
#include "shell/instance.h"
#include "shell/messages.h"
#include "shell/splashwindow.h"
#include "shell/startup.h"
#include "shell/startupprogresswindow.h"
#include "test_app.h"
#include "test_rawnames.h"

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QDate>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocalSocket>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates the missing parent folders and replaces an existing file. A failed open marks the test
// failed but returns only from this helper.
void WriteFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// The environment variable names the build folder; without it the program is looked for beside the
// test program's own folder, in ../src.
QString TarnixBinary()
{
    const QString dir = qEnvironmentVariable("TARNIX_BINARY_DIR");
    if (!dir.isEmpty())
        return dir + QStringLiteral("/src/tarnix");
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../src/tarnix");
}

// One run of the built program, its stderr collected.
class Tarnix {
  public:
    // printfArgument, when given, is one more argument written as printf(1)
    // escapes, so that it can carry bytes that are no UTF-8.
    // display, when given, is the X display the program is started on (no Wayland socket).
    Tarnix(const QString &runtime, const QString &cwd, const QStringList &args, const QString &answer = "ok",
           const QString &folderAnswer = QString(), const QString &printfArgument = QString(),
           const QString &display = QString())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The name only has to differ between starts: the offscreen platform set below opens no
        // connection, so no X server need exist on it.
        if (!display.isEmpty()) {
            env.remove(QStringLiteral("WAYLAND_DISPLAY"));
            env.insert(QStringLiteral("DISPLAY"), display);
        }
        // Starts that share this folder can find one another, through the sockets and locks the
        // program keeps below it.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TARNIX_TEST_ANSWER"), answer);
        // Removed first, so that a value inherited from the caller's environment does not answer
        // for a test that gave none.
        env.remove(QStringLiteral("TARNIX_TEST_FOLDER"));
        if (!folderAnswer.isEmpty())
            env.insert(QStringLiteral("TARNIX_TEST_FOLDER"), folderAnswer);
        // In an AddressSanitizer build a leak report at exit would change the exit code, which
        // tests compare with 0. Options set by the caller are respected.
        if (!env.contains(QStringLiteral("ASAN_OPTIONS")))
            env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        process_.setProcessEnvironment(env);
        process_.setWorkingDirectory(cwd);
        // waitForReadyRead() watches the current read channel. Without this line WaitFor() would
        // wait for standard output while the messages come on standard error.
        process_.setReadChannel(QProcess::StandardError);
        // In the shell's words $0 is the program and $1 the escapes. shift drops the escapes, "$@"
        // is then args, and the decoded bytes follow as the last argument. exec keeps the process
        // id, so Pid() and Kill() reach the program and not the shell. The text is used as
        // printf's format, so a percent sign in it would have to be doubled.
        if (printfArgument.isEmpty())
            process_.start(TarnixBinary(), args);
        else
            process_.start(QStringLiteral("/bin/sh"),
                           QStringList{QStringLiteral("-c"),
                                       QStringLiteral("p=$(printf \"$1\"); shift; exec \"$0\" \"$@\" \"$p\""),
                                       TarnixBinary(), printfArgument} +
                               args);
    }
    // Also runs when a failed ASSERT leaves the test early, so no started program outlives its
    // test.
    ~Tarnix() { Kill(); }

    // Waits until stderr holds text; false when the process ended or time ran out first.
    bool WaitFor(const QString &text, int ms = 60000)
    {
        // The search covers everything collected since the start. Text that came before the call
        // matches at once, so two calls in a row say nothing about the order of their texts.
        const QByteArray needle = text.toUtf8();
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            err_ += process_.readAllStandardError();
            if (err_.contains(needle))
                return true;
            // Checked after the search, so text already read from a program that has since ended
            // still counts.
            if (process_.state() == QProcess::NotRunning || timer.elapsed() > ms)
                return false;
            // A short wait, so that the time limit and the end of the process are noticed within
            // about 100 ms even when nothing is written.
            process_.waitForReadyRead(100);
        }
    }
    // Waits for the end; the exit code, or -1 when it did not end in time.
    int WaitExit(int ms = 60000)
    {
        // QProcess also answers false here for a process it already knows to have ended, so this
        // is called once and not after another wait has seen the end.
        if (!process_.waitForFinished(ms))
            return -1;
        err_ += process_.readAllStandardError();
        // A crash gives -1 just as a timeout does; an expected 0 therefore also means a normal
        // end.
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    // The process gets SIGKILL and no chance to tidy up, which the test of leftover sockets and
    // locks relies on. Waiting makes sure it is gone before the next start looks for live
    // instances.
    void Kill()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    // Gives the output so far. While the program runs more may follow, so a test waits for a known
    // later line before it concludes that something is absent.
    QString Err()
    {
        err_ += process_.readAllStandardError();
        return QString::fromUtf8(err_);
    }
    // QProcess gives 0 once the process has ended, so the id is fetched while it runs.
    qint64 Pid() const { return process_.processId(); }

  private:
    QProcess process_;
    // Only grows, so a count over it covers the whole run.
    QByteArray err_;
};

// Printed by a program that has come up. Waiting for it means the start is complete; its absence
// after an exit means the start ended early.
const QString running = QStringLiteral("tarnix-test: running");

// Gives a test its own runtime folder, so that instances of other tests or of the user are not
// met, and two base folders with a configuration each. Processes started with the same runtime can
// hand files over and ask about a shared base folder.
class StartupProcessTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        EnsureApplication();
        ASSERT_TRUE(dir.isValid());
        // Reports a program that was not built by its path at once, instead of as a start that
        // fails later.
        ASSERT_TRUE(QFileInfo(TarnixBinary()).isExecutable()) << TarnixBinary().toStdString();
        runtime = dir.filePath(QStringLiteral("run"));
        base1 = dir.filePath(QStringLiteral("base1"));
        base2 = dir.filePath(QStringLiteral("base2"));
        ASSERT_TRUE(QDir().mkpath(runtime));
        // The XDG rules ask that a runtime folder be open to its owner alone.
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // With a game path and firstrun=0 the first-run question stays away; the tests about that
        // question write their own configuration.
        for (const QString &base : {base1, base2})
            WriteIni(base, "gamepath=" + QFile::encodeName(base) + "/\r\nfirstrun=0\r\n");
    }
    // Replaces the whole file. The text lands directly after [run] and may open further sections
    // itself.
    void WriteIni(const QString &base, const QByteArray &run)
    {
        WriteFile(base + QStringLiteral("/Tarnix.ini"), "[run]\r\n" + run);
    }
    QString Folder() const { return runtime + QStringLiteral("/tarnix"); }

    QTemporaryDir dir;
    QString runtime, base1, base2;
};

} // namespace

TEST(StartupPieces, ProgressTextPercentAndOpacity)
{
    struct Case {
        int created, total, percent, opacity;
    };
    // The percentage is rounded and the opacity is the share of 255 cut to a whole number. 43 of
    // 85 is 50.6 percent and gives 51, with an opacity of 129; 1 of 8 is 31.875 and gives 31; 3 of
    // 8 is 95.625 and gives 95.
    const Case cases[] = {
        {1, 85, 1, 3},     {2, 85, 2, 6},      {43, 85, 51, 129},
        {84, 85, 99, 252}, {85, 85, 100, 255}, {1, 8, 12, 31}, // 12.5 goes to the even neighbour
        {3, 8, 38, 95},                                        // 37.5 likewise
        {1, 1, 100, 255},
    };
    for (const Case &c : cases) {
        const TProgressStep step = ProgressStep(c.created, c.total);
        EXPECT_EQ(step.percent, c.percent) << c.created << "/" << c.total;
        EXPECT_EQ(step.opacity, c.opacity) << c.created << "/" << c.total;
        // arg() replaces %1 alone; the percent sign and the space after it are part of the
        // expected text.
        EXPECT_EQ(step.text, QStringLiteral("Tarnix已载入%1% ").arg(c.percent));
    }
}

TEST(StartupPieces, FailedWindowIsReportedByItsPlaceAndTheRestAreCreated)
{
    EnsureApplication();
    QStringList messages;
    // Captures messages by reference, so the hook has to be cleared before this function ends.
    DialogAnswerHook = [&](const DialogRequest &request, QString &) {
        messages << request.text;
        EXPECT_EQ(request.caption, QStringLiteral("错误！"));
        return true;
    };
    // QPointer turns null if the window is deleted elsewhere, which makes the deletes at the end
    // harmless in that case.
    QPointer<SplashWindow> splash = new SplashWindow(nullptr, false);
    QPointer<StartupProgressWindow> progress = new StartupProgressWindow(nullptr, false);
    std::vector<QPointer<QWidget>> made;
    const auto make = [&made]() -> QWidget * {
        made.emplace_back(new QWidget);
        return made.back();
    };
    // The number in a row is the place named in the message, not the position in this list: the
    // second row is reported as 5. One factory throws and one returns null, and both count as a
    // failed window.
    const std::vector<TFormCreationRow> rows = {
        {1, "TFirst", make},
        {5, "TForm8", []() -> QWidget * { throw std::runtime_error("broken"); }},
        {6, "TForm9", []() -> QWidget * { return nullptr; }},
        {7, "TForm14", make},
    };
    int after = 0;
    // The count is global and creation adds to it, so it is set to zero before each of the two
    // runs.
    FormsCreated = 0;
    CreateFormsWithProgress(rows, progress, splash, [&] { ++after; });
    EXPECT_EQ(messages, (QStringList{QStringLiteral("创建第5个窗体失败了，可能是ini文件没有配置正确！"),
                                     QStringLiteral("创建第6个窗体失败了，可能是ini文件没有配置正确！")}));
    EXPECT_EQ(made.size(), 2u);
    // The callback runs once per row, failed ones included. The progress counts rows in the same
    // way, so 4 of 4 reaches 100 percent although two windows exist.
    EXPECT_EQ(after, 4);
    EXPECT_EQ(FormsCreated, 4);
    EXPECT_EQ(progress->Label3->text(), QStringLiteral("Tarnix已载入100% "));
    // Label1 is the filled part of the text; at the last step it is as wide as Label3, which
    // carries the whole text.
    EXPECT_EQ(progress->Label1->width(), progress->Label3->width());
    EXPECT_FALSE(progress->Label1->isHidden());
    EXPECT_EQ(splash->Alpha(), 255);

    // Without windows to show it on, the progress still counts.
    FormsCreated = 0;
    // Null windows and an omitted callback are allowed. The hook is still in place and answers the
    // two failures again.
    CreateFormsWithProgress(rows, nullptr, nullptr);
    EXPECT_EQ(FormsCreated, 4);

    DialogAnswerHook = nullptr;
    // Holds the widgets of both runs, four in all.
    for (auto &w : made)
        delete w.data();
    delete splash.data();
    delete progress.data();
}

TEST(StartupPieces, SplashTakesThePictureSizeAndFallsBackToAnOpaqueShape)
{
    EnsureApplication();
    // With compositing the window is translucent and needs no mask; without it the window is
    // opaque and a mask gives it its shape.
    for (const bool composited : {true, false}) {
        auto *splash = new SplashWindow(nullptr, composited);
        EXPECT_EQ(SplashWidth, 512);
        EXPECT_EQ(SplashHeight, 384);
        EXPECT_EQ(splash->size(), QSize(512, 384));
        EXPECT_EQ(splash->Alpha(), 1);
        EXPECT_EQ(splash->windowTitle(), QStringLiteral("FlashForm"));
        EXPECT_TRUE(splash->testAttribute(Qt::WA_DeleteOnClose));
        EXPECT_EQ(splash->testAttribute(Qt::WA_TranslucentBackground), composited);
        // The opaque form keeps the picture's shape: corners cut, middle kept.
        EXPECT_EQ(splash->mask().isEmpty(), composited);
        if (!composited) {
            // A corner and the exact middle of the 512 by 384 picture.
            EXPECT_FALSE(splash->mask().contains(QPoint(0, 0)));
            EXPECT_TRUE(splash->mask().contains(QPoint(256, 192)));
        }
        // Moved before the alpha is set, so that ptDst() is checked against a position other than
        // the origin.
        splash->move(40, 30);
        splash->SetFormAlpha(128);
        EXPECT_EQ(splash->Alpha(), 128);
        EXPECT_EQ(splash->ptDst(), QPoint(40, 30));
        // Deleted by hand: WA_DeleteOnClose acts on closing, and this window is not closed.
        delete splash;
    }
}

TEST(StartupPieces, ProgressWindowLabelsAndTheirFill)
{
    EnsureApplication();
    auto *form = new StartupProgressWindow(nullptr, true);
    EXPECT_EQ(form->size(), QSize(768, 65));
    // The test does not set the count itself; it is expected to be 0 once the window is built.
    EXPECT_EQ(FormsCreated, 0);
    EXPECT_EQ(form->Label3->pos(), QPoint(3, 3));
    EXPECT_EQ(form->Label2->geometry(), QRect(1, 1, 523, 66));
    EXPECT_EQ(form->Label1->geometry(), QRect(0, 0, 535, 65));
    // Label1 and Label2 stay hidden until there is progress to show; Label3 carries the text from
    // the beginning.
    EXPECT_TRUE(form->Label1->isHidden());
    EXPECT_TRUE(form->Label2->isHidden());
    for (QLabel *label : {form->Label1, form->Label2, form->Label3}) {
        EXPECT_EQ(label->text(), QStringLiteral("Tarnix加载中..."));
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(0x70, 0x10, 0x60));
        EXPECT_EQ(label->font().pixelSize(), 52);
        EXPECT_TRUE(label->font().bold() && label->font().italic());
    }
    EXPECT_EQ(form->findChild<QLabel *>(QStringLiteral("Label3")), form->Label3);
    form->ShowStep(ProgressStep(1, 2));
    // Half of Label3's width, rounded to the nearest whole number with ties going to the even one.
    // Label3 is measured after the step, because the new text changes its width.
    EXPECT_EQ(form->Label1->width(), int(std::nearbyint(0.5 * form->Label3->width())));
    EXPECT_EQ(form->Label2->width(), form->Label1->width());
    form->CenterOnScreen();
    // The window is centred by the width of its text and not by its own 768. On a screen 1920 wide
    // with a text 600 wide, x is 960 - 300 = 660.
    EXPECT_EQ(form->x(),
              QGuiApplication::primaryScreen()->geometry().width() / 2 - form->Label3->width() / 2);
    delete form;
}

TEST(StartupPieces, CursorFramesComeFromTheResource)
{
    EnsureApplication();
    const TAnimatedCursor cursor = LoadCursorFromResource(QStringLiteral("Resource_1"));
    // ASSERT rather than EXPECT: the rest makes no sense with another set of frames.
    ASSERT_EQ(cursor.frames.size(), 33u);
    for (const QImage &frame : cursor.frames)
        EXPECT_EQ(frame.size(), QSize(32, 32));
    EXPECT_GT(cursor.rateMs, 0);
    // An unknown name throws instead of giving a cursor without frames.
    EXPECT_THROW(LoadCursorFromResource(QStringLiteral("Resource_9")), std::runtime_error);
    InstallApplicationCursor(cursor);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->pixmap().size(), QSize(32, 32));
    // Takes the installed cursor off Qt's stack of override cursors, as it would otherwise stay
    // for the tests that follow in this process.
    QGuiApplication::restoreOverrideCursor();
}

TEST(StartupPieces, WhichArgumentIsHandedOver)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("a.grp"));
    const QString ini = dir.filePath(QStringLiteral("Tarnix.ini"));
    const QString upper = dir.filePath(QStringLiteral("Other.INI"));
    // The rules ask whether a file exists and how it is named, so any content will do.
    for (const QString &p : {file, ini, upper})
        WriteFile(p, "x");
    const QString prog = QStringLiteral("tarnix");
    struct Case {
        QStringList args;
        QString last, handOver;
    };
    // For each command line: the last argument if it is an existing file, and the file to hand
    // over. They differ for a configuration given alone, which is found but not handed over. Given
    // second, after another file, it is handed over like any file. A missing file and a folder
    // give nothing.
    const Case cases[] = {
        {{prog}, QString(), QString()},
        {{prog, file}, file, file},
        {{prog, ini}, ini, QString()}, // the configuration alone starts an instance
        {{prog, upper}, upper, upper}, // not a configuration file: .INI in capitals
        {{prog, ini, file}, file, file},
        {{prog, file, ini}, ini, ini},
        {{prog, dir.filePath(QStringLiteral("none.grp"))}, QString(), QString()},
        {{prog, dir.path()}, QString(), QString()},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(LastArgumentFile(c.args), c.last) << c.args.join(' ').toStdString();
        EXPECT_EQ(HandOverFile(c.args), c.handOver) << c.args.join(' ').toStdString();
    }
    // A relative name is handed over whole, as the receiver's folder is not ours.
    const QString saved = QDir::currentPath();
    // The current folder belongs to the whole process, so it is put back right after the check.
    QDir::setCurrent(dir.path());
    EXPECT_EQ(HandOverFile({prog, QStringLiteral("a.grp")}), QFileInfo(file).absoluteFilePath());
    QDir::setCurrent(saved);
}

// The command line's bytes are the file system's names; a last argument that
// names an existing file this program cannot reach is told apart.
TEST(StartupPieces, ArgumentsAreTheFileSystemsNames)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray folder = QFile::encodeName(dir.path());
    // The byte E9 followed by a dot is no valid UTF-8; E6 B8 B8 is the UTF-8 form of 游.
    const QByteArray latin1 = folder + "/caf\xE9.grp", chinese = folder + "/\xE6\xB8\xB8.grp";
    for (const QByteArray &name : {latin1, chinese}) {
        // Created with open(), because a QString cannot carry the lone byte E9 to the file system.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    struct Case {
        QList<QByteArray> argv;
        QString last, unusable;
    };
    // Bytes that do not decode become U+FFFD in the argument. The second result is filled only
    // when the last argument is such a name and the file exists: caf does both, the same name
    // followed by a good one does not count, and gone was not created.
    const Case cases[] = {
        {{"tarnix", chinese}, dir.filePath(QStringLiteral("游.grp")), QString()},
        {{"tarnix", latin1},
         dir.filePath(QStringLiteral("caf\uFFFD.grp")),
         dir.filePath(QStringLiteral("caf\uFFFD.grp"))},
        {{"tarnix", latin1, chinese}, dir.filePath(QStringLiteral("游.grp")), QString()},
        {{"tarnix", folder + "/gone\xE9.grp"}, dir.filePath(QStringLiteral("gone\uFFFD.grp")), QString()},
        {{"tarnix"}, QStringLiteral("tarnix"), QString()},
    };
    for (const Case &c : cases) {
        // A value no case expects, so that an empty result proves the function wrote it.
        QString unusable = QStringLiteral("<unset>");
        const QStringList arguments = ArgumentsFromBytes(c.argv, &unusable);
        // One string per argument; a name that does not decode is kept and not dropped.
        ASSERT_EQ(arguments.size(), c.argv.size());
        EXPECT_EQ(arguments.last(), c.last);
        EXPECT_EQ(unusable, c.unusable) << c.argv.last().toHex().toStdString();
    }
    ::unlink(latin1.constData());
}

TEST(StartupPieces, FirstRunAsksOnceAndWritesFirstrunWhatever)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        QString gamePath;
        bool firstRun;
        bool asks;
    };
    // The question comes when the game path is empty and this is the first run. A lone backslash
    // counts as a path, so row three does not ask.
    const Case cases[] = {
        {QString(), true, true},
        {QString(), false, false},
        {QStringLiteral("\\"), true, false},
        {dir.path() + QLatin1Char('/'), true, false},
    };
    for (const Case &c : cases) {
        // Reset first, then the base folder, as ConfigFilePath() depends on it. The file is
        // removed because row one writes firstrun into it, which row two would then find.
        ResetGlobals();
        BaseDir = dir.path() + QLatin1Char('/');
        QFile::remove(ConfigFilePath());
        GamePath = c.gamePath;
        FirstRun = c.firstRun;
        int asked = 0;
        // The callback chooses no folder, it just counts; firstrun has to be written even so.
        FirstRunFolderChoice([&] { ++asked; });
        EXPECT_EQ(asked, c.asks ? 1 : 0);
        const TIniFile ini(ConfigFilePath());
        EXPECT_EQ(ini.ValueExists(QStringLiteral("run"), QStringLiteral("firstrun")), c.asks);
        if (c.asks) {
            EXPECT_FALSE(FirstRun);
            // The default is true, so false can only come from the file.
            EXPECT_FALSE(ini.ReadBool(QStringLiteral("run"), QStringLiteral("firstrun"), true));
        }
    }
    ResetGlobals();
}

TEST(StartupPieces, QtsOwnTextsDatesAndTypesSpeakChineseWhateverTheLocale)
{
    EnsureApplication();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    struct Case {
        const char *locale;
        const char *save, *cancel;
        const char *language; // the program's locale afterwards
    };
    // A Chinese locale picks its own variant; any other gets the program's language.
    const Case cases[] = {
        {"zh_CN", "保存", "取消", "zh_CN"},
        {"zh_TW", "儲存", "取消", "zh_TW"},
        {"en_US", "保存", "取消", "zh_CN"},
        {"C", "保存", "取消", "zh_CN"},
    };
    for (const Case &c : cases) {
        // The translations are installed again and again in one process. The row en_US follows
        // zh_TW, so finding 保存 there shows that the earlier texts were replaced.
        ASSERT_TRUE(InstallQtTranslations(QLocale(QString::fromLatin1(c.locale)))) << c.locale;
        // A new box for each locale, built after the install, so that its buttons take their texts
        // from the translation now in force.
        const QDialogButtonBox box(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
        EXPECT_TRUE(box.button(QDialogButtonBox::Save)->text().contains(QString::fromUtf8(c.save)))
            << c.locale << ": " << box.button(QDialogButtonBox::Save)->text().toStdString();
        EXPECT_TRUE(box.button(QDialogButtonBox::Cancel)->text().contains(QString::fromUtf8(c.cancel)))
            << c.locale << ": " << box.button(QDialogButtonBox::Cancel)->text().toStdString();
        // What the file dialog shows beside the names: dates and types.
        EXPECT_EQ(QLocale().name(), QLatin1String(c.language)) << c.locale;
        // A widget created without a locale of its own takes the default one, so the install has
        // to set the default and not just load texts.
        EXPECT_EQ(box.locale(), QLocale()) << c.locale;
        const QString date = QLocale().toString(QDate(2026, 12, 16), QLocale::LongFormat);
        EXPECT_TRUE(date.contains(QStringLiteral("2026年"))) << c.locale << ": " << date.toStdString();
        // Qt's own type name for a folder contains "Folder" as long as it is not translated.
        const QString type = QAbstractFileIconProvider().type(QFileInfo(folder.path()));
        EXPECT_FALSE(type.contains(QLatin1String("Folder"))) << c.locale << ": " << type.toStdString();
    }
}

TEST_F(StartupProcessTest, SecondStartHandsItsFileOverAndEndsWithoutAWindow)
{
    Tarnix first(runtime, base1, {});
    ASSERT_TRUE(first.WaitFor(running)) << first.Err().toStdString();
    // Gives the socket of the one running instance, to which the broken senders below connect
    // directly.
    const QStringList sockets = ListLiveInstances(Folder());
    ASSERT_EQ(sockets.size(), 1);

    // A frame cut short and an over-long announcement leave the instance serving.
    {
        QLocalSocket bad;
        bad.connectToServer(sockets[0]);
        ASSERT_TRUE(bad.waitForConnected(5000));
        // Just the first 60 bytes of a frame that announces 200 bytes of data. They are flushed
        // before abort(), which would throw away what is still unwritten.
        bad.write(EncodeCopyDataFrame(200, QByteArray(200, 'z')).left(60));
        bad.waitForBytesWritten(2000);
        bad.abort();
        QLocalSocket greedy;
        greedy.connectToServer(sockets[0]);
        ASSERT_TRUE(greedy.waitForConnected(5000));
        // With eight bytes of FF, whatever length is read from them is far beyond what follows.
        greedy.write(QByteArray(8, '\xFF'));
        greedy.waitForBytesWritten(2000);
        // Gives the instance up to five seconds to hang up. The result is not checked; the
        // hand-overs below show that it still serves.
        greedy.waitForDisconnected(5000);
    }

    // Each of the 70 characters takes three bytes in UTF-8, so a part has 210 bytes and stays
    // below the usual limit of 255 for one name. Two folders and the file name of 214 bytes
    // together exceed 600 bytes.
    const QString nested =
        dir.filePath(QString(70, QChar(0x8DEF)) + QLatin1Char('/') + QString(70, QChar(0x5F84)));
    const QString files[] = {
        dir.filePath(QStringLiteral("plain.txt")),
        dir.filePath(QStringLiteral("剧本 文件.txt")),
        nested + QLatin1Char('/') + QString(70, QChar(0x6587)) + QStringLiteral(".idx"),
    };
    ASSERT_GT(files[2].toUtf8().size(), 600);
    for (const QString &file : files) {
        WriteFile(file, "x");
        // Named relative to the second start's own folder.
        const QFileInfo info(file);
        // The first instance runs in base1, so a bare file name would mean something else there.
        // The second start has to send the full path, which both outputs are checked for.
        Tarnix second(runtime, info.absolutePath(), {info.fileName()});
        EXPECT_EQ(second.WaitExit(), 0) << second.Err().toStdString();
        EXPECT_TRUE(second.Err().contains(QStringLiteral("tarnix-test: handed over ") + file))
            << second.Err().toStdString();
        EXPECT_FALSE(second.Err().contains(running));
        // The line end belongs to the searched text: a path cut short or with extra characters
        // behind it would not match.
        EXPECT_TRUE(
            first.WaitFor(QStringLiteral("tarnix-test: received file ") + file + QLatin1Char('\n'), 30000))
            << first.Err().toStdString();
    }
}

// A start hands its file only to an instance on its own display; the file of a
// kind no window opens is answered on the command line and from another
// instance; a damaged .pic that is also the game's head pictures is reported once.
TEST_F(StartupProcessTest, HandOverStaysOnItsDisplayAndEveryFileIsAnswered)
{
    // Names head.pic as the game's head pictures, so that the same damaged file can be met in two
    // ways: opened by hand and read as part of the game.
    WriteIni(base1, "gamepath=" + QFile::encodeName(base1) +
                        "/\r\nfirstrun=0\r\n[file]\r\nheadpicname=head.pic\r\n");
    WriteFile(base1 + QStringLiteral("/R1.xlsx"), "PK");
    WriteFile(base1 + QStringLiteral("/map.wmd"), "x");
    // The length is given because the data contains zero bytes, at which a plain string would end.
    WriteFile(base1 + QStringLiteral("/head.pic"), QByteArray("\x05\x00\x00\x00\xff\xff\xff", 7));
    WriteFile(base2 + QStringLiteral("/plain.txt"), "x");
    const QString noWindow = QStringLiteral("没有能打开%1文件的窗口。");
    const QString picError = QStringLiteral("pic文件错误");

    // The file comes on the command line with no instance to take it, so this start has to answer
    // for it itself.
    Tarnix first(runtime, base1, {QStringLiteral("R1.xlsx")}, QStringLiteral("ok"), QString(), QString(),
                 QStringLiteral(":71"));
    ASSERT_TRUE(first.WaitFor(running)) << first.Err().toStdString();
    EXPECT_TRUE(first.Err().contains(noWindow.arg(QStringLiteral(".xlsx")))) << first.Err().toStdString();

    // Another display: a window of its own, the file opened there.
    Tarnix other(runtime, base2, {QStringLiteral("plain.txt")}, QStringLiteral("ok"), QString(), QString(),
                 QStringLiteral(":72"));
    // It shares the runtime folder with the first instance and has a file to open; the display is
    // what keeps it from handing over.
    ASSERT_TRUE(other.WaitFor(running)) << other.Err().toStdString();
    EXPECT_FALSE(other.Err().contains(QStringLiteral("handed over")));

    // The first display, another screen of it: handed over.
    for (const QString &name : {QStringLiteral("head.pic"), QStringLiteral("map.wmd")}) {
        // :71.0 is screen 0 of display :71, so the names differ as text but mean the same display.
        Tarnix second(runtime, base1, {name}, QStringLiteral("ok"), QString(), QString(),
                      QStringLiteral(":71.0"));
        EXPECT_EQ(second.WaitExit(), 0) << second.Err().toStdString();
        EXPECT_TRUE(second.Err().contains(QStringLiteral("tarnix-test: handed over")))
            << second.Err().toStdString();
    }
    // Handled one after the other: once the last is answered, the .pic's reports are all in.
    ASSERT_TRUE(first.WaitFor(noWindow.arg(QStringLiteral(".wmd")))) << first.Err().toStdString();
    // Err() holds the whole run of the first instance, so this counts the reports from its
    // start-up and from the hand-over together.
    EXPECT_EQ(first.Err().count(picError), 1) << first.Err().toStdString();
    EXPECT_FALSE(other.Err().contains(QStringLiteral("received file")));
}

// Started on a file whose name is no UTF-8 (the bytes come through a shell, as
// a file manager would pass them), the program says it cannot open it.
TEST_F(StartupProcessTest, AFileNamedInAnotherEncodingIsReported)
{
    const QByteArray name = QFile::encodeName(base1) + "/caf\xE9.grp";
    // Created by its bytes, as in the test of ArgumentsFromBytes above, since Qt's file names
    // cannot express them.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Octal 351 is the byte E9. The name is relative and is found because the program starts in
    // base1.
    Tarnix started(runtime, base1, {}, QStringLiteral("ok"), QString(), QStringLiteral("caf\\351.grp"));
    ASSERT_TRUE(started.WaitFor(running)) << started.Err().toStdString();
    EXPECT_TRUE(started.Err().contains(QStringLiteral("文件名不是UTF-8编码"))) << started.Err().toStdString();
    ::unlink(name.constData());
}

// Started on the Tarnix.ini of a folder whose name is no UTF-8 (GBK, as
// archives made on Chinese Windows unpack): the program says that the
// folder's name keeps the configuration from being read, as the saves say,
// not that there is none or that the file's name is to blame.
TEST_F(StartupProcessTest, AConfigurationInAFolderNamedInAnotherEncodingIsReportedByTheFolder)
{
    const RemovedByBytes removed{dir};
    const QByteArray raw = QFile::encodeName(dir.path()) + '/' + GbkFolderName;
    // Made with the system call, because the folder's bytes cannot pass through a QString.
    ASSERT_EQ(::mkdir(raw.constData(), 0755), 0);
    const int fd = ::open((raw + "/Tarnix.ini").constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // The text has 19 bytes: 7 for the section line, 10 for the key with its value and 2 for the
    // line end.
    ASSERT_EQ(::write(fd, "[run]\r\nfirstrun=0\r\n", 19), 19);
    ::close(fd);
    // The folder name is written as escapes and turned back into its bytes by the shell; the rest
    // of the path goes through printf as it is.
    const QString escaped = dir.path() + QLatin1Char('/') + PrintfEscapes(GbkFolderName);
    Tarnix started(runtime, base1, {}, QStringLiteral("ok"), QString(), escaped + QStringLiteral("/Tarnix.ini"));
    ASSERT_TRUE(started.WaitFor(running)) << started.Err().toStdString();
    const QString err = started.Err();
    // The message has to blame the folder. The two checks after it rule out the answers for a
    // missing configuration and for a badly named file.
    EXPECT_TRUE(err.contains(QStringLiteral("读取ini文件失败\n文件夹 ")) && err.contains(QStringLiteral("不是 UTF-8 编码")))
        << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("找不到配置文件"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("文件名不是UTF-8编码"))) << err.toStdString();
}

TEST_F(StartupProcessTest, SameBaseFolderAsksAndAnotherFolderDoesNot)
{
    Tarnix first(runtime, base1, {});
    ASSERT_TRUE(first.WaitFor(running)) << first.Err().toStdString();
    const QString question = QStringLiteral("tarnix-test: dialog Tarnix提示: ") + SameFolderQuestion;

    // The answer "cancel" declines the question, so the program ends with 0 and does not come up.
    Tarnix declined(runtime, base1, {}, QStringLiteral("cancel"));
    EXPECT_EQ(declined.WaitExit(), 0);
    EXPECT_TRUE(declined.Err().contains(question)) << declined.Err().toStdString();
    EXPECT_FALSE(declined.Err().contains(running));

    // The default answer "ok" accepts, so from here on two instances use base1.
    Tarnix accepted(runtime, base1, {});
    EXPECT_TRUE(accepted.WaitFor(running)) << accepted.Err().toStdString();
    EXPECT_TRUE(accepted.Err().contains(question));

    // The runtime folder is the same, but base2 is used by no one, so the check finds nothing to
    // ask about.
    Tarnix elsewhere(runtime, base2, {});
    EXPECT_TRUE(elsewhere.WaitFor(running)) << elsewhere.Err().toStdString();
    EXPECT_FALSE(elsewhere.Err().contains(QStringLiteral("same folder")));

    // The first instance may end; the second one still holds the folder.
    first.Kill();
    // The question still comes because the accepted instance is alive: each instance counts by
    // itself, not just the first that took the folder.
    Tarnix third(runtime, base1, {}, QStringLiteral("cancel"));
    EXPECT_EQ(third.WaitExit(), 0);
    EXPECT_TRUE(third.Err().contains(question)) << third.Err().toStdString();
}

TEST_F(StartupProcessTest, ConfigurationAloneStartsAnInstanceOfItsOwn)
{
    Tarnix first(runtime, base1, {});
    ASSERT_TRUE(first.WaitFor(running)) << first.Err().toStdString();

    // The running instance's own configuration: not handed over, but asked about.
    Tarnix same(runtime, base2, {base1 + QStringLiteral("/Tarnix.ini")}, QStringLiteral("cancel"));
    // Started in base2 but given base1's configuration. The question shows that the base folder
    // comes from the argument and not from the folder of the start.
    EXPECT_EQ(same.WaitExit(), 0);
    EXPECT_TRUE(same.Err().contains(QStringLiteral("tarnix-test: same folder"))) << same.Err().toStdString();
    EXPECT_FALSE(same.Err().contains(QStringLiteral("handed over")));

    // Another folder's configuration starts there without a question.
    Tarnix other(runtime, base1, {base2 + QStringLiteral("/Tarnix.ini")}, QStringLiteral("cancel"));
    // With the answer "cancel" a question about the folder would have ended the program, so coming
    // up is itself a sign that none was asked.
    EXPECT_TRUE(other.WaitFor(running)) << other.Err().toStdString();
    EXPECT_FALSE(other.Err().contains(QStringLiteral("same folder")));
    // The configuration is used as such and is not treated as a file for which a window has to be
    // found.
    EXPECT_FALSE(other.Err().contains(QStringLiteral("没有能打开"))) << other.Err().toStdString();
    EXPECT_FALSE(first.Err().contains(QStringLiteral("received file")));
}

TEST_F(StartupProcessTest, KilledInstanceBlocksNeitherHandOverNorFolder)
{
    // Held by pointer, so that the object can be destroyed in the middle of the test.
    auto first = std::make_unique<Tarnix>(runtime, base1, QStringList{});
    ASSERT_TRUE(first->WaitFor(running)) << first->Err().toStdString();
    // Read before the kill, since QProcess forgets it afterwards; the names of the socket and the
    // lock contain it.
    const qint64 pid = first->Pid();
    first->Kill();
    first.reset();
    // Its socket and its lock are still there.
    EXPECT_TRUE(QFileInfo::exists(InstanceSocketPath(Folder(), pid)));

    const QString file = dir.filePath(QStringLiteral("left.txt"));
    WriteFile(file, "x");
    // The start has a file to hand over and would decline a question about the folder. If the dead
    // instance still counted, either would keep this one from coming up.
    Tarnix second(runtime, base1, {file}, QStringLiteral("cancel"));
    EXPECT_TRUE(second.WaitFor(running)) << second.Err().toStdString();
    EXPECT_FALSE(second.Err().contains(QStringLiteral("handed over")));
    EXPECT_FALSE(second.Err().contains(QStringLiteral("same folder")));
    // The new start also clears away what the killed one left: its socket, and below it any lock
    // whose name ends in that process id.
    EXPECT_FALSE(QFileInfo::exists(InstanceSocketPath(Folder(), pid)));
    const QStringList locks = QDir(Folder()).entryList({QStringLiteral("*.%1.lock").arg(pid)}, QDir::Files);
    EXPECT_TRUE(locks.isEmpty()) << locks.join(' ').toStdString();
}

TEST_F(StartupProcessTest, FirstRunAsksForTheGameFolderOnce)
{
    // Overwrites the fixture's configuration, which has a game path and firstrun=0 and would keep
    // the question away.
    WriteIni(base1, "gamepath=\r\n");
    {
        // The inner block ends this instance before the file is read. Otherwise the second start
        // would meet a live instance on the same base folder and decline to run.
        Tarnix first(runtime, base1, {}, QStringLiteral("cancel"));
        ASSERT_TRUE(first.WaitFor(running)) << first.Err().toStdString();
        EXPECT_TRUE(first.Err().contains(QStringLiteral("tarnix-test: dialog 设置游戏路径")))
            << first.Err().toStdString();
    }
    const TIniFile ini(base1 + QStringLiteral("/Tarnix.ini"));
    // firstrun is stored although the dialog was cancelled. Reading it with the default true shows
    // that the stored value is false.
    EXPECT_TRUE(ini.ValueExists(QStringLiteral("run"), QStringLiteral("firstrun")));
    EXPECT_FALSE(ini.ReadBool(QStringLiteral("run"), QStringLiteral("firstrun"), true));

    Tarnix again(runtime, base1, {}, QStringLiteral("cancel"));
    ASSERT_TRUE(again.WaitFor(running)) << again.Err().toStdString();
    EXPECT_FALSE(again.Err().contains(QStringLiteral("设置游戏路径")));
}

TEST_F(StartupProcessTest, FirstRunTakesTheChosenFolderWhateverItLacks)
{
    // Names game files that the chosen folder, created empty below, does not contain.
    WriteIni(base1, "gamepath=\r\n[file]\r\nRIDX=r.idx\r\nRGRP=r.grp\r\nSIDX=s.idx\r\nSGRP=s.grp\r\nDIDX=d.idx\r\n"
                    "DGRP=d.grp\r\nRecordNote=0\r\nWarDefine=war.sta\r\n");
    const QString game = dir.filePath(QStringLiteral("game"));
    ASSERT_TRUE(QDir().mkpath(game));
    Tarnix first(runtime, base1, {}, QStringLiteral("ok"), game);
    ASSERT_TRUE(first.WaitFor(running)) << first.Err().toStdString();
    const QString err = first.Err();
    // The dialog's line carries the home folder, as no game path is set that it could name
    // instead.
    EXPECT_TRUE(err.contains(QStringLiteral("tarnix-test: dialog 设置游戏路径: ") + QDir::homePath()))
        << err.toStdString();
    // What the folder lacks is told in one message; the folder is kept all the same.
    const qsizetype told = err.indexOf(QStringLiteral("游戏路径已设为 ") + game + QLatin1Char('/'));
    ASSERT_GE(told, 0) << err.toStdString();
    // Searched from the position of the message, so a name that appeared earlier in the output
    // does not count.
    for (const char *file : {"r.idx", "war.sta"})
        EXPECT_GT(err.indexOf(QString::fromUtf8(file), told), told) << file;
    // The configuration holds the chosen folder with a slash added at its end.
    const TIniFile ini(base1 + QStringLiteral("/Tarnix.ini"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("run"), QStringLiteral("gamepath"), QString()),
              game + QLatin1Char('/'));
    EXPECT_FALSE(ini.ReadBool(QStringLiteral("run"), QStringLiteral("firstrun"), true));
}

TEST_F(StartupProcessTest, DesktopEntryFindsTheConfigurationFromAnyFolder)
{
    // The association is written while base1's configuration is in use.
    const QByteArray oldData = qgetenv("XDG_DATA_HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    // Changes this test program's own environment, so that the association is written below the
    // temporary folder and not into the user's own settings.
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    // The hook is taken out during the registration, so that the change is not announced from a
    // test, and put back afterwards.
    const std::function<void()> notify = AssociationsChangedHook;
    AssociationsChangedHook = nullptr;
    ResetGlobals();
    BaseDir = base1 + QLatin1Char('/');
    QString error;
    const bool registered = RegisterFileAssociation(QStringLiteral("grp"), TarnixBinary(), 1, &error);
    AssociationsChangedHook = notify;
    // Everything is restored before the ASSERT, which would otherwise leave the test with the
    // environment changed. A variable that was not set comes back empty, which the XDG rules treat
    // as unset.
    qputenv("XDG_DATA_HOME", oldData);
    qputenv("XDG_CONFIG_HOME", oldConfig);
    ResetGlobals();
    ASSERT_TRUE(registered) << error.toStdString();

    QFile entry(dir.filePath(QStringLiteral("data/applications/tarnix-grpQVfile.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    QString exec;
    for (const QByteArray &line : entry.readAll().split('\n')) {
        if (line.startsWith("Exec="))
            exec = QString::fromUtf8(line.mid(5));
    }
    // The launcher's words (these paths need no quoting), the file put in for %f.
    const QString file = dir.filePath(QStringLiteral("clicked.grp"));
    WriteFile(file, "x");
    // Splitting at spaces is enough because the paths contain none and so are not quoted.
    QStringList words = exec.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // At least the program, one word of its own and %f; the takes below need the first and the
    // last.
    ASSERT_GE(words.size(), 3) << exec.toStdString();
    EXPECT_EQ(words.takeLast(), QStringLiteral("%f"));
    // Taken off because Tarnix starts its own path. That both are the same file is checked below
    // by canonical path, as one may contain "..".
    const QString program = words.takeFirst();
    words << file;

    // Started from a folder without a configuration, it still reads base1's.
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    Tarnix clicked(runtime, elsewhere, words, QStringLiteral("ok"));
    ASSERT_TRUE(clicked.WaitFor(running)) << clicked.Err().toStdString();
    // The line end makes the match exact: the configuration is base1's although the program runs
    // in another folder, so the path must come from the desktop entry.
    EXPECT_TRUE(clicked.Err().contains(QStringLiteral("tarnix-test: configuration ") + base1 +
                                       QStringLiteral("/Tarnix.ini\n")))
        << clicked.Err().toStdString();
    EXPECT_EQ(QFileInfo(program).canonicalFilePath(), QFileInfo(TarnixBinary()).canonicalFilePath());
    // Ended before the next start, so that the plain one runs without another instance beside it.
    clicked.Kill();

    // Without it, the message says where the configuration was looked for.
    Tarnix plain(runtime, elsewhere, {}, QStringLiteral("ok"));
    // A missing configuration is reported, but the program still comes up.
    ASSERT_TRUE(plain.WaitFor(running)) << plain.Err().toStdString();
    EXPECT_TRUE(plain.Err().contains(elsewhere + QStringLiteral("/Tarnix.ini：找不到配置文件")))
        << plain.Err().toStdString();
}

// A start without its configuration says where it looked for it and how the
// base folder is chosen, and lists none of what the defaults lead to.
TEST_F(StartupProcessTest, AStartWithoutItsConfigurationSaysWhereItLooked)
{
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // Without an argument the folder of the start is searched. With an .ini file as the first
    // argument its folder is the base, even if the file does not exist, as with Other.ini here.
    const struct {
        QStringList args;
        QString path, told; // the file looked for, and how its folder was found
    } cases[] = {
        {{},
         elsewhere + QStringLiteral("/Tarnix.ini"),
         QStringLiteral("程序在启动时的当前文件夹 ") + elsewhere + QStringLiteral("/ 中寻找“Tarnix.ini”")},
        {{base2 + QStringLiteral("/Other.ini")},
         base2 + QStringLiteral("/Other.ini"),
         QStringLiteral("配置文件由第一个参数给出，基础文件夹是它所在的文件夹 ") + base2 + QLatin1Char('/')},
    };
    for (const auto &c : cases) {
        Tarnix started(runtime, elsewhere, c.args, QStringLiteral("ok"));
        ASSERT_TRUE(started.WaitFor(running)) << started.Err().toStdString();
        const QString err = started.Err();
        // Searched as one piece, so the failed file, the reason and the way its folder was found
        // have to stand together in one message.
        const qsizetype at = err.indexOf(QStringLiteral(": 读取ini文件失败\n") + c.path +
                                         QStringLiteral("：找不到配置文件\n") + c.told);
        EXPECT_GE(at, 0) << err.toStdString();
        // Looked for from that message onward: the hint how to choose another base folder must
        // follow it.
        EXPECT_TRUE(err.indexOf(QStringLiteral("以一个 .ini 文件作为第一个参数启动时"), at) > at)
            << err.toStdString();
        // RIDX is the name of a setting for a game file. Its absence shows that files missing
        // under the default settings are not listed on top of the real cause.
        EXPECT_FALSE(err.contains(QStringLiteral("RIDX"))) << err.toStdString();
    }
}
