// The binding layer of the parameter dialogs without a window: how every
// variant shows a word and writes it back (untouched and changed), the number
// parser, jump senses, instructions shorter than their dialog, quick picks,
// flag words and addresses, lists that follow another list, the list builders,
// the tables of the plain codes and their dispatch.
#include "core/rfile.h"
#include "events/paramlists.h"
#include "events/paramtable.h"
#include "events/plaindialogs.h"
#include "text_state.h"

#include <map>

namespace {

Tattrib Instruction(std::vector<int16_t> words, int16_t labelway = 0)
{
    Tattrib a;
    a.attribnum = words.empty() ? 0 : words[0];
    a.parcount = int16_t(words.size());
    a.labelstatus = labelway != 0 ? 0 : PlainStatus;
    a.labelway = labelway;
    a.par = std::move(words);
    return a;
}

DialogTable OneRow(ParamRow row)
{
    DialogTable t;
    t.name = QStringLiteral("TestDialog");
    if (row.word >= 1)
        t.readBack.push_back(row.word);
    t.rows.push_back(std::move(row));
    return t;
}

ParamRow ListRow(ParamVariant v, QStringList entries)
{
    ParamRow r;
    r.variant = v;
    r.word = 1;
    r.objectName = QStringLiteral("ComboBox1");
    r.fixed = std::move(entries);
    if (v == ParamVariant::Values)
        for (int i = 0; i < r.fixed.size(); ++i)
            r.values.push_back((i + 1) * 10);
    return r;
}

int16_t WriteBack(const DialogState &state)
{
    Tattrib out = state.original;
    EXPECT_TRUE(ReadBack(state, out).ok);
    return out.par[1];
}

class ParamTableTest : public TextStateTest {
  protected:
    void SetUp() override
    {
        TextStateTest::SetUp();
        RTypeNames = {QStringLiteral("基本"), QStringLiteral("人物"), QStringLiteral("物品"),
                      QStringLiteral("场景")};
    }
    void TearDown() override
    {
        ResetRDefinitions();
        TextStateTest::TearDown();
    }
    DialogState Open(std::vector<int16_t> words, int16_t labelway = 0)
    {
        const Tattrib a = Instruction(std::move(words), labelway);
        const DialogTable *table = DialogForCode(a.attribnum);
        EXPECT_TRUE(table);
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
        EXPECT_TRUE(ReadBack(s, out).ok);
        return out;
    }
};

// Per variant and word: the entry shown for a list of four, what an untouched OK writes,
// what choosing entry 2 writes, and what a list emptied to no choice writes.
TEST_F(ParamTableTest, EveryListVariantFillsAndReadsBack)
{
    using V = ParamVariant;
    struct Case {
        V variant;
        std::map<int, int> shown; // word -> entry of a list of four
        int chosen2;              // entry 2 chosen
        int none;                 // no entry left (an emptied list); -99: the word stays
    };
    const Case cases[] = {
        {V::P, {{-2, -1}, {-1, -1}, {0, 0}, {1, 1}, {5, -1}}, 2, -1},
        {V::C, {{-2, 0}, {-1, 0}, {0, 0}, {1, 1}, {5, -1}}, 2, -1},
        {V::CPlus, {{-2, 0}, {-1, 0}, {0, 0}, {1, 1}, {5, -1}}, 2, 0},
        {V::S1, {{-2, 0}, {-1, 0}, {0, 1}, {1, 2}, {5, -1}}, 1, -2},
        {V::S2, {{-3, -1}, {-2, 0}, {-1, 1}, {0, 2}, {1, 3}, {5, -1}}, 0, -2},
        {V::Lead2, {{-3, 0}, {-2, 0}, {-1, 1}, {0, 2}, {1, 3}, {5, -1}}, 0, -2},
        {V::Values, {{-2, 0}, {0, 0}, {20, 1}, {40, 3}, {5, 0}}, 30, -99},
    };
    const QStringList four = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                              QStringLiteral("d")};
    for (const Case &c : cases) {
        const DialogTable table = OneRow(ListRow(c.variant, four));
        const DialogTable empty = OneRow(ListRow(c.variant, {}));
        for (const auto &[word, entry] : c.shown) {
            SCOPED_TRACE(testing::Message() << "variant " << int(c.variant) << " word " << word);
            DialogState s = FillDialog(table, Instruction({2, int16_t(word)}));
            EXPECT_EQ(s.now[0].index, entry);
            EXPECT_EQ(WriteBack(s), word); // untouched: as it was
            ChooseEntry(s, QStringLiteral("ComboBox1"), 2);
            EXPECT_EQ(WriteBack(s), c.chosen2);
            ControlState none = s.now[0];
            none.index = -1;
            none.items.clear();
            ChangeControl(s, 0, none);
            EXPECT_EQ(WriteBack(s), c.none == -99 ? word : c.none);

            DialogState e = FillDialog(empty, Instruction({2, int16_t(word)}));
            EXPECT_EQ(e.now[0].index, -1);
            ChooseEntry(e, QStringLiteral("ComboBox1"), 0);
            EXPECT_EQ(WriteBack(e), word);
        }
    }
}

