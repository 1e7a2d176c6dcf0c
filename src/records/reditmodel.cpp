/*
 * Turns the records of a TRFile into rows, captions and picker entries, and carries edits back
 * into the record's bytes. A row holds only group, repetition and member numbers; SelectedMember
 * looks them up in the record again at each use, so rows belong to the record they were built
 * from. Names of rows come from the global RLayout while the records come from the file passed in,
 * so each is bounds-checked on its own. ReadSlot fills a file and sets its name groups, which the
 * captions need, and SaveSlot refuses what a failed read leaves behind.
 */
#include "records/reditmodel.h"

#include "core/rfile.h"
#include "head/codecs.h"
#include "head/globals.h"
#include "head/rdata.h"
#include "platform/paths.h"

#include <QFileInfo>

#include <limits>

TRFile EditRFile;
std::vector<Tselect> RSelectList;
int PickerResult = 0;

namespace {

// typenumber and the size of Rtype are separate values, so an index has to pass both. The sign is
// tested first because a negative t would turn into a huge size_t.
bool ValidType(const TRFile &file, int t)
{
    return t >= 0 && t < file.typenumber && size_t(t) < file.Rtype.size();
}

// The pointer leads into the type's Rdata vector, so it must not be kept across an append or a
// delete in that type.
const TRdata *RecordAt(const TRFile &file, int t, int r)
{
    if (!ValidType(file, t))
        return nullptr;
    const TRtype &type = file.Rtype[size_t(t)];
    if (r < 0 || r >= type.datanum || size_t(r) >= type.Rdata.size())
        return nullptr;
    return &type.Rdata[size_t(r)];
}

} // namespace

// ---- rows ----

const TRtermini *MemberDefinition(int t, const TRdata &record, int g, int k)
{
    if (t < 0 || size_t(t) >= RLayout.size() || g < 0 || g >= record.num() || k < 0)
        return nullptr;
    // The members of the groups before g come first.
    const int64_t line = int64_t(record.shape().groups()[size_t(g)].first) + k;
    const std::vector<TRtermini> &lines = RLayout[size_t(t)].Rterm;
    if (line >= int64_t(lines.size()))
        return nullptr;
    return &lines[size_t(line)];
}

// On false, name keeps whatever the caller had in it.
bool RecordName(const TRFile &file, int t, int i, QString &name)
{
    if (!ValidType(file, t))
        return false;
    const std::optional<TRconstsingle> value = RecordNameValue(file.Rtype[size_t(t)], i);
    if (!value)
        return false;
    name = RdataToText(*value);
    return true;
}

// Record 12 named "abc" gives "12abc"; a record without a readable name gives just "12".
QString RecordCaption(const TRFile &file, int t, int i)
{
    QString caption = QString::number(i);
    QString name;
    if (RecordName(file, t, i, name))
        caption += name;
    return TextForDisplay(caption);
}

QStringList RecordCaptions(const TRFile &file, int t)
{
    QStringList captions;
    if (!ValidType(file, t))
        return captions;
    // The smaller of the declared count and the records really held, with a negative count taken
    // as 0. PickerIndexFor computes the same number and has to stay in step with it.
    const int count = int(std::min<size_t>(size_t(std::max(0, file.Rtype[size_t(t)].datanum)),
                                           file.Rtype[size_t(t)].Rdata.size()));
    captions.reserve(count);
    for (int i = 0; i < count; ++i)
        captions.append(RecordCaption(file, t, i));
    return captions;
}

std::vector<Tselect> BuildSelectList(const TRFile &file, int t, int r)
{
    std::vector<Tselect> rows;
    const TRdata *record = RecordAt(file, t, r);
    if (!record)
        return rows;
    for (int g = 0; g < record->num(); ++g) {
        for (int j = 0; j < record->len(g); ++j) {
            for (int k = 0; k < record->incnum(g); ++k) {
                const TRtermini *line = MemberDefinition(t, *record, g, k);
                // Leaves all three loops, not just this one: the rows built so far are returned
                // and later groups are not tried.
                if (!line)
                    return rows;
                Tselect row;
                row.pos1 = int16_t(g);
                row.pos2 = int16_t(j);
                row.pos3 = int16_t(k);
                // The label counts repetitions from 0, and len(g) decides whether the number is
                // shown at all.
                row.name = RowLabel(line->name, j, record->len(g));
                row.quote = line->quote;
                row.note = line->note;
                rows.push_back(std::move(row));
            }
        }
    }
    return rows;
}

