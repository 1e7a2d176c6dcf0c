#include "shell/startupcheckthread.h"

#include "platform/codepage.h"

#include <QCoreApplication>
#include <QLabel>

QString NoticeText;

StartupCheckThread::StartupCheckThread(QLabel *label, QObject *parent) : QThread(parent), label_(label)
{
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void StartupCheckThread::Finish()
{
    // A blocking call queued to a receiver is released when its event is removed.
    while (!wait(10))
        QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
}

void StartupCheckThread::run()
{
    // The notice comes from an empty buffer in code page 936: nothing is fetched.
    NoticeText = DecodeCodePage(QByteArray(), CodePageGbk);
    const QString text = NoticeText;
    // The thread object lives on the GUI thread, so the label is looked at there only.
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            if (label_)
                label_->setText(text);
        },
        Qt::BlockingQueuedConnection);
}
