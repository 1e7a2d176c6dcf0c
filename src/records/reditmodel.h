// The working data of the R-file editor and everything it does to it that
// needs no widget: the rows of one record (one Tselect per shown value), the
// texts of rows, record captions and picker entries, editing one value,
// assigning one value or one arithmetic step to many rows, appending and
// deleting records, and reading and saving a save slot. The window only
// turns these results into controls and message boxes.
#pragma once

#include "core/problems.h"
#include "head/records.h"
#include "platform/safewrite.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

// Working state of the editor: it outlives the window, and only one editor exists at a time.
extern TRFile EditRFile;                 // the working copy of the slot read last
extern std::vector<Tselect> RSelectList; // one entry per shown row, in row order
extern int PickerResult;                 // modal result of the last record-picker call

// Texts of the editor's questions and messages.
inline const QString AppendQuestionText = QStringLiteral("是否添加项到最后，以当前值为缺省值？");
inline const QString AppendQuestionCaption = QStringLiteral("添加项到最后");
inline const QString DeleteQuestionText = QStringLiteral("是否删除最后一项？");
inline const QString DeleteQuestionCaption = QStringLiteral("删除最后一项");
inline const QString DeleteTooFewText = QStringLiteral("存在的项目数量太少（小于1），请不要删除！");
inline const QString EditCaptionText = QStringLiteral("修改");
inline const QString EditTextPrompt = QStringLiteral("修改此项字符串");
inline const QString EditNumberPrompt = QStringLiteral("修改此项数值");
inline const QString DivisionByZeroText = QStringLiteral("Division by zero");
inline const QString RereadQuestionText =
    QStringLiteral("当前进度有尚未保存的修改，重新读取将丢弃这些修改。是否继续读取进度？");
inline const QString RereadQuestionCaption = QStringLiteral("读取进度");
inline const QString SlotReadProblemsText = QStringLiteral("读取进度时发现以下问题：");
inline const QString SaveDoneText = QStringLiteral("保存进度成功！");
inline const QString SaveFailedText = QStringLiteral("保存进度失败！");
inline const QString SaveEmptyTypeText =
    QStringLiteral("有数据类型没有任何项目（读取进度失败？），保存会写出残缺的进度，已取消保存！");

// ---- rows ----

// The layout line that member k of group g of record takes its name, quote and note
// from: line (sum of the member counts of the groups before g) + k of type t.
// nullptr when the layout has no such line.
const TRtermini *MemberDefinition(int t, const TRdata &record, int g, int k);

// The record's name (member 0 of repetition 0 of the type's name group); false when
// the type has no name group or the record does not hold it.
bool RecordName(const TRFile &file, int t, int i, QString &name);
// The record number in decimal immediately followed by its name (for display).
QString RecordCaption(const TRFile &file, int t, int i);
QStringList RecordCaptions(const TRFile &file, int t);

// The rows of record r of type t, one per member in group, repetition, member order.
// Empty when either does not exist. A member without a layout line ends the rows there,
// so every entry has a definition.
std::vector<Tselect> BuildSelectList(const TRFile &file, int t, int r);

// The member a row shows; nullptr when the record has no such member.
std::optional<TRconstsingle> SelectedMember(const TRFile &file, int t, int r, const Tselect &row);
std::optional<TRdatasingle> SelectedMember(TRFile &file, int t, int r, const Tselect &row);

// The row label: the line's name, with the repetition number when the group has more
// than one repetition.
QString RowLabel(const QString &name, int repetition, int repetitions);
// The value part of a row: a text, or a number followed by the name of the record it
// refers to when quote names a type that has that record.
QString RowValueText(const TRFile &file, TRconstsingle member, int quote);

// ---- editing one value ----

// The signed 64-bit integer of a text: decimal or, with a leading '$' (or "0x"),
// hexadecimal. False when the text is no such number.
bool TryReadInt64Text(const QString &text, int64_t &value);

// A text member takes the typed text. Nothing is written when it equals the shown text,
// so a cancelled input box (which gives back what it showed) leaves every byte as it was.
// True when the member changed.
bool EditTextMember(TRdatasingle member, const QString &shown, const QString &typed);
// A number member takes the typed 64-bit integer (low bytes of its width). Nothing is
// written when the number equals the member's value. Throws EConvertError for a text
// that is no integer; the member is then unchanged.
bool EditNumberMember(TRdatasingle member, const QString &typed);

// ---- the record picker ----

// "-1", then the caption of every record of type q of data.
QStringList PickerEntries(const TRFile &data, int q);
// The entry of value v (v + 1), or -1 when the list has none for it.
int PickerIndexFor(const TRFile &data, int q, int64_t value);
// The value of an entry (entry - 1).
inline int64_t PickerValueOf(int entry)
{
    return int64_t(entry) - 1;
}

// ---- many rows at once ----

enum class TROperator { Assign = 0, Add = 1, Subtract = 2, Multiply = 3, Divide = 4 };

// One arithmetic step in 64-bit two's complement: "+", "-" and "*" wrap, "/" truncates
// toward zero and the smallest value divided by -1 gives itself. False for division by zero.
bool ApplyROperator(TROperator op, int64_t value, int64_t operand, int64_t &result);

// Rows from..to inclusive (swapped when to is smaller), without those the list lacks.
std::vector<int> RangeRows(int from, int to, int rowCount);

struct TAssignResult {
    enum Failure { None, Conversion, DivisionByZero };
    Failure failure = None;
    QString badText;   // the text that is no integer (Conversion)
    int processed = 0; // rows handled before the failure (or all of them)
    int changed = 0;   // rows whose bytes changed
    bool ok() const { return failure == None; }
};
// Applies op with the operand text to each row of rowIndices (indices into rows) of
// record r of type t, in order. "=" stores the text into text members and reads it as a
// 32-bit integer for number members; the other operators leave text members alone and
// read the operand as a 64-bit integer. A failure stops at its row; the rows before keep
// their new values.
TAssignResult AssignToRows(TRFile &file, int t, int r, const std::vector<Tselect> &rows,
                           const std::vector<int> &rowIndices, TROperator op, const QString &operand);

// ---- records ----

// Appends a zero record shaped by the type's layout; when the type had records, it is a
// copy of record shown (when that exists). False when t is no type of the file.
bool AppendRecord(TRFile &file, int t, int shown);
// False (and nothing changes) when the type has fewer than two records.
bool DeleteLastRecord(TRFile &file, int t);

// ---- save slots ----

// The two files of save slot s under GamePath; false when the slot lists have no slot s.
// A file no longer there keeps the spelling it had in held, the files the window read
// (HeldSpelling).
bool SlotFiles(int s, QString &idxPath, QString &grpPath, const QStringList &held = {});

// Reads slot s into target. On success the name groups are set. On failure target
// becomes RTypeCount empty types (with their name groups) and the result carries
// RFileReadFailedText.
ReadResult ReadSlot(int s, TRFile &target);

// True when some type of the file has no record: such a copy is what a failed read
// leaves, and writing it would give types with an empty span.
bool HasEmptyType(const TRFile &file);

// True when no type of the file has a record (what a failed read leaves).
bool HasOnlyEmptyTypes(const TRFile &file);

// Writes source to slot s through the safe pair writer. Refused (nothing written) when
// the slot does not exist, when in the index/data form a type has no record, and when in
// the SQLite form no type has one and the database exists. After slot 0 is written, it is
// read back into BaseRFile so that the other editors see the saved data.
SaveResult SaveSlot(int s, const TRFile &source, const QStringList &held = {});
