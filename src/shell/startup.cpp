#include "shell/startup.h"

#include "core/config.h"
#include "core/rdb.h"
#include "head/globals.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/safewrite.h"
#include "platform/ui/dialogs.h"
#include "shell/appcursor.h"
#include "shell/instance.h"
#include "shell/mainwindow.h"
#include "shell/messages.h"
#include "shell/registry.h"
#include "shell/splashwindow.h"
#include "shell/startupprogresswindow.h"
#include "shell/updaterdialog.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QPointer>
#include <QScreen>
#include <QTranslator>

#include <cstdio>
#include <exception>
#include <memory>
#include <sys/stat.h>

QString ApplicationTitle;
const QString SameFolderQuestion =
    QStringLiteral("检测到已经运行了同一路径下的Tarnix编辑器程序，是否要运行多个？");
const QString SameFolderCaption = QStringLiteral("Tarnix提示");
const QString WindowCreationFailedCaption = QStringLiteral("错误！");

namespace {

QByteArray TestAnswer()
{
    return qgetenv("TARNIX_TEST_ANSWER").trimmed().toLower();
}

void InstallTestHooks()
{
    if (!TestHooksActive())
        return;
    if (const QString program = qEnvironmentVariable("TARNIX_TEST_PROGRAM"); !program.isEmpty())
        UpdaterProgramPath = program;
    DialogAnswerHook = [](const DialogRequest &request, QString &answer) {
        // A folder picker tells the folder it opens at.
        TestTrace(QStringLiteral("dialog ") + request.caption + QStringLiteral(": ") +
                  (request.kind == DialogKind::Folder ? request.def : request.text));
        const bool ok = TestAnswer() == "ok";
        if (request.kind == DialogKind::Folder) {
            answer = QString::fromLocal8Bit(qgetenv("TARNIX_TEST_FOLDER"));
            return ok && !answer.isEmpty();
        }
        answer = request.def;
        return ok;
    };
}

// What a start without its configuration file says, in place of the defaults'
// consequences: where "Tarnix.ini" was looked for and how the base folder is
// chosen, so that the next start finds it.
QString MissingConfigurationText(const QStringList &arguments)
{
    // A folder on the way whose name is not UTF-8: the file may well be
    // there, and the name is what keeps it from being read.
    if (const QString refused = FileNameRefusal(ConfigFilePath()); !refused.isEmpty())
        return QStringList{IniReadFailedText, refused, QStringLiteral("现在所有设置都取默认值。")}.join(
            QLatin1Char('\n'));
    const bool named =
        arguments.size() >= 2 && arguments[1].endsWith(QLatin1String(".ini"), Qt::CaseSensitive);
    const QString base = QDir::toNativeSeparators(BaseDir);
    const QString program =
        arguments.isEmpty() ? QStringLiteral("tarnix") : QFileInfo(arguments[0]).fileName();
    QStringList lines{IniReadFailedText,
                      QDir::toNativeSeparators(ConfigFilePath()) + QStringLiteral("：找不到配置文件")};
    if (named)
        lines << QStringLiteral("配置文件由第一个参数给出，基础文件夹是它所在的文件夹 %1。").arg(base);
    else
        lines << QStringLiteral("程序在启动时的当前文件夹 %1 中寻找“%2”：这个文件夹就是基础文件夹。")
                     .arg(base, IniFileName);
    lines << QStringLiteral(
                 "以一个 .ini 文件作为第一个参数启动时（例如 %1 %2），基础文件夹就是这个文件所在的文件夹，"
                 "配置从这个文件读取。")
                 .arg(program, QDir::toNativeSeparators(QStringLiteral("/游戏文件夹/Tarnix.ini")))
          << QStringLiteral("现在所有设置都取默认值。") << NoGameFolderText();
    return lines.join(QLatin1Char('\n'));
}

QSize ScreenSize()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize(1024, 768);
}

