// The receiver of messages from other instances (archive pictures, IMZ
// pictures, file paths) and dropped files: what is taken, what is opened,
// and that a payload whose lengths do not add up changes nothing.
#include "head/globals.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editorregistry.h"
#include "platform/ui/modalwait.h"
#include "shell/messages.h"
#include "shell/registry.h"
#include "test_app.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMdiArea>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtEndian>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray Int32(int32_t v)
{
    QByteArray b(4, '\0');
    qToLittleEndian<int32_t>(v, b.data());
    return b;
}

QByteArray ImzHeader(int32_t len, int16_t x, int16_t y, int32_t frames)
{
    QByteArray b("\x49\x4D\x5A\xFF", 4);
    b += Int32(len);
    char xy[4];
    qToLittleEndian<int16_t>(x, xy);
    qToLittleEndian<int16_t>(y, xy + 2);
    b.append(xy, 4);
    b += Int32(frames);
    return b;
}

TCopyData Message(const QByteArray &payload)
{
    return TCopyData{uint32_t(payload.size()), payload};
}

void Touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("x");
}

class MessagesTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        EnsureApplication();
        ResetGlobals();
        host = new QMdiArea;
        SetEditorHost(host);
        for (int slot = 0; slot < EditorSlotCount; ++slot)
            UnregisterEditor(slot);
        EditorEntryPoints() = TEditorEntryPoints{};
        // The play-script import takes .txt files: it stands for every editor here.
        RegisterEditor(SlotScriptImport, QString(), [](QWidget *parent) { return new QWidget(parent); });
        EditorEntryPoints().SetScriptFile = [this](QWidget *, const QString &path) { opened << path; };
        DialogAnswerHook = [](const DialogRequest &, QString &) { return false; };
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        SetImzPictureStore(nullptr);
        for (int slot = 0; slot < EditorSlotCount; ++slot) {
            CloseEditor(slot);
            UnregisterEditor(slot);
        }
        EditorEntryPoints() = TEditorEntryPoints{};
        SetEditorHost(nullptr);
        delete host;
        DialogAnswerHook = nullptr;
        ResetGlobals();
    }

    QMdiArea *host = nullptr;
    QTemporaryDir dir;
    QStringList opened;
};

} // namespace

TEST_F(MessagesTest, ArchivePictureFillsTheViewerClipboardWhenItAddsUp)
{
    EXPECT_EQ(grpclipsize, -1);
    EXPECT_EQ(Onmymessage(Message(EncodeArchivePicture(QByteArray()))), TMessageOutcome::Stored);
    EXPECT_TRUE(grpclip.isEmpty());
    EXPECT_EQ(grpclipsize, 0);

    const QByteArray item("\x00\x01\x02\xFF rle", 8);
    EXPECT_EQ(Onmymessage(Message(EncodeArchivePicture(item))), TMessageOutcome::Stored);
    EXPECT_EQ(grpclip, item);
    EXPECT_EQ(grpclipsize, 8);

    // Short, negative, running past the bytes, or with bytes left over: nothing changes.
    const QByteArray bad[] = {
        QByteArray("\x01", 1),
        QByteArray("\x01\x00\x00\x00", 4),
        QByteArray("\x01", 1) + Int32(-1),
        QByteArray("\x01", 1) + Int32(4) + "abc",
        QByteArray("\x01", 1) + Int32(0x7FFFFFFF) + "abc",
        QByteArray("\x01", 1) + Int32(2) + "abc",
    };
    for (const QByteArray &payload : bad) {
        EXPECT_EQ(Onmymessage(Message(payload)), TMessageOutcome::Dropped) << payload.toHex().constData();
        EXPECT_EQ(grpclip, item);
        EXPECT_EQ(grpclipsize, 8);
    }
}

