// TImzFile: one IMZ container in memory for the map editors and exports. It
// reads any storage form, writes the single file, decodes every frame once (on
// all cores) into 32-bit rows whose fourth byte is the opacity, and draws pictures,
// anchored or not, onto images, painters and 32-bit buffers. Drawing only reads
// the object, so an export thread may draw while the window draws too; reading,
// ReadAllPNG and ReleaseAllPNG must not run while anyone draws.
#pragma once

#include "pictures/imzformat.h"
#include "pictures/imztypes.h"

#include <QImage>
#include <QString>

#include <cstdint>

class QPainter;

class TImzFile {
  public:
    Timz imzFile;
    QString indexFile = QStringLiteral("index.ka"); // index name of the last zip or folder read

    // Single-file writes; false when the file could not be written (LastError tells why).
    bool SaveImzToFile(const QString &Fname);
    bool SaveImzToFile(Pimz tempimz, const QString &Fname);
    // A name ending in ".zip" is read as a zip archive, any other as a single file.
    // On failure the target holds no pictures.
    bool ReadImzFromFile(const QString &Fname);
    bool ReadImzFromFolder(const QString &path);
    bool ReadImzFromFile(Pimz tempimz, const QString &Fname);
    bool ReadImzFromFolder(Pimz tempimz, const QString &path);

    // Frame `count` of one picture with its top-left corner at (x, y), through the
    // painter's own alpha blending. The frame comes from the decode cache when the
    // cache holds it (the same pixels a decode gives), else it is decoded for this
    // call. Out-of-range numbers draw nothing; the result is false only when the
    // frame's bytes are no picture. A bitmap that cannot be painted (8-bit) is left as it is.
    bool DrawImzPNGtoBitmap(Pntbitmap Bmp, const TimzPng *imzPNG, int count, int x, int y) const;
    bool DrawImzPNGtoCanvas(QPainter *Acanvas, const TimzPng *imzPNG, int count, int x, int y) const;
    bool DrawImztoBitmap(Pntbitmap Bmp, const Timz *imz, int PNGcount, int count, int x, int y) const;
    bool DrawImztoCanvas(QPainter *Acanvas, const Timz *imz, int PNGcount, int count, int x, int y) const;
    // Anchored forms: top-left corner at (x - picture x, y - picture y).
    bool DrawImzPNGtoBitmapEx(Pntbitmap Bmp, const TimzPng *imzPNG, int count, int x, int y) const;
    bool DrawImzPNGtoCanvasEx(QPainter *Acanvas, const TimzPng *imzPNG, int count, int x, int y) const;
    bool DrawImztoBitmapEx(Pntbitmap Bmp, const Timz *imz, int PNGcount, int count, int x, int y) const;
    bool DrawImztoCanvasEx(QPainter *Acanvas, const Timz *imz, int PNGcount, int count, int x, int y) const;
    // Frame 0 of picture PNGcount of the own container, anchored. Callers that draw
    // many pictures onto one image keep one painter and use the canvas form.
    bool SceneQuickDraw(Pntbitmap Bmp, int PNGcount, int x, int y) const;
    bool SceneQuickDrawCanvas(QPainter *ACanvas, int PNGcount, int x, int y) const;
    // Frame 0 of picture PNGcount from the decode cache, anchored, blended into the
    // buffer: target = (source x a + target x (255 - a)) div 255 for blue, green
    // and red, all four bytes copied at a = 255, clipped to the buffer.
    void SceneQuickDrawBuf(PScenePNGbuf Buf, int PNGcount, int x, int y) const;
    // The same into any 32-bit scanlines, such as the bits of an RGB32 QImage.
    void SceneQuickDrawBits(uint8_t *bits, int width, int height, qsizetype bytesPerLine, int PNGcount, int x,
                            int y) const;

    // Decodes every frame of every picture of the own container afresh.
    void ReadAllPNG();
    // Empties every cached frame (the cache arrays keep their length).
    void ReleaseAllPNG();
    // Empties the stored bytes of every frame and keeps the decode cache, for
    // a container that is only drawn from then on (the map windows' tiles), so
    // that its pictures are held once. It can then be neither saved nor decoded again.
    void ReleaseFrameBytes();
    bool isPNGready() const { return PNGready; }

    const QString &LastError() const { return lastError; }
    // What the last read that succeeded found of the file that it does not
    // take as it stood (ImzResult.problems); empty after a failure.
    const ConfigProblems &LastProblems() const { return lastProblems; }

  private:
    static void CalImzLen(Timz &imz) { ::CalImzLen(imz); }

    bool PNGready = false;
    QString lastError;
    ConfigProblems lastProblems;
};

// One frame decoded as a non-premultiplied ARGB32 image; null when the bytes are no PNG.
QImage DecodeImzImage(const QByteArray &png);
// One frame into a cache entry; false (and an empty entry) when it cannot be decoded.
bool DecodeImzFrame(const QByteArray &png, TPNGbuf &buf);
// A cache entry seen as an ARGB32 image without copying; valid while the entry lives.
QImage ImzFrameImage(const TPNGbuf &buf);
// Blends a cache entry with its top-left corner at (left, top) into 32-bit
// scanlines, touching only the pixels inside width x height.
void BlendPNGbuf(const TPNGbuf &src, uint8_t *bits, int width, int height, qsizetype bytesPerLine, int left,
                 int top);