int RunSequence(QApplication &app, const QStringList &arguments, const QString &unusable)
{
    const QString folder = InstanceFolder();

    // Another instance takes the file named last; this process then ends.
    const QString handOver = HandOverFile(arguments);
    if (!handOver.isEmpty() && HandOverToRunningInstance(handOver, folder)) {
        TestTrace(QStringLiteral("handed over ") + handOver);
        return 0;
    }

    FixConfigLocation(arguments);
    TBaseFolderLock folderLock;
    bool others = false;
    folderLock.Acquire(folder, BaseDir, others);

    // An install of an update cut short by a kill or a power loss is settled
    // before any of its files is read, whatever other instances run: one
    // installing right now holds the install lock, and is left to finish
    // its own (the recovery says so).
    if (const SaveResult settled = RecoverInterruptedUpdate(); !settled) {
        if (settled.error == RecoveryBusyText)
            TestTrace(QStringLiteral("interrupted update left to the running install"));
        ShowMessage(UpdateRecoveryText(settled));
    }

    if (others) {
        TestTrace(QStringLiteral("same folder"));
        if (!AskOkCancel(nullptr, SameFolderQuestion, SameFolderCaption))
            return 0;
    }

    InstallApplicationCursor(LoadCursorFromResource(QStringLiteral("Resource_1")));

    const QSize screen = ScreenSize();
    const bool composited = DesktopHasCompositing();
    QPointer<SplashWindow> splash = new SplashWindow(nullptr, composited);
    splash->move(screen.width() / 2 - SplashWidth / 2, screen.height() / 2 - SplashHeight / 2);
    splash->SetFormAlpha(1);
    splash->show();
    splash->repaint();

    QPointer<StartupProgressWindow> progress = new StartupProgressWindow(nullptr, composited);
    progress->move(screen.width() / 2 - progress->Label3->width() / 2,
                   screen.height() / 2 + SplashHeight / 2 - 20);
    progress->show();
    progress->raise();
    progress->activateWindow();

    // Save slots in the SQLite form are read by the loader already.
    InstallRdbHandlers();
    // The loader's messages, each in a box of its own; start-up goes on whatever they say.
    const ConfigLoadResult loaded = LoadConfiguration(arguments);
    TestTrace(QStringLiteral("configuration ") + ConfigFilePath());
    if (!QFileInfo(ConfigFilePath()).isFile()) {
        ShowMessage(MissingConfigurationText(arguments));
    } else {
        for (const QString &message : loaded.messages)
            ShowMessage(message);
    }

    FormsCreated = 0;
    QPalette pal = progress->Label1->palette();
    pal.setColor(QPalette::WindowText, QColor(0xE5, 0x10, 0xF0)); // $F010E5
    progress->Label1->setPalette(pal);
    pal.setColor(QPalette::WindowText, QColor(0x95, 0x10, 0x80)); // $801095
    progress->Label2->setPalette(pal);

    // From the main window on, other instances can hand their files over; the
    // messages are taken whenever the start-up lets waiting events through.
    TInstanceServer server;
    QPointer<QWidget> mainWindow;
    const auto startServer = [&] {
        if (!server.SocketPath().isEmpty() || !TheMainWindow)
            return;
        mainWindow = TheMainWindow;
        server.SetHandler([&mainWindow](const TCopyData &message) { Onmymessage(message, mainWindow); });
        if (!server.Listen(folder))
            TestTrace(QStringLiteral("not reachable by other instances"));
    };
    CreateFormsWithProgress(BuiltFormRows(), progress, splash, startServer);

    for (QWidget *w : {static_cast<QWidget *>(progress), static_cast<QWidget *>(splash)}) {
        if (w) {
            w->hide();
            w->close();
        }
    }

    if (!TheMainWindow) {
        // Its failure has been reported; without it there is nothing to run.
        TestTrace(QStringLiteral("no main window"));
        return 1;
    }
    TheMainWindow->show();
    TheMainWindow->newthread();

    // The configuration named alone is no file to open.
    const QString file = HandOverFile(arguments);
    if (!file.isEmpty())
        OpenHandedOverFile(file);
    else if (!unusable.isEmpty() && QDir::cleanPath(QFileInfo(unusable).absoluteFilePath()) !=
                                        QDir::cleanPath(QFileInfo(ConfigFilePath()).absoluteFilePath()))
        ShowMessage(UnusableFileNameText(unusable)); // the configuration's was said at its reading

    FirstRunFolderChoice([] {
        if (TheMainWindow)
            TheMainWindow->setpath();
    });

    TestTrace(QStringLiteral("running"));
    const int code = app.exec();

    // The windows go before the application does.
    QList<QPointer<QWidget>> windows;
    for (QWidget *w : QApplication::topLevelWidgets())
        windows << w;
    for (const QPointer<QWidget> &w : windows)
        delete w.data();
    return code;
}

} // namespace

namespace {

// Qt's translation, which holds the file dialog's type names ("Folder") under the
// file dialog, where Qt's file icon provider asks for them under its own name.
class TQtTranslator : public QTranslator {
  public:
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        QString text = QTranslator::translate(context, sourceText, disambiguation, n);
        if (text.isEmpty() && qstrcmp(context, "QAbstractFileIconProvider") == 0)
            text = QTranslator::translate("QFileDialog", sourceText, nullptr, n);
        return text;
    }
};

} // namespace

