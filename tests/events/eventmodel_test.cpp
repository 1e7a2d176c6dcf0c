// The event model: decoding, labelling with snapping, encoding, and the jump
// fix-ups of insert, delete and move; a property test runs random edits on
// random events and checks every jump against its label line and the bytes of
// encode -> decode -> encode; another pastes random copied blocks with forward
// and backward jumps and checks that every jump still lands on its own line.
#include "events/eventedit.h"
#include "events/eventmodel.h"
#include "fixtures/events_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <tuple>

namespace {

// The function-local static builds the table on the first call and keeps it for the whole run, so
// the returned reference stays valid and can serve as a default argument below.
const TKDEFini &Small()
{
    static const TKDEFini t = SmallKdefTable();
    return t;
}

// Takes plain ints so that test tables need no casts; each value is narrowed to the 16-bit word an
// event stores, which keeps negative offsets such as -6 intact.
TEventData Words(std::initializer_list<int> words)
{
    std::vector<int16_t> w;
    for (int x : words)
        w.push_back(int16_t(x));
    return EventFromWords(w);
}

// "(w0 w1 ...)" per instruction, "L<n>" per label line.
std::string Show(const Tevent &e)
{
    // The text leaves out labelstatus, labelway and labelto, so two events that print alike can
    // still differ. Tests that depend on those fields check them separately or call
    // CheckConsistent.
    std::ostringstream s;
    for (size_t i = 0; i < e.attrib.size(); ++i) {
        const Tattrib &a = e.attrib[i];
        if (i)
            s << ' ';
        // A label line shows its number alone; any words it may hold in par are left out of the
        // text.
        if (IsLabelLine(a)) {
            s << 'L' << a.labelfrom;
            continue;
        }
        s << '(';
        for (size_t k = 0; k < a.par.size(); ++k)
            s << (k ? " " : "") << a.par[k];
        s << ')';
    }
    return s.str();
}

// std::tie returns a tuple of references, so comparing two results compares the fields in place
// without copying par. The tuple must not outlive the line it was made from.
auto Fields(const Tattrib &a)
{
    return std::tie(a.attribnum, a.parcount, a.labelstatus, a.labelway, a.labelfrom, a.labelto, a.par);
}
bool SameEvent(const Tevent &x, const Tevent &y)
{
    // The stored count is compared as well as the vector size because they are separate fields.
    // Equal vector sizes also keep the index into y in range in the loop below.
    if (x.attribamount != y.attribamount || x.attrib.size() != y.attrib.size())
        return false;
    for (size_t i = 0; i < x.attrib.size(); ++i)
        if (Fields(x.attrib[i]) != Fields(y.attrib[i]))
            return false;
    return true;
}

// ori is the event as decoded and now the one with label lines. labelcount is the highest label
// number, not a quantity: -1 means no jumps, 0 means one jump, so there are labelcount + 1 jumps.
struct Labelled {
    Tevent ori, now;
    int32_t labelcount = -1;
};
Labelled Label(const TEventData &d, const TKDEFini &k = Small())
{
    Labelled l;
    DataToEvent(l.ori, d, k);
    l.labelcount = calevent(l.ori, l.now, k);
    return l;
}

// Labelling written the plain way, one label line inserted after the other, to
// check the one-pass placement against.
int32_t LiteralCalevent(const Tevent &ori, Tevent &now, const TKDEFini &k)
{
    // Works in two passes on a copy: the first numbers the jumps and settles which offset is in
    // use, the second finds each target and inserts its label line. The numbers have to be
    // complete first, because insertions shift the lines that follow.
    CopyEvent(now, ori);
    int n = 0;
    for (Tattrib &a : now.attrib) {
        if (!IsJumpCode(k, a.attribnum)) {
            a.labelstatus = -2;
            continue;
        }
        const TKDEFitem &def = k.KDEFitem[size_t(a.attribnum)];
        a.labelstatus = int16_t(n++);
        // -1 marks a jump whose label line has not been placed yet; the second pass relies on this
        // mark.
        a.labelto = -1;
        // A yes offset that is not 0 wins and clears the no offset: (5 7 2 9) becomes (5 7 2 0).
        // With both at 0 the yes offset counts as the one in use, and the target is the next
        // instruction.
        if (a.par[size_t(def.yesjump)] != 0) {
            a.par[size_t(def.nojump)] = 0;
            a.labelway = 1;
        } else if (a.par[size_t(def.nojump)] != 0) {
            a.labelway = -1;
        } else {
            a.labelway = 1;
        }
    }
    // The size is read again on each round because the insertions lengthen the list. A label line
    // put in at or above j pushes the jump down to j + 1, where the loop meets it a second time;
    // the labelto test then skips it.
    for (int j = 0; j < int(now.attrib.size()); ++j) {
        Tattrib &a = now.attrib[size_t(j)];
        if (a.labelstatus < 0 || a.labelto >= 0)
            continue;
        a.labelto = a.labelstatus;
        const TKDEFitem &def = k.KDEFitem[size_t(a.attribnum)];
        int16_t &yes = a.par[size_t(def.yesjump)];
        int16_t &no = a.par[size_t(def.nojump)];
        // After the first pass at most one of the two offsets differs from 0, so this picks the
        // offset in use, or 0 when both are 0.
        const int d = yes != 0 ? yes : no;
        // Offsets count from the first word after the jump, so the walk starts at line j + 1 with
        // a sum of 0. Label lines are stepped over without adding words.
        int sum = 0, b = j + 1;
        if (d >= 0) {
            // Stops at the first instruction end at or past d. With d = 3 and (2 20) (1 11) below
            // the jump, the sum goes 2, 4 and the label lands after (1 11). With d = 0 the loop
            // does not run. Stopping as soon as the sum is reached leaves a new label in front of
            // any labels already in that gap.
            while (sum < d && b < int(now.attrib.size())) {
                if (!IsLabelLine(now.attrib[size_t(b)]))
                    sum += now.attrib[size_t(b)].parcount;
                ++b;
            }
        } else {
            // The first step back takes in the jump itself, so its own length is part of a
            // backward offset. For (1 10) (5 7 0 -5) the sum goes -4, -6 and stops on (1 10),
            // snapping -5 to -6. b ends on an instruction, which puts the label behind any labels
            // already above it.
            while (sum > d) {
                if (--b < 0) {
                    b = 0;
                    break;
                }
                if (!IsLabelLine(now.attrib[size_t(b)]))
                    sum -= now.attrib[size_t(b)].parcount;
            }
        }
        // The sum differs from d when the target lay inside an instruction or outside the event.
        // The distance walked is then stored in the word that labelway selects, and the other word
        // is set to 0.
        if (sum != d) {
            (a.labelway > 0 ? yes : no) = int16_t(sum);
            (a.labelway > 0 ? no : yes) = 0;
        }
        const int16_t label = a.labelstatus;
        // Inserting may move the elements of the vector, so the references a, yes and no must not
        // be used after this call.
        InsertAttrib(now, MakeLabelLine(label), b, k);
    }
    // n counted the jumps; the highest number is one less, which gives -1 for an event without
    // jumps.
    return n - 1;
}

// Every jump has exactly one label line and the other way round, the numbers are
// 0 .. labelcount, and each jump's offset in use is the word distance to its label.
std::string CheckConsistent(const Tevent &e, int32_t labelcount, const TKDEFini &k)
{
    // Returns the first problem as text and an empty string when there is none, so a failed
    // comparison with "" prints what went wrong.
    if (e.attribamount != int16_t(e.attrib.size()))
        return "attribamount";
    // Both maps go from label number to line index. emplace refuses a key that is already there,
    // which is how a repeated number shows up.
    std::map<int, int> jumps, labels;
    for (int i = 0; i < int(e.attrib.size()); ++i) {
        const Tattrib &a = e.attrib[size_t(i)];
        if (IsLabelLine(a) && !labels.emplace(a.labelfrom, i).second)
            return "two label lines of " + std::to_string(a.labelfrom);
        if (IsJumpLine(a) && !jumps.emplace(a.labelstatus, i).second)
            return "two jumps numbered " + std::to_string(a.labelstatus);
    }
    // Together with the range test in the loop below this proves that the numbers have no holes:
    // labelcount + 1 different numbers, all within 0 .. labelcount, must be exactly that range.
    if (int(jumps.size()) != labelcount + 1 || int(labels.size()) != labelcount + 1)
        return "label count " + std::to_string(labelcount) + " for " + std::to_string(jumps.size()) +
               " jumps";
    for (const auto &[label, i] : jumps) {
        if (label < 0 || label > labelcount || !labels.count(label))
            return "label " + std::to_string(label) + " without its line";
        // The count test just above guarantees that the key exists, so the subscript finds it and
        // does not add a new entry.
        const int li = labels[label];
        int distance = 0;
        // A label below the jump: the words strictly between the two are summed. In (3 2 0) (2 0)
        // L0 that is the two words of (2 0), so the offset must be 2.
        if (li > i) {
            for (int x = i + 1; x < li; ++x)
                if (!IsLabelLine(e.attrib[size_t(x)]))
                    distance += e.attrib[size_t(x)].parcount;
        } else {
            // A label above the jump: the range includes line i, because a backward offset also
            // crosses the jump's own words. L0 (2 0) (5 0 0 -6) gives -2 - 4 = -6.
            for (int x = li; x <= i; ++x)
                if (!IsLabelLine(e.attrib[size_t(x)]))
                    distance -= e.attrib[size_t(x)].parcount;
        }
        if (distance != OffsetInUse(e.attrib[size_t(i)], k))
            return "jump " + std::to_string(label) + " has offset " +
                   std::to_string(OffsetInUse(e.attrib[size_t(i)], k)) + " but its label is " +
                   std::to_string(distance) + " words away in " + Show(e);
    }
    return {};
}

// For each jump in line order, the number of instructions before its label line.
std::vector<int> TargetGaps(const Tevent &e)
{
    // Two passes are needed since a label may stand below its jump. Counting instructions instead
    // of lines makes the result independent of the order of label lines that share a gap, an order
    // that can change when an edited event is encoded and labelled again.
    std::map<int, int> gapOfLabel;
    int instructions = 0;
    for (const Tattrib &a : e.attrib) {
        if (IsLabelLine(a))
            gapOfLabel[a.labelfrom] = instructions;
        else
            ++instructions;
    }
    std::vector<int> gaps;
    // The result follows the order of the jumps and not their numbers, so renumbering does not
    // affect it either. A jump without a label line yields -1.
    for (const Tattrib &a : e.attrib)
        if (IsJumpLine(a))
            gaps.push_back(gapOfLabel.count(a.labelstatus) ? gapOfLabel[a.labelstatus] : -1);
    return gaps;
}

// ---- decoding ----

TEST(DataToEvent, EdgeCases)
{
    // The same event is reused for all the decodes here, so each one must also replace what the
    // previous one left behind.
    Tevent e;
    DataToEvent(e, TEventData{}, Small());
    EXPECT_TRUE(e.attrib.empty());
    EXPECT_EQ(e.attribamount, 0);

    TEventData odd;
    // The length is passed because the literal contains a zero byte, which would otherwise end the
    // string. The first two bytes form the little-endian word 9 and the third is half a word.
    odd.data = QByteArray("\x09\x00\x02", 3);
    odd.datalen = 3;
    DataToEvent(e, odd, Small());
    EXPECT_EQ(Show(e), "(9)"); // an unconfigured word; the odd byte is ignored

    DataToEvent(e, Words({-1}), Small());
    ASSERT_EQ(e.attrib.size(), 1u);
    EXPECT_EQ(e.attrib[0].attribnum, -1);
    EXPECT_EQ(e.attrib[0].parcount, 1);
    EXPECT_EQ(e.attrib[0].par, std::vector<int16_t>{-1});

    // Cut short by the end of the data: the words there, then zeros; encoding writes the full length.
    DataToEvent(e, Words({1, 3, 5, 7}), Small());
    // Code 5 takes four words, but just 5 and 7 are left in the data; its two offset words are
    // filled with 0.
    EXPECT_EQ(Show(e), "(1 3) (5 7 0 0)");
    EXPECT_EQ(e.attrib[1].parcount, 4);
    TEventData back;
    EventToData(back, e, Small());
    EXPECT_EQ(back.data, Words({1, 3, 5, 7, 0, 0}).data);
    // datalen counts bytes: six words of two bytes each, four more bytes than the input had.
    EXPECT_EQ(back.datalen, 12);

    // A datalen larger than the bytes held reads only the bytes that are there.
    TEventData lying = Words({1, 3});
    lying.datalen = 1000;
    DataToEvent(e, lying, Small());
    EXPECT_EQ(Show(e), "(1 3)");
}

// ---- labelling ----

TEST(Calevent, WorkedExampleAndItsVariants)
{
    // In most rows the jump is the four-word code 5 with two words before it and five after it.
    // That gives the limits: the furthest forward offset is 5 and the furthest backward one is -(2
    // + 4) = -6.
    struct Case {
        std::initializer_list<int> words;
        const char *labelled;
        int labelway;
    } cases[] = {
        {{1, 10, 5, 7, 2, 0, 2, 20, 1, 11, -1}, "(1 10) (5 7 2 0) (2 20) L0 (1 11) (-1)", 1},
        // Inside (1 11): snapped to its end.
        {{1, 10, 5, 7, 3, 0, 2, 20, 1, 11, -1}, "(1 10) (5 7 4 0) (2 20) (1 11) L0 (-1)", 1},
        {{1, 10, 5, 7, 0, -6, 2, 20, 1, 11, -1}, "L0 (1 10) (5 7 0 -6) (2 20) (1 11) (-1)", -1},
        {{1, 10, 5, 7, 0, -5, 2, 20, 1, 11, -1}, "L0 (1 10) (5 7 0 -6) (2 20) (1 11) (-1)", -1},
        // Both offsets set: the yes offset stays.
        {{1, 10, 5, 7, 2, 9, 2, 20, 1, 11, -1}, "(1 10) (5 7 2 0) (2 20) L0 (1 11) (-1)", 1},
        // Both 0: the next instruction.
        {{1, 10, 5, 7, 0, 0, 2, 20, 1, 11, -1}, "(1 10) (5 7 0 0) L0 (2 20) (1 11) (-1)", 1},
        // Beyond the last word / before the first word.
        {{1, 10, 5, 7, 100, 0, 2, 20, 1, 11, -1}, "(1 10) (5 7 5 0) (2 20) (1 11) (-1) L0", 1},
        {{1, 10, 5, 7, 0, -100, 2, 20, 1, 11, -1}, "L0 (1 10) (5 7 0 -6) (2 20) (1 11) (-1)", -1},
        // Back to the jump's own first word.
        {{1, 10, 5, 7, -4, 0, -1}, "(1 10) L0 (5 7 -4 0) (-1)", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.labelled);
        const Labelled l = Label(Words(c.words));
        EXPECT_EQ(Show(l.now), c.labelled);
        EXPECT_EQ(l.labelcount, 0);
        const int j = FindJumpOfLabel(l.now, 0);
        ASSERT_GE(j, 0);
        EXPECT_EQ(l.now.attrib[size_t(j)].labelway, c.labelway);
        // The single jump has number 0, and once its label is placed labelto holds that same
        // number.
        EXPECT_EQ(l.now.attrib[size_t(j)].labelto, 0);
        EXPECT_EQ(CheckConsistent(l.now, l.labelcount, Small()), "");
    }
}

// Each event makes two jumps meet on one word. In the first, the jumps end at words 3 and 6, and 3
// + 5 = 6 + 2 = 8. In the second they end at 5 and 8, and both go back to 0. In the third, 5 + 2 =
// 10 - 3 = 7.
TEST(Calevent, OrderOfSeveralLabelsInOneGap)
{
    // Two forward jumps to (2 0): the lower jump's label stands above.
    EXPECT_EQ(Show(Label(Words({3, 5, 0, 3, 2, 0, 1, 0, 2, 0})).now), "(3 5 0) (3 2 0) (1 0) L1 L0 (2 0)");
    // Two backward jumps to (1 0): the upper jump's label stands above.
    EXPECT_EQ(Show(Label(Words({1, 0, 3, 0, -5, 3, 0, -8})).now), "L0 L1 (1 0) (3 0 -5) (3 0 -8)");
    // A forward label goes in front of labels already in its gap, a backward one behind them.
    EXPECT_EQ(Show(Label(Words({1, 0, 3, 2, 0, 2, 0, 3, 0, -3})).now), "(1 0) (3 2 0) (2 0) L0 L1 (3 0 -3)");
}

TEST(Calevent, LeavesTheEventItReadsUntouched)
{
    // The code 5 jump has both offsets set and a yes offset that needs snapping, so labelling has
    // to change words. Any write into the source event would therefore show up in the comparison.
    const TEventData d = Words({1, 10, 5, 7, 3, 9, 2, 20, 6, 0, 0, 40, 0, 1, 11, -1});
    Tevent ori;
    DataToEvent(ori, d, Small());
    const Tevent before = ori;
    Tevent now;
    calevent(ori, now, Small());
    EXPECT_TRUE(SameEvent(ori, before));
    EXPECT_NE(Show(now), Show(ori));
    // The same event as source and target works on a copy of the lines.
    Tevent self = ori;
    // Source and target are the same object here, so clearing or filling the target before the
    // source has been read would lose lines.
    calevent(self, self, Small());
    EXPECT_TRUE(SameEvent(self, now));
}

TEST(Calevent, MatchesLabelLinesInsertedOneByOne)
{
    // The fixed seed gives the same number sequence on each run, so a failing round can be
    // repeated.
    std::mt19937 rng(7);
    for (const TKDEFini &k : {SmallKdefTable(), DemoKdefTable()}) {
        for (int i = 0; i < 300; ++i) {
            // Odd rounds feed in the output of RandomWords and even rounds that of RandomEvent;
            // both kinds must label the same way in the two implementations.
            const TEventData d =
                i % 2 ? RandomWords(rng, k, int(rng() % 80)) : RandomEvent(rng, k, int(rng() % 40), 0.4);
            Tevent ori, fast, literal;
            DataToEvent(ori, d, k);
            const int32_t a = calevent(ori, fast, k);
            const int32_t b = LiteralCalevent(ori, literal, k);
            ASSERT_EQ(a, b);
            ASSERT_TRUE(SameEvent(fast, literal)) << Show(fast) << "\n" << Show(literal);
            // Two implementations could agree on a wrong result, so the labelled event is also
            // checked against the distances measured from its lines.
            ASSERT_EQ(CheckConsistent(fast, a, k), "");
        }
    }
}

// ---- encoding ----

TEST(EventToData, RoundTripClearsOnlyTheOffsetNotInUse)
{
    // The offsets in use already end on instruction borders: 2 skips (2 20), and -3 leads back to
    // the jump's own first word. No snapping takes place, so the unused 9 is the one word that may
    // change. The 9 after -1 shows that decoding goes on past the -1.
    const std::vector<int16_t> words = {1, 10, 5, 7, 2, 9, 2, 20, 3, 0, -3, 1, 11, -1, 9};
    const Labelled l = Label(EventFromWords(words));
    Tevent now = l.now;
    TEventData out;
    EventToData(out, now, Small());
    std::vector<int16_t> expected = words;
    expected[5] = 0; // the no offset of the yes jump
    EXPECT_EQ(out.data, EventFromWords(expected).data);
    // The encoder writes the cleared word into the source event itself.
    EXPECT_EQ(now.attrib[1].par[3], 0);
}

// ---- insert, delete, move ----

struct EditCase {
    const char *name;
    // An initializer_list does not own its numbers. They live until the end of the expression that
    // builds the table, so a table has to be written directly inside the RunEdits call and not
    // stored for later.
    std::initializer_list<int> words;
    std::function<void(Tevent &, int32_t &)> edit;
    const char *after;
};

// Each case starts from a freshly labelled event, so the cases do not influence one another. The
// text pins the exact line order, and CheckConsistent covers the numbering that the text does not
// show.
void RunEdits(const std::vector<EditCase> &cases)
{
    for (const EditCase &c : cases) {
        SCOPED_TRACE(c.name);
        Labelled l = Label(Words(c.words));
        c.edit(l.now, l.labelcount);
        EXPECT_EQ(Show(l.now), c.after);
        EXPECT_EQ(CheckConsistent(l.now, l.labelcount, Small()), "");
    }
}

// Builds an edit for plain instructions: the label count is ignored, so a jump must not be
// inserted this way. The words are captured by value because the lambda runs after this function
// has returned.
auto Insert(std::vector<int16_t> words, int pos)
{
    return [words, pos](Tevent &e, int32_t &) {
        Tattrib a;
        a.attribnum = words[0];
        a.parcount = int16_t(words.size());
        a.labelstatus = PlainStatus;
        a.par = words;
        InsertAttrib(e, a, pos, Small());
    };
}
// The label count is passed on by reference, since deleting a jump lowers it.
auto Delete(int pos)
{
    return [pos](Tevent &e, int32_t &lc) { DeleteAttrib(e, pos, lc, Small()); };
}
// Expects the move to take place, so cases must not use the first line here, or the last line with
// Down. The refusals at both ends are tested separately.
auto Up(int i)
{
    return [i](Tevent &e, int32_t &) { EXPECT_TRUE(MoveAttribUp(e, i, Small())); };
}
auto Down(int i)
{
    return [i](Tevent &e, int32_t &) { EXPECT_TRUE(MoveAttribDown(e, i, Small())); };
}

// A: (1 0) (3 2 0) (2 0) L0 (7 0) (4)        a forward jump over (2 0)
// B: (1 0) L0 (2 0) (5 0 0 -6) (4)           a backward no-jump to (2 0)
#define EVENT_A                                                                                              \
    {                                                                                                        \
        1, 0, 3, 2, 0, 2, 0, 7, 0, 4                                                                         \
    }
// The -6 is made up of the two words of (2 0) and the four words of the jump itself.
#define EVENT_B                                                                                              \
    {                                                                                                        \
        1, 0, 2, 0, 5, 0, 0, -6, 4                                                                           \
    }

// An inserted line goes in front of a label line standing at that index. A forward jump to that
// label now skips it as well, so its offset grows: 2 plus the one word of (4) gives 3. A backward
// jump does not cross it and keeps its offset. Inside a backward span the two words of (7 0) turn
// -6 into -8.
TEST(InsertAttrib, FixUps)
{
    RunEdits({
        {"inside a forward span", EVENT_A, Insert({4}, 2), "(1 0) (3 3 0) (4) (2 0) L0 (7 0) (4)"},
        {"at a forward label's place: before it, still skipped", EVENT_A, Insert({4}, 3),
         "(1 0) (3 3 0) (2 0) (4) L0 (7 0) (4)"},
        {"below a forward label: the new target", EVENT_A, Insert({4}, 4),
         "(1 0) (3 2 0) (2 0) L0 (4) (7 0) (4)"},
        {"above the jump", EVENT_A, Insert({7, 1}, 1), "(1 0) (7 1) (3 2 0) (2 0) L0 (7 0) (4)"},
        {"position past the end is clamped", EVENT_A, Insert({4}, 99),
         "(1 0) (3 2 0) (2 0) L0 (7 0) (4) (4)"},
        {"inside a backward span", EVENT_B, Insert({7, 0}, 2), "(1 0) L0 (7 0) (2 0) (5 0 0 -8) (4)"},
        {"at a backward label's place: outside the span", EVENT_B, Insert({7, 0}, 1),
         "(1 0) (7 0) L0 (2 0) (5 0 0 -6) (4)"},
        {"right after a backward jump", EVENT_B, Insert({4}, 4), "(1 0) L0 (2 0) (5 0 0 -6) (4) (4)"},
    });
}

// The second argument of MakeNewAttrib selects the offset word, 0 for yes and 1 for no; the third
// selects the direction, 0 for down and 1 for up. A new upward jump leads back to its own first
// word, hence -3 for three words, and its label line takes the requested index with the jump below
// it.
TEST(InsertAttrib, NewJumpsGetTheirLabelLine)
{
    // Row 4 is code 3 (three words, yes word 1, no word 2).
    RunEdits({
        {"down: label right after", EVENT_A,
         [](Tevent &e, int32_t &lc) { InsertAttrib(e, MakeNewAttrib(4, 0, 0, lc, Small()), 0, Small()); },
         "(3 0 0) L1 (1 0) (3 2 0) (2 0) L0 (7 0) (4)"},
        {"up before line 3: label at 3, jump at 4", EVENT_A,
         [](Tevent &e, int32_t &lc) { InsertAttrib(e, MakeNewAttrib(4, 0, 1, lc, Small()), 3, Small()); },
         "(1 0) (3 5 0) (2 0) L1 (3 -3 0) L0 (7 0) (4)"},
        {"up on the no word", EVENT_A,
         [](Tevent &e, int32_t &lc) { InsertAttrib(e, MakeNewAttrib(4, 1, 1, lc, Small()), 5, Small()); },
         "(1 0) (3 2 0) (2 0) L0 (7 0) L1 (3 0 -3) (4)"},
        {"a pasted jump snaps to an instruction end", EVENT_A,
         [](Tevent &e, int32_t &lc) {
             // InsertAttrib does not get the label count, so the caller raises it and sets the new
             // number before inserting. The offset 3 ends inside (3 2 0): the walk over (1 0) and
             // (3 2 0) adds up to 2 + 3 = 5, which is stored.
             Tattrib j;
             j.attribnum = 5;
             j.parcount = 4;
             j.par = {5, 0, 3, 0};
             j.labelway = 1;
             j.labelstatus = int16_t(++lc);
             InsertAttrib(e, j, 0, Small());
         },
         "(5 0 5 0) (1 0) (3 2 0) L1 (2 0) L0 (7 0) (4)"},
    });
    // Row 0 is the -1 instruction. It has no label, so the two jump arguments have no effect and
    // the label count stays at 4.
    int32_t lc = 4;
    const Tattrib end = MakeNewAttrib(0, 1, 1, lc, Small());
    EXPECT_EQ(end.par, std::vector<int16_t>{-1});
    EXPECT_EQ(end.labelstatus, PlainStatus);
    EXPECT_EQ(lc, 4);
    // A jump raises the count first and takes the new value as its number. Both offset words are
    // still 0, and labelway -1 already records that the no word is the one in use.
    const Tattrib jump = MakeNewAttrib(4, 1, 0, lc, Small());
    EXPECT_EQ(lc, 5);
    EXPECT_EQ(jump.labelstatus, 5);
    EXPECT_EQ(jump.labelway, -1);
    EXPECT_EQ(jump.par, (std::vector<int16_t>{3, 0, 0}));
}

// Deleting within a span shortens it by the length of the deleted line: 2 becomes 0 without (2 0),
// and -6 becomes -4. Deleting outside a span leaves the offset alone.
TEST(DeleteAttrib, FixUps)
{
    RunEdits({
        {"inside a forward span", EVENT_A, Delete(2), "(1 0) (3 0 0) L0 (7 0) (4)"},
        {"a forward jump's target: it lands on the next one", EVENT_A, Delete(4),
         "(1 0) (3 2 0) (2 0) L0 (4)"},
        {"above a forward jump", EVENT_A, Delete(0), "(3 2 0) (2 0) L0 (7 0) (4)"},
        {"right above a backward label", EVENT_B, Delete(0), "L0 (2 0) (5 0 0 -6) (4)"},
        {"inside a backward span", EVENT_B, Delete(2), "(1 0) L0 (5 0 0 -4) (4)"},
        {"after a backward jump", EVENT_B, Delete(4), "(1 0) L0 (2 0) (5 0 0 -6)"},
    });
    // A label line alone is only removed (the editor never does this; it deletes the jump).
    Labelled lone = Label(Words(EVENT_A));
    DeleteAttrib(lone.now, 3, lone.labelcount, Small());
    EXPECT_EQ(Show(lone.now), "(1 0) (3 2 0) (2 0) (7 0) (4)");
    EXPECT_EQ(lone.labelcount, 0);
    // A jump takes its label line along, and the numbers above it close the gap.
    Labelled l = Label(Words({3, 4, 0, 5, 0, 2, 0, 1, 0, 2, 0}));
    // The first jump skips the four words of the second one and has label 0. Deleting it removes
    // L0 from the middle of the event and turns L1 into L0.
    ASSERT_EQ(Show(l.now), "(3 4 0) (5 0 2 0) L0 (1 0) L1 (2 0)");
    ASSERT_EQ(l.labelcount, 1);
    DeleteAttrib(l.now, 0, l.labelcount, Small());
    EXPECT_EQ(Show(l.now), "(5 0 2 0) (1 0) L0 (2 0)");
    EXPECT_EQ(l.labelcount, 0);
    // The text shows the new number on the label line; these two checks make sure that the jump
    // was renumbered with it.
    EXPECT_EQ(l.now.attrib[0].labelstatus, 0);
    EXPECT_EQ(l.now.attrib[0].labelto, 0);
    EXPECT_EQ(CheckConsistent(l.now, l.labelcount, Small()), "");
    // Out of range: nothing.
    DeleteAttrib(l.now, 9, l.labelcount, Small());
    DeleteAttrib(l.now, -1, l.labelcount, Small());
    EXPECT_EQ(Show(l.now), "(5 0 2 0) (1 0) L0 (2 0)");
}

// A move swaps two neighbouring lines, so an offset changes by the length of whatever enters or
// leaves its span. When jump passes jump, both change: (5 0 2 0) gains the three words of the jump
// now below it and becomes 5, while (3 4 0) no longer skips four words and becomes 0.
TEST(MoveAttrib, EveryRowOfTheFixUpTable)
{
    // EVENT_A: 0 (1 0)  1 (3 2 0)  2 (2 0)  3 L0  4 (7 0)  5 (4)
    RunEdits({
        {"plain up past a label", EVENT_A, Up(4), "(1 0) (3 4 0) (2 0) (7 0) L0 (4)"},
        {"plain down past a label", EVENT_A, Down(2), "(1 0) (3 0 0) L0 (2 0) (7 0) (4)"},
        {"plain up past a jump", EVENT_A, Up(2), "(1 0) (2 0) (3 0 0) L0 (7 0) (4)"},
        {"plain down past a jump", EVENT_A, Down(0), "(3 4 0) (1 0) (2 0) L0 (7 0) (4)"},
        {"plain past plain", EVENT_A, Down(4), "(1 0) (3 2 0) (2 0) L0 (4) (7 0)"},
        {"label up past an instruction", EVENT_A, Up(3), "(1 0) (3 0 0) L0 (2 0) (7 0) (4)"},
        {"label down past an instruction", EVENT_A, Down(3), "(1 0) (3 4 0) (2 0) (7 0) L0 (4)"},
        {"jump up past plain", EVENT_A, Up(1), "(3 4 0) (1 0) (2 0) L0 (7 0) (4)"},
        {"jump down past plain", EVENT_A, Down(1), "(1 0) (2 0) (3 0 0) L0 (7 0) (4)"},
        {"jump down past its own label: forward 0 becomes back to itself",
         {3, 0, 0, 1, 0},
         Down(0),
         "L0 (3 -3 0) (1 0)"},
        {"jump up past its own label: and back", {3, -3, 0, 1, 0}, Up(1), "(3 0 0) L0 (1 0)"},
        {"jump up past another label",
         {1, 0, 3, 2, 0, 2, 0, 3, 0, 0, 2, 0},
         Up(4),
         "(1 0) (3 5 0) (2 0) (3 0 0) L0 L1 (2 0)"},
        {"jump past jump", {3, 4, 0, 5, 0, 2, 0, 1, 0, 2, 0}, Up(1), "(5 0 5 0) (3 0 0) L0 (1 0) L1 (2 0)"},
        {"jump past jump, down",
         {3, 4, 0, 5, 0, 2, 0, 1, 0, 2, 0},
         Down(0),
         "(5 0 5 0) (3 0 0) L0 (1 0) L1 (2 0)"},
        {"label past label", {3, 5, 0, 3, 2, 0, 1, 0, 2, 0}, Up(4), "(3 5 0) (3 2 0) (1 0) L0 L1 (2 0)"},
    });
    // The first line cannot go up nor the last one down; such a move returns false and leaves the
    // lines as they were.
    Labelled l = Label(Words(EVENT_A));
    EXPECT_FALSE(MoveAttribUp(l.now, 0, Small()));
    EXPECT_FALSE(MoveAttribDown(l.now, 5, Small()));
    EXPECT_EQ(Show(l.now), "(1 0) (3 2 0) (2 0) L0 (7 0) (4)");
    // Three presses move the same line three places.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(MoveAttribDown(l.now, i, Small()));
    // The line (1 0) passes the jump, then (2 0), then L0. The offset goes from 2 to 4 when it
    // enters the span, stays 4 while it is inside, and returns to 2 when it leaves below the
    // label.
    EXPECT_EQ(Show(l.now), "(3 2 0) (2 0) L0 (1 0) (7 0) (4)");
    EXPECT_EQ(CheckConsistent(l.now, l.labelcount, Small()), "");
}

TEST(EventEditState, ShowAndRebuild)
{
    TEventEditState s;
    // The first event has an offset of 3 that needs snapping, so the decoded event, the labelled
    // event and the rebuilt bytes can be told apart.
    s.eventlist = {Words({1, 10, 5, 7, 3, 0, 2, 20, 1, 11, -1}), Words({-1})};
    // The list holds events 0 and 1. Index 2 is refused, and the current event number stays at -1.
    EXPECT_FALSE(ShowEvent(s, 2, Small()));
    EXPECT_EQ(s.nowEventNum, -1);
    ASSERT_TRUE(ShowEvent(s, 0, Small()));
    EXPECT_EQ(s.labelcount, 0);
    EXPECT_EQ(Show(s.noworievent), "(1 10) (5 7 3 0) (2 20) (1 11) (-1)");
    InsertAttrib(s.nowevent, MakeNewAttrib(0, 0, 0, s.labelcount, Small()), 0, Small());
    ASSERT_TRUE(RebuildEvent(s, 0, Small()));
    // Rebuilding writes the edited event back into the list, so the stored offset is now the
    // snapped 4. The line inserted above the jump does not change it.
    EXPECT_EQ(s.eventlist[0].data, Words({-1, 1, 10, 5, 7, 4, 0, 2, 20, 1, 11, -1}).data);
    EXPECT_EQ(Show(s.nowevent), "(-1) (1 10) (5 7 4 0) (2 20) (1 11) L0 (-1)");
}

// ---- property ----

TEST(EventModelProperty, RandomEditsKeepEveryJumpOnItsLabelAndRoundTrip)
{
    std::mt19937 rng(20240611);
    for (const TKDEFini &k : {SmallKdefTable(), DemoKdefTable()}) {
        // Jumps are kept as rows, one more than their code, because MakeNewAttrib takes rows;
        // plain instructions are kept as codes. Op 2 below subtracts the 1 again.
        std::vector<int> jumpRows, plainCodes;
        for (int c = 0; c < k.KDEFnum; ++c)
            (IsJumpCode(k, c) ? jumpRows : plainCodes).push_back(IsJumpCode(k, c) ? c + 1 : c);
        // Adds two codes that the table does not configure, one below and one beyond its range, so
        // that the edits also meet such lines.
        plainCodes.push_back(-1);
        plainCodes.push_back(k.KDEFnum + 3);
        auto pick = [&](const std::vector<int> &v) { return v[rng() % v.size()]; };
        for (int iter = 0; iter < 250; ++iter) {
            SCOPED_TRACE(iter);
            const TEventData d = iter % 4 == 0 ? RandomWords(rng, k, int(rng() % 60))
                                               : RandomEvent(rng, k, int(rng() % 30), 0.3);
            Labelled l = Label(d, k);
            ASSERT_EQ(CheckConsistent(l.now, l.labelcount, k), "");
            Tevent &e = l.now;
            // Records the kind of each edit for the failure message; positions and words are not
            // part of it.
            std::string ops;
            // Edits build on each other within a round, and the event is checked after each step,
            // so a failure points to the last edit in the list.
            for (int step = 0; step < 24; ++step) {
                const int size = int(e.attrib.size());
                // Ops 3 to 5 need an existing line. Their size test also prevents a remainder by 0
                // when the event has become empty; the op is then simply skipped.
                const int op = int(rng() % 6);
                ops += std::to_string(op) + ' ';
                if (op == 0) {
                    const int code = pick(plainCodes);
                    Tattrib a;
                    a.attribnum = int16_t(code);
                    a.parcount = int16_t(CodeLength(k, code));
                    a.labelstatus = PlainStatus;
                    // The other words may hold any small value, but the first word has to be the
                    // code again, or encoding and decoding would give a different instruction.
                    a.par.assign(size_t(a.parcount), int16_t(rng() % 50));
                    a.par[0] = int16_t(code);
                    // The remainder by size + 1 includes the position after the last line.
                    InsertAttrib(e, a, int(rng() % (size + 1)), k);
                } else if (op == 1) {
                    InsertAttrib(
                        e, MakeNewAttrib(pick(jumpRows), int(rng() % 2), int(rng() % 2), l.labelcount, k),
                        int(rng() % (size + 1)), k);
                } else if (op == 2) {
                    // A jump pasted from elsewhere: any offset, a fresh number.
                    const int code = pick(jumpRows) - 1;
                    const TKDEFitem &def = k.KDEFitem[size_t(code)];
                    Tattrib a;
                    a.attribnum = int16_t(code);
                    a.parcount = def.paramount;
                    // The words that are no offsets get 1, then both offsets are cleared and one
                    // is set. A jump must not have two offsets that differ from 0.
                    a.par.assign(size_t(a.parcount), 1);
                    a.par[0] = int16_t(code);
                    a.labelway = rng() % 2 ? 1 : -1;
                    a.par[size_t(def.yesjump)] = 0;
                    a.par[size_t(def.nojump)] = 0;
                    // Gives -20 .. 20. The remainder is turned into an int before the subtraction,
                    // because the generator's values are unsigned and would wrap below 0.
                    a.par[size_t(a.labelway > 0 ? def.yesjump : def.nojump)] = int16_t(int(rng() % 41) - 20);
                    a.labelstatus = int16_t(++l.labelcount);
                    InsertAttrib(e, a, int(rng() % (size + 1)), k);
                } else if (op == 3 && size > 0) {
                    int i = int(rng() % size);
                    // The editor deletes a label line's jump, never the label line alone.
                    if (IsLabelLine(e.attrib[size_t(i)]))
                        i = FindJumpOfLabel(e, e.attrib[size_t(i)].labelfrom);
                    DeleteAttrib(e, i, l.labelcount, k);
                } else if (op == 4 && size > 0) {
                    // The result is ignored: a move refused at the top or bottom is a valid step
                    // that must leave the event consistent.
                    MoveAttribUp(e, int(rng() % size), k);
                } else if (op == 5 && size > 0) {
                    MoveAttribDown(e, int(rng() % size), k);
                }
                const std::string problem = CheckConsistent(e, l.labelcount, k);
                ASSERT_EQ(problem, "") << "after ops " << ops;
            }
            // Encode, decode and label again: the same targets, and the same bytes once more.
            Tevent working = e;
            TEventData first;
            EventToData(first, working, k);
            const Labelled again = Label(first, k);
            // The offsets were snapped during editing, so decoding the bytes must find the same
            // targets. Gaps are compared and not whole events, because labels within one gap may
            // now stand in another order.
            EXPECT_EQ(TargetGaps(again.now), TargetGaps(working)) << "after ops " << ops;
            Tevent rebuilt = again.now;
            TEventData second;
            EventToData(second, rebuilt, k);
            ASSERT_EQ(first.data, second.data) << "after ops " << ops;
            ASSERT_EQ(first.datalen, first.data.size());
        }
    }
}

// ---- copy and paste of instruction blocks ----

// The number of instructions before the label line of label, -1 without one.
int TargetOrdinal(const Tevent &e, int label)
{
    int instructions = 0;
    for (const Tattrib &a : e.attrib) {
        // Other label lines met on the way are neither a match nor counted.
        if (IsLabelLine(a) && a.labelfrom == label)
            return instructions;
        if (!IsLabelLine(a))
            ++instructions;
    }
    return -1;
}

// Turns a line index, which counts label lines, into an instruction position, the measure that
// TargetOrdinal returns.
int InstructionsBefore(const Tevent &e, int index)
{
    int n = 0;
    for (int i = 0; i < index; ++i)
        n += IsLabelLine(e.attrib[size_t(i)]) ? 0 : 1;
    return n;
}

TEST(PasteInstructions, BackwardLoopStaysOnItsOwnBlock)
{
    const TKDEFini &k = Small();
    // (A, jump back to A) pasted before F: the loop takes A and itself only.
    Labelled src = Label(Words({1, 10, 3, 0, -5, 2, 20}), k);
    ASSERT_EQ(Show(src.now), "L0 (1 10) (3 0 -5) (2 20)");
    const std::vector<Tattrib> block = CopyInstructions(src.now, {0, 1, 2}, k);
    // Three lines were selected, but the label line does not become a block line: a pasted jump
    // gets a new label line of its own.
    ASSERT_EQ(block.size(), 2u);
    TEventEditState st;
    Labelled dst = Label(Words({2, 7, 1, 11, -1}), k);
    st.nowevent = dst.now;
    st.labelcount = dst.labelcount;
    // The target event has no jumps, so its label count is -1 and the pasted jump gets number 0.
    // Its offset stays -5: two words of (1 10) and three of its own.
    PasteInstructions(st, 1, block, k);
    EXPECT_EQ(Show(st.nowevent), "(2 7) L0 (1 10) (3 0 -5) (1 11) (-1)");
    EXPECT_EQ(CheckConsistent(st.nowevent, st.labelcount, k), "");

    // Copied with a gap, the jump still loops to the copied line it looped to.
    Labelled gap = Label(Words({1, 10, 2, 20, 3, 0, -7}), k);
    ASSERT_EQ(Show(gap.now), "L0 (1 10) (2 20) (3 0 -7)");
    // Starts again from the unpasted event, so the first paste does not carry over. In the second
    // one (2 20) is left out of the block, so the loop shrinks from -7 to -5.
    st.nowevent = dst.now;
    st.labelcount = dst.labelcount;
    PasteInstructions(st, 0, CopyInstructions(gap.now, {1, 3}, k), k);
    EXPECT_EQ(Show(st.nowevent), "L0 (1 10) (3 0 -5) (2 7) (1 11) (-1)");
}

TEST(PasteInstructionsProperty, RandomBlocksKeepEveryJumpOnItsOwnInstruction)
{
    std::mt19937 rng(27);
    for (const TKDEFini &k : {SmallKdefTable(), DemoKdefTable()}) {
        for (int iter = 0; iter < 300; ++iter) {
            SCOPED_TRACE(iter);
            // At least one instruction is requested because the number of lines is used as a
            // divisor below. The event pasted into may be empty.
            const Labelled src = Label(RandomEvent(rng, k, 1 + int(rng() % 25), 0.4), k);
            const Labelled dst = Label(RandomEvent(rng, k, int(rng() % 20), 0.3), k);
            const int lines = int(src.now.attrib.size());
            int from = int(rng() % lines), to = int(rng() % lines);
            if (from > to)
                std::swap(from, to);
            // Every third block leaves lines out.
            std::vector<int> selected;
            // The indexes are collected in rising order. When lines are left out at random, the
            // selection can end up empty, which is a valid block too.
            for (int i = from; i <= to; ++i)
                if (iter % 3 != 0 || rng() % 10 < 7)
                    selected.push_back(i);
            std::vector<int> rows; // source index of each block line
            for (int i : selected)
                if (!IsLabelLine(src.now.attrib[size_t(i)]))
                    rows.push_back(i);
            const std::vector<Tattrib> block = CopyInstructions(src.now, selected, k);
            ASSERT_EQ(block.size(), rows.size());

            TEventEditState st;
            st.nowevent = dst.now;
            st.labelcount = dst.labelcount;
            const int pos = int(rng() % (dst.now.attrib.size() + 1));
            // pos counts lines and p counts instructions; the expected targets below are worked
            // out in instructions.
            const int p = InstructionsBefore(dst.now, pos);
            const int m = int(block.size());
            PasteInstructions(st, pos, block, k);
            const Tevent &e = st.nowevent;
            ASSERT_EQ(CheckConsistent(e, st.labelcount, k), "") << "block from " << from << " to " << to;

            // The event's own jumps keep their targets, the block counted in where it went.
            for (int label = 0; label <= dst.labelcount; ++label) {
                // Targets before the block keep their position and those after it move by m. If
                // the target is exactly at p, the label line decides: above pos it stays, and the
                // jump now lands on the block; otherwise it moves down. With p = 2 and m = 3, a
                // target of 2 stays 2 or becomes 5.
                const int g = TargetOrdinal(dst.now, label);
                const int before = FindLabelLine(dst.now, label) < pos ? g : g + m;
                EXPECT_EQ(TargetOrdinal(e, label), g < p ? g : before) << "label " << label;
            }
            // A pasted jump whose target was copied lands on that pasted line.
            int fresh = dst.labelcount;
            for (int b = 0; b < m; ++b) {
                if (!IsJumpLine(block[size_t(b)]))
                    continue;
                ++fresh;
                int target = FindLabelLine(src.now, src.now.attrib[size_t(rows[size_t(b)])].labelstatus);
                // Several label lines can share a gap, so they are skipped to reach the
                // instruction the jump lands on. A jump to the end of the event stops at lines,
                // which is not in rows and so is not checked here.
                while (target < lines && IsLabelLine(src.now.attrib[size_t(target)]))
                    ++target;
                const auto hit = std::find(rows.begin(), rows.end(), target);
                if (hit != rows.end()) {
                    EXPECT_EQ(TargetOrdinal(e, fresh), p + int(hit - rows.begin()))
                        << "pasted jump " << b << " of a block from " << from << " to " << to;
                }
            }
            // Each pasted jump must have used up exactly one number.
            EXPECT_EQ(fresh, st.labelcount);

            // The pasted event encodes to bytes that decode to the same targets.
            Tevent working = e;
            TEventData bytes;
            EventToData(bytes, working, k);
            EXPECT_EQ(TargetGaps(Label(bytes, k).now), TargetGaps(working));
        }
    }
}

} // namespace
