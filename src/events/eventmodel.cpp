#include "events/eventmodel.h"

#include <QtEndian>

#include <algorithm>

TEventEditState KdefEdit;

namespace {

void SyncAmount(Tevent &event)
{
    event.attribamount = int16_t(event.attrib.size());
}

// Word indexes of the yes and no offsets of a line, or false when the line's code
// has no offset words inside the words the line holds.
bool OffsetWords(const Tattrib &line, const TKDEFini &kdef, int &yes, int &no)
{
    if (!IsJumpCode(kdef, line.attribnum))
        return false;
    const TKDEFitem &item = kdef.KDEFitem[size_t(line.attribnum)];
    yes = item.yesjump;
    no = item.nojump;
    const int words = int(line.par.size());
    return yes < words && no < words;
}

int16_t *UsedWord(Tattrib &line, const TKDEFini &kdef)
{
    int yes = 0, no = 0;
    if (!OffsetWords(line, kdef, yes, no))
        return nullptr;
    return &line.par[size_t(line.labelway >= 0 ? yes : no)];
}

int16_t Wrap16(int value)
{
    return int16_t(uint16_t(unsigned(value) & 0xFFFFu));
}

// Where the label line of the jump at list index j goes, counting words from the
// jump's end over the lines as they stand (label lines count nothing). sum gets the
// distance actually reached, which differs from d when the target was snapped.
int SearchLabelPlace(const std::vector<Tattrib> &lines, int j, int d, int &sum)
{
    sum = 0;
    int b = j + 1;
    const int size = int(lines.size());
    if (d >= 0) {
        while (sum < d && b < size) {
            if (!IsLabelLine(lines[size_t(b)]))
                sum += lines[size_t(b)].parcount;
            ++b;
        }
    } else {
        while (sum > d) {
            --b;
            if (b < 0) {
                b = 0;
                break;
            }
            if (!IsLabelLine(lines[size_t(b)]))
                sum -= lines[size_t(b)].parcount;
        }
    }
    return b;
}

// Sorted label numbers with the index of their first line, for the fix-ups that
// look up "the label line of L" or "the jump of L" for many lines at once.
struct LabelIndex {
    std::vector<std::pair<int16_t, int>> entries; // (label number, first index)
    void build(const std::vector<Tattrib> &lines, bool labels, int from = 0)
    {
        entries.clear();
        for (int i = from; i < int(lines.size()); ++i) {
            const Tattrib &a = lines[size_t(i)];
            if (labels ? IsLabelLine(a) : IsJumpLine(a))
                entries.emplace_back(labels ? a.labelfrom : a.labelstatus, i);
        }
        // Stable so that the first line of a number stays first among equals.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto &x, const auto &y) { return x.first < y.first; });
    }
    int find(int16_t label) const
    {
        auto it = std::lower_bound(entries.begin(), entries.end(), label,
                                   [](const auto &e, int16_t l) { return e.first < l; });
        return it != entries.end() && it->first == label ? it->second : -1;
    }
};

} // namespace

int16_t OffsetInUse(const Tattrib &line, const TKDEFini &kdef)
{
    int yes = 0, no = 0;
    if (!OffsetWords(line, kdef, yes, no))
        return 0;
    return line.par[size_t(line.labelway >= 0 ? yes : no)];
}

void AddToOffsetInUse(Tattrib &line, int delta, const TKDEFini &kdef)
{
    if (int16_t *w = UsedWord(line, kdef))
        *w = Wrap16(*w + delta);
}

int FindJumpOfLabel(const Tevent &event, int label)
{
    for (int i = 0; i < int(event.attrib.size()); ++i)
        if (IsJumpLine(event.attrib[size_t(i)]) && event.attrib[size_t(i)].labelstatus == label)
            return i;
    return -1;
}

int FindLabelLine(const Tevent &event, int label)
{
    for (int i = 0; i < int(event.attrib.size()); ++i)
        if (IsLabelLine(event.attrib[size_t(i)]) && event.attrib[size_t(i)].labelfrom == label)
            return i;
    return -1;
}

Tattrib MakeLabelLine(int label)
{
    Tattrib a;
    a.labelstatus = LabelLineStatus;
    a.labelfrom = int16_t(label);
    return a;
}