bool InstallQtTranslations(const QLocale &system)
{
    static QTranslator *installed = nullptr;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto translator = std::make_unique<TQtTranslator>();
    const bool loaded = (system.language() == QLocale::Chinese &&
                         translator->load(system, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) ||
                        translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                                         QStringLiteral("_"), folder);
    if (!loaded)
        return false;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    installed = translator.release();
    QCoreApplication::installTranslator(installed);
    // Dates, sizes and the file types' names of Qt's dialogs follow the language they speak.
    QLocale::setDefault(QLocale(installed->language()));
    return true;
}

bool TestHooksActive()
{
    return !qEnvironmentVariableIsEmpty("TARNIX_TEST_ANSWER");
}

void TestTrace(const QString &line)
{
    if (!TestHooksActive())
        return;
    std::fprintf(stderr, "tarnix-test: %s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

QString LastArgumentFile(const QStringList &arguments)
{
    if (arguments.size() < 2)
        return QString();
    const QFileInfo info(arguments.last());
    return info.isFile() ? info.absoluteFilePath() : QString();
}

QString HandOverFile(const QStringList &arguments)
{
    // A start on a configuration file is a start on another base folder, not
    // a file for the running instance (which could not open it anyway).
    if (arguments.size() == 2 && arguments[1].endsWith(QLatin1String(".ini"), Qt::CaseSensitive))
        return QString();
    return LastArgumentFile(arguments);
}

bool HandOverToRunningInstance(const QString &path, const QString &folder)
{
    const QByteArray payload = EncodeFilePath(path);
    for (const QString &socket : ListLiveInstances(folder)) {
        if (SendCopyData(socket, uint32_t(payload.size()), payload) != TSendResult::NotReached)
            return true;
    }
    return false;
}

void CreateFormsWithProgress(const std::vector<TFormCreationRow> &rows, StartupProgressWindow *progress,
                             SplashWindow *splash, const std::function<void()> &afterEach)
{
    const int total = int(rows.size());
    QPointer<StartupProgressWindow> progressWindow = progress;
    QPointer<SplashWindow> splashWindow = splash;
    for (const TFormCreationRow &row : rows) {
        QWidget *created = nullptr;
        try {
            created = row.create ? row.create() : nullptr;
        } catch (...) {
            created = nullptr;
        }
        if (!created) {
            ShowMessageBox(nullptr,
                           QStringLiteral("创建第") + QString::number(row.position) +
                               QStringLiteral("个窗体失败了，可能是ini文件没有配置正确！"),
                           WindowCreationFailedCaption, MessageIcon::Error);
        }
        if (afterEach)
            afterEach();
        ++FormsCreated;
        const TProgressStep step = ProgressStep(FormsCreated, total);
        if (progressWindow) {
            progressWindow->ShowStep(step);
            if (step.percent != 100)
                progressWindow->CenterOnScreen();
        }
        if (splashWindow) {
            splashWindow->SetFormAlpha(step.opacity);
            splashWindow->repaint();
        }
        if (progressWindow)
            progressWindow->repaint();
        QCoreApplication::processEvents();
    }
}

void FirstRunFolderChoice(const std::function<void()> &choose)
{
    if (!GamePath.isEmpty() || !FirstRun)
        return;
    if (choose)
        choose();
    FirstRun = false;
    TIniFile(ConfigFilePath()).WriteBool(QStringLiteral("run"), QStringLiteral("firstrun"), false);
}

QStringList ArgumentsFromBytes(const QList<QByteArray> &argv, QString *unusable)
{
    QStringList arguments;
    bool usable = true;
    for (const QByteArray &bytes : argv) {
        QString name;
        usable = FileNameFromBytes(bytes, name);
        arguments << name;
    }
    if (unusable) {
        struct stat st;
        const bool isFile =
            argv.size() >= 2 && ::stat(argv.last().constData(), &st) == 0 && S_ISREG(st.st_mode);
        *unusable = !usable && isFile ? arguments.last() : QString();
    }
    return arguments;
}

int RunTarnix(int argc, char **argv)
{
    QApplication app(argc, argv);
    ApplicationTitle = ProgramTitle + QStringLiteral(" Opening");
    InstallQtTranslations();
    InstallTestHooks();
    // The arguments QApplication left, as the file system's names.
    QList<QByteArray> raw;
    for (int i = 0; i < argc; ++i)
        raw << QByteArray(argv[i]);
    QString unusable;
    const QStringList arguments = ArgumentsFromBytes(raw, &unusable);
    try {
        const int code = RunSequence(app, arguments, unusable);
        // A finished update starts the program again once this one has let go of its lock.
        StartPendingRestart();
        return code;
    } catch (const std::exception &e) {
        ShowMessage(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowMessage(QStringLiteral("Unknown error during start-up."));
    }
    return 1;
}
