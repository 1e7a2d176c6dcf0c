// The updater dialog headless against our own loopback HTTP server (a small
// QTcpServer serving fixture bytes or whole raw answers, throttled on request,
// 404 for anything it lacks): its controls and when its actions are enabled
// (and the line that says why not), the kB rounding, the program update with
// a matching, a lower-case and a missing digest, the digest fetched once, a
// declined restart, a failed download, closing during a transfer, the busy
// refusal, the full package, one table of hostile answers (each row the files
// before and after, every question and message, for the bombs what the
// download held in memory, and links planted while a question is open or
// right before the commit), a kill through the writer's hook at every step of
// an install settled by the start-up's recovery (which first meets the set's
// record unreadable and keeps everything, and a save of the ini the install
// writes, refused while the install names it; also of a large install whose
// record is past 1 MiB, with few open files allowed), the install on its
// worker with its progress and a stop before and after its last moment to
// stop, a record the recovery cannot read, the restart after the main window
// has closed, a table of folder setups (owners, others' bits, the sticky bit,
// groups by member and by primary group, access lists and their defaults), a
// folder swapped for a link at every step of the install, its roll-back and
// the next start's recovery, the kept program copy killed at each step, the
// window's longest stall while a bundle of 10,000 files is read and checked
// and while a program of 64 MB is kept and its digest taken; installs that a
// real kill stops (in a child process) at each step, then their folders as
// a user or a mount leaves them (moved away, replaced, the whole moved or
// copied, a record of the earlier form), two installs started together, a
// one-file update under a limit of 32 open files, and the full package's
// name or folder swapped for a link between the steps of its save.
#include "core/config.h"
#include "core/updatebundle.h"
#include "fixtures/update_fixture.h"
#include "head/globals.h"
#include "platform/heldfolders.h"
#include "platform/safewritefiles.h"
#include "platform/ui/dialogs.h"
#include "shell/creationlist.h"
#include "shell/mainwindow.h"
#include "shell/updaterdialog.h"
#include "test_app.h"
#include "test_files.h"
#include "test_tmpfs.h"

#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QProgressBar>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <optional>
#include <csignal>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

void WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

bool WaitFor(const std::function<bool()> &done, int ms = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

using updatefix::Bundle;
using updatefix::Int32;
using updatefix::Utf16;
using updatefix::Zlib;
using updatefix::ZlibBomb;

// The update server: GET /name answers the bytes of name, or 404. A throttled
// server sends its bodies in small pieces.
class LoopbackServer : public QObject {
  public:
    LoopbackServer()
    {
        EnsureApplication(); // the fixture makes the server first: its socket needs the event loop
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection())
                Serve(socket);
        });
        server.listen(QHostAddress::LocalHost, 0);
    }
    QString Address() const { return QStringLiteral("http://127.0.0.1:%1/updates").arg(server.serverPort()); }

    QMap<QString, QByteArray> files; // by name
    QMap<QString, QByteArray> raw;   // whole answers (status line, headers, body) by name
    QStringList requested;           // names in the order asked
    QList<QByteArray> headers;       // each request's header block
    int pieceBytes = 0;              // 0: whole bodies at once
    int pieceMs = 20;

    quint16 Port() const { return server.serverPort(); }

  private:
    void Serve(QTcpSocket *socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            headers.append(buffer->left(end));
            const QList<QByteArray> line = buffer->left(buffer->indexOf("\r\n")).split(' ');
            buffer->clear();
            const QString name = QString::fromLatin1(line.value(1)).section(QLatin1Char('/'), -1);
            requested.append(name);
            if (raw.contains(name)) {
                socket->write(raw.value(name));
                socket->disconnectFromHost();
                return;
            }
            if (!files.contains(name)) {
                socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
                return;
            }
            const QByteArray body = files.value(name);
            socket->write(
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                QByteArray::number(body.size()) + "\r\n\r\n");
            if (pieceBytes <= 0) {
                socket->write(body);
                socket->disconnectFromHost();
                return;
            }
            auto *timer = new QTimer(socket);
            auto sent = std::make_shared<qsizetype>(0);
            connect(timer, &QTimer::timeout, socket, [this, socket, body, sent, timer] {
                socket->write(body.mid(*sent, pieceBytes));
                *sent += pieceBytes;
                if (*sent >= body.size()) {
                    timer->stop();
                    socket->disconnectFromHost();
                }
            });
            timer->start(pieceMs);
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    QTcpServer server;
};

QString Md5(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

const QByteArray OldProgram = "old program bytes";
const QByteArray NewProgram = "new program bytes, a little longer";

class UpdaterTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        EnsureApplication();
        ASSERT_TRUE(dir.isValid());
        ResetGlobals();
        base = dir.path() + QLatin1Char('/');
        BaseDir = base;
        UpdatePath = base + "downloads/";
        ASSERT_TRUE(QDir().mkpath(UpdatePath));
        UpdateUrl = server.Address();
        ExpectedExeMd5.clear();
        program = base + "bin/tarnix";
        ASSERT_TRUE(QDir().mkpath(base + "bin"));
        WriteAll(program, OldProgram);
        ASSERT_EQ(::chmod(QFile::encodeName(program).constData(), 0750), 0);
        UpdaterProgramPath = program;
        PendingRestart().reset();
        server.files[QStringLiteral("tarnix.txt")] = NewProgram;
        server.files[QStringLiteral("qvversion.txt")] = Md5(NewProgram).toLatin1() + "\r\n";
        DialogAnswerHook = [this](const DialogRequest &request, QString &) {
            asked.push_back(request);
            return answer(request);
        };
        dialog = std::make_unique<UpdaterDialog>();
        dialog->show();
    }
    void TearDown() override
    {
        dialog.reset();
        DialogAnswerHook = nullptr;
        SafeFilesRenameHook = nullptr;
        SafeFilesHook = nullptr;
        UpdaterProgramPath.clear();
        PendingRestart().reset();
        ExpectedExeMd5.clear();
    }
    void Run(QPushButton *button)
    {
        button->click();
        ASSERT_TRUE(WaitFor([this] { return !dialog->Busy(); }, 120000));
    }
    QStringList Texts() const
    {
        QStringList texts;
        for (const DialogRequest &r : asked)
            texts << r.text;
        return texts;
    }
    QStringList Entries(const QString &folder) const
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir dir;
    QString base, program;
    LoopbackServer server;
    std::vector<DialogRequest> asked;
    std::function<bool(const DialogRequest &)> answer = [](const DialogRequest &) { return true; };
    std::unique_ptr<UpdaterDialog> dialog;
};

} // namespace

TEST(UpdaterValues, KilobytesRoundHalvesToEvenAndTheAddressNeedsHttp)
{
    const std::pair<qint64, qint64> kb[] = {{0, 0},    {511, 0},  {512, 0},  {513, 1},
                                            {1536, 2}, {2560, 2}, {3584, 4}, {1024 * 345, 345}};
    for (const auto &[bytes, rounded] : kb)
        EXPECT_EQ(KiloBytesOf(bytes), rounded) << bytes;
    EXPECT_EQ(ProgressText(512, 1536), QStringLiteral("0kB / 2kB"));
    EXPECT_EQ(FileExistsQuestion(QStringLiteral("a.ini")), QStringLiteral("文件\"a.ini\"已经存在是否覆盖？"));

    const std::pair<const char *, const char *> addresses[] = {
        {"", ""},
        {"http://example.org/up", "http://example.org/up/"},
        {" https://example.org/ ", "https://example.org/"},
        {"ftp://example.org/", ""},
        {"example.org", ""},
        {"http:///nohost/", ""},
    };
    for (const auto &[key, address] : addresses) {
        UpdateUrl = QString::fromLatin1(key);
        EXPECT_EQ(UpdateServerAddress(), QString::fromLatin1(address)) << key;
    }
    UpdateUrl.clear();

    EXPECT_FALSE(SelfUpdateAllowed(QStringLiteral("/usr/bin/env")));
    EXPECT_FALSE(SelfUpdateAllowed(QStringLiteral("/nowhere/tarnix")));
    EXPECT_FALSE(SelfUpdateAllowed(QString()));
}

TEST_F(UpdaterTest, ShowsEveryControlAndEnablesActionsOnlyWithAServerAndAWritableProgram)
{
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("下载更新"));
    const std::pair<QWidget *, const char *> captions[] = {
        {dialog->Button1, "保存路径"},       {dialog->Button5, "检查更新"},
        {dialog->Button4, "更新主程序"},     {dialog->Button6, "更新全部文件"},
        {dialog->Button2, "下载完整压缩包"}, {dialog->Button3, "关闭"},
    };
    for (const auto &[widget, caption] : captions)
        EXPECT_EQ(static_cast<QPushButton *>(widget)->text(), QString::fromUtf8(caption));
    EXPECT_EQ(dialog->Label1->text(), QStringLiteral("下载完整压缩包的保存路径，只有下载压缩包需要设置"));
    EXPECT_EQ(dialog->Label2->text(), QStringLiteral("下载进度"));
    EXPECT_TRUE(dialog->Label2->isHidden());
    EXPECT_TRUE(dialog->Label3->isHidden());
    EXPECT_TRUE(dialog->Edit1->isReadOnly());
    EXPECT_EQ(dialog->Edit1->text(), UpdatePath);
    for (const char *name : {"Label1", "Edit1", "Button1", "Button5", "Label2", "ProgressBar1", "Button4",
                             "Button6", "Button2", "Button3"})
        EXPECT_NE(dialog->findChild<QWidget *>(QString::fromLatin1(name)), nullptr) << name;

    const auto enabled = [this] {
        return QList<bool>{dialog->Button2->isEnabled(), dialog->Button4->isEnabled(),
                           dialog->Button5->isEnabled(), dialog->Button6->isEnabled()};
    };
    EXPECT_EQ(enabled(), QList<bool>({true, true, true, true}));
    // A program the user may not replace: no self-update, the package may still come.
    ASSERT_EQ(::chmod(QFile::encodeName(program).constData(), 0550), 0);
    dialog->UpdateActions();
    EXPECT_EQ(enabled(), QList<bool>({true, false, true, false}));
    // The line says why, on a line of its own.
    EXPECT_EQ(dialog->Label3->text(),
              NotReplaceableText + "\n" +
                  QStringLiteral("主程序 %1 不是当前用户可以替换的文件").arg(program));
    EXPECT_TRUE(dialog->Label3->isVisible());
    dialog->Button4->click();
    EXPECT_EQ(FileBytes(program), OldProgram);
    // No address: one line beside the disabled buttons says so.
    UpdateUrl.clear();
    dialog->UpdateActions();
    EXPECT_EQ(enabled(), QList<bool>({false, false, false, false}));
    EXPECT_EQ(dialog->Label3->text(), NoServerText);
    EXPECT_TRUE(dialog->Label3->isVisible());
    EXPECT_FALSE(dialog->Label3->wordWrap());
    UpdateUrl = QStringLiteral("ftp://example.org/");
    dialog->UpdateActions();
    EXPECT_EQ(dialog->Label3->text(), BadServerText);
    EXPECT_TRUE(dialog->Button1->isEnabled());
    EXPECT_TRUE(server.requested.isEmpty());
    UpdateUrl = server.Address();
    ASSERT_EQ(::chmod(QFile::encodeName(program).constData(), 0750), 0);
    dialog->UpdateActions();
    EXPECT_TRUE(dialog->Label3->isHidden());

    // The start-up makes the one dialog that the menus show.
    const TFormCreationRow &row = FormCreationList().at(78);
    EXPECT_STREQ(row.formName, "TForm87");
    ASSERT_TRUE(bool(row.create));
    QWidget *made = row.create();
    EXPECT_EQ(made, TheUpdaterDialog);
    EXPECT_EQ(MainFormDialogs().Updater.data(), made);
}

TEST_F(UpdaterTest, AMatchingDigestInstallsTheProgramAndAsksForTheRestart)
{
    Run(dialog->Button4);
    EXPECT_EQ(server.requested, QStringList({"tarnix.txt", "qvversion.txt"}));
    EXPECT_TRUE(server.headers.first().contains("User-Agent: Mozilla/3.0 (compatible; Indy Library)"));
    EXPECT_TRUE(server.headers.first().contains("GET /updates/tarnix.txt"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, ExeRestartQuestion);
    EXPECT_EQ(asked[0].caption, DownloadDoneCaption);
    EXPECT_EQ(FileBytes(program), NewProgram);
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(program).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(Entries(base + "bin"), QStringList({"tarnix"}));
    EXPECT_EQ(ExpectedExeMd5, Md5(NewProgram));
    ASSERT_TRUE(PendingRestart().has_value());
    EXPECT_EQ(PendingRestart()->program, program);
    EXPECT_EQ(PendingRestart()->arguments, QCoreApplication::arguments().mid(1));
    EXPECT_EQ(dialog->ProgressBar1->value(), dialog->ProgressBar1->maximum());
    EXPECT_TRUE(dialog->Label2->isHidden());

    // Started once, after the program ended, without a shell.
    std::vector<std::pair<QString, QStringList>> started;
    const auto starter = RestartStarter;
    RestartStarter = [&](const QString &p, const QStringList &a) {
        started.emplace_back(p, a);
        return true;
    };
    StartPendingRestart();
    StartPendingRestart();
    RestartStarter = starter;
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].first, program);

    // The digest is not fetched again for the program's run.
    server.requested.clear();
    WriteAll(program, OldProgram);
    Run(dialog->Button4);
    EXPECT_EQ(server.requested, QStringList({"tarnix.txt"}));
    EXPECT_EQ(FileBytes(program), NewProgram);
}

