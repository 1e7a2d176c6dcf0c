#include "shell/startup.h"

#include <QApplication>
#include <QMainWindow>

int RunTarnix(int argc, char **argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Tarnix"));
    window.show();
    return app.exec();
}
