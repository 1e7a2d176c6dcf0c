/*
 * Embeds Qt's font chooser in a dialog of its own, above a colour button and the OK and cancel
 * buttons. The chooser itself holds the font, while colour_ holds the colour, and
 * setSelectedColour changes it together with the swatch on the button. Closing the dialog only
 * sets its result, so the caller has to check that before reading either choice.
 */
#include "platform/ui/fontdialog.h"

#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"

#include <QColorDialog>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

FontColourDialog::FontColourDialog(const QFont &font, const QColor &colour, QWidget *parent)
    : QDialog(parent), colour_(colour)
{
    setWindowTitle(QStringLiteral("字体"));
    auto *column = new QVBoxLayout(this);
    // The chooser without buttons of its own, as a part of this dialog.
    fonts = Named(new QFontDialog(font, this), "FontChooser");
    fonts->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
    // A QFontDialog is a window even with a parent; this flag turns it into a plain child that the
    // layout can hold.
    fonts->setWindowFlags(Qt::Widget);
    fonts->setSizeGripEnabled(false);
    column->addWidget(fonts, 1);

    QHBoxLayout *row = NestedRow(column);
    MakeLabel(row, "ColourLabel", QStringLiteral("颜色"));
    ColourButton = MakeButton(row, "ColourButton", QString());
    // Otherwise Enter, with the focus here, would open the colour dialog instead of pressing the
    // default button.
    ColourButton->setAutoDefault(false);
    row->addStretch(1);

    column->addLayout(MakeOkCancelRow(this, OkButton, CancelButton, "OkButton", "CancelButton"));
    OkButton->setDefault(true);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(ColourButton, &QPushButton::clicked, this, &FontColourDialog::chooseColour);
    setSelectedColour(colour);
}

QFont FontColourDialog::selectedFont() const
{
    return fonts->currentFont();
}

void FontColourDialog::setSelectedColour(const QColor &colour)
{
    colour_ = colour;
    // Sized by the button's font: a height of 16 gives a swatch of 32 by 16.
    const int side = ColourButton->fontMetrics().height();
    QPixmap swatch(2 * side, side);
    swatch.fill(colour);
    ColourButton->setIcon(swatch);
    ColourButton->setIconSize(swatch.size());
}

void FontColourDialog::chooseColour()
{
    QColorDialog dialog(colour_, this);
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    if (RunModal(dialog) == QDialog::Accepted)
        setSelectedColour(dialog.selectedColor());
}