TEST_F(UpdaterTest, AWrongOrMissingDigestOrADeclinedRestartInstallsNothing)
{
    struct Case {
        const char *what;
        QByteArray version; // empty: the server has no version file
        bool restart;
        QString message;
        QStringList requested;
    };
    const Case cases[] = {
        {"lower-case digest",
         Md5(NewProgram).toLower().toLatin1(),
         true,
         DigestMismatchText,
         {"tarnix.txt", "qvversion.txt"}},
        {"no version file", QByteArray(), true, DigestMismatchText, {"tarnix.txt", "qvversion.txt"}},
        {"restart declined",
         Md5(NewProgram).toLatin1(),
         false,
         ProgramNotInstalledText(program),
         {"tarnix.txt", "qvversion.txt"}},
    };
    for (const Case &c : cases) {
        ExpectedExeMd5.clear();
        asked.clear();
        server.requested.clear();
        QFile::remove(program + ".tmp");
        if (c.version.isEmpty())
            server.files.remove(QStringLiteral("qvversion.txt"));
        else
            server.files[QStringLiteral("qvversion.txt")] = c.version;
        answer = [&c](const DialogRequest &r) { return r.text != ExeRestartQuestion || c.restart; };
        Run(dialog->Button4);
        EXPECT_EQ(server.requested, c.requested) << c.what;
        ASSERT_FALSE(asked.empty()) << c.what;
        EXPECT_EQ(asked.back().text, c.message) << c.what;
        EXPECT_EQ(FileBytes(program), OldProgram) << c.what;
        // The download stays beside the program for the user.
        EXPECT_EQ(FileBytes(program + ".tmp"), NewProgram) << c.what;
        EXPECT_FALSE(PendingRestart().has_value()) << c.what;
        EXPECT_EQ(dialog->ProgressBar1->value(), 0) << c.what;
    }
}

TEST_F(UpdaterTest, FailedRequestsSayTheirMessageAndSaveNothing)
{
    server.files.clear();
    const std::pair<QPushButton *, QString> actions[] = {{dialog->Button4, DownloadFailedText},
                                                         {dialog->Button5, CheckUpdateFailedText},
                                                         {dialog->Button2, DownloadFailedText},
                                                         {dialog->Button6, DownloadFailedText}};
    for (const auto &[button, message] : actions) {
        asked.clear();
        Run(button);
        ASSERT_FALSE(asked.empty()) << button->objectName().toStdString();
        EXPECT_EQ(asked.back().text, message) << button->objectName().toStdString();
    }
    EXPECT_EQ(server.requested,
              QStringList({"tarnix.txt", "qvversion.txt", "tarnix_zip.txt", "tarnix_allfile.txt"}));
    EXPECT_EQ(FileBytes(program), OldProgram);
    EXPECT_EQ(Entries(base + "bin"), QStringList({"tarnix"}));
    EXPECT_EQ(Entries(UpdatePath), QStringList());
    EXPECT_TRUE(ExpectedExeMd5.isEmpty());
}

TEST_F(UpdaterTest, CheckForUpdateTakesTheDigestOnce)
{
    server.files[QStringLiteral("qvversion.txt")] = "0123456789ABCDEF0123456789ABCDEFtrailing";
    Run(dialog->Button5);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(ExpectedExeMd5, QStringLiteral("0123456789ABCDEF0123456789ABCDEF"));
    // The program update then compares with it and fetches nothing more.
    server.requested.clear();
    Run(dialog->Button4);
    EXPECT_EQ(server.requested, QStringList({"tarnix.txt"}));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, DigestMismatchText);
}

TEST_F(UpdaterTest, ClosingDuringATransferStopsItAndAnotherActionIsRefusedMeanwhile)
{
    server.files[QStringLiteral("tarnix.txt")] = QByteArray(64 * 1024, 'p');
    server.pieceBytes = 1024;
    dialog->Button4->click();
    ASSERT_TRUE(dialog->Busy());
    ASSERT_TRUE(WaitFor([this] { return dialog->Label2->isVisible(); }));
    EXPECT_TRUE(dialog->Label2->text().endsWith(QStringLiteral("kB / 64kB")))
        << dialog->Label2->text().toStdString();
    EXPECT_EQ(dialog->ProgressBar1->maximum(), 64 * 1024);

    // Busy: the package download is refused and the update folder stays.
    dialog->Edit1->setText(base + "elsewhere/");
    const QString folder = UpdatePath;
    dialog->Button2->click();
    dialog->Button5->click();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].text, DownloadBusyText);
    EXPECT_EQ(asked[1].text, DownloadBusyText);
    EXPECT_EQ(UpdatePath, folder);

    dialog->Button3->click();
    EXPECT_EQ(dialog->Label2->text(), StoppingText);
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_TRUE(WaitFor([this] { return !dialog->Busy(); }));
    EXPECT_EQ(asked.size(), 2u); // no failure message
    EXPECT_EQ(Entries(base + "bin"), QStringList({"tarnix"}));
    EXPECT_EQ(server.requested, QStringList({"tarnix.txt"}));
    EXPECT_FALSE(PendingRestart().has_value());
}

TEST_F(UpdaterTest, TheFullPackageGoesIntoTheUpdateFolder)
{
    const QByteArray zip = updatefix::Zip({{QStringLiteral("tarnix"), NewProgram}});
    server.files[QStringLiteral("tarnix_zip.txt")] = zip;
    QString opened;
    const auto opener = OpenFolderHook;
    OpenFolderHook = [&](const QString &folder) { opened = folder; };
    // The folder picker's choice gets its separator; the download writes it to the configuration.
    DialogAnswerHook = [this](const DialogRequest &request, QString &reply) {
        asked.push_back(request);
        if (request.kind == DialogKind::Folder)
            reply = base + "chosen";
        return true;
    };
    ASSERT_TRUE(QDir().mkpath(base + "chosen"));
    dialog->Button1->click();
    EXPECT_EQ(asked.back().caption, UpdateFolderTitle);
    EXPECT_EQ(dialog->Edit1->text(), base + "chosen/");
    EXPECT_EQ(UpdatePath, base + "chosen/");
    Run(dialog->Button2);
    OpenFolderHook = opener;
    EXPECT_EQ(FileBytes(base + "chosen/tarnix.zip"), zip);
    EXPECT_EQ(Entries(base + "chosen"), QStringList({"tarnix.zip"}));
    EXPECT_EQ(asked.back().text, PackageDoneQuestion);
    EXPECT_EQ(asked.back().caption, PackageDoneCaption);
    EXPECT_EQ(opened, base + "chosen");
    EXPECT_TRUE(FileBytes(base + "Tarnix.ini").contains("updatapath=" + (base + "chosen/").toUtf8()));
}

// ---- Hostile answers ----
namespace {

// A folder tree as lines, sorted: "path/" a folder, "path -> target" a link,
// "path = text" a file ("path* = text" when its owner may run it); bytes that
// are not short text show as their length and digest; "path = ?" (expected
// only) takes any content.
QString FileLine(const QString &path, const QByteArray &bytes, bool runnable = false)
{
    const QString text = QString::fromUtf8(bytes);
    const bool plain = bytes.size() <= 64 && text.toUtf8() == bytes &&
                       std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x20; });
    return path + (runnable ? "* = " : " = ") +
           (plain ? text : QStringLiteral("<%1 bytes, md5 %2>").arg(bytes.size()).arg(Md5(bytes)));
}

void ListTree(const QString &root, const QString &relative, QStringList &out)
{
    const QDir dir(relative.isEmpty() ? root : root + '/' + relative);
    for (const QString &name :
         dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString path = relative.isEmpty() ? name : relative + '/' + name;
        const QString full = root + '/' + path;
        struct stat st;
        if (::lstat(QFile::encodeName(full).constData(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(QFile::encodeName(full).constData(), target, sizeof(target));
            out << path + " -> " + QFile::decodeName(QByteArray(target, n < 0 ? 0 : qsizetype(n)));
        } else if (S_ISDIR(st.st_mode)) {
            out << path + '/';
            ListTree(root, path, out);
        } else {
            out << FileLine(path, FileBytes(full), st.st_mode & S_IXUSR);
        }
    }
}

QStringList Tree(const QString &root)
{
    QStringList out;
    ListTree(root, QString(), out);
    out.sort();
    return out;
}

// Makes the tree the lines describe (links as given, relative to their folder;
// "-path" removes what is there, "path => other" moves it).
void MakeTree(const QString &root, const QStringList &lines)
{
    for (const QString &line : lines) {
        if (line.startsWith('-')) {
            const QString path = root + '/' + line.mid(1);
            struct stat st;
            ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << line.toStdString();
            ASSERT_TRUE(S_ISDIR(st.st_mode) ? QDir(path).removeRecursively()
                                            : ::unlink(QFile::encodeName(path).constData()) == 0)
                << line.toStdString();
        } else if (const qsizetype moved = line.indexOf(" => "); moved > 0) {
            ASSERT_EQ(::rename(QFile::encodeName(root + '/' + line.left(moved)).constData(),
                               QFile::encodeName(root + '/' + line.mid(moved + 4)).constData()),
                      0)
                << line.toStdString();
        } else if (const qsizetype arrow = line.indexOf(" -> "); arrow > 0) {
            ASSERT_TRUE(QFile::link(line.mid(arrow + 4), root + '/' + line.left(arrow))) << line.toStdString();
        } else if (line.endsWith('/')) {
            ASSERT_TRUE(QDir().mkpath(root + '/' + line)) << line.toStdString();
        } else {
            const qsizetype equals = line.indexOf(" = ");
            ASSERT_GT(equals, 0) << line.toStdString();
            const bool runnable = line[equals - 1] == '*';
            const QString path = root + '/' + line.left(runnable ? equals - 1 : equals);
            WriteAll(path, line.mid(equals + 3).toUtf8());
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), runnable ? 0750 : 0644), 0);
        }
    }
}

// Expected against found: "path = ?" matches the file whatever it holds.
QStringList Matched(QStringList expected, const QStringList &found)
{
    for (QString &line : expected)
        if (line.endsWith(" = ?"))
            for (const QString &f : found)
                if (f.startsWith(line.chopped(1)))
                    line = f;
    expected.sort();
    return expected;
}

// Lines compared as one text, so that a failure shows them one a line.
std::string Lines(const QStringList &lines)
{
    return "\n" + lines.join('\n').toStdString() + "\n";
}

// The tree every row starts from.
const QStringList Start = {
    "base/", "base/Tarnix.ini = old ini", "bin/", "bin/tarnix* = old program", "downloads/", "outside/",
    "outside/secret.txt = secret",
};

QStringList With(QStringList lines, const QStringList &changes)
{
    // A change replaces the line of the same path; "-path" removes it.
    const auto pathOf = [](const QString &line) {
        const qsizetype cut = line.indexOf(QRegularExpression(QStringLiteral("\\*? = | -> ")));
        return cut < 0 ? line : line.left(cut);
    };
    for (const QString &change : changes) {
        const bool remove = change.startsWith('-');
        const QString path = pathOf(remove ? change.mid(1) : change);
        lines.erase(std::remove_if(lines.begin(), lines.end(), [&](const QString &l) { return pathOf(l) == path; }),
                    lines.end());
        if (!remove)
            lines << change;
    }
    lines.sort();
    return lines;
}

enum class Action { AllFiles, Program, Package };

struct Hostile {
    const char *what;
    Action action = Action::AllFiles;
    QMap<QString, QByteArray> files = {}; // what the server serves ({port} and {other} in raw answers)
    QMap<QString, QByteArray> raw = {};
    QStringList before = {}; // beyond Start
    QStringList after = {};  // the whole tree afterwards; empty: as before
    QStringList asked = {};  // every question and message, in order ({root} for the folder)
    std::function<bool(const DialogRequest &)> answer = [](const DialogRequest &) { return true; };
    bool restart = false;
    qint64 heldAtMost = -1;                 // what the download held in memory at most
    std::function<void(const QString &root)> setup = nullptr; // after the tree is made
    bool needsRoot = false;                 // the row changes a folder's owner
    QString plantAt = {};                   // while this question is open (or AtCommit) ...
    QStringList plant = {};                 // ... the tree changes so (MakeTree's lines)
};

// The moment the install's set has every temporary and second name in place,
// right before its commit: after the last check of the targets.
const QString AtCommit = QStringLiteral("at the commit");
QString plantRoot;
const QStringList *plantLines = nullptr;
int plantSets = 0;

bool PlantAtCommit(SafeFilesStep step, size_t)
{
    if (step == SafeFilesStep::TemporariesWritten)
        ++plantSets;
    if (step == SafeFilesStep::BackupsKept && plantSets == 2 && plantLines) {
        MakeTree(plantRoot, *plantLines);
        plantLines = nullptr;
    }
    return true;
}

// The folder goes to a group that is not the user's own, which may write it.
void GiveToAGroupOfOthers(const QString &folder, mode_t mode)
{
    const QByteArray name = QFile::encodeName(folder);
    ASSERT_EQ(::chown(name.constData(), ::geteuid(), 4242), 0);
    ASSERT_EQ(::chmod(name.constData(), mode), 0);
}

QString Refused(const QString &why)
{
    return BundleRefusedText(why);
}

QString NotWritten(const QString &why)
{
    return InstallRefusedText(why);
}

const QString AF = AllFilesQuestion, RQ = AllFilesRestartQuestion;
const QString ProgramAt = QStringLiteral("{root}/bin/tarnix");

QByteArray Answer(const QByteArray &head, const QByteArray &body = QByteArray())
{
    return head + "\r\nConnection: close\r\n\r\n" + body;
}

QByteArray RedirectTo(const QByteArray &location)
{
    return Answer("HTTP/1.1 302 Found\r\nContent-Length: 0\r\nLocation: " + location);
}

} // namespace

