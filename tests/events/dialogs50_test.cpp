// The dialogs of instruction 50 without a window: every sub-code table is whole
// and routed; an untouched OK writes every word back; each "变量" box sets the
// bit that the instruction's text reads for the operand beside it; the flag
// words, the address, the menu count, the radio groups, the quick picks and
// the category list; and the record-field dialogs with the field walk.
#include "core/rfile.h"
#include "events/dialogs50.h"
#include "events/icttext.h"
#include "events/paramlists.h"
#include "head/rdata.h"
#include "text_state.h"

#include <set>

namespace {

Tattrib Instruction(std::vector<int16_t> words)
{
    Tattrib a;
    a.attribnum = words.empty() ? 0 : words[0];
    a.parcount = int16_t(words.size());
    a.labelstatus = PlainStatus;
    a.par = std::move(words);
    a.par.resize(std::max<size_t>(a.par.size(), 8), 0);
    a.parcount = int16_t(a.par.size());
    return a;
}

// Instruction 50 of the sub-code with the flag word and words 3 to 7.
Tattrib Sub(int sub, int16_t flags, std::vector<int16_t> operands = {103, 104, 105, 106, 107})
{
    std::vector<int16_t> words = {50, int16_t(sub), flags};
    words.insert(words.end(), operands.begin(), operands.end());
    return Instruction(words);
}

TRtermini Line(int16_t datanum, int16_t incnum, int16_t datalen, const char *name)
{
    TRtermini l;
    l.datanum = datanum;
    l.incnum = incnum;
    l.datalen = datalen;
    l.name = QString::fromUtf8(name);
    return l;
}

// Type 1: A (1 x 1 line, 2 bytes), B (3 x 2 lines, 2 bytes), C (4 bytes): fields A at 0;
// B1 2, C1 4, B2 8, C2 10, B3 14, C3 16; 20 bytes.
TRini AbcLayout()
{
    TRini l;
    l.Rterm = {Line(1, 1, 2, "A"), Line(3, 2, 2, "B"), Line(0, 0, 4, "C")};
    return l;
}

class Dialogs50Test : public TextStateTest {
  protected:
    void SetUp() override
    {
        TextStateTest::SetUp();
        RTypeNames = {QStringLiteral("基本"), QStringLiteral("人物"), QStringLiteral("物品"),
                      QStringLiteral("场景"), QStringLiteral("武功")};
        RLayout.assign(5, TRini{});
        RLayout[1] = AbcLayout();
        RLayout[2].Rterm = {Line(1, 1, 2, "编号"), Line(1, 1, 10, "名称")};
        // Eight items, so that record entries beyond the first few exist.
        BaseRFile.Rtype[2] = NamedType({QStringLiteral("银两"), QStringLiteral("金创药"), QStringLiteral("a"),
                                        QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                                        QStringLiteral("e"), QStringLiteral("f")});
        Memory50List.num = 2;
        Memory50List.addr = {0x1a2b, 0x489000};
        Memory50List.note = {QStringLiteral("金钱"), QStringLiteral("时间")};
    }
    void TearDown() override
    {
        ResetRDefinitions();
        TextStateTest::TearDown();
    }
    static DialogState Open(const Tattrib &a)
    {
        const DialogTable *table = DialogForSubCode(a.par[1]);
        EXPECT_TRUE(table) << a.par[1];
        return FillDialog(table ? *table : DialogTable{}, a);
    }
    static const ControlState &At(const DialogState &s, const char *name)
    {
        const int r = s.Row(QString::fromLatin1(name));
        EXPECT_GE(r, 0) << name;
        return s.now[size_t(std::max(r, 0))];
    }
    static Tattrib Read(const DialogState &s)
    {
        Tattrib out = s.original;
        const ReadBackResult r = ReadBack(s, out);
        EXPECT_TRUE(r.ok) << r.badText.toStdString();
        return out;
    }
    static QString L(const char *name) { return QString::fromLatin1(name); }
};

const std::set<int> Routed = {0,  1,  2,  3,  4,  8,  9,  10, 11, 12, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                              27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48};

TEST(SubCodeTables, EveryTableIsWholeAndRouted)
{
    std::vector<const DialogTable *> all = {&SubCodePickerTable()};
    for (const DialogTable &t : SubCodeDialogTables())
        all.push_back(&t);
    std::set<QString> forms;
    for (const DialogTable *t : all) {
        EXPECT_TRUE(CheckDialogTable(*t).isEmpty()) << CheckDialogTable(*t).join('\n').toStdString();
        EXPECT_FALSE(t->caption.isEmpty()) << t->name.toStdString();
        EXPECT_TRUE(forms.insert(t->formName).second) << t->formName.toStdString();
    }
    // 33 and 36 share one dialog.
    EXPECT_EQ(SubCodeDialogTables().size(), Routed.size() - 1);
    EXPECT_EQ(DialogForSubCode(33), DialogForSubCode(36));
    for (int sub = -2; sub < 60; ++sub)
        EXPECT_EQ(DialogForSubCode(sub) != nullptr, Routed.count(sub) == 1) << sub;
    for (const DialogRoute &route : SubCodeRoutes())
        EXPECT_TRUE(route.table) << route.codes.front();
    EXPECT_EQ(SubCodePickerTable().okName, QStringLiteral("button1"));
    EXPECT_EQ(DialogForSubCode(16)->okCaption, QStringLiteral("正确"));
    EXPECT_EQ(DialogForSubCode(17)->okCaption, QStringLiteral("正确"));
}

// Every sub-code, flag words with no, alternate and all bits: an untouched OK writes
// every word back and the line reads the same.
TEST_F(Dialogs50Test, UntouchedOkKeepsEveryWordAndTheLine)
{
    for (const int sub : Routed)
        for (const int16_t flags : {int16_t(0), int16_t(0x5555), int16_t(0x2AAA), int16_t(-1)})
            for (const std::vector<int16_t> &operands :
                 {std::vector<int16_t>{103, 104, 105, 106, 107}, std::vector<int16_t>{-3, 9, 70, -1, 5},
                  std::vector<int16_t>{1, 5, 17, 2, 0}}) {
                SCOPED_TRACE(testing::Message() << "50." << sub << " flags " << flags << " word 3 " << operands[0]);
                const Tattrib a = Sub(sub, flags, operands);
                const DialogState s = Open(a);
                const Tattrib out = Read(s);
                EXPECT_EQ(out.par, a.par);
                EXPECT_EQ(Ict50Text(out), Ict50Text(a));
            }
}

// Each "变量" box turns the operand beside it into the variable of that number in the
// line, and back: a box on the wrong bit shows another operand or none.
TEST_F(Dialogs50Test, EveryVariableBoxMatchesTheLine)
{
    for (const DialogTable &t : SubCodeDialogTables()) {
        int sub = -1;
        for (const DialogRoute &route : SubCodeRoutes())
            if (route.table == &t)
                sub = route.codes.front();
        if (sub == 9)
            continue; // its line is the configured name alone
        for (const ParamRow &box : t.rows) {
            if (!((box.variant == ParamVariant::V || box.variant == ParamVariant::B) && box.word == 2))
                continue;
            // Sub-code 4 shows its operands only for a comparison of 0 to 5.
            const std::vector<int16_t> operands = {int16_t(sub == 4 ? 0 : 103), 104, 105, 106, 107};
            const int operand = t.rows[size_t(FillDialog(t, Sub(sub, 0, operands)).Row(box.beside))].word;
            const QString variable = QStringLiteral("[X%1").arg(operands[size_t(operand - 3)]);
            SCOPED_TRACE(testing::Message() << t.name.toStdString() << " " << box.objectName.toStdString());
            for (const bool on : {true, false}) {
                const Tattrib a = Sub(sub, on ? int16_t(0) : int16_t(-1), operands);
                DialogState s = FillDialog(t, a);
                EXPECT_EQ(At(s, box.objectName.toLatin1().constData()).index, on ? 0 : 1);
                SetChecked(s, box.objectName, on);
                const QString line = Ict50Text(Read(s));
                EXPECT_EQ(line.contains(variable), on) << line.toStdString();
                EXPECT_EQ(Ict50Text(a).contains(variable), !on) << Ict50Text(a).toStdString();
            }
        }
    }
}

TEST_F(Dialogs50Test, FlagWordsCountsAndRadioGroups)
{
    struct Case {
        const char *what;
        Tattrib in;
        std::vector<std::pair<const char *, bool>> checks; // boxes changed
        int16_t flags;                                    // word 2 written
    };
    const Case cases[] = {
        {"50.1 both set, the second cleared", Sub(1, 3), {{"CheckBox2", false}}, 1},
        {"50.41 only the picture number", Sub(41, 0), {{"CheckBox3", true}}, 4},
        {"50.25 value", Sub(25, 0), {{"CheckBox2", true}}, 1},
        {"50.25 offset", Sub(25, 0), {{"CheckBox1", true}}, 2},
        {"50.26 offset", Sub(26, 0), {{"CheckBox1", true}}, 2},
        {"50.46 bit 4 kept", Sub(46, 0x10), {{"CheckBox1", true}}, 0x11},
        {"50.3 the value by bit 0", Sub(3, 2), {{"CheckBox1", true}}, 3},
        {"50.4 the whole word", Sub(4, 6), {{"CheckBox1", false}}, 0},
        {"50.45 colour and number", Sub(45, 0), {{"CheckBox1", true}, {"CheckBox2", true}}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DialogState s = Open(c.in);
        for (const auto &[box, on] : c.checks)
            SetChecked(s, L(box), on);
        const Tattrib out = Read(s);
        EXPECT_EQ(out.par[2], c.flags);
        std::vector<int16_t> others = out.par, before = c.in.par;
        others[2] = before[2] = 0;
        EXPECT_EQ(others, before); // nothing else moves
    }
    {
        // 50.40: the count in the high byte, modulo 256, beside the low byte's boxes.
        DialogState s = Open(Sub(40, 0));
        TypeText(s, L("Edit6"), QStringLiteral("10"));
        SetChecked(s, L("CheckBox1"), true);
        EXPECT_EQ(Read(s).par[2], 2561);
        TypeText(s, L("Edit6"), QStringLiteral("300"));
        EXPECT_EQ(Read(s).par[2], 1 + 256 * 44);
        s = Open(Sub(40, int16_t(0x0A09)));
        EXPECT_EQ(At(s, "Edit6").text, QStringLiteral("10"));
        TypeText(s, L("Edit6"), QStringLiteral("x"));
        Tattrib out = s.original;
        EXPECT_FALSE(ReadBack(s, out).ok);
    }
    {
        // 50.29 shows the animation for 0; "不显示" writes 1; another value stays untouched.
        DialogState s = Open(Sub(29, 0, {1, 2, 3, 0, 0}));
        EXPECT_EQ(At(s, "RadioGroup1").index, 1);
        ChooseEntry(s, L("RadioGroup1"), 0);
        EXPECT_EQ(Read(s).par[6], 1);
        s = Open(Sub(29, 0, {1, 2, 3, 5, 0}));
        EXPECT_EQ(At(s, "RadioGroup1").index, 0);
        ChooseEntry(s, L("RadioGroup1"), 1);
        EXPECT_EQ(Read(s).par[6], 0);
        // "不显示" chosen again where another value shows it: the choice writes 1.
        s = Open(Sub(29, 0, {1, 2, 3, 5, 0}));
        ChooseEntry(s, L("RadioGroup1"), 0);
        EXPECT_EQ(Read(s).par[6], 1);
    }
    {
        // 50.45 blinks for 0.
        DialogState s = Open(Sub(45, 0, {7, 0, 9, 0, 0}));
        EXPECT_EQ(At(s, "RadioGroup1").index, 0);
        ChooseEntry(s, L("RadioGroup1"), 1);
        const Tattrib out = Read(s);
        EXPECT_EQ(out.par[4], 1);
        EXPECT_EQ(Ict50Text(out), QStringLiteral("显示数字 颜色7 不闪烁9"));
    }
}

TEST_F(Dialogs50Test, AddressAndMemoryList)
{
    struct Case {
        const char *text;
        bool ok;
        int16_t low, high;
    };
    const Case cases[] = {
        {"489000", true, -28672, 0x48}, {"FFFFFFFF", true, -1, -1}, {"0", true, 0, 0},
        {"100000000", false, 0, 0},     {"xyz", false, 0, 0},       {"", false, 0, 0},
    };
    for (const int sub : {25, 26})
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "50." << sub << " " << c.text);
            const Tattrib a = Sub(sub, 0, {1, 0x34, 0x12, 5, 6});
            DialogState s = Open(a);
            EXPECT_EQ(At(s, "Edit1").text, QStringLiteral("120034"));
            TypeText(s, L("Edit1"), QString::fromLatin1(c.text));
            Tattrib out = a;
            EXPECT_EQ(ReadBack(s, out).ok, c.ok);
            if (!c.ok) {
                EXPECT_EQ(out.par, a.par); // no word written
                continue;
            }
            EXPECT_EQ(out.par[4], c.low);
            EXPECT_EQ(out.par[5], c.high);
            EXPECT_EQ(At(Open(out), "Edit1").text, QString::fromLatin1(c.text)); // and back
        }
    // The memory list offers its addresses; only the store dialog takes an entry, and
    // neither preselects one.
    DialogState store = Open(Sub(25, 0, {0, 0x1a2b, 0, 0, 0}));
    EXPECT_EQ(At(store, "ComboBox2").items, (QStringList{QStringLiteral("1A2B金钱"), QStringLiteral("489000时间")}));
    EXPECT_EQ(At(store, "ComboBox2").index, -1);
    ChooseEntry(store, L("ComboBox2"), 1);
    EXPECT_EQ(At(store, "Edit1").text, QStringLiteral("489000"));
    EXPECT_EQ(Read(store).par[5], 0x48);
    DialogState read = Open(Sub(26, 0, {0, 0x1a2b, 0, 0, 0}));
    ChooseEntry(read, L("ComboBox2"), 1);
    EXPECT_EQ(At(read, "Edit1").text, QStringLiteral("1A2B"));
    EXPECT_EQ(Read(read).par, read.original.par);
}

