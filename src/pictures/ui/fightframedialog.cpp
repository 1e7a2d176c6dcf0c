/*
 * Turns the fight frame text held in content into five number boxes and back. Showing the dialog
 * parses content into the boxes, confirming rebuilds it from them and cancelling empties it, so a
 * caller sets content before exec and uses it after acceptance. One instance, made on first
 * request, serves all callers of GetFightFrameDialog.
 */
#include "pictures/ui/fightframedialog.h"

#include "head/rdata.h"
#include "pictures/imzformat.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

FightFrameDialog *TheFightFrameDialog = nullptr;

FightFrameDialog *GetFightFrameDialog()
{
    if (!TheFightFrameDialog)
        TheFightFrameDialog = new FightFrameDialog;
    return TheFightFrameDialog;
}

FightFrameDialog::FightFrameDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FightFrameForm"));
    setWindowTitle(QStringLiteral("FightFrame"));
    setModal(true);
    auto *column = new QVBoxLayout(this);
    QGridLayout *grid = NestedGrid(column);
    static const char *const labelNames[5] = {"Label1", "Label2", "Label3", "Label4", "Label5"};
    static const char *const editNames[5] = {"Edit1", "Edit2", "Edit3", "Edit4", "Edit5"};
    const QString kinds[5] = {QStringLiteral("医"), QStringLiteral("拳"), QStringLiteral("剑"),
                              QStringLiteral("刀"), QStringLiteral("特")};
    for (int k = 0; k < 5; ++k) {
        Labels[size_t(k)] = MakeLabel(grid, labelNames[k], kinds[k], {k, 0});
        Edits[size_t(k)] = MakeEdit(grid, editNames[k], QStringLiteral("0"), {k, 1});
    }
    column->addLayout(MakeOkCancelRow(this, Button1, Button2));
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, [this] { confirmCounts(); });
    connect(Button2, &QPushButton::clicked, this, [this] { cancel(); });
}

void FightFrameDialog::showEvent(QShowEvent *event)
{
    // The boxes are refilled at each showing, so numbers left from an earlier use do not reappear.
    const TFightFrames counts = ParseFightFrame(content);
    for (size_t k = 0; k < Edits.size(); ++k)
        Edits[k]->setText(QString::number(counts[k]));
    QDialog::showEvent(event);
}

void FightFrameDialog::confirmCounts()
{
    // The counts are gathered apart first: when the third box holds "x", content still has its old
    // text and the focus goes to that box.
    TFightFrames counts{};
    for (size_t k = 0; k < Edits.size(); ++k) {
        if (!TryStrToInt(Edits[k]->text().trimmed(), counts[k])) {
            ShowConversionError(EConvertError(Edits[k]->text()), this);
            Edits[k]->setFocus();
            return;
        }
    }
    content = FightFrameBytes(counts);
    accept();
}

void FightFrameDialog::cancel()
{
    // Closing the window by its frame runs reject without this, so content then keeps its text;
    // callers go by the dialog's result.
    content.clear();
    reject();
}