TEST_F(UpdaterTest, HostileAnswersWriteOnlyTheProgramsOwnFilesAndSayWhatHappened)
{
    LoopbackServer other; // another origin: nothing may be fetched from it
    other.files[QStringLiteral("tarnix_allfile.txt")] = Bundle({{QStringLiteral("evil.txt"), "evil"}});
    other.files[QStringLiteral("tarnix.txt")] = "evil program";
    const QByteArray a = Utf16(QStringLiteral("a"));
    const QByteArray zip = updatefix::Zip({{QStringLiteral("tarnix"), NewProgram}, {QStringLiteral("Tarnix.ini"), "ini"}});
    const QString zipLine = FileLine(QStringLiteral("downloads/tarnix.zip"), zip);
    const QString homeRefusal =
        QStringLiteral("基础文件夹 {root}/base 是用户的主文件夹，更新包只能写入程序自己的文件夹");
    const QByteArray tooLong = Answer("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 99999999999", "xx");
    const QString bundleCap = QStringLiteral("更新包超过 64 MB 的上限");
    const QString digest = Md5(NewProgram);
    const QMap<QString, QByteArray> program = {{QStringLiteral("tarnix.txt"), NewProgram},
                                               {QStringLiteral("qvversion.txt"), digest.toLatin1()}};
    const auto bundle = [](std::vector<std::pair<QString, QByteArray>> files) {
        return QMap<QString, QByteArray>{{QStringLiteral("tarnix_allfile.txt"), Bundle(files)}};
    };
    const auto served = [](const QByteArray &bytes) {
        return QMap<QString, QByteArray>{{QStringLiteral("tarnix_allfile.txt"), bytes}};
    };

    const Hostile cases[] = {
        // ---- Where files go ----
        {.what = "the program to its own path, data files into the base folder",
         .files = bundle({{"tarnix", "new program"}, {"Tarnix.ini", "new ini"}, {"data/new.bin", "bin"}}),
         .after = With(Start, {"bin/tarnix* = new program", "base/Tarnix.ini = new ini", "base/data/",
                               "base/data/new.bin = bin"}),
         .asked = {AF, RQ, FileExistsQuestion(ProgramAt), FileExistsQuestion("Tarnix.ini"),
                   NewFileQuestion("data/new.bin")},
         .restart = true},
        {.what = "a hidden file of the home folder",
         .files = bundle({{"ok.txt", "fine"}, {".bashrc", "evil"}}),
         .asked = {AF, Refused("第 2 个文件名“.bashrc”不允许")}},
        {.what = "a file in a hidden folder",
         .files = bundle({{".config/autostart/evil.desktop", "evil"}}),
         .asked = {AF, Refused("第 1 个文件名“.config/autostart/evil.desktop”不允许")}},
        {.what = "a name climbing out",
         .files = bundle({{"../outside/secret.txt", "evil"}}),
         .asked = {AF, Refused("第 1 个文件名“../outside/secret.txt”不允许")}},
        {.what = "a base folder that is the home folder takes no file",
         .files = bundle({{"tarnix", "new program"}, {"note.txt", "note"}}),
         .asked = {AF, Refused(homeRefusal)},
         .setup = [](const QString &root) { qputenv("HOME", QFile::encodeName(root + "/base")); }},
        {.what = "a base folder that is the home folder: the program alone still goes to its path",
         .files = bundle({{"tarnix", "new program"}}),
         .after = With(Start, {"bin/tarnix* = new program"}),
         .asked = {AF, RQ, FileExistsQuestion(ProgramAt)},
         .restart = true,
         .setup = [](const QString &root) { qputenv("HOME", QFile::encodeName(root + "/base")); }},
        {.what = "a base folder of another user",
         .files = bundle({{"note.txt", "note"}}),
         .asked = {AF, Refused("基础文件夹 {root}/base 不属于当前用户（属于用户 4242）")},
         .setup =
             [](const QString &root) {
                 ASSERT_EQ(::chown(QFile::encodeName(root + "/base").constData(), 4242, 4242), 0);
             },
         .needsRoot = true},
        {.what = "a new file declined",
         .files = bundle({{"Tarnix.ini", "new ini"}, {"extra.txt", "extra"}}),
         .after = With(Start, {"base/Tarnix.ini = new ini"}),
         .asked = {AF, RQ, FileExistsQuestion("Tarnix.ini"), NewFileQuestion("extra.txt")},
         .answer = [](const DialogRequest &r) { return r.text != NewFileQuestion("extra.txt"); },
         .restart = true},
        {.what = "a replaced file kept",
         .files = bundle({{"Tarnix.ini", "new ini"}}),
         .asked = {AF, RQ, FileExistsQuestion("Tarnix.ini")},
         .answer = [](const DialogRequest &r) { return r.text != FileExistsQuestion("Tarnix.ini"); },
         .restart = true},
        {.what = "a name that is an existing folder, refused before any question",
         .files = bundle({{"a.txt", "a"}, {"sub", "x"}}),
         .before = {"base/sub/"},
         .asked = {AF, Refused("“sub”是一个已有的文件夹")}},
        {.what = "a name below a file",
         .files = bundle({{"Tarnix.ini/x", "x"}}),
         .asked = {AF, Refused("“Tarnix.ini/x”的上级“{root}/base/Tarnix.ini”不是文件夹")}},
        {.what = "a name through a linked folder",
         .files = bundle({{"linked/secret.txt", "evil"}}),
         .before = {"base/linked -> ../outside"},
         .asked = {AF, Refused("“linked/secret.txt”的路径经过符号链接")}},
        {.what = "a name holding a right-to-left override",
         .files = bundle({{QStringLiteral("evil\u202Etxt.sh"), "evil"}}),
         .asked = {AF, Refused("第 1 个文件名“evil?txt.sh”不允许")}},
        {.what = "two names of one file, without regard to case",
         .files = bundle({{"tarnix", "new program"}, {"TARNIX", "other program"}}),
         .asked = {AF, Refused("“tarnix”和“TARNIX”是同一个文件")}},
        {.what = "a name that differs from a file in its folder only in case",
         .files = bundle({{"README.txt", "new"}}),
         .before = {"base/readme.txt = old"},
         .asked = {AF, Refused("“README.txt”和已有的文件“readme.txt”是同一个文件")}},
        {.what = "a name in another composition than a file in its folder",
         .files = bundle({{QStringLiteral("data/cafe\u0301.txt"), "new"}}),
         .before = {"base/data/", QStringLiteral("base/data/caf\u00E9.txt = old")},
         .asked = {AF, Refused(QStringLiteral("文件名“data/cafe\u0301.txt”和已有的“data/caf\u00E9.txt”"
                                              "只是 Unicode 的组合方式不同，显示出来是同一个名字"))}},
        {.what = "a folder that differs from one in the base folder only in case",
         .files = bundle({{"data/x.txt", "x"}}),
         .before = {"base/Data/"},
         .asked = {AF, Refused("“data”和已有的文件夹“Data”是同一个文件夹")}},
        {.what = "a name another needs as a folder",
         .files = bundle({{"q/x", "x"}, {"Q", "q"}}),
         .asked = {AF, Refused("“Q”是文件，“q/x”却要它是文件夹")}},
        {.what = "a name longer than the file system takes",
         .files = bundle({{QString(230, 'n') + "/x", "x"}}),
         .asked = {AF, Refused("“" + QString(230, 'n') + "/x”中的名字太长")}},
        {.what = "a base folder that a group of other users may write",
         .files = bundle({{"note.txt", "note"}}),
         .asked =
             {AF,
              Refused("基础文件夹 {root}/base 允许其他用户写入（组 4242 可以写入，而组数据库里没有这个组）")},
         .setup = [](const QString &root) { GiveToAGroupOfOthers(root + "/base", 0775); },
         .needsRoot = true},
        {.what = "a base folder that only the user's private group may also write",
         .files = bundle({{"note.txt", "note"}}),
         .after = With(Start, {"base/note.txt = note"}),
         .asked = {AF, RQ, NewFileQuestion("note.txt")},
         .restart = true,
         .setup = [](const QString &root) { ::chmod(QFile::encodeName(root + "/base").constData(), 0775); },
         .needsRoot = true},
        {.what = "a folder on the way that group or others may write",
         .files = bundle({{"data/a.txt", "a"}}),
         .before = {"base/data/"},
         .asked = {AF,
                   Refused(
                       "“data/a.txt”的上级文件夹 {root}/base/data 允许其他用户写入（所有用户都可以写入）")},
         .setup =
             [](const QString &root) { ::chmod(QFile::encodeName(root + "/base/data").constData(), 0777); }},
        {.what = "a sub folder of another user",
         .files = bundle({{"data/a.txt", "a"}}),
         .before = {"base/data/"},
         .asked = {AF, Refused("“data/a.txt”的上级文件夹 {root}/base/data 不属于当前用户（属于用户 4242）")},
         .setup =
             [](const QString &root) {
                 ASSERT_EQ(::chown(QFile::encodeName(root + "/base/data").constData(), 4242, 4242), 0);
             },
         .needsRoot = true},
        {.what = "a program folder that a group of other users may write: no self-update at all",
         .files = bundle({{"tarnix", "new program"}}),
         .setup = [](const QString &root) { GiveToAGroupOfOthers(root + "/bin", 0770); },
         .needsRoot = true},
        // ---- Links planted while a question is open, or after the last look ----
        {.what = "a new folder made a link to outside while its question is open",
         .files = bundle({{"newdir/x.txt", "evil"}, {"Tarnix.ini", "new ini"}}),
         .after = With(Start, {"base/newdir -> ../outside"}),
         .asked = {AF, RQ, NewFileQuestion("newdir/x.txt"), FileExistsQuestion("Tarnix.ini"),
                   NotWritten("“newdir/x.txt”的路径经过符号链接")},
         .plantAt = NewFileQuestion("newdir/x.txt"),
         .plant = {"base/newdir -> ../outside"}},
        {.what = "an existing file replaced by a link while its question is open",
         .files = bundle({{"Tarnix.ini", "new ini"}}),
         .after = With(Start, {"base/Tarnix.ini -> ../outside/secret.txt"}),
         .asked = {AF, RQ, FileExistsQuestion("Tarnix.ini"), NotWritten("“Tarnix.ini”的路径经过符号链接")},
         .plantAt = FileExistsQuestion("Tarnix.ini"),
         .plant = {"-base/Tarnix.ini", "base/Tarnix.ini -> ../outside/secret.txt"}},
        {.what = "the program file replaced by a link while its question is open",
         .files = bundle({{"tarnix", "new program"}}),
         .after = With(Start, {"bin/tarnix -> ../outside/secret.txt"}),
         .asked = {AF, RQ, FileExistsQuestion(ProgramAt),
                   NotWritten("主程序 {root}/bin/tarnix 不是当前用户可以替换的文件")},
         .plantAt = FileExistsQuestion(ProgramAt),
         .plant = {"-bin/tarnix", "bin/tarnix -> ../outside/secret.txt"}},
        {.what = "a folder of the targets moved outside and linked back after the last look",
         .files = bundle({{"data/a.txt", "new a"}}),
         .before = {"base/data/", "base/data/a.txt = old a"},
         .after =
             With(Start, {"base/data -> ../outside/data", "outside/data/", "outside/data/a.txt = old a"}),
         .asked = {AF, RQ, FileExistsQuestion("data/a.txt"),
                   NotWritten("文件夹 {root}/base/data 在检查之后被换掉了")},
         .plantAt = AtCommit,
         .plant = {"base/data => outside/data", "base/data -> ../outside/data"}},
        {.what = "count 0", .files = served(Zlib(Int32(0))), .asked = {AF, RQ}, .restart = true},
        // ---- Memory ----
        {.what = "a bomb that says what it holds",
         .files = served(ZlibBomb(Int32(1) + Int32(2) + a + Int32(1 << 30), qint64(600) << 20)),
         .asked = {AF, Refused(bundleCap)},
         .heldAtMost = 64 * 1024},
        {.what = "a bomb that lies about its size",
         .files = served(ZlibBomb(Int32(1) + Int32(2) + a + Int32(16), qint64(600) << 20)),
         .asked = {AF, Refused("最后一个文件之后还有数据")},
         .heldAtMost = 64 * 1024},
        {.what = "a 5,000-character name",
         .files = served(Zlib(Int32(1) + Int32(10000) + Utf16(QString(5000, 'n')) + Int32(1) + "x")),
         .asked = {AF, Refused("第 1 个文件名太长（5000 个字符，最多 512 个）")},
         .heldAtMost = 64 * 1024},
        {.what = "too many files",
         .files = served(ZlibBomb(Int32(UpdateBundleFileCap + 1), qint64(64) << 20)),
         .asked = {AF, Refused("文件数 10001 超过上限 10000")},
         .heldAtMost = 64 * 1024},
        {.what = "a bundle announcing more than the download cap",
         .raw = {{"tarnix_allfile.txt", tooLong}},
         .asked = {AF, Refused(DownloadTooLargeText(UpdateBundleDownloadCap))},
         .heldAtMost = 0},
        {.what = "not a zlib stream",
         .files = served("not zlib at all"),
         .asked = {AF, Refused("不是完整的 zlib 压缩流")}},
        {.what = "a stream cut short",
         .files = served(Bundle({{"a.txt", QByteArray(1000, 'a')}}).chopped(5)),
         .asked = {AF, Refused("压缩流不完整")}},
        // ---- Links, failures, redirects ----
        {.what = "declined restart: the kept copies replace a planted link instead of following it",
         .files = bundle({{"note.txt", "new note"}, {"tarnix", "new program"}}),
         .before = {"base/note.txt.tmp -> ../outside/secret.txt"},
         .after = With(Start, {"base/note.txt.tmp = new note", "bin/tarnix.tmp = new program"}),
         .asked = {AF, RQ, AllFilesNotInstalledText},
         .answer = [](const DialogRequest &r) { return r.text != AllFilesRestartQuestion; }},
        {.what = "a failed install removes the folders it made",
         .files = bundle({{"new/deep/a.txt", "a"}, {"Tarnix.ini", "new ini"}}),
         .asked = {AF, RQ, NewFileQuestion("new/deep/a.txt"), FileExistsQuestion("Tarnix.ini"),
                   "无法写入文件 {root}/base/Tarnix.ini：不允许重命名"},
         .setup =
             [](const QString &) {
                 SafeFilesRenameHook = [](size_t index, const QString &) { return index != 1; };
             }},
        {.what = "a redirect to another server",
         .raw = {{"tarnix_allfile.txt", RedirectTo("http://127.0.0.1:{other}/updates/tarnix_allfile.txt")}},
         .asked = {AF, DownloadFailedText}},
        {.what = "a redirect to another scheme",
         .raw = {{"tarnix_allfile.txt", RedirectTo("https://127.0.0.1:{port}/updates/tarnix_allfile.txt")}},
         .asked = {AF, DownloadFailedText}},
        {.what = "a redirect on the same server",
         .files = {{"moved.txt", Bundle({{"fresh.txt", "fresh"}})}},
         .raw = {{"tarnix_allfile.txt", RedirectTo("http://127.0.0.1:{port}/updates/moved.txt")}},
         .after = With(Start, {"base/fresh.txt = fresh"}),
         .asked = {AF, RQ, NewFileQuestion("fresh.txt")},
         .restart = true},
        // ---- The program update ----
        {.what = "the program update",
         .action = Action::Program,
         .files = program,
         .after = With(Start, {"bin/tarnix* = " + QString::fromLatin1(NewProgram)}),
         .asked = {ExeRestartQuestion},
         .restart = true},
        {.what = "the program's kept copy replaces a planted link instead of following it",
         .action = Action::Program,
         .files = program,
         .before = {"bin/tarnix.tmp -> ../outside/secret.txt"},
         .after = With(Start, {"bin/tarnix.tmp = " + QString::fromLatin1(NewProgram)}),
         .asked = {ExeRestartQuestion,
                   QStringLiteral("未完成更新！请手动复制{root}/bin/tarnix.tmp到{root}/bin/tarnix！")},
         .answer = [](const DialogRequest &r) { return r.text != ExeRestartQuestion; }},
        {.what = "a program announcing more than its cap",
         .action = Action::Program,
         .raw = {{"tarnix.txt", tooLong}},
         .asked = {DownloadTooLargeText(UpdateProgramCap)},
         .heldAtMost = 0},
        {.what = "a program redirected to another server",
         .action = Action::Program,
         .raw = {{"tarnix.txt", RedirectTo("http://127.0.0.1:{other}/updates/tarnix.txt")}},
         .asked = {DownloadFailedText}},
        // ---- The full package ----
        {.what = "a whole package",
         .action = Action::Package,
         .files = {{"tarnix_zip.txt", zip}},
         .after = With(Start, {"base/Tarnix.ini = ?", zipLine}),
         .asked = {PackageDoneQuestion},
         .answer = [](const DialogRequest &) { return false; }},
        {.what = "a package name that is a link to another file: the link is replaced, the file untouched",
         .action = Action::Package,
         .files = {{"tarnix_zip.txt", zip}},
         .before = {"downloads/tarnix.zip -> ../outside/secret.txt"},
         .after = With(Start, {"base/Tarnix.ini = ?", zipLine}),
         .asked = {PackageDoneQuestion},
         .answer = [](const DialogRequest &) { return false; }},
        {.what = "a package cut short without a length",
         .action = Action::Package,
         .raw = {{"tarnix_zip.txt", Answer("HTTP/1.1 200 OK\r\nContent-Type: text/plain", zip.chopped(40))}},
         .after = With(Start, {"base/Tarnix.ini = ?"}),
         .asked = {PackageIncompleteText}},
        {.what = "a package cut short before its length",
         .action = Action::Package,
         .raw = {{"tarnix_zip.txt",
                  Answer("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(zip.size()),
                         zip.chopped(40))}},
         .after = With(Start, {"base/Tarnix.ini = ?"}),
         .asked = {DownloadFailedText}},
        {.what = "a package that is no zip",
         .action = Action::Package,
         .files = {{"tarnix_zip.txt", "PK\x03\x04 no zip"}},
         .after = With(Start, {"base/Tarnix.ini = ?"}),
         .asked = {PackageIncompleteText}},
    };

    const QByteArray home = qgetenv("HOME");
    for (const Hostile &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) {
            std::printf("skipped \"%s\": it needs to change a folder's owner\n", c.what);
            continue;
        }
        QTemporaryDir temporary;
        ASSERT_TRUE(temporary.isValid());
        const QString root = QFileInfo(temporary.path()).canonicalFilePath();
        const auto placed = [&root](QString text) { return text.replace(QStringLiteral("{root}"), root); };
        MakeTree(root, Start);
        MakeTree(root, c.before);
        const QStringList before = Tree(root);
        ASSERT_EQ(Lines(before), Lines(With(Start, c.before)));
        BaseDir = root + "/base/";
        UpdatePath = root + "/downloads/";
        dialog->Edit1->setText(UpdatePath);
        UpdaterProgramPath = root + "/bin/tarnix";
        ExpectedExeMd5.clear();
        PendingRestart().reset();
        server.files = c.files;
        server.raw.clear();
        for (auto it = c.raw.begin(); it != c.raw.end(); ++it)
            server.raw[it.key()] = QByteArray(it.value())
                                       .replace("{port}", QByteArray::number(server.Port()))
                                       .replace("{other}", QByteArray::number(other.Port()));
        server.requested.clear();
        asked.clear();
        answer = c.answer;
        if (!c.plantAt.isEmpty() && c.plantAt != AtCommit)
            answer = [&c, &placed, &root](const DialogRequest &r) {
                if (r.text == placed(c.plantAt))
                    MakeTree(root, c.plant);
                return c.answer(r);
            };
        plantRoot = root;
        plantLines = c.plantAt == AtCommit ? &c.plant : nullptr;
        plantSets = 0;
        SafeFilesHook = c.plantAt == AtCommit ? PlantAtCommit : nullptr;
        if (c.setup)
            c.setup(root);
        dialog->UpdateActions();
        Run(c.action == Action::AllFiles  ? dialog->Button6
            : c.action == Action::Program ? dialog->Button4
                                          : dialog->Button2);
        SafeFilesRenameHook = nullptr;
        SafeFilesHook = nullptr;
        qputenv("HOME", home);
        if (c.needsRoot)
            ::chown(QFile::encodeName(root + "/base").constData(), ::geteuid(), ::getegid());

        QStringList expectedAsked;
        for (const QString &text : c.asked)
            expectedAsked << placed(text);
        EXPECT_EQ(Lines(Texts()), Lines(expectedAsked));
        const QStringList after = Tree(root);
        EXPECT_EQ(Lines(after), Lines(Matched(c.after.isEmpty() ? before : c.after, after)));
        EXPECT_EQ(PendingRestart().has_value(), c.restart);
        if (c.restart && PendingRestart()) {
            EXPECT_EQ(PendingRestart()->program, root + "/bin/tarnix");
        }
        if (c.heldAtMost >= 0) {
            EXPECT_LE(dialog->HeldBytes(), c.heldAtMost);
        }
        EXPECT_TRUE(other.requested.isEmpty()) << other.requested.join(' ').toStdString();
        other.requested.clear();
    }
}

