// The head portraits of the other engine (雾岭): picture archives of the usual
// index/data layout whose items are PNG files or RLE8 pictures drawn in the
// game palette by their top-left corner. The editor's open archive lives here,
// where its export dialog takes its own copy of it.
#pragma once

#include "pictures/archive.h"
#include "pictures/pngexport.h"

#include <QImage>
#include <QSize>

#include <memory>
#include <vector>

// The open archive of the head-portrait editor (empty before anything is read).
extern std::vector<Tgrppic> headpics;

// The portrait as the editor shows it: white, the picture at (0, 0); at least
// `view` large and as large as the picture. A PNG item is drawn with its alpha,
// an RLE8 item with `drawheadpic` in the game palette; items of fewer than 8
// bytes draw nothing. False (the white picture) with the message when a PNG item
// cannot be decoded.
bool DrawWLHeadPortrait(const Tgrppic &item, QSize view, QImage &out, QString *error = nullptr);
QString WLHeadPngErrorText();  // "打开PNG图片出错了！"
QString WLHeadRle8ErrorText(); // "打开RLE8图片失败了！"

// The bytes of a replacement: only a PNG file that decodes is taken; one whose
// header claims more pixels than the view decodes (PngMaxPixels) is refused with
// its size and that bound.
bool CheckWLHeadReplacement(const QByteArray &bytes, QString *error);

// "当前编号：" n "/" count.
QString WLHeadNumberText(int n, int count);
// n moved by `step` and kept within 1 .. count.
int WLHeadStep(int n, int step, int count);

// The export of the portraits: the game palette, files folder + "雾岭头像" + (i + 1)
// + ".png", no offsets file; the job has its own copy of the items.
std::unique_ptr<TPngExport> MakeWLHeadExport(std::vector<Tgrppic> items, const QString &folder);
