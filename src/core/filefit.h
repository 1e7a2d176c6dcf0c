// What a reader says when a file holds fewer or more bytes than its layout or
// its index gives: the file by its whole path, its length, how long it should
// be, and what became of the difference (read as zeros; kept by the save, or
// not read and so not written back). Every reader of a game file that can be
// cut short or grown by another tool says it this way, so that the window that
// read the file tells the user before any edit.
#pragma once

#include "core/problems.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>

// What a save does with the bytes past what was read.
enum class TExtraBytes {
    Kept,    // written back unchanged
    Dropped, // not read, so not written back
};

// A file of `have` bytes where `need` are read: the missing bytes of `what`
// ("战斗 11", empty for the file as a whole) are read as zero.
ConfigProblem ShortFileProblem(const QString &path, qint64 have, qint64 need, const QString &what = {});
// A file of `have` bytes of which the first `used` are read; `what` says what
// the rest is ("不属于任何类型", empty when nothing more is to be said).
ConfigProblem LongFileProblem(const QString &path, qint64 have, qint64 used, TExtraBytes fate,
                              const QString &what = {});
// "事件 3" or "事件 3 至 9": the numbered items that a short file leaves short.
QString NumberedItems(const QString &word, qint64 first, qint64 last);

// How an index file of int32 end offsets and its data file fit: the items, in
// file order, are read from the data file up to byte `reach`; items firstShort
// to lastShort (-1: none) reach past the data file's end.
struct TIndexedDataFit {
    qint64 idxSize = 0;
    qint64 dataSize = 0;
    qint64 reach = 0;
    qint64 firstShort = -1, lastShort = -1;
    // Notes item `item` as read up to byte `end`.
    void Item(qint64 item, qint64 end)
    {
        reach = std::max(reach, end);
        if (end > dataSize) {
            if (firstShort < 0)
                firstShort = item;
            lastShort = item;
        }
    }
};
// What such a pair says: an index with bytes past its last whole entry, a data
// file shorter than its index (the items short of bytes read as zero), one with
// bytes past its last item. `word` names the items ("事件", "图片"). Neither kind
// of extra bytes is kept by a save of the pair.
ConfigProblems IndexedDataProblems(const QString &idxPath, const QString &dataPath, const TIndexedDataFit &fit,
                                   const QString &word);

// The message a window shows after a read that succeeded with such problems:
// the heading, then one problem a line. Empty when there is none.
QString FileProblemsText(const QString &heading, const ConfigProblems &problems);