// ---- A kill during an install, then the start-up ----
namespace {

// The writer's hook stops the save at one step of one of the install's two
// sets (1: the record, 2: the files), after copying the whole tree as a kill
// would leave it on the disk; the copy then replaces what the dialog's own
// clean-up made of the tree, and the start-up's recovery has to settle it.
struct KillPoint {
    int set;
    SafeFilesStep step;
    size_t index;
    bool newWins; // the set of files had committed
};
int killSet = 0, setsSeen = 0;
SafeFilesStep killStep;
size_t killIndex = 0;
bool killed = false;
QString killRoot, killCopy;

bool KillHook(SafeFilesStep step, size_t index)
{
    if (step == SafeFilesStep::TemporariesWritten)
        ++setsSeen;
    if (killed || setsSeen != killSet || step != killStep || (step == SafeFilesStep::Renamed && index != killIndex))
        return true;
    killed = true;
    QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), killRoot, killCopy});
    return false;
}

// The hook armed to kill at point, copying root to copy.
void ArmKill(const QString &root, const QString &copy, const KillPoint &point)
{
    killRoot = root;
    killCopy = copy;
    killSet = point.set;
    killStep = point.step;
    killIndex = point.index;
    setsSeen = 0;
    killed = false;
    SafeFilesHook = KillHook;
}

} // namespace

TEST_F(UpdaterTest, AKillDuringAnInstallIsSettledAtTheNextStart)
{
    struct Install {
        const char *what;
        std::vector<std::pair<QString, QByteArray>> files;
        QStringList newLines; // the tree's lines that change
        std::vector<KillPoint> points;
        rlim_t openFiles = 0; // when not 0: the soft limit of open files meanwhile
    };
    const KillPoint everyStep[] = {
        {1, SafeFilesStep::TemporariesWritten, 0, false},
        {1, SafeFilesStep::Committed, 0, false},
        {2, SafeFilesStep::TemporariesWritten, 0, false},
        {2, SafeFilesStep::BackupsKept, 0, false},
        {2, SafeFilesStep::Committed, 0, true},
        {2, SafeFilesStep::Renamed, 0, true},
        {2, SafeFilesStep::Renamed, 1, true},
    };
    Install small{"three files",
                  {{"tarnix", "new program"}, {"Tarnix.ini", "new ini"}, {"new/dir/a.txt", "a"}},
                  {"bin/tarnix* = new program", "base/Tarnix.ini = new ini", "base/new/", "base/new/dir/",
                   "base/new/dir/a.txt = a"},
                  std::vector<KillPoint>(std::begin(everyStep), std::end(everyStep))};
    // Paths of 510 characters, three bytes each: a record that names 720
    // files of 208 bytes each in folders 440 characters deep, and more files
    // than the usual limit of open files.
    Install large{"720 files of long names",
                  {{"tarnix", "new program"}},
                  {"bin/tarnix* = new program"},
                  {everyStep[2], everyStep[4], everyStep[5]},
                  512};
    // The folders, and the files in the last of them.
    QString folder = QStringLiteral("base");
    for (int level = 0; level < 6; ++level) {
        folder += '/' + QString(72, QChar(0x7532 + level));
        large.newLines << folder + '/';
    }
    for (int k = 0; k < 720; ++k) {
        const QString name = folder.mid(5) + '/' + QString::number(1000 + k) + QString(68, QChar(0x4E01));
        large.files.push_back({name, QByteArray::number(k)});
        large.newLines << FileLine("base/" + name, QByteArray::number(k));
    }
    struct rlimit openFiles;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &openFiles), 0);
    for (const Install &install : {small, large}) {
        const QStringList oldTree = Start;
        const QStringList newTree = With(Start, install.newLines);
        for (const KillPoint &point : install.points) {
            SCOPED_TRACE(testing::Message() << install.what << ": set " << point.set << " step "
                                            << int(point.step) << " index " << point.index);
            QTemporaryDir temporary;
            ASSERT_TRUE(temporary.isValid());
            const QString root = QFileInfo(temporary.path()).canonicalFilePath() + "/root";
            MakeTree(root, Start);
            BaseDir = root + "/base/";
            UpdaterProgramPath = root + "/bin/tarnix";
            PendingRestart().reset();
            server.files = {{QStringLiteral("tarnix_allfile.txt"), Bundle(install.files)}};
            asked.clear();
            answer = [](const DialogRequest &) { return true; };
            ArmKill(root, temporary.path() + "/at-the-kill", point);
            struct rlimit lowered = openFiles;
            if (install.openFiles) {
                lowered.rlim_cur = install.openFiles;
                ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
            }
            dialog->UpdateActions();
            Run(dialog->Button6);
            ::setrlimit(RLIMIT_NOFILE, &openFiles);
            SafeFilesHook = nullptr;
            ASSERT_TRUE(killed) << (asked.empty() ? std::string() : asked.back().text.toStdString());
            EXPECT_FALSE(PendingRestart().has_value());

            // The disk as the kill left it: the record, and the writer's files beside the set.
            ASSERT_TRUE(QDir(root).removeRecursively());
            ASSERT_TRUE(QDir().rename(killCopy, root));
            const QStringList left = Tree(root);
            EXPECT_NE(Lines(left), Lines(oldTree));
            EXPECT_NE(Lines(left), Lines(newTree));
            if (point.set == 2 && install.openFiles) {
                EXPECT_GT(QFileInfo(UpdateRecordPath()).size(), 720 * 208);
            }
            // A record of a set that is there but cannot be read (a folder in
            // its place: root reads every file) settles nothing and says why.
            // (but for the lock files the kill left, which their next taker removes)
            const auto unlocked = [](const QStringList &tree) {
                QStringList out;
                for (const QString &line : tree)
                    if (!line.contains(".~lock = "))
                        out << line;
                return out;
            };
            const QStringList records = left.filter(QRegularExpression(QStringLiteral("\\.~commit-all = ")));
            if (!install.openFiles && !records.isEmpty()) {
                const QString record = root + '/' + records[0].section(" = ", 0, 0);
                ASSERT_TRUE(QFile::rename(record, record + ".kept"));
                ASSERT_TRUE(QDir().mkdir(record));
                const QStringList unreadable = unlocked(Tree(root));
                const SaveResult unknown = RecoverInterruptedUpdate();
                EXPECT_FALSE(unknown.ok);
                EXPECT_TRUE(unknown.error.contains(record) && unknown.error.contains("未做任何处理"))
                    << unknown.error.toStdString();
                EXPECT_EQ(Lines(unlocked(Tree(root))), Lines(unreadable));
                ASSERT_TRUE(QDir().rmdir(record));
                ASSERT_TRUE(QFile::rename(record + ".kept", record));
            }

            // The program's own save of the ini the install writes, before
            // the start: refused while anything of the install names it,
            // else kept by the start's settling.
            bool iniSaved = false;
            if (!install.openFiles) {
                const QStringList unsaved = unlocked(Tree(root));
                const SaveResult user = SafeWriteFile(root + "/base/Tarnix.ini", "user ini");
                iniSaved = user.ok;
                if (!user.ok) {
                    EXPECT_TRUE(user.error.contains("另一组文件")) << user.error.toStdString();
                    EXPECT_EQ(Lines(unlocked(Tree(root))), Lines(unsaved));
                }
            }

            // The next start.
            const SaveResult settled = RecoverInterruptedUpdate();
            EXPECT_TRUE(settled.ok) << settled.error.toStdString();
            const QStringList now = Tree(root);
            EXPECT_TRUE(now == With(point.newWins ? newTree : oldTree,
                                    iniSaved ? QStringList{"base/Tarnix.ini = user ini"} : QStringList{}))
                << "left by the kill:" << Lines(left) << "settled to:" << Lines(now);
            // A second start finds nothing to do.
            EXPECT_TRUE(RecoverInterruptedUpdate().ok);
            EXPECT_EQ(Tree(root), now);
        }
    }
}

