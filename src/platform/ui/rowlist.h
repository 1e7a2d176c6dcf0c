// What the record and battle editors share around their lists of value rows:
// the rows flow into columns of at least 400 pixels, and the spreadsheet
// exchange asks for its file with the window's own file dialog.
#pragma once

#include <QString>

class QFileDialog;
class QListWidget;

// Lays the list's rows out in (width div 400) + 1 columns of equal width, each
// row at least minHeight high and as high as the font needs plus extra.
// Returns the column count.
int ArrangeRowColumns(QListWidget *list, int minHeight, int extra);

// Runs the dialog (through RunModal, so tests answer it) for a file to save or
// an existing file to open with that name filter. False when it was cancelled.
bool ChooseFileWith(QFileDialog *dialog, bool save, const QString &filter, QString &name);
