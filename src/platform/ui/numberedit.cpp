/*
 * Computes a line edit's smallest width from the sample text, and with fitted set uses that width
 * as the preferred one too. Both hints are worked out on each call, so they follow a changed font
 * or style.
 */
#include "platform/ui/numberedit.h"

#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>

TNumberEdit::TNumberEdit(const QString &sample, QWidget *parent, bool fitted)
    : QLineEdit(parent), sample_(sample), fitted_(fitted)
{
    if (fitted)
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TNumberEdit::minimumSizeHint() const
{
    // Polishing may still change the font, so it has to come before measuring.
    ensurePolished();
    const QSize base = QLineEdit::minimumSizeHint();
    const QMargins text = textMargins(), frame = contentsMargins();
    // The text's advance, the box's inner margin of 2 on each side and the cursor.
    const int inner = fontMetrics().horizontalAdvance(sample_) + 2 * 2 + 1 + text.left() + text.right() +
                      frame.left() + frame.right();
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QSize wanted =
        style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(inner, base.height()), this);
    // The sample can only widen the edit, never push it below QLineEdit's own minimum.
    return QSize(std::max(base.width(), wanted.width()), base.height());
}

QSize TNumberEdit::sizeHint() const
{
    const QSize line = QLineEdit::sizeHint();
    return fitted_ ? QSize(minimumSizeHint().width(), line.height()) : line;
}
