// What the shell tests share: the one Qt application of the test program,
// made by the first test that needs it (always a QApplication: the program's
// windows need widgets, even where a test needs only the event loop).
#pragma once

#include <QApplication>

inline void EnsureApplication()
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "tests_shell";
        static char *argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
}
