// Another running instance of the program for the tests of the copy commands: a
// live process id (a sleeping child) whose socket a thread of the test answers
// as that instance's main window would, frame by frame, keeping what it got.
#pragma once

#include "shell/instance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

struct TOtherInstance {
    QProcess child;
    std::unique_ptr<QThread> thread;
    std::vector<TCopyData> received;
    std::atomic<int> state{0}; // 1 listening, 2 could not listen

    // Listens in folder for `frames` frames (ten seconds at most for each).
    void Start(const QString &folder, int frames)
    {
        child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        ASSERT_TRUE(child.waitForStarted(5000));
        const QString path = InstanceSocketPath(folder, child.processId());
        thread.reset(QThread::create([this, path, frames] {
            QLocalServer server;
            state = server.listen(path) ? 1 : 2;
            for (int i = 0; i < frames && server.waitForNewConnection(10000); ++i) {
                std::unique_ptr<QLocalSocket> socket(server.nextPendingConnection());
                QByteArray bytes;
                TCopyData frame;
                qsizetype used = 0;
                while (ParseCopyDataFrame(bytes, frame, used) == TFrameStatus::Incomplete &&
                       socket->waitForReadyRead(5000))
                    bytes += socket->readAll();
                received.push_back(frame);
                socket->write(&CopyDataAck, 1);
                socket->waitForBytesWritten(5000);
            }
        }));
        thread->start();
        while (state == 0)
            std::this_thread::yield();
        ASSERT_EQ(state, 1);
    }
    ~TOtherInstance()
    {
        if (thread)
            thread->wait();
        child.kill();
        child.waitForFinished(5000);
    }
};
