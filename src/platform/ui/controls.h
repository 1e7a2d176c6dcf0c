// Small builders for windows laid out with Qt layouts: a control gets its
// objectName and caption and takes its cell of a grid (or its place in a row
// or column) in one call, so that the window code lists its controls the way
// they stand on the form. Sizes come from the controls' size hints, so no
// caption is clipped at any font. A nested layout is added to its parent
// before it is filled, so that the controls it makes get their parent widget
// at once.
#pragma once

#include <QBoxLayout>
#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QWidget>

// Gives widget the objectName tests and window code find it by.
template <typename W> W *Named(W *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// An item of a menu with its objectName; `enabled` false leaves it disabled
// until the window's popup handler enables it.
inline QAction *AddMenuItem(QMenu *menu, const char *name, const QString &caption, bool enabled = true)
{
    QAction *a = menu->addAction(caption);
    a->setObjectName(QString::fromLatin1(name));
    a->setEnabled(enabled);
    return a;
}

// A titled column of radio buttons, the group box named `name` and its buttons
// "<name>Item0", "<name>Item1"...; `buttons` gets them with the ids 0, 1...
inline QGroupBox *MakeRadioColumn(QWidget *parent, const char *name, const QString &title,
                                  const QStringList &items, QButtonGroup *&buttons)
{
    auto *group = Named(new QGroupBox(title, parent), name);
    auto *column = new QVBoxLayout(group);
    buttons = new QButtonGroup(group);
    for (int i = 0; i < items.size(); ++i) {
        auto *b = new QRadioButton(items[i], group);
        b->setObjectName(QString::fromLatin1(name) + QStringLiteral("Item%1").arg(i));
        buttons->addButton(b, i);
        column->addWidget(b);
    }
    return group;
}

// A place in a grid: row and column of the top-left cell, and how many rows and
// columns the control covers.
struct Cell {
    int row = 0;
    int column = 0;
    int rowSpan = 1;
    int columnSpan = 1;
};

// Puts widget into its cell of grid and returns it.
template <typename W> W *Place(QGridLayout *grid, W *widget, Cell cell, Qt::Alignment alignment = {})
{
    grid->addWidget(widget, cell.row, cell.column, cell.rowSpan, cell.columnSpan, alignment);
    return widget;
}

// Puts widget at the end of a row or column and returns it.
template <typename W> W *Place(QBoxLayout *box, W *widget, int stretch = 0)
{
    box->addWidget(widget, stretch);
    return widget;
}

// A grid or a row nested in a cell of grid (or at the end of box), ready to be filled.
inline QGridLayout *NestedGrid(QGridLayout *grid, Cell cell)
{
    auto *inner = new QGridLayout;
    grid->addLayout(inner, cell.row, cell.column, cell.rowSpan, cell.columnSpan);
    return inner;
}
inline QGridLayout *NestedGrid(QBoxLayout *box, int stretch = 0)
{
    auto *inner = new QGridLayout;
    box->addLayout(inner, stretch);
    return inner;
}
inline QHBoxLayout *NestedRow(QGridLayout *grid, Cell cell)
{
    auto *inner = new QHBoxLayout;
    grid->addLayout(inner, cell.row, cell.column, cell.rowSpan, cell.columnSpan);
    return inner;
}
inline QHBoxLayout *NestedRow(QBoxLayout *box, int stretch = 0)
{
    auto *inner = new QHBoxLayout;
    box->addLayout(inner, stretch);
    return inner;
}

// The controls the builders make, each named and with its caption.
inline QPushButton *NewButton(QLayout *layout, const char *name, const QString &caption)
{
    return Named(new QPushButton(caption, layout->parentWidget()), name);
}
inline QLabel *NewLabel(QLayout *layout, const char *name, const QString &caption)
{
    auto *label = new QLabel(caption, layout->parentWidget());
    if (name)
        label->setObjectName(QString::fromLatin1(name));
    return label;
}
inline QLineEdit *NewEdit(QLayout *layout, const char *name, const QString &text)
{
    return Named(new QLineEdit(text, layout->parentWidget()), name);
}
// A drop-down list (no typing), as the forms' combo boxes are.
inline QComboBox *NewList(QLayout *layout, const char *name)
{
    auto *combo = Named(new QComboBox(layout->parentWidget()), name);
    combo->setEditable(false);
    combo->setMaxVisibleItems(24);
    return combo;
}

// A named control in a grid cell.
inline QPushButton *MakeButton(QGridLayout *grid, const char *name, const QString &caption, Cell cell)
{
    return Place(grid, NewButton(grid, name, caption), cell);
}
// A label; name may be null for a caption that nothing refers to.
inline QLabel *MakeLabel(QGridLayout *grid, const char *name, const QString &caption, Cell cell)
{
    return Place(grid, NewLabel(grid, name, caption), cell);
}
inline QLineEdit *MakeEdit(QGridLayout *grid, const char *name, const QString &text, Cell cell)
{
    return Place(grid, NewEdit(grid, name, text), cell);
}
inline QComboBox *MakeList(QGridLayout *grid, const char *name, Cell cell)
{
    return Place(grid, NewList(grid, name), cell);
}

// A named control at the end of a row or column.
inline QPushButton *MakeButton(QBoxLayout *box, const char *name, const QString &caption)
{
    return Place(box, NewButton(box, name, caption));
}
inline QLabel *MakeLabel(QBoxLayout *box, const char *name, const QString &caption)
{
    return Place(box, NewLabel(box, name, caption));
}

// A titled group in a grid cell (or at the end of a row or column) with a grid of its own
// for its controls, returned in *inside.
inline QGroupBox *MakeGroup(QGridLayout *grid, const char *name, const QString &title, Cell cell,
                            QGridLayout **inside)
{
    auto *box = Place(grid, Named(new QGroupBox(title, grid->parentWidget()), name), cell);
    *inside = new QGridLayout(box);
    return box;
}
inline QGroupBox *MakeGroup(QBoxLayout *column, const char *name, const QString &title, QGridLayout **inside,
                            int stretch = 0)
{
    auto *box = Place(column, Named(new QGroupBox(title, column->parentWidget()), name), stretch);
    *inside = new QGridLayout(box);
    return box;
}

// The centred row of a dialog's "确定" and "取消" buttons, named okName and cancelName.
inline QHBoxLayout *MakeOkCancelRow(QWidget *parent, QPushButton *&ok, QPushButton *&cancel,
                                    const char *okName = "Button1", const char *cancelName = "Button2",
                                    const QString &okCaption = QStringLiteral("确定"))
{
    auto *row = new QHBoxLayout;
    ok = Named(new QPushButton(okCaption, parent), okName);
    cancel = Named(new QPushButton(QStringLiteral("取消"), parent), cancelName);
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    row->addStretch();
    return row;
}
