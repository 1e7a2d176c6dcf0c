// The four small tables of the remake edition that lie beside the R files:
// the team members who leave, effect frame counts, weapon and skill pairings
// with their bonus, and the level-up experience list. Each file is a run of
// little-endian signed 16-bit values without header; the lists live for the
// whole program so that they keep their contents between two openings of
// the editor window.
#pragma once

#include "core/problems.h"
#include "platform/safewrite.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

// What "保存" says when a file could not be written (the failures follow, one a line).
inline const QString RemakeSaveFailedText = QStringLiteral("以下文件保存失败：");
// What reading says of a list file that stands there but cannot be read (the reasons follow).
inline const QString RemakeUnreadableText =
    QStringLiteral("以下列表文件无法读取，为免覆盖这些文件，不能保存：");
// The heading of what reading found in files shorter or longer than their list.
inline const QString RemakeReadProblemsText = QStringLiteral("读取列表文件时发现以下问题：");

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

// The bytes of each file past its list (values a mod appended), in
// RemakeListOrder: not shown, and written back after the list by every save.
extern std::array<QByteArray, 4> RemakeListTails;

// Zeroes every list and forgets the kept bytes.
void ClearRemakeLists();

// The most bytes a list file is read with: a larger one is no list file.
constexpr qint64 MaxRemakeListFileBytes = qint64(1) << 20;

// What reading the four files found.
struct TRemakeListsRead {
    // Why no save may replace the files as read: a killed save of the four
    // that cannot be settled (then nothing was read), or a file that stands
    // there but could not be read (its list is zero). Empty when all is well.
    QString failure;
    // Files shorter or longer than their list, or not there: said before any edit.
    ConfigProblems problems;
};
// Each list is cleared, then filled from the front of its file: a short file
// (a value cut in half included) fills the front with its missing bytes as
// zero, a longer one's bytes past the list are kept in RemakeListTails, a
// missing file leaves the list zero. Each of these is said in problems. A file
// is opened only as a regular file, without waiting, and read only up to
// MaxRemakeListFileBytes.
TRemakeListsRead ReadRemakeLists(const TRemakeListFiles &files);

// A list as its file holds it: the list's values, then its kept bytes.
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