std::optional<TRconstsingle> SelectedMember(const TRFile &file, int t, int r, const Tselect &row)
{
    const TRdata *record = RecordAt(file, t, r);
    if (!record)
        return std::nullopt;
    return record->find(row.pos1, row.pos2, row.pos3);
}

std::optional<TRdatasingle> SelectedMember(TRFile &file, int t, int r, const Tselect &row)
{
    // RecordAt is written once, for const files. Casting the const away is defined here because
    // file itself came in as a non-const reference.
    TRdata *record = const_cast<TRdata *>(RecordAt(file, t, r));
    if (!record)
        return std::nullopt;
    return record->find(row.pos1, row.pos2, row.pos3);
}

QString RowLabel(const QString &name, int repetition, int repetitions)
{
    // With three repetitions the labels end in 0, 1 and 2; a group that occurs once shows the bare
    // name.
    return repetitions > 1 ? name + QString::number(repetition) : name;
}

QString RowValueText(const TRFile &file, TRconstsingle member, int quote)
{
    if (member.datatype != 0)
        return TextForDisplay(RdataToText(member));
    const int64_t v = GetRdataInt(member);
    QString text = QString::number(v);
    // v is compared as a 64-bit value before it is narrowed to int below; otherwise a large number
    // could be cut down to the index of an unrelated record. A value such as -1 stays a plain
    // number.
    if (quote >= 0 && ValidType(file, quote) && v >= 0 && v < file.Rtype[size_t(quote)].datanum) {
        QString name;
        if (RecordName(file, quote, int(v), name))
            text += TextForDisplay(name);
    }
    return text;
}

// ---- editing one value ----

bool TryReadInt64Text(const QString &text, int64_t &value)
{
    return TryStrToInt64(text, value);
}

bool EditTextMember(TRdatasingle member, const QString &shown, const QString &typed)
{
    if (typed == shown)
        return false;
    // The member is passed by value but refers to the record's bytes, so the write below changes
    // the record. The old bytes are taken first because a text different from the shown one may
    // still store the same bytes.
    const QByteArray before = member.bytes();
    SetRdataText(member, typed);
    return member.bytes() != before;
}

bool EditNumberMember(TRdatasingle member, const QString &typed)
{
    int64_t number = 0;
    // Parsing comes before any write, so the exception leaves the record as it was.
    if (!TryReadInt64Text(typed, number))
        throw EConvertError(typed);
    if (number == GetRdataInt(member))
        return false;
    // Different numbers can still store the same bytes. In a 2-byte member holding 1, typing 65537
    // passes the test above, but its low 16 bits are 1 again, so the result is false.
    const QByteArray before = member.bytes();
    SetRdataInt(member, number);
    return member.bytes() != before;
}

// ---- the record picker ----

QStringList PickerEntries(const TRFile &data, int q)
{
    // Takes index 0 and so moves record n to entry n + 1, which PickerIndexFor and PickerValueOf
    // count on. For an invalid type it is the only entry.
    QStringList entries{TextForDisplay(QStringLiteral("-1"))};
    entries.append(RecordCaptions(data, q));
    return entries;
}

int PickerIndexFor(const TRFile &data, int q, int64_t value)
{
    // Mirrors PickerEntries, whose list holds just "-1" for such a type.
    if (!ValidType(data, q))
        return value == -1 ? 0 : -1;
    const int64_t count = int64_t(std::min<size_t>(size_t(std::max(0, data.Rtype[size_t(q)].datanum)),
                                                   data.Rtype[size_t(q)].Rdata.size()));
    // With 3 records the values -1 to 2 give entries 0 to 3, and 3 gives -1. The range test also
    // makes the narrowing to int below lossless.
    if (value < -1 || value >= count)
        return -1;
    return int(value + 1);
}