// ---- The install on its worker ----
namespace {

// Holds the install's set at one step (on the worker) until the test lets it go.
std::atomic<int> holdSets{0};
std::atomic<bool> holding{false}, released{false};
SafeFilesStep holdStep;

bool HoldHook(SafeFilesStep step, size_t)
{
    if (step == SafeFilesStep::TemporariesWritten)
        ++holdSets;
    if (holdSets == 2 && step == holdStep && !holding.exchange(true))
        while (!released)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

} // namespace

TEST_F(UpdaterTest, TheInstallRunsOnAWorkerShowsItsProgressAndStopsOnlyBeforeItsCommit)
{
    constexpr int Count = 40, Old = 20;
    std::vector<std::pair<QString, QByteArray>> files;
    for (int k = 0; k < Count; ++k)
        files.push_back({QStringLiteral("data/f%1").arg(k), "new " + QByteArray::number(k)});
    server.files = {{QStringLiteral("tarnix_allfile.txt"), Bundle(files)}};
    QStringList oldNames;
    for (int k = 0; k < Old; ++k)
        oldNames << QStringLiteral("f%1").arg(k);
    oldNames.sort();
    const std::pair<SafeFilesStep, bool> stops[] = {
        {SafeFilesStep::TemporariesWritten, false}, // every file written, the commit not yet
        {SafeFilesStep::Committed, true},           // past the commit: the install finishes
    };
    for (const auto &[at, installed] : stops) {
        SCOPED_TRACE(installed ? "after the commit" : "before the commit");
        ASSERT_TRUE(QDir(base + "data").removeRecursively());
        ASSERT_TRUE(QDir().mkpath(base + "data"));
        for (int k = 0; k < Old; ++k)
            WriteAll(base + QStringLiteral("data/f%1").arg(k), "old " + QByteArray::number(k));
        PendingRestart().reset();
        asked.clear();
        holdStep = at;
        holdSets = 0;
        holding = false;
        released = false;
        SafeFilesHook = HoldHook;
        dialog->show();
        dialog->Button6->click();
        ASSERT_TRUE(WaitFor([] { return holding.load(); }, 60000));
        // The window answers while the worker writes, and shows how far it is.
        bool ticked = false;
        QTimer::singleShot(0, dialog.get(), [&ticked] { ticked = true; });
        EXPECT_TRUE(WaitFor([&ticked] { return ticked; }));
        EXPECT_TRUE(WaitFor([this] { return dialog->ProgressBar1->value() == Count; }));
        EXPECT_EQ(dialog->ProgressBar1->maximum(), Count);
        EXPECT_EQ(dialog->Label2->text(), InstallProgressText(Count, Count));
        EXPECT_TRUE(dialog->Busy());
        // Closing the window stops the install; past its last moment to stop
        // the window says that it will finish, and stays until it has.
        dialog->Button3->click();
        EXPECT_EQ(dialog->Label2->text(), installed ? InstallProgressText(Count, Count) : StoppingText);
        EXPECT_EQ(dialog->isVisible(), installed);
        released = true;
        ASSERT_TRUE(WaitFor([this] { return !dialog->Busy(); }, 60000));
        SafeFilesHook = nullptr;
        ASSERT_EQ(asked.size(), size_t(2 + Count + (installed ? 1 : 0)));
        EXPECT_EQ(asked.back().text, installed ? InstallFinishingText : NewFileQuestion("data/f39"));
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(PendingRestart().has_value(), installed);
        const QStringList names = Entries(base + "data");
        if (installed) {
            ASSERT_EQ(names.size(), Count) << names.join(' ').toStdString();
            for (int k = 0; k < Count; ++k)
                EXPECT_EQ(FileBytes(base + QStringLiteral("data/f%1").arg(k)),
                          "new " + QByteArray::number(k));
        } else {
            EXPECT_EQ(names, oldNames);
            for (int k = 0; k < Old; ++k)
                EXPECT_EQ(FileBytes(base + QStringLiteral("data/f%1").arg(k)),
                          "old " + QByteArray::number(k));
        }
        EXPECT_FALSE(QFileInfo::exists(UpdateRecordPath()));
    }
}

TEST_F(UpdaterTest, TheStartUpRecoveryKeepsARecordItCannotReadAndSaysSo)
{
    const QString record = UpdateRecordPath();
    EXPECT_EQ(record, program + ".~update");
    // None: nothing to do.
    const QStringList before = Entries(base + "bin");
    EXPECT_TRUE(RecoverInterruptedUpdate().ok);
    EXPECT_EQ(Entries(base + "bin"), before);
    // A record it cannot read may be all that tells of a mixed set: it is
    // named, and it stays with everything else as it was.
    const std::pair<QByteArray, QString> unreadable[] = {
        {"junk", "不是更新记录"},
        {"TARNIX-UPDATE-1\nF relative\n", "不是更新记录"},
        {"TARNIX-UPDATE-1\n", "不是更新记录"},
        {QByteArray(),
         QStringLiteral("%1 字节，超过 %2 字节的上限").arg(UpdateRecordCap + 1).arg(UpdateRecordCap)},
    };
    for (const auto &[bytes, why] : unreadable) {
        WriteAll(record, bytes);
        if (bytes.isEmpty()) {
            ASSERT_TRUE(QFile(record).resize(UpdateRecordCap + 1)); // sparse
        }
        const qint64 size = QFileInfo(record).size();
        const SaveResult settled = RecoverInterruptedUpdate();
        EXPECT_FALSE(settled.ok) << why.toStdString();
        EXPECT_TRUE(settled.error.contains(record) && settled.error.contains(why))
            << settled.error.toStdString();
        EXPECT_EQ(QFileInfo(record).size(), size);
        EXPECT_EQ(FileBytes(program), OldProgram);
    }
    // Nor does an install go ahead of it, nor the download's kept copy, whose
    // record would take its place.
    WriteAll(record, "junk");
    Run(dialog->Button4);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].text.contains(InterruptedUpdateText(QString()))) << asked[0].text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(program + ".tmp"));
    EXPECT_EQ(FileBytes(program), OldProgram);
    EXPECT_EQ(FileBytes(record), "junk");
    // A link in its place is no record, and is not followed.
    ASSERT_TRUE(QFile::remove(record));
    WriteAll(base + "elsewhere", "TARNIX-UPDATE-1\nD " + base.toUtf8() + "bin\n");
    ASSERT_TRUE(QFile::link(base + "elsewhere", record));
    const SaveResult linked = RecoverInterruptedUpdate();
    EXPECT_FALSE(linked.ok);
    EXPECT_TRUE(linked.error.contains("不是普通文件")) << linked.error.toStdString();
    EXPECT_TRUE(QFileInfo(record).isSymLink());
    EXPECT_EQ(FileBytes(base + "elsewhere"), "TARNIX-UPDATE-1\nD " + base.toUtf8() + "bin\n");
    EXPECT_EQ(FileBytes(program), OldProgram);
}

// ---- Who may write the folders on the way ----
namespace {

bool HaveSetfacl()
{
    return QProcess::execute(QStringLiteral("sh"),
                             {QStringLiteral("-c"), QStringLiteral("command -v setfacl >/dev/null")}) == 0;
}

void Own(const QString &path, uid_t uid, gid_t gid, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    ASSERT_EQ(::chown(name.constData(), uid, gid), 0);
    ASSERT_EQ(::chmod(name.constData(), mode), 0);
}

void Setfacl(const QString &entry, const QString &path)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("setfacl"), {QStringLiteral("-m"), entry, path}), 0)
        << entry.toStdString();
}

} // namespace

// Each setup changes who may write one folder on the way to the base folder
// or to the program's folder; the refusal names that folder and why, before
// any question, and nothing is written; the folders that stay the user's
// alone take the update.
TEST(UpdaterFolders, EveryFolderOnTheWayIsTheUsersAloneOrTheUpdateIsRefusedByName)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the setups change the owners of folders";
    const bool acl = HaveSetfacl();
    const QString me = QStringLiteral("me:x:%1:4343::/:/bin/sh\n").arg(::geteuid());
    struct Setup {
        const char *what;
        std::function<void(const QString &root)> make;
        QString base;    // the base folder's refusal ({root}); empty: it takes the bundle
        QString program; // the program's refusal; empty: it may be replaced
        bool acl = false;
        QString passwd = {}, group = {}; // the user databases, when not the system's
    };
    const QString above =
        QStringLiteral("的上级文件夹 {root} 允许其他用户写入（所有用户都可以写入，且没有粘滞位）");
    const QString fixtureGroup = "组 me 可以写入，";
    const Setup setups[] = {
        {"a base folder of another user",
         [](const QString &root) { Own(root + "/base", 4242, ::getegid(), 0755); },
         "基础文件夹 {root}/base 不属于当前用户（属于用户 4242）", ""},
        {"a program folder of another user",
         [](const QString &root) { Own(root + "/bin", 4242, ::getegid(), 0755); }, "",
         "主程序所在的文件夹 {root}/bin 不属于当前用户（属于用户 4242）"},
        {"the folder above both writable by all",
         [](const QString &root) { Own(root, ::geteuid(), ::getegid(), 0777); },
         "基础文件夹 {root}/base " + above, "主程序所在的文件夹 {root}/bin " + above},
        {"the folder above both writable by all, with the sticky bit",
         [](const QString &root) { Own(root, ::geteuid(), ::getegid(), 01777); }, "", ""},
        {"a sticky base folder writable by all: the base is written into",
         [](const QString &root) { Own(root + "/base", ::geteuid(), ::getegid(), 01777); },
         "基础文件夹 {root}/base 允许其他用户写入（所有用户都可以写入）", ""},
        {"a group that another user has as primary group, listing nobody",
         [](const QString &root) { Own(root + "/base", ::geteuid(), 4343, 0775); },
         "基础文件夹 {root}/base 允许其他用户写入（" + fixtureGroup + "用户 mallory 以它为主要组）", "",
         false, me + "mallory:x:4444:4343::/:/bin/sh\n", "me:x:4343:\n"},
        {"the user's private group (a umask of 002)",
         [](const QString &root) { Own(root + "/base", ::geteuid(), 4343, 0775); }, "", "", false, me,
         "me:x:4343:\n"},
        {"a group that lists another user",
         [](const QString &root) { Own(root + "/bin", ::geteuid(), 4545, 0775); }, "",
         "主程序所在的文件夹 {root}/bin 允许其他用户写入（组 team 可以写入，其成员 bob 是另一个用户）", false,
         me + "bob:x:4646:4646::/:/bin/sh\n", "me:x:4343:\nteam:x:4545:bob\n"},
        {"an access-list entry for another user on the base",
         [](const QString &root) { Setfacl("u:4242:rwx", root + "/base"); },
         "基础文件夹 {root}/base 允许其他用户写入（访问控制列表允许用户 4242 写入）", "", true},
        {"an access-list entry for another user on the program folder",
         [](const QString &root) { Setfacl("u:4242:rwx", root + "/bin"); }, "",
         "主程序所在的文件夹 {root}/bin 允许其他用户写入（访问控制列表允许用户 4242 写入）", true},
        {"an access-list entry for a group of others above both",
         [](const QString &root) { Setfacl("g:4242:rwx", root); },
         "基础文件夹 {root}/base 的上级文件夹 {root} 允许其他用户写入（访问控制列表允许组 4242 写入：组 4242 "
         "可以写入，而组数据库里没有这个组）",
         "主程序所在的文件夹 {root}/bin 的上级文件夹 {root} 允许其他用户写入（访问控制列表允许组 4242 "
         "写入：组 4242 "
         "可以写入，而组数据库里没有这个组）",
         true},
        {"a default entry that new folders in the base would get",
         [](const QString &root) { Setfacl("d:u:4242:rwx", root + "/base"); },
         "基础文件夹 {root}/base 允许其他用户写入（访问控制列表的默认项允许用户 4242 写入）", "", true},
        {"an access-list entry whose write the mask takes away",
         [](const QString &root) { Setfacl("u:4242:rwx,m::rx", root + "/base"); }, "", "", true},
    };
    for (const Setup &s : setups) {
        SCOPED_TRACE(s.what);
        if (s.acl && !acl) {
            std::printf("skipped \"%s\": setfacl is not installed\n", s.what);
            continue;
        }
        QTemporaryDir temporary;
        ASSERT_TRUE(temporary.isValid());
        const QString root = QFileInfo(temporary.path()).canonicalFilePath();
        const auto placed = [&root](QString text) { return text.replace(QStringLiteral("{root}"), root); };
        MakeTree(root, {"base/", "base/data/", "bin/", "bin/tarnix* = old program", "outside/"});
        QTemporaryDir databases;
        if (!s.passwd.isEmpty()) {
            WriteAll(databases.path() + "/passwd", s.passwd.toUtf8());
            WriteAll(databases.path() + "/group", s.group.toUtf8());
            FolderTrustPasswdFile = databases.path() + "/passwd";
            FolderTrustGroupFile = databases.path() + "/group";
        }
        s.make(root);
        EXPECT_EQ(UpdateBaseFolderRefusal(root + "/base"), placed(s.base));
        EXPECT_EQ(SelfUpdateRefusal(root + "/bin/tarnix"), placed(s.program));
        // The bundle is refused as a whole before any question, or installed.
        std::vector<TBundleFile> bundle = {{QStringLiteral("tarnix"), "new program"},
                                           {QStringLiteral("data/note.txt"), "note"}};
        const TUpdatePlan plan = PlanBundleInstall(bundle, root + "/base", root + "/bin/tarnix");
        const QString refused = !s.program.isEmpty()
                                    ? QStringLiteral("主程序 {root}/bin/tarnix 不是当前用户可以替换的文件")
                                    : s.base;
        EXPECT_EQ(plan.refusal, placed(refused));
        const TInstallResult installed = InstallUpdate(plan);
        EXPECT_EQ(installed.end == TInstallEnd::Installed, refused.isEmpty())
            << installed.error.toStdString();
        EXPECT_EQ(FileBytes(root + "/base/data/note.txt"),
                  refused.isEmpty() ? QByteArray("note") : QByteArray());
        EXPECT_EQ(FileBytes(root + "/bin/tarnix"), refused.isEmpty() ? "new program" : "old program");
        FolderTrustPasswdFile.clear();
        FolderTrustGroupFile.clear();
        Own(root, ::geteuid(), ::getegid(), 0700);
    }
}

