// The message boxes answer through the hook, or by themselves when headless.
#include "head/rdata.h"
#include "platform/ui/dialogs.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

void EnsureApplication()
{
    if (!QApplication::instance()) {
        static int argc = 1;
        static char name[] = "tests_platform";
        static char *argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
}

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

} // namespace
