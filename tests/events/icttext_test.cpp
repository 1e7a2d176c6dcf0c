// The rendered line of every instruction code and every sub-code of
// instruction 50 that the demo configuration defines, against a checked-in
// text written by hand from the phrase tables; and the edge cases of labels,
// guides, notes and words an instruction does not hold.
#include "events/guidetext.h"
#include "events/icttext.h"
#include "text_state.h"

#include <QFile>

namespace {

// The offset words of a jump row are written as 0. The target is given by jump and passed to the
// event builder as an instruction index.
struct Row {
    std::vector<int16_t> words;
    int jump = 0; // 0 none, 1 yes jump to the next instruction, 2 no jump over the next one
};

// The order of the rows is the order of the lines in the expected text, which is compared by
// position. A row added here needs its line at the same place there, and a jump row needs a second
// one for its label line.
std::vector<Row> FixtureRows()
{
    // A row with jump 2 skips the row after it, so that row must exist. Moving or removing the
    // neighbour changes where the label line appears in the rendered text.
    std::vector<Row> rows = {
        {{-1}},
        {{0}},
        {{1, 1, 0, 0}},
        {{1, 9, 2, 0}},
        {{2, 1, 5}},
        {{3, -2, -2}},
        {{3, 1, 7}},
        {{4, 0, 0, 0}, 1},
        {{5, 0, 0}, 1},
        {{6, 1, 0, 0, 0}, 1},
        {{6, 0, 0, 0, 0}, 2},
        {{0}},
        {{7}},
        {{8, 3}},
        {{9, 0, 0}, 1},
        {{10, 2}},
        {{11, 0, 0}, 1},
        {{12}},
        {{13}},
        {{14}},
        {{15}},
        {{16, 1, 0, 0}, 1},
        {{17, 0, 1, 20, 30, 1234}},
        {{18, 1, 0, 0}, 2},
        {{19, 10, 20}},
        {{20, 0, 0}, 1},
        {{21, 1}},
        {{22}},
        {{23, 0, 50}},
        {{24}},
        {{25, 1, 2, 3, 4}},
        {{26, 1, 2, 3, 4, 5}},
        {{27, 1, 2, 3}},
        {{28, 0, 10, 90, 0, 0}, 1},
        {{29, 2, 50, 100, 0, 0}, 1},
        {{30, 5, 6, 7, 8}},
        {{31, 1000, 0, 0}, 1},
        {{32, 0, -100}},
        {{33, 0, 1, 0}},
        {{34, 1, 5}},
        {{35, 0, 1, 0, 900}},
        {{36, 255, 0, 0}, 1},
        {{36, 256, 0, 0}, 1},
        {{36, -1, 0, 0}, 1},
        {{37, 10}},
        {{38, 1, 0, 100, 200}},
        {{39, 0}},
        {{40, 3}},
        {{41, 1, 1, 2}},
        {{42, 0, 0}, 1},
        {{43, 0, 0, 0}, 1},
        {{44, 1, 2, 3, 4, 5, 6}},
        {{45, 0, 10}},
        {{46, 0, 20}},
        {{47, 0, 30}},
        {{48, 0, 40}},
        {{49, 1, 2}},
        {{51}},
        {{52}},
        {{53}},
        {{54}},
        {{55, 12, 3, 0, 0}, 1},
        {{56, 7}},
        {{57}},
        {{58}},
        {{59}},
        {{60, 1, 2, 3, 0, 0}, 1},
        {{61, 0, 0}, 1},
        {{62}},
        {{63, 0, 1}},
        {{64}},
        {{65}},
        {{66, 5}},
        {{67, 6}},
        {{68, 0, 0, -2, 0, 0, 0, 3}},
        {{68, 0, 1, 0, 0, 0, 0, 4}},
        {{68, 0, 99, 5, 0, 0, 0, 7}},
        {{69, 0, 1, 1}},
        {{69, 7, 5, 9}},
        {{70, 2, 5}},
        {{71, 1, 10, 20}},
        {{72}},
        {{73, 4}},
        {{74, 2, 1, 50}},
        {{75, 0, 0, 0}, 1},
        {{76, 0}},
        {{80}},
        {{-5}},
    };
    // Each list starts with the sub-code. The leading 50 is added in the loop below, and these
    // rows come after all the others.
    const std::vector<std::vector<int16_t>> subs = {
        {0, 10, 5},
        {1, 3, 0, 7, 2, 9},
        {1, 0, 1, 7, 2, 9},
        {2, 1, 1, 4, 5, 6},
        {3, 1, 2, 10, 11, 12},
        {3, 0, 9, 10, 11, 12},
        {4, 1, 3, 4, 5},
        {4, 0, 6},
        {4, 0, 8},
        {5},
        {6},
        {7},
        {8, 0, 12, 3},
        {8, 1, 12, 3},
        {9},
        {10, 4, 5},
        {11, 1, 2, 3},
        {12, 0, 6, 20},
        {13},
        {14},
        {15},
        {16, 4, 0, 1, 20, 30},
        {16, 1, 2, 5, 6, 7},
        {17, 0, 1, 0, 8, 9},
        {18, 0, 1, 2},
        {18, 3, 1, 2},
        {19, 0, 2, 7},
        {20, 0, 1, 8},
        {20, 1, 1, 8},
        {21, 5, 1, 2, 3, 4},
        {22, 2, 1, 2, 3, 9},
        {23, 16, 1, 2, 3, 4, 5},
        {24, 0, 1, 2, 3, 4, 5},
        {25, 0, 0, -1, 0, 7, 3},
        {26, 2, 0, 0x1234, 0x10, 5, 6},
        {27, 0, 3, 1, 2},
        {28, 15},
        {29, 0, 1, 2, 3, 0},
        {30, 1, 4, 5, 6},
        {31, 2, 4, 5, 6},
        {32, 0, 3, 4},
        {33, 0, 1, 10, 20, 5},
        {34, 31, 1, 2, 3, 4, 5},
        {35, 1, 2, 3},
        {36, 0, 2, 5, 6, 7},
        {37, 1, 30},
        {38, 0, 100, 9},
        {39, 1, 3, 4, 5, 6, 7},
        {40, 0x0A01, 3, 4, 5, 6, 7},
        {41, 0, 1, 10, 20, 30},
        {42, 0, 100, 200},
        {43, 0, 5, 1, 2, 3, 4},
        {44, 0, 1, 2, 3},
        {45, 0, 5, 0, 9},
        {46, 0, 1, 2, 3, 4, 1},
        {47, 0, 3},
        {48, 5, 3},
        {49},
        {50},
        {51},
        {52},
        {-1},
    };
    for (const auto &s : subs) {
        Row r;
        r.words = {50};
        r.words.insert(r.words.end(), s.begin(), s.end());
        rows.push_back(r);
    }
    return rows;
}

QStringList ExpectedLines()
{
    // The environment variable takes precedence over the path compiled into the test, so the data
    // can be read from a source tree in another place.
    QString root = qEnvironmentVariable("TARNIX_SOURCE_DIR");
    if (root.isEmpty())
        root = QStringLiteral(TARNIX_SOURCE_ROOT); // the source tree the tests were built from
    QFile f(root + QStringLiteral("/tests/events/data/icttext_expected.txt"));
    // EXPECT_TRUE does not stop the function. If the file cannot be opened, the list comes back
    // empty and the size check in the test fails.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    // A final line break makes split return one empty string at the end. That one alone is
    // dropped; empty lines further up stay, so that the positions still match.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

using IctTextTest = TextStateTest;

// Runs the whole path from words to text: the rows are built into event data, decoded, labelled
// and rendered. Label lines are rendered too, so the result has more lines than there are rows.
TEST_F(IctTextTest, EveryConfiguredCodeAndSubCodeRendersAsWritten)
{
    EventBuilder b(KDEFini);
    for (const Row &r : FixtureRows()) {
        // i is the index of the instruction about to be added. The next instruction is therefore i
        // + 1, and a jump over that one goes to i + 2.
        const int i = b.count();
        if (r.jump == 0)
            b.add(r.words);
        else
            b.addJump(r.words, r.jump == 1 ? i + 1 : i + 2, r.jump == 2);
    }
    Tevent ori, now;
    DataToEvent(ori, b.data());
    calevent(ori, now);
    QStringList rendered;
    for (const Tattrib &a : now.attrib)
        rendered.append(IctText(a));
    const QStringList expected = ExpectedLines();
    // Stops here when the counts differ, since the loop below indexes both lists with the same i.
    ASSERT_EQ(rendered.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        EXPECT_EQ(rendered[i].toStdString(), expected[i].toStdString()) << "line " << i + 1;
}

// Builds a line by hand without decoding. parcount is the number of words given, so a line can be
// shorter than its code requires, a state that decoding avoids by filling up with zeros.
Tattrib Line(std::vector<int16_t> words, int16_t labelstatus = PlainStatus, int16_t labelway = 0)
{
    Tattrib a;
    // The first word is read before the vector is moved into par; afterwards words must not be
    // relied on.
    a.attribnum = words.empty() ? 0 : words[0];
    a.parcount = int16_t(words.size());
    a.par = std::move(words);
    a.labelstatus = labelstatus;
    a.labelway = labelway;
    return a;
}

// Lines are rendered without an event around them, so the label number in the text comes from
// labelstatus. With the default PlainStatus it reads Label-2. In the sub-code 48 row, 32767 + 1
// wraps to -32768 in 16 bits.
TEST_F(IctTextTest, LabelsGuidesNotesAndMissingWords)
{
    // The line holds the words of a code that has its own phrase, yet it must render as a label:
    // the status decides, not the code.
    Tattrib label = Line({4, 1, 0, 0}, LabelLineStatus);
    label.labelfrom = 3;
    struct Case {
        const char *name;
        Tattrib line;
        const char *text;
    } cases[] = {
        {"label line whatever its code", label, ";Label3"},
        {"a phrase with J on a code not marked as a jump", Line({4, 0, 0, 0}),
         "   [4]:是否使用物品[0银两]？否则跳转Label-2"},
        {"a no jump", Line({5, 0, 0}, 2, -1), "   [5]:是否选择战斗？否则跳转Label2"},
        {"code 3 scene given, event current", Line({3, 0, -2}),
         "   [3]:修改事件定义:场景[0河洛客栈]:当前场景事件编号"},
        {"record past the type's count", Line({10, 9}), "   [10]:加入队员[9]"},
        {"battle past the file", Line({6, -1, 0, 0, 0}, 0, 1), "   [6]:战斗[-1] 胜则跳转Label0"},
        {"dialogue number as unsigned", Line({1, -1, 0, 0}), "   [1]:[0胡斐]:"},
        {"code 68 with one word", Line({68}), "   [68]:[]:  背景(?)"},
        {"code 69 without its name word", Line({69, 0, 1}), "   [69]:替换名称 人物[1程灵素1]=?"},
        {"code 69 name outside the list", Line({69, 3, 1, 5}), "   [69]:替换名称 武功[1苗家剑法1]=?"},
        {"code 50 with two words", Line({50, 25}), "   [50]:保存给定地址数据[?-?-?]=?"},
        {"code 50 without its sub-code", Line({50}), "   [50]:未知指令"},
        {"sub-code 16 of another kind", Line({50, 16, 0, 9, 1, 2, 3, 0}), "   [50]:保存属性 [1]属性偏移2=3"},
        {"sub-code 48 wraps in 16 bits", Line({50, 48, 32767, 2, 0, 0, 0, 0}),
         "   [50]:调试指令 显示变量[X32767]--[X-32768]"},
        {"guide with a value in no list entry", Line({74, 0, 9, 7}), "   设置人物[0胡斐]的[]为[7]"},
        {"guide word the line does not hold", Line({74, 1}),
         "   设置人物[1程灵素]的[Quote_Param_2]为[Quote_Param_3]"},
        {"guided jump, no sense", Line({75, 1, 0, 0}, 4, -1),
         "   判断人物[1程灵素]是否在场;不满足条件则跳转Label4"},
        {"negative code", Line({-5}), "   [-5]:未知指令"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Compared as UTF-8 strings so that a failure prints readable text.
        EXPECT_EQ(IctText(c.line).toStdString(), c.text);
    }
    // A configured note that is empty, and a code with a phrase given a guide.
    KDEFini.KDEFitem[7].note.clear();
    // The changes to the configuration come after the table, so the cases above still see it as
    // loaded. With its note cleared, the code renders like an unknown one.
    EXPECT_EQ(IctText(Line({7})), QStringLiteral("   [7]:未知指令"));
    InstructGuides.Instruct[37].NeedGuide = 1;
    InstructGuides.Instruct[37].GuideStr = QStringLiteral("道德加[Quote_Param_1]，再加[Quote_Param_1]");
    // Both places that name parameter 1 are filled with the same word, and the guide text replaces
    // the form that begins with the code in brackets.
    EXPECT_EQ(IctText(Line({37, 5})), QStringLiteral("   道德加[5]，再加[5]"));
}

TEST_F(IctTextTest, GuideParamKinds)
{
    // g refers to the loaded guide itself, so each change of a quote type takes effect in the
    // GuideParamText calls that follow.
    TInstructGuideIterm &g = InstructGuides.Instruct[74];
    g.Param[1].QuoteType = 3;
    g.Param[2].QuoteType = 4;
    g.Param[3].QuoteType = 2;
    // The second argument is the parameter number, and the word at that index in the line is
    // looked up: parameter 1 of (74 2 1 1) has the value 2.
    EXPECT_EQ(GuideParamText(Line({74, 2, 1, 1}), 1), QStringLiteral("[请*多*指教]"));
    EXPECT_EQ(GuideParamText(Line({74, 2, 1, 1}), 2), QStringLiteral("[神秘人]"));
    EXPECT_EQ(GuideParamText(Line({74, 2, 1, 1}), 3), QStringLiteral("[1雪山之战]"));
    // Values outside the list give empty brackets at both ends: -1 here, and 2 for the list of
    // parameter 2 in the next check.
    EXPECT_EQ(GuideParamText(Line({74, -1, -1, 1}), 1), QStringLiteral("[]"));
    EXPECT_EQ(GuideParamText(Line({74, -1, 2, 1}), 2), QStringLiteral("[]"));
    EXPECT_EQ(GuideParamText(Line({74, 2, 1, 1}), 4), QStringLiteral("[]")); // beyond ParamAmount
    g.Param[1].QuoteType = 5;
    // The quote type now asks for a list by number, and 9 does not exist. That gives empty
    // brackets, as does the quote type 6 set below.
    g.Param[1].QuoteCount = 9; // no such list
    EXPECT_EQ(GuideParamText(Line({74, 0, 0, 0}), 1), QStringLiteral("[]"));
    g.Param[1].QuoteType = 6;
    EXPECT_EQ(GuideParamText(Line({74, 0, 0, 0}), 1), QStringLiteral("[]"));
    // Codes index the guide table, so -1 and Amount are the nearest values outside it on either
    // side. A code within the table but without a guide gives an empty text.
    EXPECT_FALSE(HasGuide(Line({-1})));
    EXPECT_FALSE(HasGuide(Line({int16_t(InstructGuides.Amount)})));
    EXPECT_TRUE(GuideIctText(Line({1, 0, 0, 0})).isEmpty());
}

} // namespace