// ---- many rows at once ----

bool ApplyROperator(TROperator op, int64_t value, int64_t operand, int64_t &result)
{
    // Unsigned arithmetic wraps by definition; the conversion back is modular.
    const uint64_t v = uint64_t(value), x = uint64_t(operand);
    switch (op) {
    case TROperator::Assign:
        result = operand;
        return true;
    case TROperator::Add:
        result = int64_t(v + x);
        return true;
    case TROperator::Subtract:
        result = int64_t(v - x);
        return true;
    case TROperator::Multiply:
        result = int64_t(v * x);
        return true;
    case TROperator::Divide:
        // result is left unset here, so the caller must look at the return value before using it.
        if (operand == 0)
            return false;
        // The one quotient that does not fit wraps to the dividend itself.
        if (operand == -1) {
            // Negation in unsigned arithmetic. Dividing the smallest int64_t by -1 directly would
            // overflow, which is undefined behaviour.
            result = int64_t(0 - v);
            return true;
        }
        result = value / operand;
        return true;
    }
    // Reached only by a value outside the enumeration.
    return false;
}

std::vector<int> RangeRows(int from, int to, int rowCount)
{
    if (to < from)
        std::swap(from, to);
    std::vector<int> rows;
    // From 5 to 2 with 4 rows is swapped to 2 to 5 and clipped to rows 2 and 3. With no rows, last
    // is -1 and the loop does not run.
    const int first = std::max(from, 0), last = std::min(to, rowCount - 1);
    for (int i = first; i <= last; ++i)
        rows.push_back(i);
    return rows;
}

TAssignResult AssignToRows(TRFile &file, int t, int r, const std::vector<Tselect> &rows,
                           const std::vector<int> &rowIndices, TROperator op, const QString &operand)
{
    TAssignResult result;
    bool haveOperand = false;
    int64_t x = 0;
    for (int index : rowIndices) {
        // An index outside the list is skipped without being counted, unlike a row whose member is
        // gone, which counts as processed below.
        if (index < 0 || size_t(index) >= rows.size())
            continue;
        const std::optional<TRdatasingle> member = SelectedMember(file, t, r, rows[size_t(index)]);
        if (!member) {
            ++result.processed;
            continue;
        }
        const QByteArray before = member->bytes();
        // Assignment goes through the text for both kinds of member, so ApplyROperator is called
        // from here only for the arithmetic operators.
        if (op == TROperator::Assign) {
            try {
                SetRdataText(*member, operand);
            } catch (const EConvertError &error) {
                result.failure = TAssignResult::Conversion;
                result.badText = error.text;
                return result;
            }
        } else if (member->datatype == 0) {
            // The operand is read at the first number member and then reused. A selection of text
            // members alone therefore never fails over an operand that is no integer.
            if (!haveOperand) {
                if (!TryReadInt64Text(operand, x)) {
                    result.failure = TAssignResult::Conversion;
                    result.badText = operand;
                    return result;
                }
                haveOperand = true;
            }
            int64_t value = 0;
            if (!ApplyROperator(op, GetRdataInt(*member), x, value)) {
                // The operand is the same for all rows, so a zero divisor stops at the first
                // number member, before anything was changed.
                result.failure = TAssignResult::DivisionByZero;
                return result;
            }
            SetRdataInt(*member, value);
        }
        // Text members under an arithmetic operator also arrive here: processed, but not changed.
        ++result.processed;
        if (member->bytes() != before)
            ++result.changed;
    }
    return result;
}

// ---- records ----

bool AppendRecord(TRFile &file, int t, int shown)
{
    if (!ValidType(file, t))
        return false;
    // Stands in for a type that RLayout does not cover; static, so that the reference below has an
    // object to bind to in that case.
    static const TRini noLayout;
    const TRini &layout = size_t(t) < RLayout.size() ? RLayout[size_t(t)] : noLayout;
    const TRtype &type = file.Rtype[size_t(t)];
    // Without this test the caller's shown index would be looked up in a type that counts no
    // records.
    const bool hadRecords = type.datanum >= 1;
    // AddRdata copies the source before the type grows, so a record of this type may be given.
    const TRdata *source = hadRecords ? RecordAt(file, t, shown) : nullptr;
    AddRdata(file, t, layout, source);
    return true;
}

