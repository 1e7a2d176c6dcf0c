// Export of a whole picture archive to a folder of numbered PNG files (0.png,
// 1.png, ...) and one offsets file of int16 x/y pairs, the layout of an IMZ
// folder. The export is a list of counted steps, one picture each, so that the
// export window can run it on a worker, report progress after every picture and
// stop after the current one. The job owns a copy of the list and the palette:
// the viewer may edit or close its archive while the worker runs.
#pragma once

#include "pictures/archive.h"
#include "pictures/palette.h"
#include "pictures/rle8.h"
#include "platform/safewrite.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

// The export folder as a file-name prefix: a separator is appended when the text
// does not end with one (either "/" or "\" counts).
QString PngExportFolder(const QString &text);

// A picture larger than this is treated as damaged and writes no PNG file: a
// damaged 16-bit header would otherwise ask for gigabytes.
constexpr qint64 PngExportMaxPixels = qint64(1) << 24;

// What the export makes of one item: the PNG file's bytes (empty when the item
// writes none) and the offsets stored for it.
struct TPngExportPicture {
    QByteArray png;
    int16_t x = 0;
    int16_t y = 0;
};

// Renders items one after another with one reused pixel buffer.
class TPngRenderer {
  public:
    explicit TPngRenderer(TPalettePlanes palette);
    // A PNG item (more than 8 bytes, PNG signature): its bytes unchanged, offsets 0, 0.
    // Another item of more than 8 bytes (RLE8): its header's offsets; when width x
    // height > 1, the picture drawn at (0, 0) on `transcolor` and saved as a PNG in
    // which every pixel of that colour has alpha 0 and every other alpha 255.
    // Anything else: no PNG, offsets 0, 0.
    TPngExportPicture Render(const Tgrppic &item);

  private:
    TRle8Colours colours_{};
    std::vector<uint32_t> pixels_;
};

// One export: `Step(i)` for i = 0 .. count() - 1 in order, then `Finish()`.
class TPngExport {
  public:
    // `folder` is used as given (see PngExportFolder); the offsets file is folder + offsetsName.
    TPngExport(std::vector<Tgrppic> items, TPalettePlanes palette, QString folder, QString offsetsName);

    int count() const { return int(items_.size()); }
    // Writes picture i's PNG file when it has one and keeps its offsets. A picture
    // that cannot be written is skipped; its offsets are kept all the same.
    void Step(int i);
    // Writes the offsets of the pictures handled so far (4 bytes each).
    SaveResult Finish();

    int handled() const { return handled_; }
    int pngWritten() const { return written_; }
    // PNG files that should have been written but could not be.
    int pngFailed() const { return failed_; }
    QString firstError() const { return firstError_; }
    const QByteArray &offsets() const { return offsets_; }
    QString PngPath(int i) const;
    QString OffsetsPath() const { return folder_ + offsetsName_; }

  private:
    std::vector<Tgrppic> items_;
    TPngRenderer renderer_;
    QString folder_;
    QString offsetsName_;
    QByteArray offsets_;
    int handled_ = 0;
    int written_ = 0;
    int failed_ = 0;
    QString firstError_;
};

// The calls by which a running export reports to its window; the runner calls
// them on its own thread, the window marshals them to the GUI thread.
struct TPngExportReport {
    std::function<void(int count)> start;
    std::function<void(int done, int count)> progress;
    // The run ended on a cleared running flag, after the offsets were written.
    std::function<void(const SaveResult &offsets)> stopped;
    // Every picture handled and the offsets written.
    std::function<void(const SaveResult &offsets)> done;
};
enum class TPngExportEnd { Done, Stopped };

// Runs every step of the export on the calling thread. After each picture it
// reports progress and ends when `running` has been cleared; at the end it
// writes the offsets file, clears `running` and reports.
TPngExportEnd RunPngExport(TPngExport &job, std::atomic<bool> &running, const TPngExportReport &report);
