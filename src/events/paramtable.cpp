/*
 * Fills a parameter dialog from an instruction record, keeps its controls consistent while the
 * user works, and writes the result back. FillDialog resolves the table for the record's code and
 * builds a DialogState, in which now[i] is the control of table row i. User changes enter through
 * ChangeControl, which also updates quick-pick operands, dependent lists, shown texts and the two
 * jump offsets. ReadBack parses the text fields before it touches the record, then writes the
 * words in the table's readBack order, leaving the words of untouched controls as they were.
 * CheckDialogTable examines a table for contradictions without needing a record.
 */
#include "events/paramtable.h"

#include "events/kdef.h"
#include "events/paramlists.h"
#include "events/talkfile.h"
#include "head/globals.h"
#include "head/rdata.h"

#include <QSet>

#include <functional>
#include <optional>

// The variants that hold a chosen entry in index, with -1 for none. FillDialog gives these rows
// their items, and RefillListEntries refuses any other row.
bool IsListVariant(ParamVariant v)
{
    switch (v) {
    case ParamVariant::P:
    case ParamVariant::C:
    case ParamVariant::CPlus:
    case ParamVariant::S1:
    case ParamVariant::S2:
    case ParamVariant::Lead2:
    case ParamVariant::Values:
    case ParamVariant::Mapped:
    case ParamVariant::J:
    case ParamVariant::GuideJump:
    case ParamVariant::QuickPick:
        return true;
    default:
        return false;
    }
}

