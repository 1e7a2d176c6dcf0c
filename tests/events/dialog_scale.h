// The dialog tests' way of showing a dialog at a larger font: the application's
// font times the factor, the dialog shown at the size its layout asks for.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QFont>

inline void ShowAtScale(QDialog &dialog, double factor)
{
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * factor);
    dialog.setFont(font);
    dialog.show();
    dialog.adjustSize();
    QApplication::processEvents();
}
