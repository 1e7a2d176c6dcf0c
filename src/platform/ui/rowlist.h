// What the record and battle editors share around their lists of value rows:
// each row is a label and a value lined up by spaces, the list is refilled
// whole without running its handlers, the rows flow into columns of at least
// 400 pixels, and the spreadsheet exchange asks for its file with the window's
// own file dialog.
#pragma once

#include <QString>

class QFileDialog;
class QListWidget;

// Spaces after a label so that values line up in a proportional font.
int RowPadding(int labelWidth, int spaceWidth);
// A row's text at the list's font: the label, its padding, the value.
QString PaddedRowText(const QListWidget *list, const QString &label, const QString &value);

// While it lives the list is empty of rows and paints nothing, so that the
// window fills it again; its handlers do not run for the rows cleared.
class TRowListRefill {
  public:
    explicit TRowListRefill(QListWidget *list);
    ~TRowListRefill();
    TRowListRefill(const TRowListRefill &) = delete;
    TRowListRefill &operator=(const TRowListRefill &) = delete;

  private:
    QListWidget *list_;
};

// Lays the list's rows out in (width div 400) + 1 columns of equal width, each
// row at least minHeight high and as high as the font needs plus extra.
// Returns the column count.
int ArrangeRowColumns(QListWidget *list, int minHeight, int extra);

// Runs the dialog (through RunModal, so tests answer it) for a file to save or
// an existing file to open with that name filter. False when it was cancelled.
bool ChooseFileWith(QFileDialog *dialog, bool save, const QString &filter, QString &name);