TEST_F(Dialogs50Test, QuickPicksAndCategories)
{
    // A pick names the operand while its box is clear; ticked, the fill preselects
    // nothing and a pick leaves the operand as it is.
    struct Case {
        int sub;
        int16_t flags;
        const char *list, *edit;
        int shown; // entry preselected
    };
    const Case cases[] = {
        {8, 0, "ComboBox1", "Edit2", 1},   {8, 4, "ComboBox1", "Edit2", -1},  {20, 0, "ComboBox1", "Edit2", 1},
        {20, 1, "ComboBox1", "Edit2", -1}, {21, 0, "ComboBox2", "Edit3", 1},  {21, 4, "ComboBox2", "Edit3", -1},
        {22, 1, "ComboBox1", "Edit1", -1}, {23, 0, "ComboBox1", "Edit1", 1},  {24, 1, "ComboBox1", "Edit1", -1},
        {27, 0, "ComboBox2", "Edit2", 1},  {27, 1, "ComboBox2", "Edit2", -1},
    };
    SceneEventLayout.num = 3;
    SceneEventLayout.attrib = {QStringLiteral("可否通过"), QStringLiteral("编号"), QStringLiteral("贴图")};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "50." << c.sub << " flags " << c.flags);
        DialogState s = Open(Sub(c.sub, c.flags, {1, 1, 1, 1, 1}));
        EXPECT_EQ(At(s, c.list).index, c.shown);
        ChooseEntry(s, L(c.list), 0);
        EXPECT_EQ(At(s, c.edit).text, c.shown < 0 ? QStringLiteral("1") : QStringLiteral("0"));
    }
    {
        // 50.27: category 1 is R type 2; its record 5 preselected; OK unchanged keeps the words.
        const Tattrib a = Sub(27, 0, {1, 5, 0, 0, 0});
        DialogState s = Open(a);
        EXPECT_EQ(At(s, "ComboBox1").index, 1);
        EXPECT_EQ(At(s, "ComboBox2").items.size(), 8);
        EXPECT_EQ(At(s, "ComboBox2").index, 5);
        EXPECT_EQ(Read(s).par, a.par);
        // Another category offers its records, none chosen, the record number unchanged.
        ChooseEntry(s, L("ComboBox1"), 0);
        EXPECT_EQ(At(s, "ComboBox2").items.size(), 3);
        EXPECT_EQ(At(s, "ComboBox2").index, -1);
        EXPECT_EQ(At(s, "Edit2").text, QStringLiteral("5"));
        const Tattrib out = Read(s);
        EXPECT_EQ(out.par[3], 0);
        EXPECT_EQ(out.par[4], 5);
    }
}

