// The program's animated cursor. Its frames are our own drawing, one strip
// of square frames kept as the resource "Resource_1"; once installed it is
// the cursor of every window of the program until the process ends, and a
// timer steps it through its frames.
#pragma once

#include <QCursor>
#include <QImage>
#include <QPoint>
#include <QString>

#include <vector>

struct TAnimatedCursor {
    std::vector<QImage> frames;
    QPoint hotSpot;
    int rateMs = 0; // time each frame is shown
};

// Reads the cursor resource of that name. Throws std::runtime_error with the
// reason when it is missing or holds no frames.
TAnimatedCursor LoadCursorFromResource(const QString &name);

// Makes the cursor the screen-wide cursor (number AppCursorIndex) and starts
// its animation. A cursor that another part of the program puts above it
// (a wait cursor) is left alone until it is taken away again.
void InstallApplicationCursor(const TAnimatedCursor &cursor);
// The frame shown now; the arrow before InstallApplicationCursor.
QCursor ApplicationCursor();
