/*
 * Builds a grid of radio buttons and keeps them in items_ in creation order, so that a position
 * there is the item index throughout. The checked state lives in the buttons alone and is searched
 * for when asked.
 */
#include "platform/ui/radiogroup.h"

#include <QGridLayout>
#include <QRadioButton>

#include <algorithm>

RadioGroup::RadioGroup(const QString &title, const QStringList &items, int columns, QWidget *parent)
    : QGroupBox(title, parent)
{
    auto *layout = new QGridLayout(this);
    // Zero columns would divide by zero below.
    columns = std::max(columns, 1);
    for (int i = 0; i < items.size(); ++i) {
        auto *item = new QRadioButton(items[i], this);
        item->setObjectName(QStringLiteral("Item%1").arg(i));
        // Fills row by row: with 3 columns, item 4 lands in row 1, column 1.
        layout->addWidget(item, i / columns, i % columns);
        items_.push_back(item);
        // clicked, unlike toggled, is not emitted by setChecked.
        connect(item, &QRadioButton::clicked, this, [this, i] { Q_EMIT itemClicked(i); });
    }
}

int RadioGroup::ItemIndex() const
{
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i]->isChecked())
            return int(i);
    }
    return -1;
}

void RadioGroup::SetItemIndex(int index)
{
    if (index >= 0 && size_t(index) < items_.size()) {
        items_[size_t(index)]->setChecked(true);
        return;
    }
    // Exclusive radio buttons cannot be unchecked one by one; lifting the rule
    // for a moment clears the group as an item index of -1 does.
    for (QRadioButton *item : items_) {
        item->setAutoExclusive(false);
        item->setChecked(false);
        item->setAutoExclusive(true);
    }
}

QRadioButton *RadioGroup::Item(int index) const
{
    return index >= 0 && size_t(index) < items_.size() ? items_[size_t(index)] : nullptr;
}