// ---- A folder on the way swapped for a link while the install writes ----
namespace {

struct SwapPoint {
    SafeFilesStep step;
    size_t index;
    bool committed;
};
int swapSets = 0;
const SwapPoint *swapAt = nullptr;
bool swapKills = false, swapped = false;
QString swapRoot, swapCopy;
QStringList swapLines;

bool SwapHook(SafeFilesStep step, size_t index)
{
    if (step == SafeFilesStep::TemporariesWritten)
        ++swapSets;
    if (swapped || swapSets != 2 || step != swapAt->step ||
        (step == SafeFilesStep::Renamed && index != swapAt->index))
        return true;
    swapped = true;
    MakeTree(swapRoot, swapLines);
    if (swapKills)
        QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), swapRoot, swapCopy});
    return !swapKills;
}

} // namespace

// The issue's attack, at every step of the install's set: a folder the
// install writes into (or the base itself) is moved away and a link to a
// folder outside takes its name. The install goes on through the folders it
// holds, its roll-back removes only what it made there, and the next start
// refuses to reach through the link; nothing outside changes, and the set in
// the folders checked is whole, old or new.
TEST_F(UpdaterTest, AFolderSwappedForALinkAtAnyStepOfTheInstallChangesNothingOutside)
{
    const SwapPoint points[] = {
        {SafeFilesStep::TemporariesWritten, 0, false},
        {SafeFilesStep::BackupsKept, 0, false},
        {SafeFilesStep::Committed, 0, true},
        {SafeFilesStep::Renamed, 0, true},
        {SafeFilesStep::Renamed, 1, true},
    };
    struct Swap {
        const char *what;
        QStringList lines;
        QString held; // where the folder the install holds is afterwards
    };
    const Swap swaps[] = {
        {"a sub folder", {"base/sub => base/moved", "base/sub -> ../outside"}, "base/moved/"},
        {"the base folder", {"base => moved-base", "base -> outside"}, "moved-base/sub/"},
    };
    enum class Mode { Install, RollBack, Kill };
    const QStringList outside = {"outside/", "outside/new.txt = the user's own",
                                 "outside/old.txt = the user's old", "outside/secret.txt = secret"};
    for (const Swap &swap : swaps)
        for (const SwapPoint &point : points)
            for (const Mode mode : {Mode::Install, Mode::RollBack, Mode::Kill}) {
                SCOPED_TRACE(testing::Message() << swap.what << " at step " << int(point.step) << " index "
                                                << point.index << " mode " << int(mode));
                QTemporaryDir temporary;
                ASSERT_TRUE(temporary.isValid());
                const QString root = QFileInfo(temporary.path()).canonicalFilePath() + "/root";
                MakeTree(root, With(Start, {"base/sub/", "base/sub/old.txt = old"}) + outside.mid(1));
                UpdaterProgramPath = root + "/bin/tarnix";
                std::vector<TBundleFile> bundle = {{QStringLiteral("sub/new.txt"), "new"},
                                                   {QStringLiteral("sub/old.txt"), "new old"},
                                                   {QStringLiteral("Tarnix.ini"), "new ini"}};
                const TUpdatePlan plan = PlanBundleInstall(bundle, root + "/base", UpdaterProgramPath);
                ASSERT_TRUE(plan.refusal.isEmpty()) << plan.refusal.toStdString();
                swapSets = 0;
                swapAt = &point;
                swapKills = mode == Mode::Kill;
                swapped = false;
                swapRoot = root;
                swapCopy = temporary.path() + "/at-the-kill";
                swapLines = swap.lines;
                SafeFilesHook = SwapHook;
                if (mode == Mode::RollBack)
                    SafeFilesRenameHook = [](size_t index, const QString &) { return index != 2; };
                const TInstallResult result = InstallUpdate(plan);
                SafeFilesHook = nullptr;
                SafeFilesRenameHook = nullptr;
                ASSERT_TRUE(swapped);
                const auto outsideNow = [&root] {
                    QStringList lines = Tree(root).filter(QRegularExpression(QStringLiteral("^outside/")));
                    return lines;
                };
                EXPECT_EQ(Lines(outsideNow()), Lines(outside));
                const QString held = root + '/' + swap.held;
                const QString ini = swap.held.startsWith("base/") ? root + "/base/Tarnix.ini"
                                                                  : root + "/moved-base/Tarnix.ini";
                const auto set = [&] {
                    return QList<QByteArray>{FileBytes(held + "new.txt"), FileBytes(held + "old.txt"),
                                             FileBytes(ini)};
                };
                const QList<QByteArray> oldSet = {QByteArray(), "old", "old ini"},
                                        newSet = {"new", "new old", "new ini"};
                if (mode != Mode::Kill) {
                    const bool installed = mode == Mode::Install && point.committed;
                    EXPECT_EQ(result.end == TInstallEnd::Installed, installed) << result.error.toStdString();
                    EXPECT_EQ(set(), installed ? newSet : oldSet);
                    EXPECT_EQ(Tree(root).filter(".~"), QStringList());
                    continue;
                }
                // The next start, with the disk as the kill left it: it does not reach through the link.
                ASSERT_TRUE(QDir(root).removeRecursively());
                ASSERT_TRUE(QDir().rename(swapCopy, root));
                const SaveResult through = RecoverInterruptedUpdate();
                EXPECT_FALSE(through.ok);
                EXPECT_TRUE(through.error.contains("是符号链接")) << through.error.toStdString();
                EXPECT_EQ(Lines(outsideNow()), Lines(outside));
                EXPECT_TRUE(QFileInfo::exists(UpdateRecordPath()));
                // Once the folder is back, it settles the set whole.
                ASSERT_TRUE(QFile::remove(root + '/' + swap.lines[1].section(" -> ", 0, 0)));
                const QStringList back = swap.lines[0].split(" => ");
                ASSERT_TRUE(QDir().rename(root + '/' + back[1], root + '/' + back[0]));
                const SaveResult settled = RecoverInterruptedUpdate();
                EXPECT_TRUE(settled.ok) << settled.error.toStdString();
                const QString home = root + "/base/sub/";
                EXPECT_EQ((QList<QByteArray>{FileBytes(home + "new.txt"), FileBytes(home + "old.txt"),
                                             FileBytes(root + "/base/Tarnix.ini")}),
                          point.committed ? newSet : oldSet);
                EXPECT_EQ(Tree(root).filter(".~"), QStringList());
                EXPECT_EQ(Lines(outsideNow()), Lines(outside));
            }
}

// ---- The downloaded program kept, killed at each step ----
TEST_F(UpdaterTest, AKillWhileTheDownloadedProgramIsKeptLeavesNothingAfterTheNextStart)
{
    const KillPoint points[] = {
        {1, SafeFilesStep::TemporariesWritten, 0, false}, {1, SafeFilesStep::Committed, 0, false},
        {2, SafeFilesStep::TemporariesWritten, 0, false}, {2, SafeFilesStep::BackupsKept, 0, false},
        {2, SafeFilesStep::Committed, 0, true},           {2, SafeFilesStep::Renamed, 0, true},
    };
    for (const KillPoint &point : points) {
        SCOPED_TRACE(testing::Message() << "set " << point.set << " step " << int(point.step));
        QTemporaryDir temporary;
        ASSERT_TRUE(temporary.isValid());
        const QString root = QFileInfo(temporary.path()).canonicalFilePath() + "/root";
        MakeTree(root, {"bin/", "bin/tarnix* = old program"});
        UpdaterProgramPath = root + "/bin/tarnix";
        ExpectedExeMd5.clear();
        asked.clear();
        ArmKill(root, temporary.path() + "/at-the-kill", point);
        dialog->UpdateActions();
        Run(dialog->Button4);
        SafeFilesHook = nullptr;
        ASSERT_TRUE(killed);
        EXPECT_FALSE(PendingRestart().has_value());
        ASSERT_TRUE(QDir(root).removeRecursively());
        ASSERT_TRUE(QDir().rename(killCopy, root));
        EXPECT_NE(Tree(root).filter(".~"), QStringList());
        const SaveResult settled = RecoverInterruptedUpdate();
        EXPECT_TRUE(settled.ok) << settled.error.toStdString();
        QStringList expected = {"bin/", "bin/tarnix* = old program"};
        if (point.newWins)
            expected << FileLine("bin/tarnix.tmp", NewProgram);
        expected.sort();
        EXPECT_EQ(Lines(Tree(root)), Lines(expected));
    }
}

// ---- The window while a large download is read, checked and kept ----
namespace {

// A server on a thread of its own, for a body so large that serving it from
// the window's thread would count as the window's own work: it answers each
// GET with the bytes of the name asked, or 404.
class ThreadedServer {
  public:
    explicit ThreadedServer(QMap<QString, QByteArray> files) : files_(std::move(files))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ThreadedServer()
    {
        ::shutdown(listener_, SHUT_RDWR); // wakes the accept
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
    }
    QString Address() const { return QStringLiteral("http://127.0.0.1:%1/updates").arg(port_); }

  private:
    void Serve()
    {
        for (int c; (c = ::accept(listener_, nullptr, nullptr)) >= 0; ::close(c)) {
            QByteArray request;
            char piece[4096];
            for (ssize_t n = 1; n > 0 && !request.contains("\r\n\r\n");)
                if ((n = ::read(c, piece, sizeof(piece))) > 0)
                    request.append(piece, n);
            const QString name =
                QString::fromLatin1(request.left(request.indexOf("\r\n")).split(' ').value(1)).section('/', -1);
            const QByteArray body = files_.value(name);
            const QByteArray answer =
                (files_.contains(name) ? QByteArray("HTTP/1.1 200 OK") : QByteArray("HTTP/1.1 404 Not Found")) +
                "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
            for (qsizetype at = 0; at < answer.size();) {
                const ssize_t n = ::write(c, answer.constData() + at, size_t(answer.size() - at));
                if (n <= 0)
                    break;
                at += n;
            }
        }
    }

    QMap<QString, QByteArray> files_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
};

} // namespace

TEST_F(UpdaterTest, TheWindowKeepsAnsweringWhileALargeDownloadIsReadCheckedAndKept)
{
    std::vector<std::pair<QString, QByteArray>> files;
    for (int k = 0; k < UpdateBundleFileCap; ++k)
        files.push_back({QStringLiteral("d%1/f%2.txt").arg(k % 100).arg(k), QByteArray::number(k)});
    QByteArray program(UpdateProgramCap - 4096, '\0');
    for (qsizetype k = 0; k < program.size(); k += 4096)
        program[k] = char(k >> 12);
    struct Case {
        const char *what;
        QPushButton *button;
        QMap<QString, QByteArray> served;
        QString question; // the first question after the download
        size_t asked;
        bool threaded = false; // served from a thread of its own
        // Timed from "正在检查…" on (the copy and the digest), not through the
        // transfer, whose pieces the window takes as they come.
        bool fromChecking = false;
    };
    const Case cases[] = {
        {"10,000 files read and checked",
         dialog->Button6,
         {{QStringLiteral("tarnix_allfile.txt"), Bundle(files)}},
         AllFilesRestartQuestion,
         size_t(2 + UpdateBundleFileCap)},
        {"a program of 64 MB kept and its digest taken",
         dialog->Button4,
         {{QStringLiteral("tarnix.txt"), program},
          {QStringLiteral("qvversion.txt"), Md5(program).toLatin1()}},
         ExeRestartQuestion,
         2,
         true,
         true},
    };
    // The event loop's longest gap between the ticks of a 5 ms timer, from
    // the click to the first question after the download: as time passes,
    // and as the window's thread works (a loaded machine lets it wait besides).
    const auto threadMs = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        server.files = c.served;
        std::optional<ThreadedServer> threaded;
        if (c.threaded) {
            threaded.emplace(c.served);
            UpdateUrl = threaded->Address();
        }
        qint64 longest = 0;
        // A machine busy with other work may hold the whole window up once:
        // then the measurement is taken again.
        for (int attempt = 0; attempt < 3 && (attempt == 0 || longest >= 250); ++attempt) {
            QElapsedTimer clock;
            qint64 last = 0, lastWork = threadMs(), longestWork = 0, untilAsked = -1;
            longest = 0;
            QTimer tick;
            tick.setInterval(5);
            bool timing = !c.fromChecking;
            QObject::connect(&tick, &QTimer::timeout, [&] {
                const qint64 now = clock.elapsed(), work = threadMs();
                if (timing && untilAsked < 0) {
                    longest = std::max(longest, now - last);
                    longestWork = std::max(longestWork, work - lastWork);
                }
                last = now;
                lastWork = work;
                timing = timing || dialog->Label2->text() == CheckingText;
            });
            answer = [&](const DialogRequest &r) {
                if (r.text == c.question && untilAsked < 0)
                    untilAsked = clock.elapsed();
                return r.text == AllFilesQuestion || r.text == AllFilesRestartQuestion; // every file declined
            };
            asked.clear();
            ExpectedExeMd5.clear();
            dialog->show();
            clock.start();
            tick.start();
            Run(c.button);
            tick.stop();
            ASSERT_GE(untilAsked, 0) << (asked.empty() ? std::string() : asked.back().text.toStdString());
            EXPECT_EQ(asked.size(), c.asked);
            std::printf("%s in %lld ms; the window's longest stall %lld ms, of which its own work %lld ms\n",
                        c.what, static_cast<long long>(untilAsked), static_cast<long long>(longest),
                        static_cast<long long>(longestWork));
            // The window's own work between two ticks stays under 0.1 s; the
            // stall as time passes also holds what the machine makes it wait.
            EXPECT_LT(longestWork, 100);
        }
        EXPECT_LT(longest, 250);
        UpdateUrl = server.Address();
    }
}

