// The colour picker of the coloured-text and new-dialogue dialogs: the game
// palette as a 16 x 16 grid of 12-pixel cells, the choice of which index a pick
// sets (radio group "颜色": "前景色" or "背景色"), the two read-only index fields
// with a swatch each, and the colour word they make (events/colourword.h). The
// grid is the one control of fixed size: it is measured in logical pixels, so
// hits and cells agree at any screen scale.
#pragma once

#include <QWidget>

#include <functional>

class QLineEdit;
class RadioGroup;

// The palette grid: cells 0 to cells - 1 painted in the colours of PaletteR/G/B,
// the others left unpainted.
class PaletteGrid : public QWidget {
    Q_OBJECT
  public:
    explicit PaletteGrid(QWidget *parent = nullptr);
    void SetCells(int cells);
    int Cells() const { return cells_; }

  Q_SIGNALS:
    // A mouse button went down over the entry index.
    void cellPicked(int index);

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

  private:
    int cells_ = 256;
};

// A swatch filled with the colour of one palette entry.
class ColourSwatch : public QWidget {
    Q_OBJECT
  public:
    explicit ColourSwatch(QWidget *parent = nullptr);
    void SetEntry(int index);
    int Entry() const { return entry_; }

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    int entry_ = 0;
};

// The controls' names in the dialog that holds the picker.
struct ColourPickerNames {
    const char *grid;
    const char *foregroundSwatch;
    const char *backgroundSwatch;
};

class ColourPicker : public QWidget {
    Q_OBJECT
  public:
    ColourPicker(const ColourPickerNames &names, QWidget *parent = nullptr);

    // How many palette entries the grid paints.
    void SetCells(int cells);
    // The index fields and swatches from a colour word.
    void ShowWord(int word);
    // The index fields and swatches as given.
    void ShowIndexes(int foreground, int background);
    int Foreground() const;
    int Background() const;
    // What a pick of entry index does: the field the radio group chooses takes it, its
    // swatch follows, and wordPicked reports the word of both fields. Nothing happens
    // while mayPick says no.
    void Pick(int index);
    std::function<bool()> mayPick;

    PaletteGrid *Grid() const { return grid_; }
    RadioGroup *Choice() const { return choice_; }

  Q_SIGNALS:
    void wordPicked(int word);

  private:
    PaletteGrid *grid_;
    RadioGroup *choice_;
    QLineEdit *foreground_;
    QLineEdit *background_;
    ColourSwatch *foregroundSwatch_;
    ColourSwatch *backgroundSwatch_;
};
