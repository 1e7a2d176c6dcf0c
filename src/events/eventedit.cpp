/*
 * Changes the working event for the editor's commands and converts events and dialogues to and
 * from text. The working event is one list that mixes instructions with label lines, and the line
 * indexes passed in count both kinds. Label lines can move on a rebuild, so an edited instruction
 * is found again by its place among the instructions. Inserting and pasting change only the
 * working event and label count, while ApplyWords also writes the event back to the list through
 * RebuildEvent. The clipboard and export functions leave the editing state alone and work on what
 * they are given.
 */
#include "events/eventedit.h"

#include "events/icttext.h"
#include "head/codecs.h"
#include "head/rdata.h"
#include "platform/ini.h"

#include <QtEndian>

#include <algorithm>
#include <set>

namespace {

// Index of the instruction with this place among the instruction lines, -1 if none.
int LineOfOrdinal(const Tevent &event, int ordinal)
{
    int seen = 0;
    for (int i = 0; i < int(event.attrib.size()); ++i) {
        if (IsLabelLine(event.attrib[size_t(i)]))
            continue;
        if (seen++ == ordinal)
            return i;
    }
    return -1;
}

// Inverse of LineOfOrdinal for an instruction line. The index must not exceed the list size, as it
// is not checked here.
int OrdinalOfLine(const Tevent &event, int index)
{
    int seen = 0;
    for (int i = 0; i < index; ++i)
        if (!IsLabelLine(event.attrib[size_t(i)]))
            ++seen;
    return seen;
}

int ClampFocus(const Tevent &event, int focus)
{
    // The list size itself is a valid result and means an insertion after the last line; a focus
    // of -1 becomes 0.
    return std::clamp(focus, 0, int(event.attrib.size()));
}

} // namespace

int TargetLine(const Tevent &event, int focus)
{
    if (focus < 0 || focus >= int(event.attrib.size()))
        return -1;
    const Tattrib &a = event.attrib[size_t(focus)];
    return IsLabelLine(a) ? FindJumpOfLabel(event, a.labelfrom) : focus;
}

std::vector<int> LinkedSelection(const Tevent &event, const std::vector<int> &selected)
{
    // The set drops duplicates and sorts, so a jump selected together with its own label line
    // still gives each index once, in ascending order.
    std::set<int> out;
    const int count = int(event.attrib.size());
    for (int s : selected) {
        if (s < 0 || s >= count)
            continue;
        out.insert(s);
        const Tattrib &a = event.attrib[size_t(s)];
        if (IsLabelLine(a)) {
            const int j = FindJumpOfLabel(event, a.labelfrom);
            if (j >= 0)
                out.insert(j);
        } else if (IsJumpLine(a)) {
            for (int i = 0; i < count; ++i) {
                const Tattrib &b = event.attrib[size_t(i)];
                if (IsLabelLine(b) && b.labelfrom == a.labelstatus)
                    out.insert(i);
            }
        }
    }
    return {out.begin(), out.end()};
}

int ApplyWords(TEventEditState &state, int n, int focus, const std::vector<int16_t> &words,
               const TKDEFini &kdef)
{
    Tevent &event = state.nowevent;
    const int t = TargetLine(event, focus);
    // All conditions are tested before the first change. RebuildEvent would refuse a bad n too,
    // but only after the line had been altered.
    if (t < 0 || words.empty() || n < 0 || n >= int(state.eventlist.size()))
        return -1;
    const int ordinal = OrdinalOfLine(event, t);
    Tattrib &a = event.attrib[size_t(t)];
    // The old code, jump state and offset are read now because the next steps overwrite the words
    // they come from.
    const int16_t oldCode = a.attribnum;
    const bool wasJump = IsJumpLine(a);
    const int16_t oldOffset = OffsetInUse(a, kdef);

    for (size_t i = 0; i < a.par.size() && i < words.size(); ++i)
        a.par[i] = words[i];
    a.attribnum = a.par.empty() ? words[0] : a.par[0];
    const int len = CodeLength(kdef, a.attribnum);
    a.parcount = int16_t(len);
    // Growing fills the new words with 0 and shrinking drops the surplus. Setting word 0
    // afterwards matters for a line that held no words, whose word 0 would otherwise be the
    // filler.
    a.par.resize(size_t(len), 0);
    a.par[0] = a.attribnum;

    if (a.attribnum != oldCode) {
        // A real copy is needed, since the deletion erases the element that a refers to. The copy
        // is marked plain so that InsertAttrib places no label for it, while the original keeps
        // its label number so that DeleteAttrib can find and remove its label line.
        Tattrib copy = a;
        copy.labelstatus = copy.labelfrom = copy.labelto = PlainStatus;
        DeleteAttrib(event, t, state.labelcount, kdef);
        // A backward jump's label line stood above it and went with it.
        const int at = (wasJump && oldOffset < 0) ? t - 1 : t;
        InsertAttrib(event, copy, at, kdef);
    }
    // Writes the working event to the list and decodes it again, which renumbers the jumps and
    // places their labels anew. References into the old lines are dead after this.
    RebuildEvent(state, n, kdef);
    // The rebuild moves label lines, never instructions: the edited one keeps its place
    // among the instructions.
    return LineOfOrdinal(state.nowevent, ordinal);
}