TEST_F(ParamTableTest, CheckBoxAndMappedListKeepUntouchedWords)
{
    ParamRow check;
    check.variant = ParamVariant::B;
    check.word = 1;
    check.objectName = QStringLiteral("CheckBox1");
    for (const int word : {-2, -1, 0, 1, 5}) {
        DialogState s = FillDialog(OneRow(check), Instruction({2, int16_t(word)}));
        EXPECT_EQ(s.now[0].index, word != 0 ? 1 : 0);
        EXPECT_EQ(WriteBack(s), word);
        SetChecked(s, QStringLiteral("CheckBox1"), word == 0);
        EXPECT_EQ(WriteBack(s), word == 0 ? 1 : 0);
    }
    // Code 36: 0 to 2 are themselves, anything else the JMP test (256).
    DialogState gender = Open({36, 5, 0, 0}, 1);
    EXPECT_EQ(At(gender, "ComboBox1").index, 3);
    EXPECT_EQ(Read(gender).par[1], 5);
    gender = Open({36, 256, 0, 0}, 1);
    EXPECT_EQ(At(gender, "ComboBox1").index, 3);
    ChooseEntry(gender, QStringLiteral("ComboBox1"), 1);
    EXPECT_EQ(Read(gender).par[1], 1);
    gender = Open({36, 1, 0, 0}, 1);
    ChooseEntry(gender, QStringLiteral("ComboBox1"), 3);
    EXPECT_EQ(Read(gender).par[1], 256);
}

