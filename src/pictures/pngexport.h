// Export of a whole picture archive to a folder of numbered PNG files (0.png,
// 1.png, ...) and one offsets file of int16 x/y pairs, the layout of an IMZ
// folder. The export is a list of counted steps, one picture each, so that the
// export window can run it on a worker, report progress after every picture and
// stop after the pictures in hand; the pictures themselves are made and written
// on every core. The job owns a copy of the list and the palette:
// the viewer may edit or close its archive while the worker runs.
#pragma once

#include "pictures/archive.h"
#include "pictures/palette.h"
#include "pictures/rle8.h"
#include "platform/safewrite.h"

#include <QByteArray>
#include <QString>

#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

enum class TPngExportEnd { Done, Stopped };
struct TPngExportReport;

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

// How the files of an export are named: picture i goes to
// folder + prefix + (i + first) + ".png".
struct TPngExportNames {
    QString prefix;
    int first = 0;
};

// One export: RunPngExport handles its pictures on every core, then Finish().
class TPngExport {
  public:
    // `folder` is used as given (see PngExportFolder); the offsets file is folder +
    // offsetsName, and an empty offsetsName writes none (the head-portrait export).
    // The palette's planes are copied.
    TPngExport(std::vector<Tgrppic> items, TPalettePlanes palette, QString folder, QString offsetsName,
               TPngExportNames names = {});

    int count() const { return int(items_.size()); }
    // Puts the files written on the disk with one sync of the folder, then writes the
    // offsets of the pictures handled (4 bytes each). The result is the first of the two
    // that failed.
    SaveResult Finish();

    // Pictures 0 .. handled() - 1 are done: their files written (or counted as failed)
    // and their offsets kept.
    int handled() const { return handled_; }
    int pngWritten() const { return written_; }
    // PNG files that should have been written but could not be, and where they should have gone.
    int pngFailed() const { return int(failedPaths_.size()); }
    const QStringList &failedPaths() const { return failedPaths_; }
    QString firstError() const { return firstError_; }
    QByteArray offsets() const;
    QString PngPath(int i) const;
    // Empty when the export writes no offsets file.
    QString OffsetsPath() const { return offsetsName_.isEmpty() ? QString() : folder_ + offsetsName_; }

  private:
    friend TPngExportEnd RunPngExport(TPngExport &job, std::atomic<bool> &running,
                                      const TPngExportReport &report);
    // Renders picture i and writes its file; safe to call for different i at once.
    void Handle(int i, TPngRenderer &renderer);

    std::vector<Tgrppic> items_;
    TPalette paletteCopy_;
    TPalettePlanes palette_;
    QString folder_;
    QString offsetsName_;
    TPngExportNames names_;
    std::vector<std::array<int16_t, 2>> offsets_; // x, y of each picture
    int handled_ = 0;
    std::atomic<int> written_{0};
    std::mutex failures_;
    QStringList failedPaths_;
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

// Runs the export on one worker per core while the calling thread reports. The
// pictures are reported in order, each once, as soon as it and every picture
// before it are done. When `running` has been cleared the workers stop after the
// pictures they are on; then, and at the end, it finishes the export (Finish),
// clears `running` and reports.
TPngExportEnd RunPngExport(TPngExport &job, std::atomic<bool> &running, const TPngExportReport &report);