int InsertNewLine(TEventEditState &state, int focus, const Tattrib &line, const TKDEFini &kdef)
{
    Tevent &event = state.nowevent;
    const int pos = ClampFocus(event, focus);
    InsertAttrib(event, line, pos, kdef);
    if (IsJumpLine(line)) {
        // The search goes by label number, so the number in line must not be in use by another
        // jump of the event. A backward jump's label goes in above it, which makes the result pos
        // + 1.
        const int j = FindJumpOfLabel(event, line.labelstatus);
        if (j >= 0)
            return j;
    }
    return pos;
}

std::vector<Tattrib> CopyInstructions(const Tevent &event, const std::vector<int> &selected, const TKDEFini &kdef)
{
    std::vector<int> rows;
    for (int r : selected)
        if (r >= 0 && r < int(event.attrib.size()) && !IsLabelLine(event.attrib[size_t(r)]))
            rows.push_back(r);
    // The lookup of targets below is a binary search and needs sorted rows. Without duplicates,
    // rows[k] is also the source line of out[k].
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<Tattrib> out;
    out.reserve(rows.size());
    for (int r : rows)
        out.push_back(event.attrib[size_t(r)]);

    // A jump whose target was copied too keeps landing on it in the block, also when
    // lines between them were left out; other jumps keep their distance.
    for (size_t k = 0; k < rows.size(); ++k) {
        Tattrib &a = out[k];
        if (!IsJumpLine(a))
            continue;
        int target = FindLabelLine(event, a.labelstatus);
        if (target < 0)
            continue;
        // Several labels can stand on one place, so the instruction the jump lands on is the first
        // line below them that is no label. A jump to the end of the event reaches the list size,
        // which is not in rows, and keeps its offset.
        while (target < int(event.attrib.size()) && IsLabelLine(event.attrib[size_t(target)]))
            ++target;
        const auto hit = std::lower_bound(rows.begin(), rows.end(), target);
        if (hit == rows.end() || *hit != target)
            continue;
        const size_t t = size_t(hit - rows.begin());
        int distance = 0;
        // Offsets count from the end of the jump. Forward, only the lines between count: lengths 3
        // and 2 in between give 5. Backward, the target and the jump itself count too: a target of
        // 3 words right above a jump of 4 gives -7.
        if (t > k) {
            for (size_t x = k + 1; x < t; ++x)
                distance += out[x].parcount;
        } else {
            for (size_t x = t; x <= k; ++x)
                distance -= out[x].parcount;
        }
        // Adding the difference between the wanted and the present offset sets the word in use to
        // exactly distance.
        AddToOffsetInUse(a, distance - OffsetInUse(a, kdef), kdef);
    }
    return out;
}

void PasteInstructions(TEventEditState &state, int focus, const std::vector<Tattrib> &buffer,
                       const TKDEFini &kdef)
{
    Tevent &event = state.nowevent;
    const int pos = ClampFocus(event, focus);
    // The whole block goes in first as plain instructions, in its order, so that the
    // jumps of the working event that span the place take its length; only then do the
    // block's jumps look for their labels, so that a jump back into the block (a loop)
    // finds the block's own instructions and not the lines that stood above it.
    std::vector<size_t> jumps;
    for (size_t k = 0; k < buffer.size(); ++k) {
        Tattrib a = buffer[k];
        if (IsJumpLine(a))
            jumps.push_back(k);
        // As a plain line it gets no label line on insertion, so the block stays contiguous and
        // buffer entry k stands at pos + k, which the numbering below relies on.
        a.labelstatus = PlainStatus;
        InsertAttrib(event, a, pos + int(k), kdef);
    }
    // Fresh label numbers, so that no pasted jump is confused with one of the event.
    std::vector<int16_t> labels;
    for (size_t k : jumps) {
        Tattrib &a = event.attrib[size_t(pos) + k];
        // labelcount is the highest label number in use, counted from 0, so it is raised before
        // use: with jumps 0 to 2 the first pasted jump gets 3.
        ++state.labelcount;
        a.labelstatus = int16_t(state.labelcount);
        a.labelto = a.labelstatus;
        labels.push_back(a.labelstatus);
    }
    // Each placed label line shifts the lines below it, so the jumps are looked up by number and
    // not by their earlier index.
    for (int16_t label : labels)
        PlaceLabelLine(event, FindJumpOfLabel(event, label), kdef);
}