TEST_F(ParamTableTest, NumberFieldsParseEverythingBeforeWriting)
{
    struct Case {
        const char *text;
        bool ok;
        int16_t stored;
    };
    const Case cases[] = {
        {"70000", true, 4464}, {"65535", true, -1}, {"$FFFF", true, -1}, {"-5", true, -5},
        {"abc", false, 0},     {"", false, 0},      {"1.5", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Code 19: X then Y; a bad Y must not let X through.
        DialogState s = Open({19, 10, 20});
        TypeText(s, QStringLiteral("Edit1"), QStringLiteral("33"));
        TypeText(s, QStringLiteral("Edit2"), QString::fromLatin1(c.text));
        Tattrib out = s.original;
        const ReadBackResult r = ReadBack(s, out);
        EXPECT_EQ(r.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(out.par, (std::vector<int16_t>{19, 33, c.stored}));
        } else {
            EXPECT_EQ(r.row, s.Row(QStringLiteral("Edit2")));
            EXPECT_EQ(r.badText, QString::fromLatin1(c.text));
            EXPECT_EQ(out.par, (std::vector<int16_t>{19, 10, 20}));
        }
    }
}

TEST_F(ParamTableTest, JumpSenseMovesTheOffsetOnlyForJumpCodes)
{
    // Code 4 of the demo table: yes offset word 2, no offset word 3.
    DialogState s = Open({4, 1, 12, 0}, 1);
    EXPECT_TRUE(s.jumpUsable);
    EXPECT_EQ(At(s, "ComboBox2").index, 0);
    EXPECT_EQ(At(s, "ComboBox2").items,
              (QStringList{QStringLiteral("满足条件跳转"), QStringLiteral("不满足跳转")}));
    Tattrib out = Read(s);
    EXPECT_EQ(out.par, (std::vector<int16_t>{4, 1, 12, 0}));
    ChooseEntry(s, QStringLiteral("ComboBox2"), 1);
    out = Read(s);
    EXPECT_EQ(out.par, (std::vector<int16_t>{4, 1, 0, 12}));
    EXPECT_EQ(out.labelway, -1);

    // Code 6 shows its own senses; a no jump chosen to be a yes jump.
    s = Open({6, 1, 0, 7, 1}, -1);
    EXPECT_EQ(At(s, "ComboBox2").index, 1);
    EXPECT_EQ(At(s, "ComboBox2").items, (QStringList{QStringLiteral("胜利跳转"), QStringLiteral("失败跳转")}));
    ChooseEntry(s, QStringLiteral("ComboBox2"), 0);
    out = Read(s);
    EXPECT_EQ(out.par, (std::vector<int16_t>{6, 1, 7, 0, 1}));
    EXPECT_EQ(out.labelway, 1);

    // A configuration that does not make code 4 a jump: the sense is disabled and
    // nothing, the code word least of all, is overwritten.
    TKDEFini plain = KDEFini;
    plain.KDEFitem[4].ifjump = 0;
    plain.KDEFitem[4].yesjump = 0;
    plain.KDEFitem[4].nojump = 0;
    s = FillDialog(*DialogForCode(4), Instruction({4, 1, 12, 0}, 1), plain);
    EXPECT_FALSE(s.jumpUsable);
    EXPECT_FALSE(At(s, "ComboBox2").enabled);
    ChooseEntry(s, QStringLiteral("ComboBox2"), 1);
    out = Read(s);
    EXPECT_EQ(out.par, (std::vector<int16_t>{4, 1, 12, 0}));
    EXPECT_EQ(out.labelway, 1);
}

TEST_F(ParamTableTest, ShortInstructionShowsMissingWordsAsDisabledZeros)
{
    // Code 3 has 14 words; this one has five.
    Tattrib a = Instruction({3, 1, 2, 0, 9});
    DialogState s = FillDialog(*DialogForCode(3), a);
    EXPECT_TRUE(At(s, "Edit1").enabled); // word 4
    EXPECT_EQ(At(s, "Edit1").text, QStringLiteral("9"));
    for (const char *missing : {"Edit2", "Edit5", "Edit10"}) {
        EXPECT_FALSE(At(s, missing).enabled) << missing;
        EXPECT_EQ(At(s, missing).text, QStringLiteral("0")) << missing;
    }
    TypeText(s, QStringLiteral("Edit10"), QStringLiteral("77"));
    TypeText(s, QStringLiteral("Edit1"), QStringLiteral("8"));
    const Tattrib out = Read(s);
    EXPECT_EQ(out.par, (std::vector<int16_t>{3, 1, 2, 0, 8}));

    // A code word alone (a code beyond the table is one word) offers nothing to write.
    Tattrib lone = Instruction({2});
    s = FillDialog(*DialogForCode(2), lone);
    EXPECT_FALSE(At(s, "ComboBox1").enabled);
    ChooseEntry(s, QStringLiteral("ComboBox1"), 1);
    EXPECT_EQ(Read(s).par, (std::vector<int16_t>{2}));
}

TEST_F(ParamTableTest, CasesOfThePlainCodes)
{
    // Code 3: "当前场景" and "保持不变" stand for -2.
    DialogState s = Open({3, -2, 5, -2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(At(s, "ComboBox1").index, 0);
    EXPECT_EQ(At(s, "ComboBox1").items.first(), QStringLiteral("当前场景"));
    EXPECT_EQ(At(s, "ComboBox1").items.size(), 3);
    EXPECT_EQ(At(s, "ComboBox3").index, 0);
    EXPECT_EQ(Read(s).par[1], -2);
    ChooseEntry(s, QStringLiteral("ComboBox1"), 1);
    EXPECT_EQ(Read(s).par[1], 0);

    // Code 26: "-1无".
    s = Open({26, -1, 0, 0, 0, 0});
    EXPECT_EQ(At(s, "ComboBox1").index, 1);
    EXPECT_EQ(At(s, "ComboBox1").items.mid(0, 3),
              (QStringList{QStringLiteral("-2当前场景"), QStringLiteral("-1无"), QStringLiteral("0河洛客栈")}));
    EXPECT_EQ(Read(s).par[1], -1);

    // Code 69: category 2 (R type 3) lists the scenes; another category its own records.
    s = Open({69, 2, 1, 1});
    EXPECT_EQ(At(s, "ComboBox1").items,
              (QStringList{QStringLiteral("人物"), QStringLiteral("物品"), QStringLiteral("场景")}));
    EXPECT_EQ(At(s, "ComboBox2").items, (QStringList{QStringLiteral("0河洛客栈"), QStringLiteral("1雪山")}));
    EXPECT_EQ(At(s, "ComboBox2").index, 1);
    EXPECT_EQ(At(s, "ComboBox3").items, (QStringList{QStringLiteral("0:店小二"), QStringLiteral("1:神秘人")}));
    ChooseEntry(s, QStringLiteral("ComboBox1"), 0);
    EXPECT_EQ(At(s, "ComboBox2").items.size(), 3);
    EXPECT_EQ(At(s, "ComboBox2").index, 0);
    EXPECT_EQ(Read(s).par, (std::vector<int16_t>{69, 0, 0, 1}));

    // Codes sharing one dialog offer the list of their code.
    EXPECT_EQ(At(Open({10, 0}), "ComboBox1").items.size(), 3);
    EXPECT_EQ(At(Open({39, 0}), "ComboBox1").items.size(), 2);
    EXPECT_EQ(At(Open({40, 0}), "ComboBox1").items,
              (QStringList{QStringLiteral("0-向上"), QStringLiteral("1-向右"), QStringLiteral("2-向左"),
                           QStringLiteral("3-向下")}));
    EXPECT_EQ(At(Open({18, 0, 0, 0}, 1), "ComboBox1").items.first(), QStringLiteral("0银两"));

    // Code 1: the text of the chosen dialogue is shown and follows the choice.
    s = Open({1, 1, 0, 2});
    EXPECT_EQ(At(s, "Edit1").text, QStringLiteral("在下胡斐"));
    ChooseEntry(s, QStringLiteral("ComboBox2"), 2);
    EXPECT_EQ(At(s, "Edit1").text, QStringLiteral("请*多*指教"));
    EXPECT_EQ(Read(s).par, (std::vector<int16_t>{1, 2, 0, 2}));
}

// An untouched OK writes every word back as it was, where the lists cannot show it.
TEST_F(ParamTableTest, UntouchedListsKeepValuesTheyCannotShow)
{
    const std::vector<std::vector<int16_t>> cases = {
        {1, 9, 7, 8},                                  // dialogue, person and position beyond their lists
        {39, -1},                                      // a clamped scene list shows scene 0
        {3, 7, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},    // a scene and a passability beyond the lists
        {41, -3, 99, 1},                               // clamped persons and items
    };
    for (const std::vector<int16_t> &words : cases) {
        SCOPED_TRACE(words[0]);
        const DialogState s = Open(words);
        EXPECT_EQ(Read(s).par, words);
    }
    const DialogState s = Open({1, 9, 7, 8});
    EXPECT_EQ(At(s, "ComboBox2").index, -1);
    EXPECT_TRUE(At(s, "Edit1").text.isEmpty());
}

// Choosing again the entry a list already shows for a word it cannot show is a
// choice: OK writes that entry's value. Refilled entries alone do not count.
TEST_F(ParamTableTest, ChoosingTheShownEntryAgainWritesIt)
{
    struct Case {
        std::vector<int16_t> words;
        const char *list;
        int shown;     // the entry shown for the word
        int word;      // the word the list writes
        int16_t value; // written once the shown entry is chosen again
    };
    const Case cases[] = {
        {{39, -1}, "ComboBox1", 0, 1, 0},                    // a clamped scene list
        {{41, -3, 99, 1}, "ComboBox1", 0, 1, 0},             // clamped persons
        {{36, 5, 0, 0}, "ComboBox1", 3, 1, 256},             // the gender test's JMP entry
        {{68, 0, 0, -5, 0, 0, 0, 0}, "ComboBox2", 0, 3, -2}, // code 68's name list, "-2默认值"
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words[0]);
        DialogState s = Open(c.words);
        ASSERT_EQ(At(s, c.list).index, c.shown);
        EXPECT_EQ(Read(s).par, c.words);
        ASSERT_TRUE(ChooseEntry(s, QString::fromLatin1(c.list), c.shown));
        std::vector<int16_t> expected = c.words;
        expected[size_t(c.word)] = c.value;
        EXPECT_EQ(Read(s).par, expected);
    }
    // A list refilled because its data changed, its choice where it was, still keeps the word.
    DialogState s = Open({68, 0, 0, -5, 0, 0, 0, 0});
    RefillListEntries(s, s.Row(QStringLiteral("ComboBox2")), 0);
    EXPECT_EQ(Read(s).par[3], -5);
}

TEST_F(ParamTableTest, FlagWordsAddressesAndQuickPicks)
{
    using V = ParamVariant;
    auto row = [](V v, int word, const char *name) {
        ParamRow r;
        r.variant = v;
        r.word = word;
        r.objectName = QString::fromLatin1(name);
        return r;
    };
    // A menu whose flag word carries three variable bits and a count in its high byte.
    DialogTable menu;
    menu.name = QStringLiteral("MenuDialog");
    menu.rows = {row(V::Edit, 3, "Edit1")};
    for (int bit = 0; bit < 3; ++bit) {
        ParamRow box = row(V::V, 2, bit == 0 ? "CheckBox1" : bit == 1 ? "CheckBox2" : "CheckBox3");
        box.bit = bit;
        box.beside = QStringLiteral("Edit1");
        menu.rows.push_back(box);
    }
    menu.rows.push_back(row(V::HighByte, 2, "Edit6"));
    menu.readBack = {3, 2};
    EXPECT_TRUE(CheckDialogTable(menu).isEmpty()) << CheckDialogTable(menu).join('\n').toStdString();
    DialogState s = FillDialog(menu, Instruction({50, 40, int16_t(0x0A0D), 4}));
    EXPECT_EQ(s.now[1].index, 1);
    EXPECT_EQ(s.now[2].index, 0);
    EXPECT_EQ(s.now[3].index, 1);
    EXPECT_EQ(s.now[4].text, QStringLiteral("10"));
    Tattrib out = s.original;
    ASSERT_TRUE(ReadBack(s, out).ok);
    EXPECT_EQ(out.par[2], 0x0A0D); // untouched: bit 3 kept too
    SetChecked(s, QStringLiteral("CheckBox3"), false);
    out = s.original;
    ASSERT_TRUE(ReadBack(s, out).ok);
    EXPECT_EQ(out.par[2], 0x0A09); // only the changed box's bit; bit 3, which has no box, as stored
    TypeText(s, QStringLiteral("Edit6"), QStringLiteral("300"));
    out = s.original;
    ASSERT_TRUE(ReadBack(s, out).ok);
    EXPECT_EQ(uint16_t(out.par[2]), 9 + 256 * (300 % 256));

    // A 32-bit address over two words, shown and read in hexadecimal.
    DialogTable address;
    address.name = QStringLiteral("AddressDialog");
    ParamRow hex = row(V::Hex, 4, "Edit1");
    hex.word2 = 5;
    address.rows = {hex};
    address.readBack = {4, 5};
    EXPECT_TRUE(CheckDialogTable(address).isEmpty());
    s = FillDialog(address, Instruction({50, 25, 0, 0, int16_t(0x9000), 0x48}));
    EXPECT_EQ(s.now[0].text, QStringLiteral("489000"));
    TypeText(s, QStringLiteral("Edit1"), QStringLiteral("1a2b3c4d"));
    out = s.original;
    ASSERT_TRUE(ReadBack(s, out).ok);
    EXPECT_EQ(uint16_t(out.par[4]), 0x3C4D);
    EXPECT_EQ(out.par[5], 0x1A2B);
    for (const char *bad : {"1FFFFFFFF", "-5", "xyz", ""}) {
        TypeText(s, QStringLiteral("Edit1"), QString::fromLatin1(bad));
        out = s.original;
        EXPECT_FALSE(ReadBack(s, out).ok) << bad;
        EXPECT_EQ(out.par, s.original.par);
    }

    // A quick pick names the operand of an edit, unless the operand is a variable.
    DialogTable pick;
    pick.name = QStringLiteral("PickDialog");
    ParamRow list = row(V::QuickPick, 3, "ComboBox1");
    list.source = Dialogues();
    list.target = QStringLiteral("Edit2");
    list.guard = QStringLiteral("CheckBox1");
    list.pickAs = V::C;
    ParamRow flag = row(V::B, 2, "CheckBox1");
    pick.rows = {list, row(V::Edit, 3, "Edit2"), flag};
    pick.readBack = {3, 2};
    EXPECT_TRUE(CheckDialogTable(pick).isEmpty());
    s = FillDialog(pick, Instruction({50, 8, 0, 1}));
    EXPECT_EQ(s.now[0].index, 1);
    ChooseEntry(s, QStringLiteral("ComboBox1"), 2);
    EXPECT_EQ(s.now[1].text, QStringLiteral("2"));
    out = s.original;
    ASSERT_TRUE(ReadBack(s, out).ok);
    EXPECT_EQ(out.par[3], 2);
    s = FillDialog(pick, Instruction({50, 8, 1, 1}));
    EXPECT_EQ(s.now[0].index, -1);
    ChooseEntry(s, QStringLiteral("ComboBox1"), 2);
    EXPECT_EQ(s.now[1].text, QStringLiteral("1"));
}

TEST_F(ParamTableTest, ListBuilders)
{
    EXPECT_EQ(RecordItems(1), (QStringList{QStringLiteral("0胡斐"), QStringLiteral("1程灵素"),
                                            QStringLiteral("2苗人凤")}));
    EXPECT_EQ(RecordItems(0), QStringList{QStringLiteral("0")}); // a type without a name group
    EXPECT_TRUE(RecordItems(5).isEmpty());
    EXPECT_TRUE(RecordItems(-1).isEmpty());
    EXPECT_EQ(BattleItems(), (QStringList{QStringLiteral("0客栈之战"), QStringLiteral("1雪山之战")}));
    EXPECT_EQ(TalkComboItems(NameList), (QStringList{QStringLiteral("0:店小二"), QStringLiteral("1:神秘人")}));
    EXPECT_EQ(NumberedTalkItems(NameList), (QStringList{QStringLiteral("0店小二"), QStringLiteral("1神秘人")}));
    EXPECT_EQ(SubCodeItems(kdef50).size(), 52);
    EXPECT_EQ(SubCodeItems(kdef50)[5], QStringLiteral("5:清空变量"));
    EXPECT_EQ(SubCodeItems(kdef50)[51], QStringLiteral("51:未定义的扩展指令"));
    SceneEventLayout.num = 2;
    SceneEventLayout.attrib = {QStringLiteral("可否通过"), QStringLiteral("编号")};
    EXPECT_EQ(SceneEventFieldItems(SceneEventLayout),
              (QStringList{QStringLiteral("0:可否通过"), QStringLiteral("1:编号")}));
    Memory50List.num = 2;
    Memory50List.addr = {0x1a2b, 0x489000};
    Memory50List.note = {QStringLiteral("金钱"), QStringLiteral("时间")};
    EXPECT_EQ(MemoryItems(Memory50List), (QStringList{QStringLiteral("1A2B金钱"), QStringLiteral("489000时间")}));
    // As far as the layout names them.
    EXPECT_EQ(RTypeNameItems(1, 4), (QStringList{QStringLiteral("人物"), QStringLiteral("物品"),
                                                 QStringLiteral("场景")}));
    EXPECT_EQ(RTypeNameItems(1, -1).size(), 3);
    EXPECT_EQ(DialogueText(0), QStringLiteral("你好，客官"));
    EXPECT_TRUE(DialogueText(3).isEmpty());
}

TEST(ParamTables, EveryPlainTableIsWhole)
{
    EXPECT_EQ(PlainDialogTables().size(), 29u);
    for (const DialogTable &t : PlainDialogTables()) {
        EXPECT_TRUE(CheckDialogTable(t).isEmpty()) << CheckDialogTable(t).join('\n').toStdString();
        EXPECT_FALSE(t.caption.isEmpty()) << t.name.toStdString();
        EXPECT_TRUE(t.formName.startsWith(QStringLiteral("TForm"))) << t.name.toStdString();
    }
    // The checker finds what the binding could not work with.
    DialogTable broken;
    broken.name = QStringLiteral("Broken");
    ParamRow code;
    code.objectName = QStringLiteral("Edit1");
    code.word = 0;
    ParamRow twice = code;
    twice.word = 2;
    broken.rows = {code, twice};
    broken.readBack = {2, 3, JumpStep};
    EXPECT_EQ(CheckDialogTable(broken).size(), 5); // word 0, name twice, word 3, word 0 unordered, jump
}

TEST(ParamTables, DispatchOfEveryCode)
{
    const std::map<int, const char *> expected = {
        {1, "TForm14"},  {2, "TForm15"},  {32, "TForm15"}, {3, "TForm16"},  {4, "TForm17"},  {43, "TForm17"},
        {5, "TForm18"},  {9, "TForm18"},  {11, "TForm18"}, {20, "TForm18"}, {42, "TForm18"}, {6, "TForm19"},
        {8, "TForm20"},  {10, "TForm21"}, {21, "TForm21"}, {39, "TForm21"}, {40, "TForm21"}, {16, "TForm22"},
        {18, "TForm22"}, {17, "TForm23"}, {19, "TForm24"}, {23, "TForm25"}, {34, "TForm25"}, {45, "TForm25"},
        {46, "TForm25"}, {47, "TForm25"}, {48, "TForm25"}, {49, "TForm25"}, {63, "TForm25"}, {25, "TForm26"},
        {30, "TForm26"}, {26, "TForm27"}, {27, "TForm28"}, {28, "TForm29"}, {29, "TForm29"}, {31, "TForm30"},
        {33, "TForm31"}, {35, "TForm32"}, {36, "TForm33"}, {37, "TForm34"}, {56, "TForm34"}, {66, "TForm34"},
        {67, "TForm34"}, {73, "TForm34"}, {38, "TForm35"}, {41, "TForm36"}, {44, "TForm37"}, {68, "TForm38"},
        {60, "TForm39"}, {69, "TForm40"}, {70, "TForm41"}, {71, "TForm42"},
    };
    for (int code = -3; code < 90; ++code) {
        const DialogTable *t = DialogForCode(code);
        const auto e = expected.find(code);
        if (e == expected.end())
            EXPECT_FALSE(t) << code;
        else
            EXPECT_EQ(t ? t->formName : QString(), QString::fromLatin1(e->second)) << code;
    }
}

} // namespace
