// A titled group of radio buttons laid out in columns with an item index, the
// way the system's forms show a choice of one among a few: -1 while none is
// selected, and setting -1 clears the choice. The buttons are named "Item0",
// "Item1"... inside the group, which carries the form's control name.
#pragma once

#include <QGroupBox>
#include <QStringList>

#include <vector>

class QRadioButton;

class RadioGroup : public QGroupBox {
    Q_OBJECT
  public:
    RadioGroup(const QString &title, const QStringList &items, int columns, QWidget *parent = nullptr);
    int ItemIndex() const;
    // -1 or an index out of range leaves no item selected.
    void SetItemIndex(int index);
    QRadioButton *Item(int index) const;
    int Count() const { return int(items_.size()); }

  Q_SIGNALS:
    // The user clicked item index (not sent when code sets the index).
    void itemClicked(int index);

  private:
    std::vector<QRadioButton *> items_;
};