QString ArrangeAsterisks(const QString &text, int interval)
{
    QString plain = text;
    plain.remove(QLatin1Char('*'));
    if (interval <= 0)
        return plain;
    QString out;
    out.reserve(plain.size() + plain.size() / interval + 1);
    for (qsizetype i = 0; i < plain.size(); ++i) {
        out += plain[i];
        // Positions count in the text without asterisks, so arranging twice gives the same result.
        // Interval 2 turns "ab*cde" into "ab*cd*e", and a text of exact length ends with an
        // asterisk.
        if ((i + 1) % interval == 0)
            out += QLatin1Char('*');
    }
    return out;
}

QString NewTalkText()
{
    return QStringLiteral("請輸入對話內容，若為原版對話，每隔12個漢字加一個星號*");
}

QString EventClipboardText(int eventNum, const Tevent &event)
{
    const QString crlf = QStringLiteral("\r\n");
    QString out = QStringLiteral(";KdefEvent") + QString::number(eventNum) + crlf;
    for (const Tattrib &a : event.attrib) {
        // A label line gets only its text behind the semicolon. Like the heading, it holds no
        // words for ParseEventClipboard, which skips it.
        if (!IsLabelLine(a))
            for (int16_t w : a.par)
                out += QString::number(w) + QLatin1Char(' ');
        out += QLatin1Char(';') + IctText(a) + crlf;
    }
    return out;
}

ClipboardParse ParseEventClipboard(const QString &text, TEventData &target, const TKDEFini &kdef)
{
    std::vector<int16_t> words;
    // Lines end with CR LF; a bare LF from another program ends a line too.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const qsizetype semi = line.indexOf(QLatin1Char(';'));
        const QStringList fields = SplitIniList(semi < 0 ? line : line.left(semi), QLatin1Char(' '));
        if (fields.isEmpty())
            continue;
        int32_t value = 0;
        // One bad number rejects the whole text, and target is still untouched then. Numbers are
        // read as 32-bit and cut to 16 bits, so 65535 becomes -1.
        if (!TryStrToInt(fields[0], value))
            return ClipboardParse::NotANumber;
        const int16_t code = int16_t(value);
        const int len = CodeLength(kdef, code);
        words.push_back(code);
        for (int j = 1; j < len; ++j) {
            // Reset for each word, so that a missing field gives 0 and not the value before it.
            value = 0;
            if (j < fields.size() && !TryStrToInt(fields[j], value))
                return ClipboardParse::NotANumber;
            words.push_back(int16_t(value));
        }
    }
    if (words.empty())
        return ClipboardParse::NoInstruction;
    target.data.resize(qsizetype(words.size()) * 2);
    uchar *out = reinterpret_cast<uchar *>(target.data.data());
    for (size_t i = 0; i < words.size(); ++i)
        qToLittleEndian<int16_t>(words[i], out + 2 * i);
    target.datalen = int32_t(target.data.size());
    return ClipboardParse::Ok;
}

QStringList DialogueExportLines(const std::vector<TTalkStr> &list)
{
    QStringList lines;
    lines.reserve(qsizetype(list.size()) * 2 + 2);
    lines << QStringLiteral("对话文件——总数：") + QString::number(list.size()) << QStringLiteral(" ");
    for (size_t i = 0; i < list.size(); ++i)
        lines << QString::number(i) + QLatin1Char(':') + TextForDisplay(DecodeTalkText(list[i]))
              << QStringLiteral(" ");
    return lines;
}

QStringList EventExportLines(const std::vector<TEventData> &events, const TKDEFini &kdef)
{
    QStringList lines;
    lines << QStringLiteral("事件文件——总数：") + QString::number(events.size());
    Tevent decoded, labelled;
    for (size_t i = 0; i < events.size(); ++i) {
        lines << QStringLiteral(" ") << QStringLiteral("事件:") + QString::number(i);
        DataToEvent(decoded, events[i], kdef);
        // Adds the label lines and shortens offsets that overshoot an instruction boundary or the
        // event's ends as the editor does, in labelled only.
        calevent(decoded, labelled, kdef);
        for (const Tattrib &a : labelled.attrib)
            lines << IctText(a);
    }
    return lines;
}

QByteArray ExportTextBytes(const QStringList &lines)
{
    // The count must match the units written below exactly, because the buffer is not initialised.
    // It starts at 1 for the byte-order mark; a single line "ab" makes 1 + 2 + 2 = 5 units, 10
    // bytes.
    qsizetype units = 1;
    for (const QString &l : lines)
        units += l.size() + 2;
    QByteArray out(units * 2, Qt::Uninitialized);
    uchar *p = reinterpret_cast<uchar *>(out.data());
    auto put = [&p](char16_t u) {
        qToLittleEndian<quint16>(u, p);
        p += 2;
    };
    put(0xFEFF);
    for (const QString &l : lines) {
        for (QChar c : l)
            put(c.unicode());
        put(u'\r');
        put(u'\n');
    }
    return out;
}

QString ExportFileName(const QString &chosen)
{
    if (chosen.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive))
        return chosen;
    return chosen + QStringLiteral(".txt");
}