namespace {

// Rows that put a value into their word on OK.
bool WritesWord(ParamVariant v)
{
    // The jump variants are left out because ReadBack handles them in its JumpStep, and a quick
    // pick because its choice reaches the word through the operand's edit.
    switch (v) {
    case ParamVariant::J:
    case ParamVariant::GuideJump:
    case ParamVariant::QuickPick:
    case ParamVariant::Display:
    case ParamVariant::Note:
    case ParamVariant::Custom:
        return false;
    default:
        return true;
    }
}

// The rows whose text ReadBack must parse as a number. A Display row also holds text but is
// missing here, so whatever is typed into it cannot make the read-back fail.
bool HasTextField(ParamVariant v)
{
    return v == ParamVariant::Edit || v == ParamVariant::Hex || v == ParamVariant::HighByte;
}

// Turns an index outside 0 to count - 1 into -1, so a stored value with no matching entry shows as
// nothing chosen. An empty list gives -1 for every index.
int InList(int index, int count)
{
    return index >= 0 && index < count ? index : -1;
}

// The entry a list variant shows for a value.
int IndexOf(const ParamRow &row, int value, int count)
{
    switch (row.variant) {
    case ParamVariant::P:
        return InList(value, count);
    case ParamVariant::C:
    case ParamVariant::CPlus:
        return InList(value < 0 ? 0 : value, count);
    case ParamVariant::S1:
        // One leading entry covers all negative values: 3 shows entry 4, while -1 and -2 both show
        // entry 0, which ValueOf reads back as -2.
        return InList(value < 0 ? 0 : value + 1, count);
    case ParamVariant::S2:
        // Two leading entries stand for -2 and -1, so 5 shows entry 7. Unlike Lead2, a value below
        // -2 shows nothing chosen instead of entry 0.
        return InList(value + 2, count);
    case ParamVariant::Lead2:
        return InList(value < -2 ? 0 : value + 2, count);
    case ParamVariant::Values:
        if (count == 0)
            return -1;
        // The first match wins when a value occurs twice, and the search stops at the shorter of
        // values and entries. A value that is not found falls back to entry 0.
        for (size_t i = 0; i < row.values.size() && int(i) < count; ++i)
            if (row.values[i] == value)
                return int(i);
        return 0;
    case ParamVariant::Mapped:
        return InList(row.toIndex ? row.toIndex(value) : value, count);
    default:
        return -1;
    }
}

// The value a list variant reads back from an entry (-1 none); nothing for an empty choice
// of a list whose entries carry values.
std::optional<int32_t> ValueOf(const ParamRow &row, int index)
{
    // C and CPlus show values alike and differ only here: with nothing chosen, C gives -1 and
    // CPlus gives 0.
    switch (row.variant) {
    case ParamVariant::P:
    case ParamVariant::C:
        return index;
    case ParamVariant::CPlus:
        return index < 0 ? 0 : index;
    case ParamVariant::S1:
        return index <= 0 ? -2 : index - 1;
    case ParamVariant::S2:
        // Entry 7 gives 5. No choice would compute -3, so the result is held at -2, the value of
        // the first entry.
        return std::max(index - 2, -2);
    case ParamVariant::Lead2:
        return (index < 0 ? 0 : index) - 2;
    case ParamVariant::Values:
        // No value, rather than a number, tells ReadBack that this row adds nothing; if no other
        // row supplies the word, it stays as stored.
        if (index < 0 || size_t(index) >= row.values.size())
            return std::nullopt;
        return row.values[size_t(index)];
    case ParamVariant::Mapped:
        return row.toValue ? row.toValue(index) : index;
    default:
        return std::nullopt;
    }
}

// Whether the record is long enough for the row's words. Rows without a word carry -1 and pass,
// because length is never negative.
bool Present(const DialogState &state, const ParamRow &row)
{
    if (row.word >= state.length || row.word2 >= state.length)
        return false;
    return true;
}

// The entries of a row: its fixed (or leading) entries, then its source's.
QStringList RowEntries(const ParamRow &row, const DialogState *state)
{
    // The fixed entries come first, so they shift the source's entries: with two fixed entries,
    // the source's entry 0 has index 2. The variant's arithmetic in IndexOf and ValueOf has to
    // match that shift.
    QStringList items = row.fixed;
    items += ListEntries(row.source, state);
    return items;
}

// Whether the named box is checked; an unknown name counts as unchecked.
bool Checked(const DialogState &state, const QString &objectName)
{
    // Notes have an empty objectName, so without this test a row that has no guard would find the
    // first note instead of no control.
    if (objectName.isEmpty())
        return false;
    const int g = state.Row(objectName);
    return g >= 0 && state.now[size_t(g)].index == 1;
}

// The entry chosen in another list (-1 none or no such list).
int ChosenIn(const DialogState *state, const QString &objectName)
{
    // The state may be null, since lists can be asked for without a dialog; that reads as nothing
    // chosen.
    const int of = state ? state->Row(objectName) : -1;
    return of >= 0 ? state->now[size_t(of)].index : -1;
}

// The text a quick pick puts into its operand: the row's own pickText if it has one, else a
// field's offset, else the entry's index. The caller has already excluded a negative index.
QString PickText(const ParamRow &row, const DialogState &state, int index)
{
    if (row.pickText)
        return row.pickText(state, index);
    if (row.source.kind == ListKind::FieldsOfRow) {
        // A field stands for its offset inside the record.
        const int k = ChosenIn(&state, row.source.of);
        // Entry k of the category list is R type k + 1. RecordFieldsOf must list the fields in the
        // same order as the RecordFieldItems rows, because the chosen index is used for both.
        const std::vector<RecordField> fields = k >= 0 ? RecordFieldsOf(k + 1) : std::vector<RecordField>();
        return index < int(fields.size()) ? QString::number(fields[size_t(index)].offset) : QString();
    }
    return QString::number(index);
}

// Whether a list takes its entries from the choice made in objectName and so must be refilled when
// that choice changes.
bool FollowsList(const ListSource &source, const QString &objectName)
{
    return (source.kind == ListKind::RecordsOfRow || source.kind == ListKind::FieldsOfRow) &&
           source.of == objectName;
}

// A quick pick writes the chosen entry into its operand's edit, unless the operand's
// "变量" box is checked.
void Pick(DialogState &state, const ParamRow &row, int index, std::vector<int> &changed)
{
    if (row.variant != ParamVariant::QuickPick || index < 0 || row.target.isEmpty() || Checked(state, row.guard))
        return;
    const int t = state.Row(row.target);
    // A disabled operand lies outside the record, so it is not written and is not reported as
    // changed.
    if (t >= 0 && state.now[size_t(t)].enabled) {
        state.now[size_t(t)].text = PickText(row, state, index);
        changed.push_back(t);
    }
}

bool ParseRow(const ParamRow &row, const ControlState &c, int32_t &value)
{
    // The address is shown without a prefix, and the "$" makes TryStrToInt read the digits as
    // hexadecimal.
    if (row.variant == ParamVariant::Hex)
        return TryStrToInt(QStringLiteral("$") + c.text, value);
    return TryStrToInt(c.text, value);
}

} // namespace

