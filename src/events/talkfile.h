// The dialogue and name files: index/data pairs like the event file whose
// entries are text in the dialogue encoding (TalkCode), stored inverted when
// TalkInvert is 0 (every byte XOR 0xFF, except that 0x00 stays 0x00 and 0xFF
// is stored as 0x00). The two lists are the event editor's working copies;
// both files of a pair are written through the safe pair writer.
#pragma once

#include "core/problems.h"
#include "head/records.h"
#include "platform/safewrite.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

// The event editor's dialogue list and name list (their counts are their sizes).
extern std::vector<TTalkStr> TalkList;
extern std::vector<TTalkStr> NameList;
// The names as the name files held them when the event editor last read them or
// "保存修改" wrote them: names added or changed since are unsaved edits.
extern std::vector<TTalkStr> SavedNameList;

// True when both lists hold the same texts, byte for byte.
bool SameTalkTexts(const std::vector<TTalkStr> &a, const std::vector<TTalkStr> &b);

inline QString TalkFileMissingText()
{
    return QStringLiteral("对话文件不存在！");
}
inline QString TalkReadFailedText()
{
    return QStringLiteral("对话读取出错！");
}
inline QString NameReadFailedText()
{
    return QStringLiteral("读取名字出错！");
}

// The inversion rule, the same both ways.
inline char InvertTalkByte(char b)
{
    const unsigned char x = static_cast<unsigned char>(b) ^ 0xFFu;
    return x == 0xFF ? char(0) : char(x);
}
void InvertTalkBytes(QByteArray &bytes);

enum class TalkReadStatus { Ok, Missing, Failed };

// Splits the pair's bytes into entries, un-inverting them when invert is true. An index
// whose offsets decrease gives empty entries there; bytes the data file lacks read as
// zeros; an index claiming far more than the data holds is refused.
// problems (when given) get what the pair holds beyond or short of its index, as
// ParseEventPair says it.
// `word` names the entries in what is said ("对话", "名字").
bool ParseTalkPair(const QByteArray &idx, const QByteArray &grp, bool invert, std::vector<TTalkStr> &list,
                   ConfigProblems *problems = nullptr, const QString &idxName = QStringLiteral("idx"),
                   const QString &grpName = QStringLiteral("grp"),
                   const QString &word = QStringLiteral("对话"));
// Reads a pair from files; the list changes only on Ok. why, when given, learns
// what kept a pair that is there from being read (what stands at a name that
// is no file, an interrupted save that could not be settled); empty when it
// was the bytes, the file and what is wrong with them).
TalkReadStatus ReadTalkPair(const QString &idxPath, const QString &grpPath, std::vector<TTalkStr> &list,
                            QString *why = nullptr, ConfigProblems *problems = nullptr,
                            const QString &word = QStringLiteral("对话"));

// readtalk: the dialogue pair (talkidx, talkgrp) into list; false with "对话文件不存在！" or
// "对话读取出错！".
bool readtalk(std::vector<TTalkStr> &list, QString &error, ConfigProblems *problems = nullptr);
// readname: the name pair (nameidx, namegrp); a missing pair is no failure and empties the
// list; false with "读取名字出错！", the list emptied too (no other folder's names stay).
bool readname(std::vector<TTalkStr> &list, QString &error, ConfigProblems *problems = nullptr);

// The bytes of both files. unkept gets the numbers of the entries whose text holds a
// byte 0xFF that the inversion cannot keep (it reads back as 0x00).
void TalkPairBytes(const std::vector<TTalkStr> &list, bool invert, QByteArray &idx, QByteArray &grp,
                   QList<int> *unkept = nullptr);
SaveResult WriteTalkPair(const QString &idxPath, const QString &grpPath, const std::vector<TTalkStr> &list,
                         QList<int> *unkept = nullptr);
// savetalk / the name writer: the dialogue or name pair of the game folder.
SaveResult savetalk(const std::vector<TTalkStr> &list, QList<int> *unkept = nullptr);
SaveResult savename(const std::vector<TTalkStr> &list, QList<int> *unkept = nullptr);
// The warning a save shows when some texts could not be kept exactly; empty when none.
QString UnkeptTalkWarning(const QList<int> &unkept);

// The items of the dialogue list box: number, ":" and the decoded text.
QStringList TalkComboItems(const std::vector<TTalkStr> &list);
