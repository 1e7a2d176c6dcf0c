// The PNG batch import without its window: the list of PNG files with the
// settings of each (kept as a PNG item, or coded as RLE8 with its offsets and
// its alpha as the mask), the list's lines, removing selected entries, and the
// run that codes every entry on all cores and appends the new items to an
// archive's two files through the pair writer. A run reports as the PNG
// export does: through calls made on its own thread that the window queues to
// the GUI thread.
#pragma once

#include "pictures/palette.h"
#include "platform/safewrite.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

struct TPngImportEntry {
    QString fileName;        // PngFileNames
    bool keep = false;       // PngKeepFlags: store the file unchanged as a PNG item
    int16_t x = 0;           // PngXOffsets
    int16_t y = 0;           // PngYOffsets
    bool transFlag = false;  // PngTransFlags: recorded, not used (the alpha decides)
    uint32_t transColor = 0; // PngTransColors
};

// The line of ListBox1 for an entry: the path, two blanks, then "PNG" or
// "RLE8  X偏移：x Y偏移：y".
QString PngImportLine(const TPngImportEntry &entry);
// Removes the entries at the given rows (any order, repeats and rows outside the list ignored).
void RemovePngImportEntries(std::vector<TPngImportEntry> &entries, std::vector<int> rows);
// The progress after entry i of count: (i + 1) * 100 / count, halves to the even neighbour.
int PngImportProgress(int i, int count);

// The batch palette: the .col file's triples shifted left by 2; entries past the
// file stay 0. -1 when the file cannot be read, with why (when given) naming it.
int ReadPngImportPalette(const QString &path, TPalette &palette, QString *why = nullptr);

// The opacity mask of a picture: its alpha values row by row, or 255 for every
// pixel of a picture without an alpha channel.
std::vector<uint8_t> PngImportMask(const QImage &picture);
// The picture over black with its alpha (the colours `pngmasktogrppic` codes).
QImage PngImportOverBlack(const QImage &picture);

// One entry as an archive item: a kept PNG's bytes (empty when the file has
// gone), else the PNG coded as RLE8. False with a message naming the file when
// the file cannot be read or coded (a picture whose header claims more pixels
// than the decoder takes: its size and that bound).
bool EncodePngImportEntry(const TPngImportEntry &entry, TPalettePlanes palette, QByteArray &item,
                          QString &error);

// The messages of a run.
QString PngImportNothingText();  // "没有可以导入的PNG文件！"
QString PngImportErrorText();    // "出现错误！"
QString PngImportMissingText();  // "原IDX或GRP文件不存在！无法保存！"
QString PngImportSuccessText();  // "成功！"

struct TPngImportJob {
    std::vector<TPngImportEntry> entries;
    TPalette palette;
    QString idxPath;
    QString grpPath;
};

enum class TPngImportEnd { Written, Missing, EntryFailed, WriteFailed };

struct TPngImportReport {
    std::function<void()> start;                   // progress 0
    std::function<void(int percent)> progress;     // after each entry, in list order
    // The end of the run: what happened and the message to show (empty for none).
    std::function<void(TPngImportEnd end, const QString &message)> finished;
};

// Runs the import: both files must exist before anything is coded; the entries
// are coded on all cores and reported in order; the first entry that fails ends
// the run with nothing written; then the new items are appended to the pair in
// list order (the old items and their index entries kept byte for byte).
TPngImportEnd RunPngImport(const TPngImportJob &job, const TPngImportReport &report);