// The word as it stood when the dialog was filled, not what the controls show now. Words count
// from 1, and one outside the record reads as 0.
int16_t DialogState::Word(int word) const
{
    if (word < 1 || word >= length)
        return 0;
    return original.par[size_t(word)];
}

// The index of the first row with this name, valid for table.rows and now alike, or -1.
int DialogState::Row(const QString &objectName) const
{
    for (size_t i = 0; i < table.rows.size(); ++i)
        if (table.rows[i].objectName == objectName)
            return int(i);
    return -1;
}

// Builds the entries at the moment of the call. Only the two kinds that depend on another row use
// the state; the others work with a null one.
QStringList ListEntries(const ListSource &source, const DialogState *state)
{
    switch (source.kind) {
    case ListKind::None:
        return {};
    case ListKind::Records:
        return RecordItems(source.arg);
    case ListKind::Battles:
        return BattleItems();
    case ListKind::Dialogues:
        return TalkComboItems(TalkList);
    case ListKind::Names:
        return TalkComboItems(NameList);
    case ListKind::GuideDialogues:
        return NumberedTalkItems(TalkList);
    case ListKind::GuideNames:
        return NumberedTalkItems(NameList);
    case ListKind::SubCodes:
        return SubCodeItems(kdef50);
    case ListKind::SceneEventFields:
        return SceneEventFieldItems(SceneEventLayout);
    case ListKind::Memory:
        return MemoryItems(Memory50List);
    case ListKind::RTypeNames:
        return RTypeNameItems(source.arg, source.last);
    case ListKind::RecordsOfRow: {
        // No category chosen offers no records (type 0 is no category).
        const int k = ChosenIn(state, source.of);
        return k >= 0 ? RecordItems(k + 1) : QStringList();
    }
    case ListKind::FieldsOfRow: {
        const int k = ChosenIn(state, source.of);
        return k >= 0 ? RecordFieldItems(k + 1, true) : QStringList();
    }
    case ListKind::Built:
        return source.build ? source.build() : QStringList();
    }
    return {};
}

// Returns a copy of the table with the overrides for this code applied. Rows keep their places and
// only variant, source and fixed are replaced; the word, the name and the rest stay. The overrides
// are then dropped, so the result serves this one code.
DialogTable TableForCode(const DialogTable &table, int code)
{
    DialogTable out = table;
    for (const RowOverride &o : table.overrides) {
        if (std::find(o.codes.begin(), o.codes.end(), code) == o.codes.end())
            continue;
        for (ParamRow &row : out.rows)
            if (row.objectName == o.objectName) {
                row.variant = o.variant;
                row.source = o.source;
                row.fixed = o.fixed;
            }
    }
    out.overrides.clear();
    return out;
}

