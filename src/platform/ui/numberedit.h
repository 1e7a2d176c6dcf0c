// A one-line edit for a number whose width follows a sample of the longest text
// it is meant to hold, at the edit's own font, so that the number shows whole at
// any font and the box does not take room the number never needs.
#pragma once

#include <QLineEdit>

class TNumberEdit : public QLineEdit {
  public:
    // `fitted`: the edit is as wide as the sample needs and no wider (a layout
    // gives its spare room to others); else only its smallest width follows the
    // sample and it grows as a line edit does.
    TNumberEdit(const QString &sample, QWidget *parent, bool fitted = false);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

  private:
    QString sample_;
    bool fitted_;
};