TEST_F(Dialogs50Test, FieldWalkOfTheRecordLayout)
{
    // The walk is the record's own: offsets of its values, its size.
    const std::vector<RecordField> fields = RecordFields(AbcLayout(), 100);
    std::vector<int64_t> offsets;
    for (const RecordField &f : fields)
        offsets.push_back(f.offset);
    EXPECT_EQ(offsets, (std::vector<int64_t>{0, 2, 4, 8, 10, 14, 16}));
    EXPECT_EQ(RRecordSize(AbcLayout()), 20);
    const std::shared_ptr<const TRshape> shape = RShapeOf(AbcLayout());
    size_t i = 0;
    for (const TRshape::Group &g : shape->groups())
        for (int r = 0; r < g.len; ++r)
            for (int m = 0; m < g.incnum; ++m, ++i) {
                ASSERT_LT(i, fields.size());
                EXPECT_EQ(fields[i].offset, g.offset + r * g.width + shape->members()[size_t(g.first + m)].offset);
            }
    EXPECT_EQ(i, fields.size());
    EXPECT_EQ(RecordFieldItems(1, false),
              (QStringList{QStringLiteral("偏移:0A"), QStringLiteral("偏移:2B1"), QStringLiteral("偏移:4C1"),
                           QStringLiteral("偏移:8B2"), QStringLiteral("偏移:10C2"), QStringLiteral("偏移:14B3"),
                           QStringLiteral("偏移:16C3")}));
    EXPECT_EQ(RecordFieldItems(1, true).value(2), QStringLiteral("偏移:4 C1"));

    // An untrusted layout: members cut at the last line, a negative length counts 0, a
    // huge repetition count stays within the rows a word can point at.
    TRini bad;
    bad.Rterm = {Line(2, 9, 4, "X"), Line(0, 0, -6, "Y")};
    std::vector<RecordField> cut = RecordFields(bad, 100);
    ASSERT_EQ(cut.size(), 4u);
    EXPECT_EQ(cut[2].offset, 4);
    EXPECT_EQ(cut[3].offset, 8);
    EXPECT_EQ(cut[3].length, 0);
    EXPECT_EQ(RRecordSize(bad), 8);
    RLayout[3].Rterm = {Line(32767, 1, 0, "Z"), Line(32767, 1, 0, "W")};
    EXPECT_EQ(RecordFieldsOf(3).size(), FieldRowLimit);
    RLayout[3].Rterm = {Line(30000, 1, 2, "Z")};
    EXPECT_EQ(RecordFieldsOf(3).back().offset, 32766);
    // Type numbers are checked against the R file and its layouts.
    for (const int t : {-1, 5, 99})
        EXPECT_TRUE(RecordFieldsOf(t).empty()) << t;
    BaseRFile.typenumber = 2;
    EXPECT_TRUE(RecordFieldsOf(3).empty());
    EXPECT_FALSE(RecordFieldsOf(1).empty());
}