// Builds the state in two passes: first each row from its own word, then the quick picks and shown
// texts, which need the other rows to be filled.
DialogState FillDialog(const DialogTable &table, const Tattrib &atrb, const TKDEFini &kdef)
{
    DialogState state;
    state.table = TableForCode(table, atrb.attribnum);
    state.original = atrb;
    // The length is held to the words that par really has, so a parcount larger than the vector
    // cannot lead Word past its end. Table, original and length must be set before the loop,
    // because Present and Word read them.
    state.length = std::max(0, std::min(int(atrb.parcount), int(atrb.par.size())));
    if (IsJumpCode(kdef, atrb.attribnum)) {
        const TKDEFitem &item = kdef.KDEFitem[size_t(atrb.attribnum)];
        state.yesjump = item.yesjump;
        state.nojump = item.nojump;
        // Both jump words must lie inside the record, since changing the sense in ReadBack writes
        // both.
        state.jumpUsable = item.yesjump < state.length && item.nojump < state.length;
    }
    const std::vector<ParamRow> &rows = state.table.rows;
    state.now.resize(rows.size());

    // Rows are filled in table order. A list that depends on another row reads that row's index
    // here, so its category must stand earlier in the table.
    for (size_t r = 0; r < rows.size(); ++r) {
        const ParamRow &row = rows[r];
        ControlState &c = state.now[r];
        const bool present = Present(state, row);
        const int value = present ? state.Word(row.word) : 0;
        c.enabled = present;
        // The entries must exist before the index is worked out, because the index is bounded by
        // their number.
        if (IsListVariant(row.variant))
            c.items = RowEntries(row, &state);
        switch (row.variant) {
        case ParamVariant::Edit:
            c.text = QString::number(value);
            break;
        case ParamVariant::Hex: {
            // The casts to uint16_t stop a negative word from spreading its sign into the upper
            // half: high 0x12 with low -4096 (0xF000) gives 0x12F000.
            const uint32_t high = present ? uint16_t(state.Word(row.word2)) : 0;
            c.text = MemoryAddressText((high << 16) | uint16_t(value));
            break;
        }
        case ParamVariant::HighByte:
            // Only the upper byte is shown: a word of 0x0305 gives 3.
            c.text = QString::number((uint16_t(value) >> 8) & 0xFF);
            break;
        case ParamVariant::B:
            c.index = value != 0 ? 1 : 0;
            break;
        case ParamVariant::V:
            c.index = row.bit >= 0 && row.bit < 16 && ((uint16_t(value) >> row.bit) & 1u) ? 1 : 0;
            break;
        case ParamVariant::J:
        case ParamVariant::GuideJump:
            // The two variants differ for a labelway of 0: J shows entry 1, because it tests for
            // exactly 1, while GuideJump shows entry 0, because it tests for a negative value.
            c.index = InList(row.variant == ParamVariant::J ? (atrb.labelway == 1 ? 0 : 1)
                                                            : (atrb.labelway < 0 ? 1 : 0),
                             int(c.items.size()));
            // The row's own word says nothing about the jump, so the earlier enabled value is
            // replaced by whether both jump words exist.
            c.enabled = state.jumpUsable;
            break;
        case ParamVariant::QuickPick:
        case ParamVariant::Display:
        case ParamVariant::Note:
        case ParamVariant::Custom:
            break; // after every row stands
        default:
            c.index = IndexOf(row, value, int(c.items.size()));
            break;
        }
    }

    // A quick pick preselects its operand's entry unless its "变量" box says the operand
    // names a variable; a shown text follows its list.
    for (size_t r = 0; r < rows.size(); ++r) {
        const ParamRow &row = rows[r];
        ControlState &c = state.now[r];
        if (row.variant == ParamVariant::QuickPick && row.preselects && c.enabled && !Checked(state, row.guard)) {
            // IndexOf knows no mapping for QuickPick itself and would return -1, so a copy of the
            // row borrows the list variant named in pickAs.
            ParamRow as = row;
            as.variant = row.pickAs;
            c.index = IndexOf(as, state.Word(row.word), int(c.items.size()));
        } else if (row.variant == ParamVariant::Display && row.display) {
            const int of = state.Row(row.target);
            c.text = row.display(of >= 0 ? state.now[size_t(of)].index : -1);
        }
    }

    // The table's hook runs before the snapshot below, so whatever it sets belongs to the filled
    // state and not to the user's changes.
    if (state.table.initial)
        state.table.initial(state);
    state.filled = state.now;
    state.acted.assign(state.now.size(), false);
    return state;
}

