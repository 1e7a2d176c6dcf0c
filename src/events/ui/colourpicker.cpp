/*
 * Draws the palette and turns mouse presses on it into a colour word made of two entry indexes. A
 * press becomes an entry index, the picker puts it into the field the radio group points at, and
 * wordPicked then carries the word of both fields. The two text fields are the only store of the
 * indexes, and the swatches follow them. Showing a word sets fields and swatches without emitting,
 * so a dialog can display its value without having it written back.
 */
#include "events/ui/colourpicker.h"

#include "events/colourword.h"
#include "head/globals.h"
#include "platform/ui/controls.h"
#include "platform/ui/radiogroup.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Indexes outside 0 to 255 give black instead of reading past the palette arrays. The colours are
// looked up at paint time, so a repaint shows the palette as it is then.
QColor EntryColour(int i)
{
    if (i < 0 || i > 255)
        return Qt::black;
    return QColor(PaletteR[size_t(i)], PaletteG[size_t(i)], PaletteB[size_t(i)]);
}

constexpr int SwatchSize = 24;

} // namespace

PaletteGrid::PaletteGrid(QWidget *parent) : QWidget(parent)
{
    setFixedSize(PaletteGridSize, PaletteGridSize);
    setCursor(Qt::CrossCursor);
}

void PaletteGrid::SetCells(int cells)
{
    cells_ = std::clamp(cells, 0, PaletteGridColumns * PaletteGridColumns);
    update();
}

void PaletteGrid::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Entries run left to right, then down: with 16 columns, entry 17 is column 1 of row 1 and its
    // cell starts at pixel 12, 12.
    for (int i = 0; i < cells_; ++i)
        painter.fillRect(QRect((i % PaletteGridColumns) * PaletteCellSize, (i / PaletteGridColumns) * PaletteCellSize,
                               PaletteCellSize, PaletteCellSize),
                         EntryColour(i));
}

void PaletteGrid::mousePressEvent(QMouseEvent *event)
{
    // Logical pixels: the cells are 12 of them whatever the device pixel ratio.
    const QPointF at = event->position();
    // Rounding down before the conversion keeps a position such as -0.5 outside the grid as -1; a
    // plain cast would make it 0, the first cell.
    Q_EMIT cellPicked(PaletteIndexAt(int(std::floor(at.x())), int(std::floor(at.y()))));
}

ColourSwatch::ColourSwatch(QWidget *parent) : QWidget(parent)
{
    setFixedSize(SwatchSize, SwatchSize);
}

void ColourSwatch::SetEntry(int index)
{
    entry_ = index;
    update();
}

void ColourSwatch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), EntryColour(entry_));
}

ColourPicker::ColourPicker(const ColourPickerNames &names, QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    grid_ = Named(new PaletteGrid(this), names.grid);
    row->addWidget(grid_, 0, Qt::AlignTop);
    auto *side = new QVBoxLayout;
    row->addLayout(side, 1);
    choice_ = Named(new RadioGroup(QStringLiteral("颜色"), {QStringLiteral("前景色"), QStringLiteral("背景色")}, 1, this),
                    "RadioGroup1");
    choice_->SetItemIndex(0);
    side->addWidget(choice_);
    auto *fields = NestedGrid(side);
    auto field = [&](int line, const QString &caption, const char *edit, const char *swatch, QLineEdit *&e,
                     ColourSwatch *&s) {
        auto *label = new QLabel(caption, this);
        e = Named(new QLineEdit(QStringLiteral("0"), this), edit);
        e->setReadOnly(true);
        label->setBuddy(e);
        s = Named(new ColourSwatch(this), swatch);
        fields->addWidget(label, line, 0);
        fields->addWidget(e, line, 1);
        fields->addWidget(s, line, 2);
    };
    field(0, QStringLiteral("前景色"), "Edit1", names.foregroundSwatch, foreground_, foregroundSwatch_);
    field(1, QStringLiteral("背景色"), "Edit2", names.backgroundSwatch, background_, backgroundSwatch_);
    side->addStretch();
    connect(grid_, &PaletteGrid::cellPicked, this, &ColourPicker::Pick);
}

void ColourPicker::SetCells(int cells)
{
    grid_->SetCells(cells);
}

void ColourPicker::ShowWord(int word)
{
    ShowIndexes(ColourForeground(word), ColourBackground(word));
}

void ColourPicker::ShowIndexes(int foreground, int background)
{
    foreground_->setText(QString::number(foreground));
    background_->setText(QString::number(background));
    foregroundSwatch_->SetEntry(foreground);
    backgroundSwatch_->SetEntry(background);
}

// The field starts as "0" and is read-only, so its text is always a number this class wrote.
int ColourPicker::Foreground() const
{
    return foreground_->text().toInt();
}

int ColourPicker::Background() const
{
    return background_->text().toInt();
}

// Only the chosen field changes and the other keeps its index: with 5 and 7 shown and the
// background chosen, picking 9 emits ColourWord(5, 9).
void ColourPicker::Pick(int index)
{
    if (mayPick && !mayPick())
        return;
    if (choice_->ItemIndex() == 1) {
        background_->setText(QString::number(index));
        backgroundSwatch_->SetEntry(index);
    } else {
        foreground_->setText(QString::number(index));
        foregroundSwatch_->SetEntry(index);
    }
    Q_EMIT wordPicked(ColourWord(Foreground(), Background()));
}
