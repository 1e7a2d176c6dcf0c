// The four small tables of the remake edition that lie beside the R files:
// the team members who leave, effect frame counts, weapon and skill pairings
// with their bonus, and the level-up experience list. Each file is a run of
// little-endian signed 16-bit values without header; the lists live for the
// whole program so that they keep their contents between two openings of
// the editor window.
#pragma once

#include "platform/safewrite.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

// What "保存" says when a file could not be written (the failures follow, one a line).
inline const QString RemakeSaveFailedText = QStringLiteral("以下文件保存失败：");

constexpr int LeaveCount = 100;
constexpr int EffectCount = 200;
constexpr int MatchCount = 100;
constexpr int ExpCount = 100;

struct TMatchEntry {
    int16_t weapon = 0; // record number of R type 2
    int16_t skill = 0;  // record number of R type 4
    int16_t bonus = 0;
};

extern std::array<int16_t, LeaveCount> LeaveList;
extern std::array<int16_t, EffectCount> EffectList;
extern std::array<TMatchEntry, MatchCount> MatchList;
extern std::array<int16_t, ExpCount> ExpList;

// The four lists in file order.
enum class RemakeList { Leave, Effect, Match, Exp };
constexpr RemakeList RemakeListOrder[] = {RemakeList::Leave, RemakeList::Effect, RemakeList::Match,
                                          RemakeList::Exp};

// Bytes of each file (200, 400, 600, 200).
int RemakeListBytes(RemakeList list);

// Where the lists are read from and written to: GamePath + the [file] keys
// Leave, Effect, Match and Exp. A key without a name gives an empty path.
struct TRemakeListFiles {
    std::array<QString, 4> path; // in RemakeListOrder
    const QString &of(RemakeList list) const { return path[size_t(list)]; }
};
TRemakeListFiles RemakeListFiles();

// Zeroes every list.
void ClearRemakeLists();
// Each list is cleared, then filled from the front of its file with at most the
// list's bytes: a short file fills the front only, a longer one's excess is not
// read, a missing or unreadable file leaves the list zero. Nothing is reported,
// except when what a killed save of the four left cannot be settled: then
// nothing is read (the files may be of two saves), and that says why.
SaveResult ReadRemakeLists(const TRemakeListFiles &files);

// A list as its file holds it.
QByteArray RemakeListData(RemakeList list);

// Writes the four files whole, each from its list, as one set of the safe
// writer (platform/safewritefiles.h): all of them or none, also when a file
// the window read is found changed (SafeExpectedFiles) or one cannot be
// written. A list whose key names no file is left out and reported. The texts
// of the failures come back, empty when every file was written; written (when
// given) gets the files that were.
QStringList SaveRemakeLists(const TRemakeListFiles &files, QStringList *written = nullptr);

// What an edit box stores: the text as a decimal integer, its low 16 bits; 0 when
// the text is no integer (an empty box included).
int16_t RemakeEditValue(const QString &text);
