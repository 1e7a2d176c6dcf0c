// SplashWindow, the start-up's splash form "FlashForm": the program's picture with per-pixel
// transparency, whose overall opacity follows the start-up progress. Where the
// desktop has no compositing, it falls back to an opaque window cut to the
// picture's shape. DesktopHasCompositing and the resources of the program
// (the splash picture and the cursor frames) live here too.
#pragma once

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>

#include <cstdint>

// The size of the splash picture, set when the splash window is created;
// the start-up places the splash and the progress window from it.
extern int SplashWidth;
extern int SplashHeight;

// True when windows can be translucent: a compositing manager runs on X11,
// or the platform composites by itself (Wayland, the off-screen platform).
bool DesktopHasCompositing();

// The raw resource of that name ("PNGimage_1", "Resource_1"); empty when missing.
QByteArray LoadProgramResource(const QString &name);

class SplashWindow : public QWidget {
    Q_OBJECT
  public:
    // Reads "PNGimage_1" and shows it with opacity 1. Throws std::runtime_error
    // when the picture is missing or cannot be decoded.
    explicit SplashWindow(QWidget *parent = nullptr, bool composited = DesktopHasCompositing());

    // Redraws the window with that overall opacity (0 to 255), at its current place.
    void SetFormAlpha(uint8_t alpha);
    // Keeps a copy of the picture in Flashbmp and shows it with opacity 1.
    void PNGForm_FromGraphic(const QImage &AGraphic);

    uint8_t Alpha() const { return blendAlpha_; }
    bool Composited() const { return composited_; }
    const QImage &Flashbmp() const { return flashbmp_; }
    QPoint ptDst() const { return ptDst_; }
    QSize PictureSize() const { return size_; }

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

  private:
    void UpdateLayered();

    bool composited_;
    uint8_t blendAlpha_ = 1;
    QPoint ptDst_;
    QSize size_;
    QImage flashbmp_;
};
