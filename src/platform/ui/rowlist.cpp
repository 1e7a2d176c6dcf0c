#include "platform/ui/rowlist.h"

#include "platform/ui/dialogs.h"

#include <QFileDialog>
#include <QListWidget>

#include <algorithm>

int ArrangeRowColumns(QListWidget *list, int minHeight, int extra)
{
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
    if (RunModal(*dialog) != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return false;
    name = dialog->selectedFiles().constFirst();
    return true;
}