namespace {

// Stores a control's new value and carries out what follows from it, for user acts and refills
// alike. Returns the rows to redraw, the changed one first; a row can appear more than once. A row
// outside the table changes nothing.
std::vector<int> ApplyChange(DialogState &state, int row, const ControlState &value)
{
    std::vector<int> changed;
    if (row < 0 || size_t(row) >= state.now.size())
        return changed;
    // The old value is kept because the jump swap below must tell a real change of sense from
    // choosing the same entry again, which would swap the offsets back.
    const ControlState before = state.now[size_t(row)];
    state.now[size_t(row)] = value;
    changed.push_back(row);
    const std::vector<ParamRow> &rows = state.table.rows;
    const ParamRow &self = rows[size_t(row)];
    const int index = value.index;

    Pick(state, self, index, changed);
    if (self.variant == ParamVariant::GuideJump && index != before.index && state.jumpUsable) {
        // The offset typed for one sense moves to the word of the other sense.
        int yes = -1, no = -1;
        for (size_t r = 0; r < rows.size(); ++r)
            if (rows[r].variant == ParamVariant::Edit) {
                if (rows[r].word == state.yesjump)
                    yes = int(r);
                else if (rows[r].word == state.nojump)
                    no = int(r);
            }
        // Both edits must be in the table, otherwise neither text moves. With "12" for yes and "0"
        // for no, changing the sense leaves "0" and "12".
        if (yes >= 0 && no >= 0) {
            std::swap(state.now[size_t(yes)].text, state.now[size_t(no)].text);
            changed.push_back(yes);
            changed.push_back(no);
        }
    }
    for (size_t r = 0; r < rows.size(); ++r) {
        const ParamRow &other = rows[r];
        if (FollowsList(other.source, self.objectName)) {
            ControlState &c = state.now[r];
            c.items = RowEntries(other, &state);
            // The old choice belonged to the old entries, so it is dropped; the list starts at its
            // first entry or with none, as the row asks.
            c.index = other.refillSelectsFirst && !c.items.isEmpty() ? 0 : -1;
            changed.push_back(int(r));
            // A refilled quick pick that starts at its first entry also writes that entry to its
            // operand, just as if it had been chosen. With none chosen, Pick does nothing.
            Pick(state, other, c.index, changed);
        }
        if (other.variant == ParamVariant::Display && other.target == self.objectName && other.display) {
            state.now[r].text = other.display(index);
            changed.push_back(int(r));
        }
    }
    return changed;
}

} // namespace

// The way in for a user's act: marks the row as acted on, then applies the change. Only this row
// is marked, not the rows that change along with it.
std::vector<int> ChangeControl(DialogState &state, int row, const ControlState &value)
{
    // A list where nothing ends up chosen was not chosen from.
    if (row >= 0 && size_t(row) < state.acted.size() &&
        (!IsListVariant(state.table.rows[size_t(row)].variant) || value.index >= 0))
        state.acted[size_t(row)] = true;
    return ApplyChange(state, row, value);
}

// Rebuilds a list whose underlying data changed and selects index, or nothing when the new entries
// do not reach that far. Rows that are not lists are left alone.
std::vector<int> RefillListEntries(DialogState &state, int row, int index)
{
    if (row < 0 || size_t(row) >= state.now.size() || !IsListVariant(state.table.rows[size_t(row)].variant))
        return {};
    ControlState c = state.now[size_t(row)];
    c.items = RowEntries(state.table.rows[size_t(row)], &state);
    c.index = InList(index, int(c.items.size()));
    // The filled snapshot gets the new entries too, so the refill itself does not make the items
    // differ from it; its chosen index stays as it was.
    if (size_t(row) < state.filled.size())
        state.filled[size_t(row)].items = c.items;
    // Not the user's act: the list follows its data.
    return ApplyChange(state, row, c);
}

namespace {

// Looks up a control by name and changes a copy of it, so that ChangeControl still finds the old
// value in the state and can carry out the follow-ups. False means only that no such control
// exists.
bool Act(DialogState &state, const QString &objectName, const std::function<void(ControlState &)> &act)
{
    const int r = state.Row(objectName);
    if (r < 0)
        return false;
    ControlState c = state.now[size_t(r)];
    act(c);
    ChangeControl(state, r, c);
    return true;
}

} // namespace

