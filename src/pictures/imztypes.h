// The in-memory records of an IMZ container, shared by the container class,
// the IMZ editor and the map editors: pictures with an anchor offset, their
// frames as whole PNG files, the decode cache of each frame, and the 32-bit
// buffer that map views blend their tiles into.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <vector>

class QImage;

// One frame as stored: the bytes of one whole PNG file.
struct TPNGdata {
    QByteArray data;
};

// One decoded frame. data holds height rows of 4 x width bytes: blue, green,
// red and the opacity of each pixel, the one copy of the frame the cache keeps.
// The colours are the picture's own, not mixed with any background, so a
// half-transparent edge is blended exactly once when the frame is drawn.
// Because the fourth byte is the opacity, data is also a non-premultiplied
// ARGB32 image and can be handed to the painter without a copy.
struct TPNGbuf {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> data;

    bool empty() const { return width <= 0 || height <= 0; }
    const uint8_t *row(int i) const { return data.data() + size_t(i) * size_t(width) * 4; }
    void clear()
    {
        width = height = 0;
        data = {};
    }
};

// One picture of a container.
struct TimzPng {
    int32_t len = 0; // entry length in the single file: 8 + 8 x frame + sum of framelen
    int16_t x = 0;   // anchor offset: drawn anchored at (px, py), the top-left is (px - x, py - y)
    int16_t y = 0;
    int32_t frame = 0;
    std::vector<int32_t> framelen;
    std::vector<TPNGdata> framedata;
    // Decode cache, one entry per frame once filled. Whoever replaces a frame's
    // bytes clears this, so the cache never shows an old picture.
    std::vector<TPNGbuf> PNG;
};

// One container.
struct Timz {
    int32_t PNGnum = 0;
    std::vector<TimzPng> imzPNG; // PNGnum elements after every read
};

// A 32-bit drawing buffer owned and sized by its caller: height rows of
// 4 x width bytes, blue, green, red and a fourth byte, like RGB32 scanlines.
struct TScenePNGbuf {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> data;

    // Gives the buffer a new size with every byte zero.
    void resize(int32_t w, int32_t h)
    {
        width = w > 0 ? w : 0;
        height = h > 0 ? h : 0;
        data.assign(size_t(width) * size_t(height) * 4, 0);
    }
    uint8_t *row(int i) { return data.data() + size_t(i) * size_t(width) * 4; }
    const uint8_t *row(int i) const { return data.data() + size_t(i) * size_t(width) * 4; }
};

using Pimz = Timz *;
using PimzPNG = TimzPng *;
using PScenePNGbuf = TScenePNGbuf *;
using Pntbitmap = QImage *;
