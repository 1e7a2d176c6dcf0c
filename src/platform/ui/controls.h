// Small builders for windows laid out at fixed places: a control gets its
// objectName, caption and geometry in one call, so that the window code lists
// its controls the way they stand on the form.
#pragma once

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QWidget>

// Gives widget the objectName tests and window code find it by.
template <typename W> W *Named(W *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

inline QPushButton *MakeButton(QWidget *parent, const char *name, const QString &caption, const QRect &place)
{
    auto *button = Named(new QPushButton(caption, parent), name);
    button->setGeometry(place);
    return button;
}

inline QLabel *MakeLabel(QWidget *parent, const char *name, const QString &caption, const QRect &place)
{
    auto *label = Named(new QLabel(caption, parent), name);
    label->setGeometry(place);
    return label;
}

// The centred row of a dialog's "确定" and "取消" buttons, named okName and cancelName.
inline QHBoxLayout *MakeOkCancelRow(QWidget *parent, QPushButton *&ok, QPushButton *&cancel,
                                    const char *okName = "Button1", const char *cancelName = "Button2")
{
    auto *row = new QHBoxLayout;
    ok = Named(new QPushButton(QStringLiteral("确定"), parent), okName);
    cancel = Named(new QPushButton(QStringLiteral("取消"), parent), cancelName);
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    row->addStretch();
    return row;
}
