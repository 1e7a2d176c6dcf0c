// The add-instruction dialog: its rows, the jump radios of conditional rows,
// and the results of OK, double click, Cancel and closing.
#include "events/eventmodel.h"
#include "events/ui/addinstructiondialog.h"
#include "test_app.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Drives one dialog per test over a small fixed instruction table, calling its handlers directly
// where a user would click or double-click the list. Row 0 of the list is the end word, so table
// entry n sits in row n + 1. Each test reads the outcome from the controls, from the index
// accessors or from the code that exec() returns. The last test also feeds the chosen row and
// radio indexes to MakeNewAttrib, as a caller would after OK.
TKDEFini Table()
{
    TKDEFini t;
    // Only the middle entry is conditional. Its code needs the cast because 0xFFFE does not fit
    // int16_t and braces forbid narrowing. The last entry's empty name makes the list show the
    // unknown-instruction text.
    t.KDEFitem = {TKDEFitem{0, 1, 0, 0, 0, QStringLiteral("空语句")},
                  TKDEFitem{int16_t(0xFFFE), 4, 1, 2, 3, QStringLiteral("是否使用物品")},
                  TKDEFitem{0x1A, 3, 2, 1, 2, QString()}};
    t.KDEFnum = 3;
    return t;
}

class AddInstructionDialogTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Qt needs the application object before the first widget is built.
        EnsureApplication();
        form = std::make_unique<AddInstructionDialog>();
        form->Prepare(table);
    }
    void click(int row)
    {
        // Setting the row from code sends no click signal, so the handler is called by hand.
        form->ListBox1->setCurrentRow(row);
        form->showJumpChoices();
    }
    TKDEFini table = Table();
    std::unique_ptr<AddInstructionDialog> form;
};

TEST_F(AddInstructionDialogTest, RowsAndControls)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("添加指令"));
    auto *list = form->findChild<QListWidget *>(QStringLiteral("ListBox1"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->count(), 4);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("-1(FFFF):事件结束"));
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("0(0):空语句"));
    EXPECT_EQ(list->item(2)->text(), QStringLiteral("1(FFFE):是否使用物品"));
    EXPECT_EQ(list->item(3)->text(), QStringLiteral("2(1A):未知指令"));
    EXPECT_EQ(list->currentRow(), 0);
    for (const char *name : {"RadioGroup1", "RadioGroup2", "Button1", "Button2"})
        EXPECT_TRUE(form->findChild<QWidget *>(QString::fromLatin1(name))) << name;
    EXPECT_EQ(form->findChild<QPushButton *>(QStringLiteral("Button1"))->text(), QStringLiteral("确定"));
    // isHidden() works here although the dialog was never shown; isVisible() would be false for
    // each child.
    EXPECT_TRUE(form->RadioGroup1->isHidden());
    EXPECT_TRUE(form->RadioGroup2->isHidden());
    EXPECT_EQ(form->RadioGroup1->title(), QStringLiteral("跳转条件"));
    EXPECT_EQ(form->RadioGroup2->Item(1)->text(), QStringLiteral("向上跳转"));
}

TEST_F(AddInstructionDialogTest, RadiosOnlyForConditionalRowsAndResetOnEachClick)
{
    click(2);
    EXPECT_FALSE(form->RadioGroup1->isHidden());
    EXPECT_FALSE(form->RadioGroup2->isHidden());
    form->RadioGroup1->SetItemIndex(1);
    form->RadioGroup2->SetItemIndex(1);
    click(2);
    EXPECT_EQ(form->ConditionIndex(), 0);
    EXPECT_EQ(form->DirectionIndex(), 0);
    // ifjump 2 is no jump; row 0 is the end word; neither shows the radios.
    for (int row : {3, 0, 1}) {
        // The conditional row comes first so that the groups are showing and the next click really
        // has to hide them.
        click(2);
        click(row);
        EXPECT_TRUE(form->RadioGroup1->isHidden()) << row;
        EXPECT_TRUE(form->RadioGroup2->isHidden()) << row;
    }
    // The caller's preparation hides them again and resets the indexes.
    click(2);
    form->RadioGroup1->SetItemIndex(1);
    form->Prepare(table);
    EXPECT_TRUE(form->RadioGroup1->isHidden());
    EXPECT_EQ(form->ConditionIndex(), 0);
}

TEST_F(AddInstructionDialogTest, ResultsOfOkDoubleClickCancelAndClose)
{
    struct Case {
        const char *name;
        std::function<void(AddInstructionDialog &)> act;
        int result;
    } cases[] = {
        {"OK", [](AddInstructionDialog &f) { f.Button1->click(); }, 1},
        {"Cancel", [](AddInstructionDialog &f) { f.Button2->click(); }, 2},
        {"close", [](AddInstructionDialog &f) { f.close(); }, 2},
        {"double click", [](AddInstructionDialog &f) { f.acceptRow(); }, 1},
        {"double click without a row, then Cancel",
         [](AddInstructionDialog &f) {
             // Cancel is pressed only if the dialog is still open, so a wrongly accepted missing
             // row would surface as result 1.
             f.ListBox1->setCurrentRow(-1);
             f.acceptRow();
             if (f.isVisible())
                 f.Button2->click();
         },
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        form->Prepare(table);
        // exec() blocks in its own event loop, so the action is queued beforehand and runs inside
        // it.
        QTimer::singleShot(0, form.get(), [&] { c.act(*form); });
        EXPECT_EQ(form->exec(), c.result);
    }
    // A conditional row chosen with its radios gives the caller's new jump.
    form->Prepare(table);
    click(2);
    form->RadioGroup1->SetItemIndex(1);
    form->RadioGroup2->SetItemIndex(1);
    QTimer::singleShot(0, form.get(), [&] { form->acceptRow(); });
    ASSERT_EQ(form->exec(), 1);
    int32_t labelcount = -1;
    const Tattrib a =
        MakeNewAttrib(form->Row(), form->ConditionIndex(), form->DirectionIndex(), labelcount, table);
    EXPECT_EQ(a.labelstatus, 0);
    EXPECT_EQ(a.labelway, -1);
    // The first word is the entry number, row 2 less one.
    EXPECT_EQ(a.par, (std::vector<int16_t>{1, 0, 0, -4}));
}

} // namespace
