/*
 * Helpers for lists of label and value rows: padding text, emptying a list for refilling, sizing
 * its grid and asking for a file. ArrangeRowColumns uses the widget's current size, so it has to
 * run again after a resize.
 */
#include "platform/ui/rowlist.h"

#include "platform/ui/dialogs.h"

#include <QFileDialog>
#include <QFontMetrics>
#include <QListWidget>
#include <QSignalBlocker>

#include <algorithm>

int RowPadding(int labelWidth, int spaceWidth)
{
    if (spaceWidth <= 0)
        return 0;
    const int n = labelWidth / spaceWidth;
    // Fills up to 31 space widths: a label of 60 with spaces of 5 gives n = 12 and 19 spaces. From
    // n = 31 on the value follows the label directly.
    return n <= 30 ? 31 - n : 0;
}

QString PaddedRowText(const QListWidget *list, const QString &label, const QString &value)
{
    const QFontMetrics metrics(list->font());
    const int spaces =
        RowPadding(metrics.horizontalAdvance(label), metrics.horizontalAdvance(QLatin1Char(' ')));
    return label + QString(spaces, QLatin1Char(' ')) + value;
}

TRowListRefill::TRowListRefill(QListWidget *list) : list_(list)
{
    list_->setUpdatesEnabled(false);
    // Blocks signals only until the constructor ends; rows added afterwards do signal.
    const QSignalBlocker blocker(list_);
    list_->clear();
}

TRowListRefill::~TRowListRefill()
{
    list_->setUpdatesEnabled(true);
}

int ArrangeRowColumns(QListWidget *list, int minHeight, int extra)
{
    // A width of 399 gives 1 column, 850 gives 3.
    const int columns = list->width() / 400 + 1;
    const int width = std::max(1, list->viewport()->width() / columns);
    const int height = std::max(minHeight, list->fontMetrics().height() + extra);
    list->setGridSize(QSize(width, height));
    return columns;
}

bool ChooseFileWith(QFileDialog *dialog, bool save, const QString &filter, QString &name)
{
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog->setNameFilter(filter);
    PrepareFileDialog(dialog);
    // On cancel, name keeps its old value.
    if (RunModal(*dialog) != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return false;
    name = dialog->selectedFiles().constFirst();
    return true;
}
