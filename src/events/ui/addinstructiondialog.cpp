/*
 * Lets the user pick an instruction and, for one that jumps, the jump's condition and direction.
 * Prepare fills the list from a TKDEFini and resets the choices before each use; after that,
 * selection changes run showJumpChoices, which shows or hides the two radio groups. The dialog
 * ends with 1 for acceptance or 2 for cancelling and changes no event itself. Row 0 is the event
 * end, so a row is always one more than its instruction code.
 */
#include "events/ui/addinstructiondialog.h"

#include "events/kdef.h"
#include "head/codecs.h"
#include "platform/ui/controls.h"

#include <QGridLayout>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

AddInstructionDialog *TheAddInstructionDialog = nullptr;

AddInstructionDialog *GetAddInstructionDialog()
{
    // Created on first use and then kept, so later calls get the same dialog with its earlier
    // state until Prepare resets it.
    if (!TheAddInstructionDialog)
        TheAddInstructionDialog = new AddInstructionDialog;
    return TheAddInstructionDialog;
}

AddInstructionDialog::AddInstructionDialog(QWidget *parent) : QDialog(parent), kdef_(&KDEFini)
{
    setObjectName(QStringLiteral("Form9"));
    setWindowTitle(QStringLiteral("添加指令"));
    resize(654, 350);

    // The instruction list with the jump groups under it, the buttons to its right.
    auto *grid = new QGridLayout(this);
    ListBox1 = Place(grid, Named(new QListWidget(this), "ListBox1"), {0, 0});
    grid->setRowStretch(0, 1);
    grid->setColumnStretch(0, 1);

    RadioGroup1 = Place(grid,
                        Named(new RadioGroup(QStringLiteral("跳转条件"),
                                             {QStringLiteral("是（满足条件）则跳转"),
                                              QStringLiteral("否（不满足条件）则跳转")},
                                             2, this),
                              "RadioGroup1"),
                        {1, 0}, Qt::AlignLeft);
    RadioGroup1->SetItemIndex(0);
    RadioGroup1->hide();
    RadioGroup2 =
        Place(grid,
              Named(new RadioGroup(QStringLiteral("跳转方向"),
                                   {QStringLiteral("向下跳转"), QStringLiteral("向上跳转")}, 2, this),
                    "RadioGroup2"),
              {2, 0}, Qt::AlignLeft);
    RadioGroup2->SetItemIndex(0);
    RadioGroup2->hide();

    auto *buttons = new QVBoxLayout;
    grid->addLayout(buttons, 0, 1, 3, 1);
    Button1 = MakeButton(buttons, "Button1", QStringLiteral("确定"));
    Button2 = MakeButton(buttons, "Button2", QStringLiteral("取消"));
    buttons->addStretch();

    // The results are 1 and 2, so cancelling is not QDialog's usual Rejected, which is 0.
    connect(Button1, &QPushButton::clicked, this, [this] { done(1); });
    connect(Button2, &QPushButton::clicked, this, [this] { done(2); });
    // A click fires on every mouse click and on keyboard moves, never when code selects.
    connect(ListBox1, &QListWidget::itemClicked, this, &AddInstructionDialog::showJumpChoices);
    // This signal also fires when code changes the row, which is why Prepare blocks the list's
    // signals.
    connect(ListBox1, &QListWidget::currentRowChanged, this, &AddInstructionDialog::showJumpChoices);
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, &AddInstructionDialog::acceptRow);
}

QStringList AddInstructionDialog::InstructionRows(const TKDEFini &kdef)
{
    QStringList rows;
    rows.append(QStringLiteral("-1(FFFF):事件结束"));
    // The smaller of the declared count and the items held, so a count that is too large cannot
    // index past the vector.
    const int32_t n = std::min<int32_t>(kdef.KDEFnum, int32_t(kdef.KDEFitem.size()));
    for (int32_t c = 0; c < n; ++c) {
        const TKDEFitem &item = kdef.KDEFitem[size_t(c)];
        const QString note = item.note.isEmpty() ? QStringLiteral("未知指令") : IniTextForDisplay(item.note);
        rows.append(QStringLiteral("%1(%2):%3")
                        .arg(c)
                        .arg(QString::number(uint16_t(item.index), 16).toUpper())
                        .arg(note));
    }
    return rows;
}

void AddInstructionDialog::Prepare(const TKDEFini &kdef)
{
    // Only the address is kept and showJumpChoices reads through it later, so the table must
    // outlive the dialog's use of it.
    kdef_ = &kdef;
    RadioGroup1->hide();
    RadioGroup2->hide();
    RadioGroup1->SetItemIndex(0);
    RadioGroup2->SetItemIndex(0);
    // Without this, clearing and selecting would run showJumpChoices while the list is half
    // filled.
    const QSignalBlocker blocker(ListBox1);
    ListBox1->clear();
    ListBox1->addItems(InstructionRows(kdef));
    ListBox1->setCurrentRow(0);
}

int AddInstructionDialog::Row() const
{
    return ListBox1->currentRow();
}

void AddInstructionDialog::showJumpChoices()
{
    const int row = ListBox1->currentRow();
    const int code = row - 1;
    // The order matters: the row and the code are checked before the code is used as an index. Row
    // 1 is code 0.
    if (row >= 1 && IsConfiguredCode(*kdef_, code) && kdef_->KDEFitem[size_t(code)].ifjump == 1) {
        RadioGroup1->show();
        RadioGroup2->show();
        // Both choices go back to the first option on each call, even when the row already
        // selected is clicked again.
        RadioGroup1->SetItemIndex(0);
        RadioGroup2->SetItemIndex(0);
    } else {
        RadioGroup1->hide();
        RadioGroup2->hide();
    }
}

void AddInstructionDialog::acceptRow()
{
    if (ListBox1->currentRow() >= 0)
        done(1);
}

void AddInstructionDialog::reject()
{
    // QDialog routes Escape and closing the window here, so they give the same result as the
    // cancel button.
    done(2);
}
