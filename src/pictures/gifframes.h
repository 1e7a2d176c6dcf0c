// GIF files read with giflib, frame by frame, for the .pic editor's import:
// each frame is drawn alone, at its place, on a bitmap of the GIF's full size
// filled with the GIF's background colour; the pixels of the frame's
// transparent index leave the background, and what lies outside the screen is
// cut off. The file comes from outside: the screen, each frame and all frames
// together are bounded before anything is allocated for them, and every
// colour index is checked against its table.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QRgb>
#include <QSize>
#include <QString>

#include <cstdint>
#include <vector>

class TGifFrames {
  public:
    // Reads every frame's indices; false with the reason when the bytes are no
    // GIF that can be read whole (nothing is kept then).
    bool read(QByteArrayView bytes, QString *error = nullptr);

    int frameCount() const { return int(frames_.size()); }
    // The logical screen.
    QSize size() const { return size_; }
    // The global colour table's entry of the background index; black when the
    // GIF has no global table or the index lies beyond it.
    QRgb background() const { return background_; }
    // Frame k drawn alone over the background, Format_RGB32; null for no such frame.
    QImage frameBitmap(int k) const;

  private:
    struct Frame {
        int left = 0, top = 0, width = 0, height = 0;
        int transparent = -1; // the index that draws nothing; -1 none
        int table = -1;       // into tables_; -1: no colours (every pixel black)
        size_t first = 0;     // into indices_
    };
    QSize size_;
    QRgb background_ = 0xFF000000u;
    std::vector<Frame> frames_;
    std::vector<std::vector<QRgb>> tables_; // the global table first when there is one
    std::vector<uint8_t> indices_;          // every frame's rows, top to bottom
};
