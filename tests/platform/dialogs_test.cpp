// The message boxes answer through the hook, or by themselves when headless, and
// are as wide as their captions need.
#include "head/globals.h"
#include "head/rdata.h"
#include "platform/ui/dialogs.h"
#include "test_app.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cstdlib>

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
    // What may follow the showing on a real display: the box lays itself out
    // again (its layout asks, or its font changes) and takes its width anew.
    enum class Again { No, LayoutRequest, FontChange };
    for (const Case &c : cases)
        for (const Again again : {Again::No, Again::LayoutRequest, Again::FontChange}) {
            const QString caption = QString::fromUtf8(c.caption), text = QString::fromUtf8(c.text);
            std::unique_ptr<QMessageBox> box = MakeOkBox(text, caption);
            box->show();
            QCoreApplication::processEvents();
            if (again == Again::LayoutRequest) {
                QEvent request(QEvent::LayoutRequest);
                QCoreApplication::sendEvent(box.get(), &request);
            } else if (again == Again::FontChange) {
                box->setFont(QFont(box->font().family(), box->font().pointSize()));
            }
            QCoreApplication::processEvents();
            const QString shown = box->windowTitle();
            ASSERT_FALSE(shown.isEmpty());
            // The caption and the bar's icon and three buttons, each at least a line of the title font wide.
            EXPECT_GE(CaptionRoom(shown, box.get()), metrics.horizontalAdvance(shown) + 4 * metrics.height());
            EXPECT_GE(box->width(), CaptionRoom(shown, box.get())) << c.text << " " << int(again);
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

TEST(Dialogs, BoxesStandInTheMiddleOfTheWindowTheyAreShownOver)
{
    EnsureApplication();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QMainWindow shown; // the program's main window
    shown.setWindowTitle(QStringLiteral("主窗口"));
    shown.setGeometry(QRect(screen.center(), screen.size() / 2).adjusted(-20, -20, -20, -20));
    shown.show();
    QCoreApplication::processEvents();
    QWidget hidden; // an owner not yet shown: a window still being made
    hidden.resize(screen.size() / 3);
    // A box stands over its owner's window, or over the shown one while its owner is hidden.
    for (QWidget *owner : {static_cast<QWidget *>(&shown), &hidden}) {
        std::unique_ptr<QMessageBox> box = MakeOkBox(QStringLiteral("保存成功！"), QString(), owner);
        box->show();
        QCoreApplication::processEvents();
        const QPoint off = box->frameGeometry().center() - shown.frameGeometry().center();
        EXPECT_LE(std::abs(off.x()), 1) << (owner == &shown) << " " << off.x();
        EXPECT_LE(std::abs(off.y()), 1) << (owner == &shown) << " " << off.y();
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

// Qt's file model writes sizes and dates in the system's locale; the program's
// dialogs show them in its own, and still sort by size, not by those texts.
TEST(Dialogs, FileListsShowSizesAndDatesInTheProgramsLocale)
{
    QTemporaryDir dir, config;
    ASSERT_TRUE(dir.isValid() && config.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    EnsureApplication();
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    const QDateTime when(QDate(2024, 12, 28), QTime(23, 58, 58));
    const struct {
        const char *name;
        qint64 size;
    } files[] = {{"small.bin", 5}, {"middle.bin", 6206}, {"large.bin", 2 * 1024 * 1024}};
    for (const auto &f : files) {
        QFile file(dir.filePath(QString::fromLatin1(f.name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(f.size));
        ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));

    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.selectFile(dir.filePath(QStringLiteral("small.bin")));
    PrepareFileDialog(&dialog);
    auto *list = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
    auto *model = dialog.findChild<QFileSystemModel *>();
    ASSERT_TRUE(list && model);
    QElapsedTimer clock;
    clock.start();
    while (list->model()->rowCount(list->rootIndex()) < 4 && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const QAbstractItemModel *shown = list->model();
    const QModelIndex root = list->rootIndex();
    ASSERT_EQ(shown->rowCount(root), 4);
    const auto row = [&](const QString &name) {
        for (int r = 0; r < shown->rowCount(root); ++r)
            if (shown->index(r, 0, root).data().toString() == name)
                return r;
        return -1;
    };
    for (const auto &f : files) {
        const int r = row(QString::fromLatin1(f.name));
        ASSERT_GE(r, 0) << f.name;
        EXPECT_EQ(shown->index(r, 1, root).data().toString(), QLocale().formattedDataSize(f.size)) << f.name;
        EXPECT_EQ(shown->index(r, 3, root).data().toString(), QLocale().toString(when, QLocale::ShortFormat));
        if (QLocale::system().language() != QLocale::Chinese) {
            EXPECT_NE(shown->index(r, 3, root).data().toString(),
                      QLocale::system().toString(when, QLocale::ShortFormat));
        }
    }
    EXPECT_EQ(shown->index(row(QStringLiteral("folder")), 1, root).data().toString(), QString());
    EXPECT_EQ(shown->index(row(QStringLiteral("folder")), 3, root).data().toString(),
              QLocale().toString(model->lastModified(model->index(dir.filePath(QStringLiteral("folder")))),
                                 QLocale::ShortFormat));

    // Sorted by size: the files by their bytes.
    list->sortByColumn(1, Qt::AscendingOrder);
    QCoreApplication::processEvents();
    QStringList bySize;
    for (int r = 0; r < shown->rowCount(root); ++r)
        if (shown->index(r, 0, root).data().toString().endsWith(QLatin1String(".bin")))
            bySize << shown->index(r, 0, root).data().toString();
    EXPECT_EQ(bySize, (QStringList{"small.bin", "middle.bin", "large.bin"}));
    QLocale::setDefault(saved);
}

} // namespace
