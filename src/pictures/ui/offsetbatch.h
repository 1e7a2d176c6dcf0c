// The "批量设置偏移" group that the archive viewer and the IMZ editor share:
// From/To, the operator and the two offsets. Each window places the three
// buttons in its own row of the returned grid.
#pragma once

#include "platform/ui/controls.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// Builds the shared group's input boxes, operator list and buttons in one call and hands back
// plain pointers to them. The widgets are children of the group box, which belongs to the parent
// passed in, so Qt's parent chain frees them and a copy of this struct owns nothing. No signal is
// connected here and the group is put in no layout of the parent; both are left to the caller.
struct TOffsetBatchControls {
    QGroupBox *GroupBox2 = nullptr;
    QGridLayout *grid = nullptr;
    QLineEdit *Edit4 = nullptr, *Edit5 = nullptr, *Edit6 = nullptr, *Edit7 = nullptr;
    QComboBox *ComboBox3 = nullptr;
    QPushButton *Button8 = nullptr, *Button9 = nullptr, *Button10 = nullptr;
};

inline TOffsetBatchControls MakeOffsetBatchGroup(QWidget *parent)
{
    TOffsetBatchControls c;
    c.GroupBox2 = Named(new QGroupBox(QStringLiteral("批量设置偏移"), parent), "GroupBox2");
    QGroupBox *box = c.GroupBox2;
    c.grid = new QGridLayout(box);
    c.Edit4 = Named(new QLineEdit(QStringLiteral("0"), box), "Edit4");
    c.Edit5 = Named(new QLineEdit(QStringLiteral("0"), box), "Edit5");
    c.Edit6 = Named(new QLineEdit(QStringLiteral("0"), box), "Edit6");
    c.Edit7 = Named(new QLineEdit(QStringLiteral("0"), box), "Edit7");
    c.ComboBox3 = Named(new QComboBox(box), "ComboBox3");
    // The order fixes each operator's index: = is 0, + is 1, - is 2, * is 3 and / is 4. Code that
    // goes by currentIndex depends on it.
    c.ComboBox3->addItems({QStringLiteral("="), QStringLiteral("+"), QStringLiteral("-"), QStringLiteral("*"),
                           QStringLiteral("/")});
    c.ComboBox3->setCurrentIndex(0);
    // The buttons get no cell here. Rows 0 and 1 are filled below, so row 2 is the first free one.
    c.Button8 = Named(new QPushButton(QStringLiteral("设置x偏移"), box), "Button8");
    c.Button10 = Named(new QPushButton(QStringLiteral("设置y偏移"), box), "Button10");
    c.Button9 = Named(new QPushButton(QStringLiteral("设置偏移"), box), "Button9");
    c.grid->addWidget(new QLabel(QStringLiteral("From："), box), 0, 0);
    c.grid->addWidget(c.Edit4, 0, 1);
    c.grid->addWidget(new QLabel(QStringLiteral("To："), box), 0, 2);
    c.grid->addWidget(c.Edit5, 0, 3);
    c.grid->addWidget(c.ComboBox3, 0, 4);
    c.grid->addWidget(new QLabel(QStringLiteral("X偏移"), box), 1, 0);
    c.grid->addWidget(c.Edit6, 1, 1);
    c.grid->addWidget(new QLabel(QStringLiteral("Y偏移"), box), 1, 2);
    c.grid->addWidget(c.Edit7, 1, 3);
    return c;
}