// An index outside the entries becomes none chosen, and ChangeControl then does not count it as an
// act on the list.
bool ChooseEntry(DialogState &state, const QString &objectName, int index)
{
    return Act(state, objectName, [index](ControlState &c) { c.index = InList(index, int(c.items.size())); });
}

// Stores the text unchecked; whether it is a number is decided only in ReadBack.
bool TypeText(DialogState &state, const QString &objectName, const QString &text)
{
    return Act(state, objectName, [&text](ControlState &c) { c.text = text; });
}

// Check boxes share the index field with lists: 1 is checked, 0 is not.
bool SetChecked(DialogState &state, const QString &objectName, bool checked)
{
    return Act(state, objectName, [checked](ControlState &c) { c.index = checked ? 1 : 0; });
}

namespace {

// The rows that own only part of a word. A B row on the same word owns it whole and is therefore
// not included.
bool IsFlagRow(const ParamRow &row)
{
    return row.variant == ParamVariant::V || row.variant == ParamVariant::HighByte;
}

// A word written by "变量" boxes (and a count in its high byte).
bool IsFlagWord(const DialogState &state, int word)
{
    for (size_t r = 0; r < state.table.rows.size(); ++r)
        if (state.table.rows[r].word == word && IsFlagRow(state.table.rows[r]) && state.now[r].enabled)
            return true;
    return false;
}

// The flag word as stored, with the bits of the boxes the user changed set or cleared and
// the count replaced when it changed: bits without a box keep what they hold.
int16_t FlagWord(const DialogState &state, int word, const std::vector<int32_t> &parsed)
{
    // Starts from the word as it was when the dialog was filled, so bits that no box covers
    // survive.
    uint16_t value = uint16_t(state.original.par[size_t(word)]);
    const std::vector<ParamRow> &rows = state.table.rows;
    for (size_t r = 0; r < rows.size(); ++r) {
        const ParamRow &row = rows[r];
        if (row.word != word || !IsFlagRow(row) || !state.now[r].enabled || !state.Changed(int(r)))
            continue;
        if (row.variant == ParamVariant::HighByte) {
            // Keeps the low byte and takes only eight bits of the count: 0x0305 with a count of 7
            // becomes 0x0705, and a count of 256 would store 0.
            value = uint16_t((value & 0x00FF) | ((uint32_t(parsed[r]) & 0xFF) << 8));
        } else if (row.bit >= 0 && row.bit < 16) {
            const uint16_t bit = uint16_t(1u << row.bit);
            // Sets or clears this one bit: clearing bit 2 of 0x0705 gives 0x0701.
            value = state.now[r].index == 1 ? uint16_t(value | bit) : uint16_t(value & ~bit);
        }
    }
    return int16_t(value);
}

} // namespace

