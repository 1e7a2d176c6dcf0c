// The one Qt application of a test program of windows.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

// Made by the first test that needs it and named after the program, whose
// name Qt's settings paths follow. Always a QApplication: the program's
// windows need widgets, even where a test needs only the event loop.
inline void EnsureApplication()
{
    if (!QCoreApplication::instance()) {
        static QByteArray name = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName().toLocal8Bit();
        static int argc = 1;
        static char *argv[] = {name.data(), nullptr};
        new QApplication(argc, argv);
    }
}
