// The GUI application the drawing benchmarks need (fonts, images), made once
// on the offscreen platform unless another one is asked for.
#pragma once

#include <QCoreApplication>
#include <QGuiApplication>

inline void EnsureGuiApplication()
{
    if (QCoreApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "tarnix_bench";
    static char *argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
}