void DataToEvent(Tevent &target, const TEventData &source, const TKDEFini &kdef)
{
    const qsizetype avail = std::max<qsizetype>(0, std::min<qsizetype>(source.datalen, source.data.size()));
    const uchar *bytes = reinterpret_cast<const uchar *>(source.data.constData());
    const qsizetype words = avail / 2; // a single byte at the end is no word

    qsizetype count = 0;
    for (qsizetype w = 0; w < words; ++count)
        w += CodeLength(kdef, qFromLittleEndian<int16_t>(bytes + 2 * w));

    target.attrib.clear();
    target.attrib.resize(size_t(count));
    qsizetype w = 0;
    for (Tattrib &a : target.attrib) {
        const int16_t code = qFromLittleEndian<int16_t>(bytes + 2 * w);
        const int len = CodeLength(kdef, code);
        a.attribnum = code;
        a.parcount = int16_t(len);
        a.par.assign(size_t(len), 0);
        // An instruction cut short by the end of the data keeps the words present.
        const qsizetype present = std::min<qsizetype>(len, words - w);
        for (qsizetype k = 0; k < present; ++k)
            a.par[size_t(k)] = qFromLittleEndian<int16_t>(bytes + 2 * (w + k));
        w += len;
    }
    SyncAmount(target);
}

int32_t calevent(const Tevent &noworievent, Tevent &nowevent, const TKDEFini &kdef)
{
    // Work on a copy of the lines so that the source stays untouched even when
    // nowevent and noworievent are the same object.
    std::vector<Tattrib> lines = noworievent.attrib;
    const int n = int(lines.size());

    // First pass: number the jumps and settle which offset each uses.
    std::vector<int> jumps;
    for (int i = 0; i < n; ++i) {
        Tattrib &a = lines[size_t(i)];
        int yes = 0, no = 0;
        if (!OffsetWords(a, kdef, yes, no)) {
            a.labelstatus = PlainStatus;
            continue;
        }
        a.labelstatus = int16_t(jumps.size());
        a.labelto = -1;
        jumps.push_back(i);
        if (a.par[size_t(yes)] != 0) {
            a.par[size_t(no)] = 0;
            a.labelway = 1;
        } else if (a.par[size_t(no)] != 0) {
            a.labelway = -1;
        } else {
            a.labelway = 1;
        }
    }
    const int32_t labelcount = int32_t(jumps.size()) - 1;

    // Second pass: find each label's place. Before any label line exists the lines
    // are instructions only, so each place is a gap before instruction g (g = n: the
    // end). Inside one gap a forward label goes in front of the labels already there
    // and a backward one behind them; running off the start puts it in front of gap 0
    // and running off the end behind gap n. Jumps are taken top to bottom, so
    // the result is the same as inserting the label lines one by one.
    struct Place {
        int gap;
        bool front;
        int seq;
        int16_t label;
    };
    std::vector<Place> places;
    places.reserve(jumps.size());
    for (int seq = 0; seq < int(jumps.size()); ++seq) {
        const int i = jumps[size_t(seq)];
        Tattrib &a = lines[size_t(i)];
        a.labelto = a.labelstatus;
        int yes = 0, no = 0;
        OffsetWords(a, kdef, yes, no);
        const int d = a.par[size_t(yes)] != 0 ? a.par[size_t(yes)] : a.par[size_t(no)];
        int sum = 0;
        Place p{0, true, seq, a.labelstatus};
        if (d >= 0) {
            int k = i + 1;
            while (sum < d && k < n)
                sum += lines[size_t(k++)].parcount;
            p.gap = k;
            p.front = sum >= d;
        } else {
            int k = i + 1;
            bool offStart = false;
            while (sum > d) {
                if (--k < 0) {
                    offStart = true;
                    break;
                }
                sum -= lines[size_t(k)].parcount;
            }
            p.gap = offStart ? 0 : k;
            p.front = offStart;
        }
        if (sum != d) {
            if (a.labelway > 0) {
                a.par[size_t(yes)] = Wrap16(sum);
                a.par[size_t(no)] = 0;
            } else {
                a.par[size_t(no)] = Wrap16(sum);
                a.par[size_t(yes)] = 0;
            }
        }
        places.push_back(p);
    }
    std::sort(places.begin(), places.end(), [](const Place &x, const Place &y) {
        if (x.gap != y.gap)
            return x.gap < y.gap;
        if (x.front != y.front)
            return x.front;
        return x.front ? x.seq > y.seq : x.seq < y.seq;
    });

    std::vector<Tattrib> out;
    out.reserve(lines.size() + places.size());
    size_t p = 0;
    for (int g = 0; g <= n; ++g) {
        for (; p < places.size() && places[p].gap == g; ++p)
            out.push_back(MakeLabelLine(places[p].label));
        if (g < n)
            out.push_back(std::move(lines[size_t(g)]));
    }
    nowevent.attrib = std::move(out);
    SyncAmount(nowevent);
    return labelcount;
}

