// The updater dialog headless against our own loopback HTTP server (a small
// QTcpServer serving fixture bytes, throttled on request, 404 for anything it
// lacks): its controls and when its actions are enabled, the kB rounding, the
// program update with a matching, a lower-case and a missing digest, the
// digest fetched once, a declined restart, a failed download, closing during
// a transfer, the busy refusal, the full package, all-files bundles (sound,
// kept files, refused names, links, a rename failing midway) and the restart
// after the main window has closed.
#include "core/config.h"
#include "fixtures/update_fixture.h"
#include "head/globals.h"
#include "platform/safewritefiles.h"
#include "platform/ui/dialogs.h"
#include "shell/creationlist.h"
#include "shell/mainwindow.h"
#include "shell/updaterdialog.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sys/stat.h>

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

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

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
    QStringList requested;           // names in the order asked
    QList<QByteArray> headers;       // each request's header block
    int pieceBytes = 0;              // 0: whole bodies at once
    int pieceMs = 20;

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
        UpdaterProgramPath.clear();
        PendingRestart().reset();
        ExpectedExeMd5.clear();
    }
    void Run(QPushButton *button)
    {
        button->click();
        ASSERT_TRUE(WaitFor([this] { return !dialog->Busy(); }));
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
    dialog->Button4->click();
    EXPECT_EQ(ReadAll(program), OldProgram);
    UpdateUrl.clear();
    dialog->UpdateActions();
    EXPECT_EQ(enabled(), QList<bool>({false, false, false, false}));
    EXPECT_TRUE(dialog->Button1->isEnabled());
    EXPECT_TRUE(server.requested.isEmpty());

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
    EXPECT_EQ(ReadAll(program), NewProgram);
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
    EXPECT_EQ(ReadAll(program), NewProgram);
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
         ExeNotInstalledText,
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
        EXPECT_EQ(ReadAll(program), OldProgram) << c.what;
        // The download stays beside the program for the user.
        EXPECT_EQ(ReadAll(program + ".tmp"), NewProgram) << c.what;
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
    EXPECT_EQ(ReadAll(program), OldProgram);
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
    server.files[QStringLiteral("tarnix_zip.txt")] = "PK\x03\x04 a zip";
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
    EXPECT_EQ(ReadAll(base + "chosen/tarnix.zip"), QByteArray("PK\x03\x04 a zip"));
    EXPECT_EQ(asked.back().text, PackageDoneQuestion);
    EXPECT_EQ(asked.back().caption, PackageDoneCaption);
    EXPECT_EQ(opened, base + "chosen");
    EXPECT_TRUE(ReadAll(base + "Tarnix.ini").contains("updatapath=" + (base + "chosen/").toUtf8()));
}

TEST_F(UpdaterTest, BundlesAreCheckedWholeAndInstalledAllOrNothing)
{
    WriteAll(base + "Tarnix.ini", "old ini");
    WriteAll(base + "kept.dat", "old kept");
    ASSERT_TRUE(QDir().mkpath(base + "real"));
    ASSERT_TRUE(QFile::link(base + "real", base + "linked"));
    const QStringList before = Entries(base);
    struct Case {
        const char *what;
        std::vector<std::pair<QString, QByteArray>> files;
        QByteArray raw; // instead of files when set
        bool installs;
    };
    const Case cases[] = {
        {"count 0", {}, {}, true},
        {"a name climbing out",
         {{QStringLiteral("new.txt"), "n"}, {QStringLiteral("../out.txt"), "x"}},
         {},
         false},
        {"an absolute name", {{QStringLiteral("/tmp/abs.txt"), "x"}}, {}, false},
        {"a command character", {{QStringLiteral("a&b.txt"), "x"}}, {}, false},
        {"a linked folder",
         {{QStringLiteral("new.txt"), "n"}, {QStringLiteral("linked/x.txt"), "x"}},
         {},
         false},
        {"not a stream", {}, QByteArray("not zlib"), false},
    };
    for (const Case &c : cases) {
        asked.clear();
        PendingRestart().reset();
        server.files[QStringLiteral("tarnix_allfile.txt")] = c.raw.isEmpty() ? Bundle(c.files) : c.raw;
        Run(dialog->Button6);
        ASSERT_FALSE(asked.empty()) << c.what;
        EXPECT_EQ(asked[0].text, AllFilesQuestion) << c.what;
        EXPECT_EQ(asked[0].caption, AllFilesQuestionCaption) << c.what;
        EXPECT_EQ(Entries(base), before) << c.what;
        EXPECT_EQ(Entries(base + "real"), QStringList()) << c.what;
        EXPECT_EQ(asked.back().text, c.installs ? AllFilesRestartQuestion : DownloadFailedText) << c.what;
        EXPECT_EQ(PendingRestart().has_value(), c.installs) << c.what;
    }

    // Two names in UTF-16, an existing file replaced, one kept, one new in a new folder.
    asked.clear();
    server.files[QStringLiteral("tarnix_allfile.txt")] = Bundle({{QStringLiteral("Tarnix.ini"), "new ini"},
                                                                 {QStringLiteral("kept.dat"), "new kept"},
                                                                 {QStringLiteral("数据/新.bin"), "new bin"}});
    answer = [](const DialogRequest &r) { return r.text != FileExistsQuestion(QStringLiteral("kept.dat")); };
    Run(dialog->Button6);
    EXPECT_EQ(Texts(), QStringList({AllFilesQuestion, AllFilesRestartQuestion,
                                    FileExistsQuestion(QStringLiteral("Tarnix.ini")),
                                    FileExistsQuestion(QStringLiteral("kept.dat"))}));
    EXPECT_EQ(asked[2].caption, FileExistsCaption);
    EXPECT_EQ(ReadAll(base + "Tarnix.ini"), QByteArray("new ini"));
    EXPECT_EQ(ReadAll(base + "kept.dat"), QByteArray("old kept"));
    EXPECT_EQ(ReadAll(base + QStringLiteral("数据/新.bin")), QByteArray("new bin"));
    EXPECT_TRUE(PendingRestart().has_value());

    // A rename failing midway leaves every file as it was.
    PendingRestart().reset();
    WriteAll(base + "Tarnix.ini", "old ini");
    server.files[QStringLiteral("tarnix_allfile.txt")] = Bundle({{QStringLiteral("Tarnix.ini"), "newer ini"},
                                                                 {QStringLiteral("fresh.txt"), "fresh"},
                                                                 {QStringLiteral("kept.dat"), "newer kept"}});
    answer = [](const DialogRequest &) { return true; };
    SafeFilesRenameHook = [](size_t index, const QString &) { return index < 2; };
    const QStringList installed = Entries(base);
    Run(dialog->Button6);
    SafeFilesRenameHook = nullptr;
    EXPECT_EQ(ReadAll(base + "Tarnix.ini"), QByteArray("old ini"));
    EXPECT_EQ(ReadAll(base + "kept.dat"), QByteArray("old kept"));
    EXPECT_EQ(Entries(base), installed);
    EXPECT_FALSE(PendingRestart().has_value());

    // Declined: the checked files stay as .tmp copies for the user.
    asked.clear();
    answer = [](const DialogRequest &r) { return r.text != AllFilesRestartQuestion; };
    Run(dialog->Button6);
    EXPECT_EQ(asked.back().text, AllFilesNotInstalledText);
    EXPECT_EQ(ReadAll(base + "fresh.txt.tmp"), QByteArray("fresh"));
    EXPECT_EQ(ReadAll(base + "Tarnix.ini"), QByteArray("old ini"));
    EXPECT_FALSE(PendingRestart().has_value());
}