TEST_F(MessagesTest, ImzPictureParsesFramesAndCountsNegativeLengthsAsZero)
{
    TImzPictureMessage p;
    ASSERT_TRUE(ParseImzPicture(ImzHeader(77, -5, 9, -3), p));
    EXPECT_EQ(p.len, 77);
    EXPECT_EQ(p.x, -5);
    EXPECT_EQ(p.y, 9);
    EXPECT_EQ(p.frame, 0);
    EXPECT_TRUE(p.framelen.empty());

    // Frames of 10 and -1 bytes: the second record follows the first frame's 10 bytes.
    const QByteArray two = ImzHeader(1, 2, 3, 2) + Int32(10) + QByteArray("0123456789") + Int32(-1);
    ASSERT_TRUE(ParseImzPicture(two, p));
    EXPECT_EQ(p.frame, 2);
    EXPECT_EQ(p.framelen, (std::vector<int32_t>{10, 0}));
    EXPECT_EQ(p.framedata[0], QByteArray("0123456789"));
    EXPECT_TRUE(p.framedata[1].isEmpty());

    // Encoding gives the same bytes back, a negative length written as 0.
    const QByteArray encoded = EncodeImzPicture(p);
    EXPECT_EQ(encoded, ImzHeader(1, 2, 3, 2) + Int32(10) + QByteArray("0123456789") + Int32(0));
    TImzPictureMessage q;
    ASSERT_TRUE(ParseImzPicture(encoded, q));
    EXPECT_EQ(q.framedata, p.framedata);

    const QByteArray bad[] = {
        ImzHeader(1, 2, 3, 0).left(15),
        ImzHeader(1, 2, 3, 1),
        ImzHeader(1, 2, 3, 1) + Int32(5) + "abcd",
        ImzHeader(1, 2, 3, 0x7FFFFFFF) + Int32(0),
        ImzHeader(1, 2, 3, 2) + Int32(0x7FFFFFF0) + "abc",
        ImzHeader(1, 2, 3, 1) + Int32(1) + "ab",
    };
    for (const QByteArray &payload : bad) {
        TImzPictureMessage untouched;
        untouched.len = 42;
        EXPECT_FALSE(ParseImzPicture(payload, untouched)) << payload.toHex().constData();
        EXPECT_EQ(untouched.len, 42);
    }
}

TEST_F(MessagesTest, ImzPictureReachesOnlyAnOpenImzEditor)
{
    int stored = 0;
    TImzPictureMessage last;
    QWidget *storedOn = nullptr;
    SetImzPictureStore([&](QWidget *editor, const TImzPictureMessage &p) {
        ++stored;
        last = p;
        storedOn = editor;
    });
    const QByteArray good = ImzHeader(5, 1, 1, 1) + Int32(3) + "png";
    EXPECT_EQ(Onmymessage(Message(good)), TMessageOutcome::Ignored);
    EXPECT_EQ(stored, 0);

    RegisterEditor(SlotImzEditor, QString(), [](QWidget *parent) { return new QWidget(parent); });
    QWidget *editor = OpenEditor(SlotImzEditor);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(Onmymessage(Message(good)), TMessageOutcome::Stored);
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(storedOn, editor);
    EXPECT_EQ(last.framedata.at(0), QByteArray("png"));

    EXPECT_EQ(Onmymessage(Message(good.left(good.size() - 1))), TMessageOutcome::Dropped);
    EXPECT_EQ(stored, 1);
}

TEST_F(MessagesTest, FilePathArrivesWholeAtAnyLengthAndInAnyScript)
{
    const QString longFolder =
        dir.filePath(QString(80, QChar(0x957F)) + QLatin1Char('/') + QString(80, QLatin1Char('d')));
    const QString paths[] = {
        dir.filePath(QStringLiteral("plain.txt")),
        dir.filePath(QStringLiteral("剧本 文件（新）.txt")),
        longFolder + QStringLiteral("/") + QString(60, QChar(0x6587)) + QStringLiteral(".TXT"),
    };
    for (const QString &path : paths) {
        Touch(path);
        opened.clear();
        const QByteArray payload = EncodeFilePath(path);
        EXPECT_EQ(payload.size(), path.toUtf8().size() + 1);
        EXPECT_EQ(Onmymessage(Message(payload)), TMessageOutcome::Opened) << path.toStdString();
        EXPECT_EQ(opened, QStringList{path});
    }
    EXPECT_GT(paths[2].toUtf8().size(), 400);

    // Bytes after the zero (a fixed-size buffer) are not part of the path.
    opened.clear();
    QByteArray padded = EncodeFilePath(paths[1]);
    padded += QByteArray(50, '\xCC');
    EXPECT_EQ(Onmymessage(Message(padded)), TMessageOutcome::Opened);
    EXPECT_EQ(opened, QStringList{paths[1]});
}