void EventToData(TEventData &target, Tevent &source, const TKDEFini &kdef)
{
    qsizetype words = 0;
    for (const Tattrib &a : source.attrib)
        if (!IsLabelLine(a))
            words += std::max<int>(0, a.parcount);
    QByteArray bytes(words * 2, Qt::Uninitialized);
    uchar *out = reinterpret_cast<uchar *>(bytes.data());
    for (Tattrib &a : source.attrib) {
        if (IsLabelLine(a))
            continue;
        int yes = 0, no = 0;
        if (IsJumpLine(a) && OffsetWords(a, kdef, yes, no))
            a.par[size_t(a.labelway >= 0 ? no : yes)] = 0;
        const int len = std::max<int>(0, a.parcount);
        const int present = std::min<int>(len, int(a.par.size()));
        for (int k = 0; k < present; ++k, out += 2)
            qToLittleEndian<int16_t>(a.par[size_t(k)], out);
        for (int k = present; k < len; ++k, out += 2)
            qToLittleEndian<int16_t>(0, out);
    }
    target.data = std::move(bytes);
    target.datalen = int32_t(target.data.size());
}

void CopyAttrib(Tattrib &target, const Tattrib &source)
{
    target = source;
}

void CopyEvent(Tevent &target, const Tevent &source)
{
    target.attrib = source.attrib;
    SyncAmount(target);
}

void InsertAttrib(Tevent &event, const Tattrib &line, int position, const TKDEFini &kdef)
{
    std::vector<Tattrib> &v = event.attrib;
    const int pos = std::clamp(position, 0, int(v.size()));
    v.insert(v.begin() + pos, line);
    SyncAmount(event);
    if (IsLabelLine(line))
        return;

    // Jumps that now span the new line: a forward jump above whose label lies below,
    // a backward jump below whose label lies above.
    const int len = line.parcount;
    LabelIndex labelsBelow, jumpsBelow;
    labelsBelow.build(v, true, pos + 1);
    jumpsBelow.build(v, false, pos + 1);
    for (int i = 0; i < pos; ++i) {
        Tattrib &a = v[size_t(i)];
        if (IsJumpLine(a)) {
            if (labelsBelow.find(a.labelstatus) >= 0)
                AddToOffsetInUse(a, len, kdef);
        } else if (IsLabelLine(a)) {
            const int j = jumpsBelow.find(a.labelfrom);
            if (j >= 0)
                AddToOffsetInUse(v[size_t(j)], -len, kdef);
        }
    }

    if (IsJumpLine(line))
        PlaceLabelLine(event, pos, kdef);
}

void PlaceLabelLine(Tevent &event, int jumpIndex, const TKDEFini &kdef)
{
    std::vector<Tattrib> &v = event.attrib;
    if (jumpIndex < 0 || jumpIndex >= int(v.size()) || !IsJumpLine(v[size_t(jumpIndex)]))
        return;
    Tattrib &jump = v[size_t(jumpIndex)];
    const int16_t label = jump.labelstatus;
    int yes = 0, no = 0;
    int d = 0;
    int16_t *word = nullptr;
    if (OffsetWords(jump, kdef, yes, no)) {
        word = &jump.par[size_t(jump.par[size_t(yes)] != 0 ? yes : no)];
        d = *word;
    }
    int sum = 0;
    const int b = SearchLabelPlace(v, jumpIndex, d, sum);
    if (sum != d && word)
        *word = Wrap16(sum);
    v.insert(v.begin() + b, MakeLabelLine(label));
    SyncAmount(event);
}