// ---- Installs a real kill stops: the disk as it is, every folder the same ----
namespace {

// A child process (a copy of this one) runs an install and is killed by the
// writer's hook at one step of one of its sets, or waits there, having said
// so on a pipe, until it is killed.
KillPoint childPoint;
int childSets = 0, childReady = -1;
bool childWaits = false;

bool ChildHook(SafeFilesStep step, size_t index)
{
    if (step == SafeFilesStep::TemporariesWritten)
        ++childSets;
    if (childSets != childPoint.set || step != childPoint.step ||
        (step == SafeFilesStep::Renamed && index != childPoint.index))
        return true;
    if (childWaits) {
        const char said = 1;
        if (::write(childReady, &said, 1) == 1)
            for (;;)
                ::pause();
    }
    ::raise(SIGKILL);
    return true;
}

// Forks the install of plan with the program at program. waits: the child
// holds at the point until killed, and ready is its pipe; else it is killed
// there and this returns once it is dead.
pid_t InstallInChild(const TUpdatePlan &plan, const QString &program, const KillPoint &point, bool waits,
                     int &ready)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeEnds[0]);
        UpdaterProgramPath = program;
        childPoint = point;
        childSets = 0;
        childReady = pipeEnds[1];
        childWaits = waits;
        SafeFilesHook = ChildHook;
        InstallUpdate(plan);
        ::_exit(3); // the point was never reached
    }
    ::close(pipeEnds[1]);
    ready = pipeEnds[0];
    if (!waits && pid > 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(ready);
        ready = -1;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? pid : -1;
    }
    return pid;
}

const KillPoint KillSteps[] = {
    {1, SafeFilesStep::TemporariesWritten, 0, false}, {1, SafeFilesStep::Committed, 0, false},
    {2, SafeFilesStep::TemporariesWritten, 0, false}, {2, SafeFilesStep::BackupsKept, 0, false},
    {2, SafeFilesStep::Committed, 0, true},           {2, SafeFilesStep::Renamed, 0, true},
    {2, SafeFilesStep::Renamed, 2, true},
};

// The update the kills stop: a file in a folder that is there (the first of
// the set: its record lies beside it), one in the base folder, one in a
// folder the install makes, and the program.
const QStringList KilledBefore = With(Start, {"base/data/", "base/data/a.txt = old a"});
const QStringList KilledAfter =
    With(KilledBefore, {"base/data/a.txt = new a", "base/Tarnix.ini = new ini", "base/made/",
                        "base/made/b.txt = new b", "bin/tarnix* = new program"});

TUpdatePlan KilledPlan(const QString &root)
{
    std::vector<TBundleFile> bundle = {{QStringLiteral("data/a.txt"), "new a"},
                                       {QStringLiteral("Tarnix.ini"), "new ini"},
                                       {QStringLiteral("made/b.txt"), "new b"},
                                       {QStringLiteral("tarnix"), "new program"}};
    return PlanBundleInstall(bundle, root + "/base", root + "/bin/tarnix");
}

} // namespace

// Killed at each step, then the folders as a user or a mount leaves them:
// the start-up settles the set wholly old or wholly new where it stands now,
// or keeps every file, temporary and the record and says why (and settles
// once the folder is back).
TEST(UpdaterKilled, TheSetSettlesWhereItStandsOrIsKeptWithTheReason)
{
    EnsureApplication();
    const std::vector<KillPoint> recorded(std::begin(KillSteps) + 1, std::end(KillSteps)); // the record is there
    const std::vector<KillPoint> someRecorded = {KillSteps[1], KillSteps[3], KillSteps[4], KillSteps[5]};
    const std::vector<KillPoint> madeFolders = {KillSteps[3], KillSteps[4], KillSteps[5]}; // its folders made
    struct Row {
        const char *what;
        std::vector<KillPoint> points;
        QStringList change = {}; // MakeTree's lines, after the kill
        QString kept = {};       // not empty: nothing is settled, and the message says this
        QStringList back = {};   // then this puts it back, and the set settles
        // Where the set stands at the start: "moved" (root renamed), "copy" (cp -a of root).
        QString at = QStringLiteral("root");
        bool earlierForm = false; // the record rewritten as the earlier version wrote it
    };
    const Row rows[] = {
        {"left as the kill left it", std::vector<KillPoint>(std::begin(KillSteps), std::end(KillSteps)), {}},
        {"the first file's folder moved away",
         someRecorded,
         {"base/data => base/data-moved"},
         "{root}/base/data 已不存在",
         {"base/data-moved => base/data"}},
        {"the first file's folder moved away and another put at its name",
         someRecorded,
         {"base/data => base/data-moved", "base/data/", "base/data/a.txt = old a"},
         "文件夹 {root}/base/data 已不是上次更新写入的那个文件夹",
         {"-base/data", "base/data-moved => base/data"}},
        {"a folder the install made moved away",
         madeFolders,
         {"base/made => base/made-moved"},
         "{root}/base/made 已不存在",
         {"base/made-moved => base/made"}},
        {"killed as its roll-back removed the folder it made, the set settled",
         {KillSteps[2]},
         {"-base/data/a.txt.~new", "-base/data/a.txt.~lock", "-base/Tarnix.ini.~new-at",
          "-base/Tarnix.ini.~lock", "-base/made", "-bin/tarnix.~new-at", "-bin/tarnix.~lock"}},
        {"a folder the install made moved away and another put at its name",
         madeFolders,
         {"base/made => base/made-moved", "base/made/"},
         "文件夹 {root}/base/made 已不是上次更新写入的那个文件夹",
         {"-base/made", "base/made-moved => base/made"}},
        {"a file of the committed set gone",
         {KillSteps[4]},
         {"-base/made/b.txt.~new-at"},
         "上次更新的文件 {root}/base/made/b.txt 已不存在",
         {"base/made/b.txt.~new-at = new b"}},
        {"the whole moved", someRecorded, {}, {}, {}, QStringLiteral("moved")},
        {"the whole copied", someRecorded, {}, {}, {}, QStringLiteral("copy")},
        {"a record of the earlier form", madeFolders, {}, {}, {}, QStringLiteral("root"), true},
    };
    int rowsRun = 0;
    for (const Row &row : rows)
        for (const KillPoint &point : row.points) {
            SCOPED_TRACE(testing::Message() << row.what << ": set " << point.set << " step " << int(point.step)
                                            << " index " << point.index);
            QTemporaryDir temporary;
            ASSERT_TRUE(temporary.isValid());
            const QString top = QFileInfo(temporary.path()).canonicalFilePath();
            const QString root = top + "/root";
            MakeTree(root, KilledBefore);
            const TUpdatePlan plan = KilledPlan(root);
            ASSERT_TRUE(plan.refusal.isEmpty()) << plan.refusal.toStdString();
            int ready = -1;
            ASSERT_GT(InstallInChild(plan, root + "/bin/tarnix", point, false, ready), 0);
            MakeTree(root, row.change);
            const QString at = top + '/' + row.at;
            if (row.at == QLatin1String("moved")) {
                ASSERT_TRUE(QDir().rename(root, at));
            } else if (row.at == QLatin1String("copy")) {
                ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), root, at}), 0);
            }
            if (row.earlierForm) {
                QByteArray old = "TARNIX-UPDATE-1\nB " + QFile::encodeName(root) + "/base\n";
                for (const char *file : {"/base/data/a.txt", "/base/Tarnix.ini", "/base/made/b.txt", "/bin/tarnix"})
                    old += "F " + QFile::encodeName(root) + file + '\n';
                old += "D " + QFile::encodeName(root) + "/base/made\n";
                WriteAll(root + "/bin/tarnix.~update", old);
            }
            UpdaterProgramPath = at + "/bin/tarnix";
            // All but the record and its own save, which a kill past its
            // commit leaves for the start-up to finish first.
            const auto set = [&at] {
                QStringList lines = Tree(at);
                lines.removeIf([](const QString &line) {
                    return line.startsWith("bin/tarnix.~update") && !line.startsWith("bin/tarnix.~update-lock");
                });
                return lines;
            };
            const QStringList left = set();
            const SaveResult first = RecoverInterruptedUpdate();
            if (!row.kept.isEmpty()) {
                EXPECT_FALSE(first.ok);
                EXPECT_TRUE(first.error.contains(QString(row.kept).replace("{root}", root)) &&
                            first.error.contains(UpdateRecordPath()))
                    << first.error.toStdString();
                EXPECT_EQ(Lines(set()), Lines(left));
                EXPECT_TRUE(QFileInfo::exists(UpdateRecordPath()));
                MakeTree(root, row.back);
            }
            const SaveResult settled = row.kept.isEmpty() ? first : RecoverInterruptedUpdate();
            EXPECT_TRUE(settled.ok) << settled.error.toStdString();
            EXPECT_EQ(Lines(Tree(at)), Lines(point.newWins ? KilledAfter : KilledBefore));
            ++rowsRun;
        }
    UpdaterProgramPath.clear();
    std::printf("%d kills settled or kept\n", rowsRun);
}

