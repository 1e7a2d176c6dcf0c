// StartupProgressWindow, the start-up's progress form "processForm": one text, "Tarnix已载入" and a
// percentage, that fills from the left with a brighter copy as the
// long-lived windows are created. Only the text is seen: the window's maroon
// ground is its transparent colour (or, without compositing, the window is
// cut to the text's shape). ProgressStep holds the arithmetic of one step.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>

class QLabel;

// The number of windows created so far by the start-up's creation list.
extern int32_t FormsCreated;

// What the progress shows after created of total windows.
struct TProgressStep {
    int percent = 0;     // created * 100 / total, rounded to the nearest (halves to even)
    uint8_t opacity = 0; // created * 255 / total, truncated
    QString text;        // "Tarnix已载入" + percent + "% "
};
TProgressStep ProgressStep(int created, int total);

class StartupProgressWindow : public QWidget {
    Q_OBJECT
  public:
    explicit StartupProgressWindow(QWidget *parent = nullptr, bool composited = true);

    // Writes the text into the three labels and widens Label2 and Label1 to
    // percent of Label3's width, so that they cover that much of it.
    void ShowStep(const TProgressStep &step);
    // left = screen width / 2 - Label3 width / 2 (the top is kept).
    void CenterOnScreen();
    bool Composited() const { return composited_; }

    QLabel *Label3 = nullptr; // the whole text, dark purple, sizes itself
    QLabel *Label2 = nullptr; // the shadow of the filled part, one pixel right and below
    QLabel *Label1 = nullptr; // the filled part

  private:
    void UpdateShape();
    bool composited_;
};