// Writes the controls into atrb. When a field holds no integer, the result names its row and text,
// and atrb is unchanged.
ReadBackResult ReadBack(const DialogState &state, Tattrib &atrb)
{
    const std::vector<ParamRow> &rows = state.table.rows;
    // First every field, so that a text that is no integer changes nothing.
    std::vector<int32_t> parsed(rows.size(), 0);
    for (size_t r = 0; r < rows.size(); ++r) {
        const ControlState &c = state.now[r];
        // Disabled fields are skipped, so their text can neither fail the read-back nor reach a
        // word.
        if (!HasTextField(rows[r].variant) || !c.enabled)
            continue;
        if (!ParseRow(rows[r], c, parsed[r]))
            return {false, int(r), c.text};
    }

    // All writing goes to a copy, which replaces atrb only at the end.
    Tattrib out = atrb;
    const int length = std::min(state.length, int(out.par.size()));
    // The order of the steps matters, because a later step sees what earlier ones wrote. A J row's
    // jump step placed after the offsets moves the newly typed offset; placed before them, it
    // moves the stored one, and a changed edit then overwrites its own word.
    for (const int step : state.table.readBack) {
        if (step == JumpStep) {
            for (size_t r = 0; r < rows.size(); ++r) {
                const ParamVariant v = rows[r].variant;
                if ((v != ParamVariant::J && v != ParamVariant::GuideJump) || !state.jumpUsable ||
                    !state.Changed(int(r)))
                    continue;
                int16_t &yes = out.par[size_t(state.yesjump)];
                int16_t &no = out.par[size_t(state.nojump)];
                const int index = state.now[r].index;
                // Compared with the sense at filling, so choosing the other sense and then going
                // back leaves the jump as it was.
                const int16_t way = state.original.labelway;
                if (v == ParamVariant::J) {
                    // The offset moves to the other word: the target stays, the sense flips.
                    if (index == 0 && way != 1) {
                        // The copy must come before the clearing, or the offset would be lost.
                        // From labelway -1 with yes 0 and no 12, entry 0 gives yes 12, no 0 and
                        // labelway 1.
                        yes = no;
                        no = 0;
                        out.labelway = 1;
                    } else if (index != 0 && way != -1) {
                        no = yes;
                        yes = 0;
                        out.labelway = -1;
                    }
                } else if (index == 0 && way < 0) {
                    // Nothing is moved here, unlike for J: ApplyChange has already swapped the
                    // typed offsets, and the edits' own steps store them. Only the sense flips and
                    // the word of the abandoned sense is cleared.
                    out.labelway = 1;
                    no = 0;
                } else if (index == 1 && way > 0) {
                    out.labelway = -1;
                    yes = 0;
                }
            }
            continue;
        }
        // Words beyond the record are passed over, so a table may describe more words than a short
        // record holds.
        if (step < 1 || step >= length)
            continue;
        // Flag words are handled bit by bit; adding up their boxes as below would lose the bits
        // that have no box.
        if (IsFlagWord(state, step)) {
            out.par[size_t(step)] = FlagWord(state, step, parsed);
            continue;
        }
        bool touched = false;
        bool any = false;
        // Several rows may share a word, and their values are added: an edit with 100 and a
        // checked box give 101. Once one of them is touched, all enabled ones count.
        int32_t sum = 0;
        for (size_t r = 0; r < rows.size(); ++r) {
            const ParamRow &row = rows[r];
            const bool low = row.word == step;
            const bool high = row.variant == ParamVariant::Hex && row.word2 == step;
            if ((!low && !high) || !WritesWord(row.variant) || !state.now[r].enabled)
                continue;
            const ControlState &c = state.now[r];
            if (row.keepWhenNone && c.index < 0 && IsListVariant(row.variant))
                continue; // nothing chosen: the word stays
            touched = touched || state.Changed(int(r));
            switch (row.variant) {
            case ParamVariant::Edit:
                sum += parsed[r];
                any = true;
                break;
            case ParamVariant::Hex:
                // Each step takes its own half of the address: 0x12F000 puts 0xF000 in the low
                // word and 0x12 in the high one. The unsigned cast makes the shift fill with
                // zeros.
                sum += low ? int32_t(uint32_t(parsed[r]) & 0xFFFF) : int32_t(uint32_t(parsed[r]) >> 16);
                any = true;
                break;
            case ParamVariant::B:
                sum += c.index == 1 ? 1 : 0;
                any = true;
                break;
            default:
                if (const std::optional<int32_t> v = ValueOf(row, c.index)) {
                    sum += *v;
                    any = true;
                }
                break;
            }
        }
        // Untouched controls leave their word as it was (see the header).
        if (touched && any)
            out.par[size_t(step)] = int16_t(uint16_t(uint32_t(sum)));
    }
    atrb = std::move(out);
    return {};
}

