// The battle-file engine: the battle layout of section W_Modify and the
// reader and writer of the battle file, which holds one fixed-size record per
// battle with no header or index. Also the battle captions and the label
// codes by which the battle layout marks the members that place units on the
// battle map.
#pragma once

#include "core/problems.h"
#include "head/records.h"
#include "platform/safewrite.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

class TIniFile;

inline const QString WFileReadFailedText = QStringLiteral("读取战斗文件失败！");

// Reads section W_Modify into WarLayout, WarLineCount and WSelectContinue. A
// malformed line is reported with its key and left zero; the rest still loads.
ReadResult ReadWini();
ReadResult ReadWini(const TIniFile &ini);

// The battle layout as R layout lines, for the record routines they share.
TRini WarLayoutAsRini(const TWini &layout);
// Bytes of one battle record of the layout.
int64_t WRecordSize(const TWini &layout);

// Reads the battle file by WarLayout. A last battle cut short is read with its
// missing bytes as zero and said in the problems; a missing file or a layout of
// size 0 fails. On failure the target is unchanged.
ReadResult ReadWFile(const QString &path, TWfile &target);
ReadResult ReadWFileBytes(const QByteArray &bytes, TWfile &target,
                          const QString &fileName = QStringLiteral("war"));

// Every battle's members in order, as the file holds them.
QByteArray EncodeWFile(const TWfile &source);
// Writes the battle file through the safe writer: on failure the old file stays whole.
SaveResult WriteWFile(const QString &path, const TWfile &source);

// Appends one zero battle shaped by WarLayout, or a deep copy of source.
void AddWdata(TWfile &target, const TRdata *source = nullptr);
// Sets namepos and mappos from WarLayout (the last opening line that names them wins).
void FindWNamePos(TWfile &target);

// Battle n of the battle-data editor's working file WEditFile: its number
// followed by its name, or the bare number when it has none.
QString WarCaption(int n);
QString WarCaption(const TWfile &file, int n);

// Label codes of the battle layout: which side a member belongs to ...
enum WarLabelType : int16_t { WarLabelNoSide = 0, WarLabelFriend = 1, WarLabelEnemy = 2 };
// ... and what it holds. The k-th member of one code pairs with the k-th
// members of the other codes of its side, counted in row order from 1.
enum WarLabelNum : int16_t {
    WarLabelNone = 0,
    WarLabelFriendX = 1,
    WarLabelFriendY = 2,
    WarLabelEnemyX = 3,
    WarLabelEnemyY = 4,
    WarLabelFriendPerson = 5,
    WarLabelEnemyPerson = 6,
    WarLabelFriendAltPerson = 7, // used instead of code 5 when any of them holds 0 or more
};

// The shown rows of one battle, group by group, repetition by repetition,
// member by member, with the label fields of each member's layout line and
// the occurrence number of its label code (labelcount, from 1).
std::vector<TWselect> WarSelectRows(const TWini &layout, const TRdata &battle);

// The units a battle places: friendly and enemy slots (person below 0 = empty slot).
struct TWarUnits {
    bool altFriends = false; // the friendly persons come from the code-7 members
    std::vector<TWarpos> friends;
    std::vector<TWarpos> enemies;
};
TWarUnits CollectWarUnits(const std::vector<TWselect> &rows, const TRdata &battle);