namespace {

// The all-files update across two folders: the program first (the set's
// record lies beside it, in bin/), then a pair in the base folder.
const QStringList AcrossBefore = With(Start, {"base/r.idx = old r.idx", "base/r.grp = old r.grp"});
const QStringList AcrossAfter =
    With(AcrossBefore, {"bin/tarnix* = new program", "base/r.idx = new r.idx", "base/r.grp = new r.grp"});

TUpdatePlan AcrossPlan(const QString &root)
{
    std::vector<TBundleFile> bundle = {{QStringLiteral("tarnix"), "new program"},
                                       {QStringLiteral("r.idx"), "new r.idx"},
                                       {QStringLiteral("r.grp"), "new r.grp"}};
    return PlanBundleInstall(bundle, root + "/base", root + "/bin/tarnix");
}

// A start of the built program whose program file (the one the updater
// replaces) is program, with its configuration in folder and runtime as its
// runtime folder: its error output once it runs.
QString StartUpSays(QProcess &process, const QString &program, const QString &folder, const QString &runtime)
{
    const QString dir = qEnvironmentVariable("TARNIX_BINARY_DIR");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TARNIX_TEST_ANSWER"), QStringLiteral("ok"));
    env.insert(QStringLiteral("TARNIX_TEST_PROGRAM"), program);
    env.remove(QStringLiteral("TARNIX_TEST_FOLDER"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folder);
    process.start((dir.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/..") : dir) +
                      QStringLiteral("/src/tarnix"),
                  {});
    QByteArray said;
    QElapsedTimer clock;
    clock.start();
    while (!said.contains("tarnix-test: running\n") && process.state() != QProcess::NotRunning &&
           clock.elapsed() < 60000) {
        process.waitForReadyRead(100);
        said += process.readAllStandardError();
    }
    return QString::fromUtf8(said);
}

// A folder with the configuration of a start of its own.
QString StartFolder(const QString &folder)
{
    QDir().mkpath(folder);
    MakeTree(folder, {"Tarnix.ini = [run]\r\ngamepath=" + folder + "/\r\nfirstrun=0\r\n"});
    return folder;
}

} // namespace

// An all-files update (the program in bin/ first, its set's record beside
// it, then a pair in the base folder) killed by a real kill at its commit
// and after each rename but the last, then read before the start-up: by a
// reader of the pair, a save of it, or a reader of the pair's files as a
// set. Each finds the update's record through the base folder, keeps every
// file and says why; the start-up then installs the update whole. The
// start-up of another copy of the program, while an instance runs, settles
// an update killed after its first rename, and leaves one whose install
// still runs (held there) alone, saying so. On the machine's disk and on a
// tmpfs.
TEST(UpdaterKilled, AnUpdateAcrossTwoFoldersIsKeptByItsReadersAndSettledAtTheNextStart)
{
    EnsureApplication();
    const KillPoint points[] = {{2, SafeFilesStep::Committed, 0, true},
                                {2, SafeFilesStep::Renamed, 0, true},
                                {2, SafeFilesStep::Renamed, 1, true}};
    struct Reader {
        const char *what;
        std::function<SaveResult(const QString &base)> read;
        const char *says;
    };
    const Reader readers[] = {
        {"a reader of the pair", [](const QString &b) { return RecoverPair(b + "/r.idx", b + "/r.grp"); },
         "属于另一组文件"},
        {"a save of the pair", [](const QString &b) { return SafeWritePair(b + "/r.idx", "mine", b + "/r.grp", "mine"); },
         "另一组文件"},
        {"a reader of the pair's files as a set",
         [](const QString &b) { return RecoverFiles({b + "/r.idx", b + "/r.grp"}); }, "属于另一组文件"},
    };
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QString top = QFileInfo(temporary.path()).canonicalFilePath();
    const QString runtime = top + "/run";
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_TRUE(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcess other; // another instance, of the program as built
    ASSERT_TRUE(StartUpSays(other, QString(), StartFolder(top + "/other"), runtime).contains("running"));
    int rows = 0;
    const auto run = [&](const QString &at) {
        for (const KillPoint &point : points)
            for (const Reader &reader : readers) {
                SCOPED_TRACE(testing::Message() << reader.what << " in " << at.toStdString() << ", killed at step "
                                                << int(point.step) << " index " << point.index);
                const QString root = at + "/root" + QString::number(rows++);
                MakeTree(root, AcrossBefore);
                const TUpdatePlan plan = AcrossPlan(root);
                ASSERT_TRUE(plan.refusal.isEmpty()) << plan.refusal.toStdString();
                int ready = -1;
                ASSERT_GT(InstallInChild(plan, root + "/bin/tarnix", point, false, ready), 0);
                // Lock files a kill left go with the next open.
                const auto unlocked = [&root] { return Tree(root).filter(QRegularExpression("^(?!.*\\.~lock = )")); };
                const QStringList left = unlocked();
                const SaveResult read = reader.read(root + "/base");
                EXPECT_FALSE(read.ok);
                EXPECT_TRUE(read.error.contains(reader.says)) << read.error.toStdString();
                EXPECT_EQ(Lines(unlocked()), Lines(left));
                UpdaterProgramPath = root + "/bin/tarnix";
                const SaveResult settled = RecoverInterruptedUpdate();
                EXPECT_TRUE(settled.ok) << settled.error.toStdString();
                EXPECT_EQ(Lines(Tree(root)), Lines(AcrossAfter));
            }
        // The start-up of another copy of the program, while an instance runs.
        for (const bool installRuns : {false, true}) {
            SCOPED_TRACE(testing::Message() << "the start-up in " << at.toStdString()
                                            << (installRuns ? ", the install still running" : ", the install killed"));
            const QString root = at + "/root" + QString::number(rows++);
            MakeTree(root, AcrossBefore);
            const QString program = root + "/bin/tarnix";
            const TUpdatePlan plan = AcrossPlan(root);
            ASSERT_TRUE(plan.refusal.isEmpty()) << plan.refusal.toStdString();
            int ready = -1;
            const pid_t install = InstallInChild(plan, program, points[1], installRuns, ready);
            ASSERT_GT(install, 0);
            if (installRuns) {
                char said = 0;
                ASSERT_EQ(::read(ready, &said, 1), 1);
                ::close(ready);
            }
            const QStringList left = Tree(root);
            QProcess next;
            const QString says = StartUpSays(next, program, StartFolder(at + "/start" + QString::number(rows)), runtime);
            next.kill();
            next.waitForFinished(10000);
            EXPECT_TRUE(says.contains("tarnix-test: running")) << says.toStdString();
            EXPECT_FALSE(says.contains(QStringLiteral("上次更新的安装被中断"))) << says.toStdString();
            if (installRuns) {
                EXPECT_TRUE(says.contains(RecoveryBusyText)) << says.toStdString();
                EXPECT_EQ(Lines(Tree(root)), Lines(left));
                ASSERT_EQ(::kill(install, SIGKILL), 0);
                int status = 0;
                ASSERT_EQ(::waitpid(install, &status, 0), install);
                UpdaterProgramPath = program;
                EXPECT_TRUE(RecoverInterruptedUpdate().ok);
            } else {
                EXPECT_FALSE(says.contains(RecoveryBusyText)) << says.toStdString();
            }
            EXPECT_EQ(Lines(Tree(root)), Lines(AcrossAfter));
        }
    };
    run(top);
    EXPECT_EQ(rows, 11);
    const QString mount = top + "/small";
    ASSERT_TRUE(QDir().mkpath(mount));
    const bool small = RunOnSmallDisk(mount, "size=256m,mode=0700", [&] { run(mount); });
    UpdaterProgramPath.clear();
    other.kill();
    other.waitForFinished(10000);
    if (!small)
        GTEST_SKIP() << "no tmpfs to be had";
    EXPECT_EQ(rows, 22);
}

// Two installs of one program started together, the first held at each
// step: the second writes nothing and says another install is running, and
// so does the start-up; once the first is killed there, the start-up
// settles it whole and the second installs over it.
TEST(UpdaterKilled, OneInstallAtATimeAndTheOtherSaysSo)
{
    EnsureApplication();
    for (const KillPoint &point : KillSteps) {
        SCOPED_TRACE(testing::Message() << "set " << point.set << " step " << int(point.step) << " index "
                                        << point.index);
        QTemporaryDir temporary;
        ASSERT_TRUE(temporary.isValid());
        const QString root = QFileInfo(temporary.path()).canonicalFilePath() + "/root";
        MakeTree(root, KilledBefore);
        UpdaterProgramPath = root + "/bin/tarnix";
        int ready = -1;
        const pid_t first = InstallInChild(KilledPlan(root), UpdaterProgramPath, point, true, ready);
        ASSERT_GT(first, 0);
        char said = 0;
        ASSERT_EQ(::read(ready, &said, 1), 1);
        ::close(ready);
        const QStringList during = Tree(root);

        std::vector<TBundleFile> bundle = {{QStringLiteral("Tarnix.ini"), "second ini"},
                                           {QStringLiteral("c.txt"), "second c"}};
        const TUpdatePlan second = PlanBundleInstall(bundle, root + "/base", UpdaterProgramPath);
        ASSERT_TRUE(second.refusal.isEmpty()) << second.refusal.toStdString();
        const TInstallResult refused = InstallUpdate(second);
        EXPECT_EQ(refused.end, TInstallEnd::Failed);
        EXPECT_EQ(refused.error, InstallBusyText);
        const SaveResult startUp = RecoverInterruptedUpdate();
        EXPECT_FALSE(startUp.ok);
        EXPECT_EQ(UpdateRecoveryText(startUp), RecoveryBusyText);
        EXPECT_EQ(Lines(Tree(root)), Lines(during));

        ASSERT_EQ(::kill(first, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(first, &status, 0), first);
        const SaveResult settled = RecoverInterruptedUpdate();
        EXPECT_TRUE(settled.ok) << settled.error.toStdString();
        const QStringList firstEnd = point.newWins ? KilledAfter : KilledBefore;
        EXPECT_EQ(Lines(Tree(root)), Lines(firstEnd));
        const TInstallResult installed = InstallUpdate(second);
        EXPECT_EQ(installed.end, TInstallEnd::Installed) << installed.error.toStdString();
        EXPECT_EQ(Lines(Tree(root)), Lines(With(firstEnd, {"base/Tarnix.ini = second ini", "base/c.txt = second c"})));
    }
    UpdaterProgramPath.clear();
}

// Under a limit of 32 open files, soft and hard alike (ulimit -n 32), a
// program of few open files takes a one-file update.
TEST(UpdaterKilled, AOneFileUpdateFitsALimitOf32OpenFiles)
{
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QString root = QFileInfo(temporary.path()).canonicalFilePath() + "/root";
    MakeTree(root, {"bin/", "bin/tarnix* = old program"});
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A program just started: what this test's process holds open is not its own.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != pipeEnds[1])
                ::close(fd);
        const struct rlimit limit = {32, 32};
        ::setrlimit(RLIMIT_NOFILE, &limit);
        UpdaterProgramPath = root + "/bin/tarnix";
        const TUpdatePlan plan = PlanProgramInstall("new program", UpdaterProgramPath);
        const QByteArray said = plan.refusal.isEmpty() ? InstallUpdate(plan).error.toUtf8() : plan.refusal.toUtf8();
        if (::write(pipeEnds[1], said.constData(), size_t(said.size())) < 0)
            ::_exit(2);
        ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    ::close(pipeEnds[1]);
    QByteArray said;
    char piece[512];
    for (ssize_t n; (n = ::read(pipeEnds[0], piece, sizeof(piece))) > 0;)
        said.append(piece, n);
    ::close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(QString::fromUtf8(said), QString());
    EXPECT_EQ(Lines(Tree(root)), Lines({"bin/", "bin/tarnix* = new program"}));
}

// ---- The package saved through its folder ----
namespace {

QString packageRoot;
QStringList packageSwap;
TPackageStep packageSwapAt;

void SwapPackage(TPackageStep step, const QString &)
{
    if (step == packageSwapAt)
        MakeTree(packageRoot, packageSwap);
}

} // namespace

// The package's name, or its folder, swapped for a link to outside between
// the save's steps: nothing outside changes, the package is whole in the
// folder the save held; what killed saves left there goes, a save under way
// keeps its own.
TEST(UpdaterPackage, ANameOrFolderSwappedForALinkBetweenTheStepsChangesNothingOutside)
{
    const QStringList before = {"downloads/", "downloads/tarnix.zip = old package",
                                "downloads/tarnix.zip.~save-5eed = left by a kill", "outside/",
                                "outside/secret.txt = secret"};
    struct Swap {
        const char *what;
        QStringList lines;
        QString package; // where the package is afterwards
    };
    const Swap swaps[] = {
        {"the name", {"-downloads/tarnix.zip", "downloads/tarnix.zip -> ../outside/secret.txt"}, "downloads"},
        {"the folder", {"downloads => moved", "downloads -> outside"}, "moved"},
    };
    const QByteArray package = "new package, all of it";
    for (const Swap &swap : swaps)
        for (const TPackageStep step : {TPackageStep::FolderHeld, TPackageStep::TemporaryWritten}) {
            SCOPED_TRACE(testing::Message() << swap.what << " at step " << int(step));
            QTemporaryDir temporary;
            ASSERT_TRUE(temporary.isValid());
            const QString root = QFileInfo(temporary.path()).canonicalFilePath();
            MakeTree(root, before);
            // Another save of the package, under way: its temporary is held.
            WriteAll(root + "/downloads/tarnix.zip.~save-busy", "being written");
            const int busy = ::open(QFile::encodeName(root + "/downloads/tarnix.zip.~save-busy").constData(), O_RDONLY);
            ASSERT_GE(busy, 0);
            ASSERT_EQ(::flock(busy, LOCK_EX), 0);
            packageRoot = root;
            packageSwap = swap.lines;
            packageSwapAt = step;
            UpdatePackageHook = SwapPackage;
            QBuffer spool;
            spool.setData(package);
            ASSERT_TRUE(spool.open(QIODevice::ReadOnly));
            const SaveResult saved = SaveUpdatePackage(root + "/downloads/tarnix.zip", spool);
            UpdatePackageHook = nullptr;
            ::close(busy);
            EXPECT_TRUE(saved.ok) << saved.error.toStdString();
            const QStringList now = Tree(root);
            EXPECT_EQ(Lines(now.filter(QRegularExpression("^outside/"))), Lines({"outside/", "outside/secret.txt = secret"}));
            EXPECT_EQ(FileBytes(root + '/' + swap.package + "/tarnix.zip"), package);
            EXPECT_EQ(Lines(now.filter(QRegularExpression("^" + swap.package + "/"))),
                      Lines({swap.package + '/', swap.package + "/tarnix.zip = " + QString::fromUtf8(package),
                             swap.package + "/tarnix.zip.~save-busy = being written"}));
        }
}

// ---- Folder syncs the disk refuses ----
namespace {

bool syncArmed = false; // the next folder sync fails with an I/O error
int FailArmedSync(const QString &)
{
    return std::exchange(syncArmed, false) ? EIO : 0;
}

} // namespace

// The package in place whose folder sync fails: the save fails, saying the
// package was written. An install whose first folder sync after its renames
// fails, which its own settling then finishes: the update is installed, and
// is reported as installed.
TEST(UpdaterSyncs, WhatStandsAfterAFolderSyncThatFailedIsReported)
{
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QString root = QFileInfo(temporary.path()).canonicalFilePath() + "/root";
    MakeTree(root, KilledBefore);
    SafeFolderSyncHook = FailArmedSync;
    QBuffer spool;
    spool.setData("new package");
    ASSERT_TRUE(spool.open(QIODevice::ReadOnly));
    syncArmed = true;
    const SaveResult saved = SaveUpdatePackage(root + "/downloads/tarnix.zip", spool);
    EXPECT_FALSE(saved.ok);
    EXPECT_TRUE(saved.error.contains(QStringLiteral("已写入")) && saved.error.contains(QStringLiteral("Input/output error")))
        << saved.error.toStdString();
    EXPECT_EQ(FileBytes(root + "/downloads/tarnix.zip"), QByteArray("new package"));

    syncArmed = false;
    UpdaterProgramPath = root + "/bin/tarnix";
    const TUpdatePlan plan = KilledPlan(root);
    ASSERT_TRUE(plan.refusal.isEmpty()) << plan.refusal.toStdString();
    SafeFilesHook = [](SafeFilesStep step, size_t index) {
        syncArmed = syncArmed || (step == SafeFilesStep::Renamed && index == 3); // the set's last rename
        return true;
    };
    const TInstallResult installed = InstallUpdate(plan);
    SafeFilesHook = nullptr;
    SafeFolderSyncHook = nullptr;
    UpdaterProgramPath.clear();
    EXPECT_FALSE(syncArmed); // the sync did fail
    EXPECT_EQ(installed.end, TInstallEnd::Installed) << installed.error.toStdString();
    EXPECT_EQ(installed.error, QString());
    EXPECT_EQ(Lines(Tree(root)), Lines(With(KilledAfter, {"downloads/tarnix.zip = new package"})));
}