TEST_F(MessagesTest, FilePathThatIsNoFileOrNoPathChangesNothing)
{
    const QString folder = dir.filePath(QStringLiteral("folder.txt"));
    QDir().mkpath(folder);
    const QString file = dir.filePath(QStringLiteral("a.txt"));
    Touch(file);
    struct Case {
        QByteArray payload;
        TMessageOutcome outcome;
    };
    const Case cases[] = {
        {QByteArray(), TMessageOutcome::Dropped},                          // no zero byte
        {file.toUtf8(), TMessageOutcome::Dropped},                         // no zero byte
        {QByteArray("\0", 1) + file.toUtf8(), TMessageOutcome::Ignored},   // empty path
        {QByteArray("/tmp/\xFF\xFE.txt\0", 12), TMessageOutcome::Dropped}, // a name unreachable here
        {QByteArray("a.txt\0", 6), TMessageOutcome::Ignored},              // not a whole path
        {EncodeFilePath(folder), TMessageOutcome::Ignored},                // a folder
        {EncodeFilePath(dir.filePath(QStringLiteral("gone.txt"))), TMessageOutcome::Ignored},
        {EncodeFilePath(dir.filePath(QStringLiteral("a.ini"))), TMessageOutcome::Ignored},
    };
    Touch(dir.filePath(QStringLiteral("a.ini")));
    for (const Case &c : cases) {
        EXPECT_EQ(Onmymessage(Message(c.payload)), c.outcome) << c.payload.toHex().constData();
    }
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(EditorWindow(SlotScriptImport), nullptr);
    EXPECT_EQ(grpclipsize, -1);
}

TEST_F(MessagesTest, DropOpensTheFirstFileWithoutCuttingItsName)
{
    // Longer than 254 characters, each part within the file system's name limit.
    const QString longName =
        dir.filePath(QString(80, QChar(0x540D)) + QLatin1Char('/') + QString(80, QChar(0x540D)) +
                     QLatin1Char('/') + QString(80, QChar(0x540D)) + QStringLiteral(".txt"));
    const QString second = dir.filePath(QStringLiteral("second.txt"));
    Touch(longName);
    Touch(second);
    HandleDroppedFiles({longName, second, dir.filePath(QStringLiteral("third.txt"))});
    EXPECT_EQ(opened, QStringList{longName});
    EXPECT_GT(longName.size(), 254);

    opened.clear();
    HandleDroppedFiles({dir.path(), second});
    EXPECT_TRUE(opened.isEmpty());
    HandleDroppedFiles({});
    EXPECT_TRUE(opened.isEmpty());
}

// A dropped file is named by the bytes of its address: a name in UTF-8 opens,
// one that is not is reported instead of opening nothing without a word.
TEST_F(MessagesTest, DroppedAddressesAreTheFileSystemsNames)
{
    const QString chinese = dir.filePath(QStringLiteral("剧本 一.txt"));
    Touch(chinese);
    HandleDroppedUrls({QUrl(QStringLiteral("https://example.org/x.txt")), QUrl::fromLocalFile(chinese)});
    EXPECT_EQ(opened, QStringList{chinese});

    opened.clear();
    const QByteArray latin1 = QFile::encodeName(dir.path()) + "/caf\xE9.txt";
    const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    static QStringList shown;
    shown.clear();
    DialogAnswerHook = [](const DialogRequest &request, QString &) {
        shown << request.text;
        return true;
    };
    HandleDroppedUrls(
        {QUrl::fromEncoded("file://" + latin1.toPercentEncoding("/")), QUrl::fromLocalFile(chinese)});
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains(QStringLiteral("caf\uFFFD.txt"))) << shown[0].toStdString();
    ::unlink(latin1.constData());
}