bool DeleteLastRecord(TRFile &file, int t)
{
    if (!ValidType(file, t))
        return false;
    TRtype &type = file.Rtype[size_t(t)];
    // At least one record has to remain, since HasEmptyType would make SaveSlot refuse a file with
    // an empty type in the index/data form.
    if (type.datanum < 2 || type.Rdata.empty())
        return false;
    --type.datanum;
    type.Rdata.resize(size_t(type.datanum));
    return true;
}

// ---- save slots ----

bool SlotFiles(int s, QString &idxPath, QString &grpPath, const QStringList &held)
{
    // The two name lists are checked separately from the section count, as either may be shorter.
    // On false both paths are left untouched.
    if (s < 0 || s >= RSectionCount || s >= RIdxList.size() || s >= RGrpList.size())
        return false;
    idxPath = HeldSpelling(GameFile(RIdxList[s]), held);
    grpPath = HeldSpelling(GameFile(RGrpList[s]), held);
    return true;
}

ReadResult ReadSlot(int s, TRFile &target)
{
    QString idx, grp;
    ReadResult result;
    if (SlotFiles(s, idx, grp)) {
        result = ReadRFile(idx, grp, target);
    } else {
        result.message = RFileReadFailedText;
        result.problems.push_back(
            {QString(), QStringLiteral("RIDX"), QStringLiteral("没有第%1个进度的文件名").arg(s)});
    }
    if (result.ok) {
        FindRNamePos(target);
        return result;
    }
    // A message that ReadRFile already gave is kept.
    if (result.message.isEmpty())
        result.message = RFileReadFailedText;
    // Drops whatever the failed read may have put into target. The types exist afterwards but hold
    // no records, the state that HasEmptyType and HasOnlyEmptyTypes recognise before a save.
    target = TRFile();
    target.typenumber = std::max(0, RTypeCount);
    target.Rtype.assign(size_t(target.typenumber), TRtype());
    FindRNamePos(target);
    return result;
}

bool HasEmptyType(const TRFile &file)
{
    // A file without types, or with fewer than it declares, counts as incomplete too.
    if (file.typenumber <= 0 || file.Rtype.size() < size_t(file.typenumber))
        return true;
    for (int32_t t = 0; t < file.typenumber; ++t)
        if (file.Rtype[size_t(t)].datanum <= 0 || file.Rtype[size_t(t)].Rdata.empty())
            return true;
    return false;
}

bool HasOnlyEmptyTypes(const TRFile &file)
{
    // One type with a record is enough for false; a file without types gives true.
    for (int32_t t = 0; t < file.typenumber && size_t(t) < file.Rtype.size(); ++t)
        if (file.Rtype[size_t(t)].datanum > 0 && !file.Rtype[size_t(t)].Rdata.empty())
            return false;
    return true;
}

SaveResult SaveSlot(int s, const TRFile &source, const QStringList &held)
{
    SaveResult result;
    QString idx, grp;
    if (!SlotFiles(s, idx, grp, held)) {
        result.error = QStringLiteral("没有第%1个进度的文件名").arg(s);
        return result;
    }
    // In the index/data form a type without records leaves an empty span, which reads back
    // as one record of the next type's bytes. A table may be empty; but a copy in which every
    // type is empty is what a failed read leaves, and would empty every table of the database.
    if (IsRdbName(grp) ? HasOnlyEmptyTypes(source) && QFileInfo(grp).isFile() : HasEmptyType(source)) {
        result.error = SaveEmptyTypeText;
        return result;
    }
    result = WriteRFile(idx, grp, source);
    if (result.ok && s == 0) {
        // Read into a separate object so that a failed reading leaves BaseRFile as it was. The
        // save is still reported as successful then, because the files have been written.
        TRFile back;
        if (ReadRFile(idx, grp, back).ok) {
            FindRNamePos(back);
            BaseRFile = std::move(back);
        }
    }
    return result;
}