TEST_F(Dialogs50Test, RecordFieldDialogs)
{
    // The offset stays as stored and selects the field that holds it, or none.
    struct Case {
        int16_t flags, offset;
        int row;
    };
    const Case cases[] = {{0, 0, 0}, {0, 5, 2}, {0, 16, 6}, {0, 17, 6}, {0, 25, -1},
                          {0, -1, -1}, {2, 5, -1}, {2, 16, -1}};
    for (const int sub : {16, 17})
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "50." << sub << " flags " << c.flags << " offset " << c.offset);
            const Tattrib a = Sub(sub, c.flags, {0, 1, c.offset, 9, 0});
            DialogState s = Open(a);
            EXPECT_EQ(At(s, "ComboBox1").index, 0);
            EXPECT_EQ(At(s, "ComboBox1").items.size(), 4); // R types 1 to typenumber - 1
            EXPECT_EQ(At(s, "ComboBox2").index, 1);
            EXPECT_EQ(At(s, "ComboBox3").items.value(1), QStringLiteral("偏移:2B1"));
            EXPECT_EQ(At(s, "ComboBox3").index, c.row);
            EXPECT_EQ(At(s, "Edit2").text, QString::number(c.offset));
            EXPECT_EQ(Read(s).par, a.par);
        }

    // Choosing a field writes its offset while the offset box is clear.
    DialogState s = Open(Sub(16, 0, {0, 1, 0, 9, 0}));
    ChooseEntry(s, QStringLiteral("ComboBox3"), 3);
    EXPECT_EQ(At(s, "Edit2").text, QStringLiteral("8"));
    SetChecked(s, QStringLiteral("CheckBox2"), true);
    ChooseEntry(s, QStringLiteral("ComboBox3"), 5);
    EXPECT_EQ(At(s, "Edit2").text, QStringLiteral("8"));
    EXPECT_EQ(Read(s).par[2], 2);
    // Another type: its records and fields (rows with a blank), entry 0 of each chosen,
    // and the offset box, a variable, left alone.
    TypeText(s, QStringLiteral("Edit1"), QStringLiteral("7"));
    ChooseEntry(s, QStringLiteral("ComboBox1"), 1);
    EXPECT_EQ(At(s, "ComboBox2").items.size(), 8);
    EXPECT_EQ(At(s, "ComboBox2").index, 0);
    EXPECT_EQ(At(s, "Edit1").text, QStringLiteral("0"));
    EXPECT_EQ(At(s, "ComboBox3").items, (QStringList{QStringLiteral("偏移:0 编号"), QStringLiteral("偏移:2 名称")}));
    EXPECT_EQ(At(s, "ComboBox3").index, 0);
    EXPECT_EQ(At(s, "Edit2").text, QStringLiteral("8"));
    const Tattrib out = Read(s);
    EXPECT_EQ(out.par[3], 1);
    EXPECT_EQ(out.par[4], 0);
    EXPECT_EQ(out.par[5], 8);

    // A negative category shows the first type and keeps its word; one beyond the list
    // empties both lists and keeps its word too.
    for (const int16_t kind : {int16_t(-1), int16_t(4), int16_t(300)}) {
        SCOPED_TRACE(kind);
        const Tattrib a = Sub(17, 0, {kind, 1, 2, 9, 0});
        const DialogState f = Open(a);
        EXPECT_EQ(At(f, "ComboBox1").index, kind < 0 ? 0 : -1);
        EXPECT_EQ(At(f, "ComboBox2").items.isEmpty(), kind >= 0);
        EXPECT_EQ(At(f, "ComboBox3").items.isEmpty(), kind >= 0);
        EXPECT_EQ(Read(f).par, a.par);
    }
}

} // namespace