// A file of a kind no window opens, from another instance or by a drop, is
// answered with a message that says so; nothing opens.
TEST_F(MessagesTest, FilesOfAKindNoWindowOpensAreAnswered)
{
    static QStringList shown;
    shown.clear();
    DialogAnswerHook = [](const DialogRequest &request, QString &) {
        shown << request.text;
        return true;
    };
    for (const char *name : {"R1.xlsx", "map.wmd", "world.MMD", "tiles.zip", "noextension"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        Touch(path);
        shown.clear();
        EXPECT_EQ(Onmymessage(Message(EncodeFilePath(path))), TMessageOutcome::Ignored) << name;
        EXPECT_EQ(shown, QStringList{NoWindowForFileText(path)}) << name;
        shown.clear();
        HandleDroppedFiles({path});
        EXPECT_EQ(shown, QStringList{NoWindowForFileText(path)}) << name;
    }
    EXPECT_TRUE(opened.isEmpty());
    const QString text = NoWindowForFileText(dir.filePath(QStringLiteral("R1.xlsx")));
    EXPECT_TRUE(text.contains(QStringLiteral("没有能打开.xlsx文件的窗口。"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(".pic .txt .grp .idx .png .jpg .jpeg .bmp .gif .imz")));
    EXPECT_TRUE(NoWindowForFileText(dir.filePath(QStringLiteral("noextension")))
                    .contains(QStringLiteral("没有能打开无扩展名文件的窗口。")));
    // Every extension named there does open its editor.
    for (const QString &ext : OpenedExtensions()) {
        EditorEntryPoints() = TEditorEntryPoints{};
        for (int slot : {SlotPicEditor, SlotGrpViewer, SlotPicImport, SlotImzEditor})
            RegisterEditor(slot, QString(), [](QWidget *parent) { return new QWidget(parent); });
        EXPECT_TRUE(OpenFileByExtension(dir.filePath(QStringLiteral("x") + ext))) << ext.toStdString();
    }
}

// Files handed over while modal dialogs are open wait, in the order they came,
// until the last dialog has closed and its command has returned; a file that
// comes while others still wait goes behind them.
TEST_F(MessagesTest, HandedFilesWaitForTheLastDialogInTheirOrder)
{
    const QString first = dir.filePath(QStringLiteral("first.txt"));
    const QString second = dir.filePath(QStringLiteral("second.txt"));
    const QString third = dir.filePath(QStringLiteral("third.txt"));
    for (const QString &path : {first, second, third})
        Touch(path);
    {
        const TModalScope outer;
        {
            const TModalScope inner; // a question asked from within a dialog
            EXPECT_EQ(Onmymessage(Message(EncodeFilePath(first))), TMessageOutcome::Waiting);
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(Onmymessage(Message(EncodeFilePath(second))), TMessageOutcome::Waiting);
        EXPECT_TRUE(opened.isEmpty());
    }
    // The command that opened the dialog is still running here.
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(Onmymessage(Message(EncodeFilePath(third))), TMessageOutcome::Waiting);
    QCoreApplication::processEvents();
    EXPECT_EQ(opened, (QStringList{first, second, third}));
    EXPECT_EQ(WorkWaitingForModalDialogs(), 0);

    // A dialog run by exec: the file opens after it has closed, through the event loop.
    opened.clear();
    QDialog dialog;
    QTimer::singleShot(0, &dialog, [&] {
        EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
        EXPECT_EQ(Onmymessage(Message(EncodeFilePath(first))), TMessageOutcome::Waiting);
        dialog.accept();
    });
    dialog.exec();
    EXPECT_TRUE(opened.isEmpty());
    QElapsedTimer clock;
    clock.start();
    while (opened.isEmpty() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(opened, QStringList{first});
    // Without a dialog a file opens at once.
    opened.clear();
    EXPECT_EQ(Onmymessage(Message(EncodeFilePath(second))), TMessageOutcome::Opened);
    EXPECT_EQ(opened, QStringList{second});
}