// Returns one line for each contradiction found in a table, none when it finds nothing. The rows
// are checked as written, without applying the overrides.
QStringList CheckDialogTable(const DialogTable &table)
{
    QStringList problems;
    const QString where = table.name + QLatin1Char(' ');
    QSet<QString> names;
    QSet<int> written;
    bool jump = false;
    auto known = [&](const QString &name) {
        for (const ParamRow &r : table.rows)
            if (r.objectName == name)
                return true;
        return false;
    };
    for (size_t i = 0; i < table.rows.size(); ++i) {
        const ParamRow &row = table.rows[i];
        // A row without a name is reported by its position in the table.
        const QString at = where + (row.objectName.isEmpty() ? QString::number(i) : row.objectName);
        if (row.variant != ParamVariant::Note) {
            if (row.objectName.isEmpty())
                problems << at + QStringLiteral(": no objectName");
            else if (names.contains(row.objectName))
                problems << at + QStringLiteral(": objectName used twice");
            names.insert(row.objectName);
        }
        if (row.variant == ParamVariant::J || row.variant == ParamVariant::GuideJump) {
            jump = true;
            // FillDialog and ReadBack treat the sense as entry 0 or 1, so both entries must exist.
            if (row.fixed.size() != 2)
                problems << at + QStringLiteral(": a jump sense needs two entries");
        }
        if (WritesWord(row.variant)) {
            if (row.word < 1)
                problems << at + QStringLiteral(": writes no parameter word");
            // The word is noted even when it is invalid, so a row with word -1 can also be
            // reported below as never written.
            written.insert(row.word);
            if (row.variant == ParamVariant::Hex) {
                if (row.word2 < 1)
                    problems << at + QStringLiteral(": an address needs its high word");
                written.insert(row.word2);
            }
            if (row.variant == ParamVariant::V && (row.bit < 0 || row.bit > 15))
                problems << at + QStringLiteral(": flag bit outside the word");
            // The values and the fixed entries are matched by position, so a missing value would
            // leave an entry that reads back nothing.
            if (row.variant == ParamVariant::Values && row.values.size() != size_t(row.fixed.size()))
                problems << at + QStringLiteral(": a value for every entry");
            if (row.variant == ParamVariant::Mapped && (!row.toIndex || !row.toValue))
                problems << at + QStringLiteral(": mapping functions missing");
        }
        if (row.variant == ParamVariant::QuickPick) {
            if (row.word < 1)
                problems << at + QStringLiteral(": a quick pick needs its operand");
            if (!row.target.isEmpty() && !known(row.target))
                problems << at + QStringLiteral(": unknown target ") + row.target;
        }
        if (row.variant == ParamVariant::Display && (!known(row.target) || !row.display))
            problems << at + QStringLiteral(": shows nothing");
        if (!row.guard.isEmpty() && !known(row.guard))
            problems << at + QStringLiteral(": unknown guard ") + row.guard;
        // Looks only at earlier rows, while known accepts a name anywhere in the table.
        auto before = [&](const QString &name) {
            for (size_t j = 0; j < i; ++j)
                if (table.rows[j].objectName == name)
                    return true;
            return false;
        };
        if (!row.beside.isEmpty() && !before(row.beside))
            problems << at + QStringLiteral(": stands beside a control that does not come before it: ") +
                            row.beside;
        // FillDialog builds the records from the category's choice as it goes down the rows, so a
        // category further down would not be filled yet.
        if (row.source.kind == ListKind::RecordsOfRow && !before(row.source.of))
            problems << at + QStringLiteral(": its category list must come first");
    }
    QSet<int> ordered;
    bool jumpStep = false;
    for (int step : table.readBack) {
        if (step == JumpStep) {
            jumpStep = true;
            continue;
        }
        if (ordered.contains(step))
            problems << where + QStringLiteral("word %1 written twice").arg(step);
        ordered.insert(step);
        // Such a step would do nothing in ReadBack, because no row could mark the word as touched.
        if (!written.contains(step))
            problems << where + QStringLiteral("word %1 has no control").arg(step);
    }
    // A word left out of the read-back order would silently lose what the user entered.
    for (int w : written)
        if (!ordered.contains(w))
            problems << where + QStringLiteral("word %1 is never written").arg(w);
    // Without the jump step ReadBack would ignore a changed sense, and a step without a jump row
    // has nothing to act on.
    if (jump != jumpStep)
        problems << where + QStringLiteral("the jump sense and the read-back order disagree");
    // TableForCode passes over an override whose name matches no row, so a misspelt name would
    // show up only here.
    for (const RowOverride &o : table.overrides)
        if (!known(o.objectName))
            problems << where + QStringLiteral("override of unknown control ") + o.objectName;
    return problems;
}