void DeleteAttrib(Tevent &event, int position, int32_t &labelcount, const TKDEFini &kdef)
{
    std::vector<Tattrib> &v = event.attrib;
    if (position < 0 || position >= int(v.size()))
        return;
    const Tattrib removed = std::move(v[size_t(position)]);
    v.erase(v.begin() + position);
    SyncAmount(event);
    if (IsLabelLine(removed))
        return;

    const int len = removed.parcount;
    const int16_t s = removed.labelstatus;
    LabelIndex labels;
    labels.build(v, true);
    for (int i = 0; i < int(v.size()); ++i) {
        Tattrib &a = v[size_t(i)];
        if (!IsJumpLine(a))
            continue;
        const int li = labels.find(a.labelstatus);
        if (li < 0)
            continue;
        if (i < position && li >= position)
            AddToOffsetInUse(a, -len, kdef);
        else if (i >= position && li < position)
            AddToOffsetInUse(a, len, kdef);
    }

    if (s < 0)
        return;
    const int own = FindLabelLine(event, s);
    if (own >= 0) {
        v.erase(v.begin() + own);
        SyncAmount(event);
    }
    for (Tattrib &a : v) {
        if (IsLabelLine(a)) {
            if (a.labelfrom > s)
                --a.labelfrom;
        } else if (IsJumpLine(a) && a.labelstatus > s) {
            --a.labelstatus;
            --a.labelto;
        }
    }
    --labelcount;
}

namespace {

// Swaps lines k and k + 1. Moving a label line moves only its own jump's target;
// moving an instruction across a label line takes it out of, or into, the stretch
// that label's jump skips; a jump moving past an instruction changes its own distance.
void SwapLines(Tevent &event, int k, const TKDEFini &kdef)
{
    std::vector<Tattrib> &v = event.attrib;
    Tattrib &upper = v[size_t(k)];
    Tattrib &lower = v[size_t(k + 1)];
    const bool upperLabel = IsLabelLine(upper), lowerLabel = IsLabelLine(lower);
    const int upperLen = upper.parcount, lowerLen = lower.parcount;
    if (upperLabel && !lowerLabel) {
        const int j = FindJumpOfLabel(event, upper.labelfrom);
        if (j >= 0)
            AddToOffsetInUse(v[size_t(j)], lowerLen, kdef);
    }
    if (lowerLabel && !upperLabel) {
        const int j = FindJumpOfLabel(event, lower.labelfrom);
        if (j >= 0)
            AddToOffsetInUse(v[size_t(j)], -upperLen, kdef);
    }
    if (IsJumpLine(upper) && !lowerLabel)
        AddToOffsetInUse(upper, -lowerLen, kdef);
    if (IsJumpLine(lower) && !upperLabel)
        AddToOffsetInUse(lower, upperLen, kdef);
    std::swap(upper, lower);
}

} // namespace

bool MoveAttribUp(Tevent &event, int index, const TKDEFini &kdef)
{
    if (index <= 0 || index >= int(event.attrib.size()))
        return false;
    SwapLines(event, index - 1, kdef);
    return true;
}

bool MoveAttribDown(Tevent &event, int index, const TKDEFini &kdef)
{
    if (index < 0 || index >= int(event.attrib.size()) - 1)
        return false;
    SwapLines(event, index, kdef);
    return true;
}

Tattrib MakeNewAttrib(int row, int radioCondition, int radioDirection, int32_t &labelcount,
                      const TKDEFini &kdef)
{
    Tattrib a;
    a.labelstatus = PlainStatus;
    const int code = row - 1;
    if (code < 0) {
        a.attribnum = -1;
        a.parcount = 1;
        a.par = {-1};
        return a;
    }
    const int len = CodeLength(kdef, code);
    a.attribnum = int16_t(code);
    a.parcount = int16_t(len);
    a.par.assign(size_t(len), 0);
    a.par[0] = int16_t(code);
    if (IsJumpCode(kdef, code)) {
        ++labelcount;
        a.labelstatus = int16_t(labelcount);
        a.labelto = a.labelstatus;
        a.labelway = radioCondition == 1 ? -1 : 1;
        if (radioDirection == 1) {
            const TKDEFitem &item = kdef.KDEFitem[size_t(code)];
            a.par[size_t(a.labelway < 0 ? item.nojump : item.yesjump)] = int16_t(-len);
        }
    }
    return a;
}

bool ShowEvent(TEventEditState &state, int n, const TKDEFini &kdef)
{
    if (n < 0 || n >= int(state.eventlist.size()))
        return false;
    DataToEvent(state.noworievent, state.eventlist[size_t(n)], kdef);
    state.labelcount = calevent(state.noworievent, state.nowevent, kdef);
    state.nowEventNum = n;
    return true;
}

bool RebuildEvent(TEventEditState &state, int n, const TKDEFini &kdef)
{
    if (n < 0 || n >= int(state.eventlist.size()))
        return false;
    EventToData(state.eventlist[size_t(n)], state.nowevent, kdef);
    return ShowEvent(state, n, kdef);
}
