// The message boxes answer through the hook, or by themselves when headless, and
// are as wide as their captions need.
#include "head/globals.h"
#include "head/rdata.h"
#include "platform/ui/dialogs.h"
#include "test_app.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(Dialogs, AnswerThroughTheHook)
{
    EnsureApplication();
    std::vector<DialogRequest> seen;
    DialogAnswerHook = [&seen](const DialogRequest &request, QString &answer) {
        seen.push_back(request);
        answer = QStringLiteral("typed");
        return request.kind != DialogKind::OkCancel;
    };
    EXPECT_TRUE(AskYesNo(nullptr, QStringLiteral("保存吗？"), QStringLiteral("提示")));
    EXPECT_FALSE(AskOkCancel(nullptr, QStringLiteral("继续？")));
    EXPECT_EQ(InputBox(QStringLiteral("输入"), QStringLiteral("编号"), QStringLiteral("5")),
              QStringLiteral("typed"));
    ShowMessage(QStringLiteral("完成"));
    ShowConversionError(EConvertError(QStringLiteral("12x")));
    QString folder = QStringLiteral("old");
    EXPECT_TRUE(BrowseForFolder(nullptr, QStringLiteral("选择目录"), folder));
    EXPECT_EQ(folder, QStringLiteral("typed"));
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0].kind, DialogKind::YesNo);
    EXPECT_EQ(seen[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(seen[0].text, QStringLiteral("保存吗？"));
    EXPECT_EQ(seen[2].def, QStringLiteral("5"));
    EXPECT_EQ(seen[3].kind, DialogKind::Message);
    EXPECT_EQ(seen[4].kind, DialogKind::ConversionError);
    EXPECT_EQ(seen[4].text, QStringLiteral("'12x' is not a valid integer value"));

    // Cancel: the input box gives its default, the folder picker nothing.
    DialogAnswerHook = [](const DialogRequest &, QString &answer) {
        answer = QStringLiteral("ignored");
        return false;
    };
    EXPECT_EQ(InputBox("c", "p", QStringLiteral("默认")), QStringLiteral("默认"));
    EXPECT_FALSE(BrowseForFolder(nullptr, "t", folder));
    EXPECT_TRUE(folder.isEmpty());
    DialogAnswerHook = nullptr;
}

TEST(Dialogs, BoxesAreAsWideAsTheirCaptionsNeed)
{
    EnsureApplication();
    struct Case {
        const char *caption, *text;
    };
    // Short texts under the program's name (the boxes without a caption of their
    // own) and under a long caption, and a text wider than its caption.
    const Case cases[] = {
        {"", "保存进度成功！"},
        {"", "保存成功！"},
        {"创建窗体失败了，可能是ini文件没有配置正确", "错误！"},
        {"提示", "这一段文字比它的标题长得多，这一段文字比它的标题长得多，这一段文字比它的标题长得多。"},
    };
    QFont title = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    title.setBold(true);
    const QFontMetrics metrics(title);
    for (const Case &c : cases) {
        const QString caption = QString::fromUtf8(c.caption), text = QString::fromUtf8(c.text);
        std::unique_ptr<QMessageBox> box = MakeOkBox(text, caption);
        box->show();
        QCoreApplication::processEvents();
        const QString shown = box->windowTitle();
        ASSERT_FALSE(shown.isEmpty());
        // The caption and the bar's icon and three buttons, each at least a line of the title font wide.
        EXPECT_GE(CaptionRoom(shown, box.get()), metrics.horizontalAdvance(shown) + 4 * metrics.height());
        EXPECT_GE(box->width(), CaptionRoom(shown, box.get())) << c.text;
        // Never narrower than Qt makes it for its text and its button, and all of it inside.
        QMessageBox plain(QMessageBox::NoIcon, shown, text);
        plain.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
        plain.show();
        QCoreApplication::processEvents();
        EXPECT_GE(box->width(), plain.width()) << c.text;
        for (const QWidget *part : box->findChildren<QWidget *>()) {
            const bool shownPart = part->isVisible() && (qobject_cast<const QLabel *>(part) ||
                                                         qobject_cast<const QPushButton *>(part));
            const QRect at(part->mapTo(box.get(), QPoint(0, 0)), part->size());
            EXPECT_TRUE(!shownPart || box->rect().contains(at)) << c.text;
        }
    }
}

TEST(Dialogs, FolderPickerOpensAtTheFolderOrTheNearestOneThatExists)
{
    EnsureApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("游戏/data"))));
    const QString game = dir.filePath(QStringLiteral("游戏"));
    const struct {
        QString folder, start;
    } cases[] = {
        {game, game},
        {game + QStringLiteral("/"), game},
        {QString(game).replace('/', '\\') + QStringLiteral("\\"), game}, // as the ini writes it
        {game + QStringLiteral("/gone/deeper/"), game},                  // moved since
        {QStringLiteral("\\"), QStringLiteral("/")},                     // the default gamepath
        {QString(), QDir::homePath()},                                   // first run
    };
    for (const auto &c : cases)
        EXPECT_EQ(FolderPickerStart(c.folder), c.start) << c.folder.toStdString();

    QString asked;
    DialogAnswerHook = [&asked](const DialogRequest &request, QString &) {
        asked = request.def;
        return false;
    };
    QString folder = game + QStringLiteral("/data/");
    BrowseForFolder(nullptr, QStringLiteral("设置游戏路径"), folder);
    EXPECT_EQ(asked, game + QStringLiteral("/data"));
    DialogAnswerHook = nullptr;
}

TEST(Dialogs, HeadlessWithoutHookNeverBlocks)
{
    EnsureApplication();
    DialogAnswerHook = nullptr;
    EXPECT_FALSE(AskYesNo(nullptr, "q"));
    EXPECT_FALSE(AskOkCancel(nullptr, "q"));
    EXPECT_EQ(InputBox("c", "p", "def"), QStringLiteral("def"));
    ShowMessage("done");
    QString folder = "x";
    EXPECT_FALSE(BrowseForFolder(nullptr, "t", folder));
    EXPECT_TRUE(folder.isEmpty());
}

TEST(Dialogs, FileDialogsStartInTheGameFolderUnlessPointedElsewhere)
{
    QTemporaryDir game, other;
    ASSERT_TRUE(game.isValid() && other.isValid());
    // Qt's file dialog keeps where it was left in the user's settings; not in this test's.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(other.filePath(QStringLiteral("config"))));
    EnsureApplication();
    ASSERT_NE(QDir(game.path()), QDir::current());
    const QString savedGame = GamePath;
    GamePath = game.path() + QLatin1Char('/');

    // Not pointed at a file, to open or to save: the game folder, once; afterwards it stays
    // where the user went.
    for (const bool save : {false, true}) {
        QFileDialog plain;
        plain.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        plain.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        PrepareFileDialog(&plain);
        EXPECT_EQ(QDir(plain.directory()), QDir(game.path())) << save;
        plain.setDirectory(other.path());
        PrepareFileDialog(&plain);
        EXPECT_EQ(QDir(plain.directory()), QDir(other.path())) << save;
    }

    // Pointed at a file by its window (a file handed over, a name proposed): kept.
    QFileDialog named;
    named.selectFile(other.filePath(QStringLiteral("map.bmp")));
    PrepareFileDialog(&named);
    EXPECT_EQ(QDir(named.directory()), QDir(other.path()));

    // A game folder that is not there: the dialog is not sent to it.
    GamePath = game.filePath(QStringLiteral("missing/"));
    QFileDialog none;
    PrepareFileDialog(&none);
    EXPECT_TRUE(none.directory().exists());
    GamePath = savedGame;
}

} // namespace
