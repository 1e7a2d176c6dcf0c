// The font dialog with a colour: Qt's font chooser, and beneath it the colour
// the text is written in, chosen through the colour dialog. "确定" keeps both,
// "取消" neither.
#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>

class QFontDialog;
class QPushButton;

class FontColourDialog : public QDialog {
    Q_OBJECT
  public:
    FontColourDialog(const QFont &font, const QColor &colour, QWidget *parent = nullptr);

    QFont selectedFont() const;
    QColor selectedColour() const { return colour_; }
    void setSelectedColour(const QColor &colour);
    // The colour button: the colour dialog, started with the current colour.
    void chooseColour();

    QFontDialog *fonts = nullptr;
    QPushButton *ColourButton = nullptr;
    QPushButton *OkButton = nullptr;
    QPushButton *CancelButton = nullptr;

  private:
    QColor colour_;
};
