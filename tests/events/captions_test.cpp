// Record, battle and variable captions and the cut at NUL.
#include "events/captions.h"
#include "text_state.h"

namespace {

using CaptionsTest = TextStateTest;

TEST_F(CaptionsTest, RecordAndBattleCaptions)
{
    struct Case {
        int t, n;
        const char *caption;
    } cases[] = {
        {1, 0, "0胡斐"}, {1, 2, "2苗人凤"}, {4, 1, "1苗家剑法"},
        {1, -1, "-1"},   {1, 3, "3"},  // past the type's count
        {0, 0, "0"},                   // a type without a name group
        {9, 0, "0"},     {-1, 1, "1"}, // types outside the file
    };
    for (const Case &c : cases)
        EXPECT_EQ(RItemCaption(c.t, c.n).toStdString(), c.caption) << c.t << "," << c.n;
    EXPECT_EQ(WarItemCaption(1), QStringLiteral("1雪山之战"));
    EXPECT_EQ(WarItemCaption(2), QStringLiteral("2"));
    EXPECT_EQ(WarItemCaption(-7), QStringLiteral("-7"));

    // An empty name gives the number; a record whose groups are missing gives the number alone.
    BaseRFile.Rtype[2].Rdata[0] = TextRecord(QString());
    EXPECT_EQ(RItemCaption(2, 0), QStringLiteral("0"));
    BaseRFile.Rtype[2].Rdata[1] = TRdata();
    EXPECT_EQ(RItemCaption(2, 1), QStringLiteral("1"));
    BaseRFile.Rtype[3].datanum = 5; // more records claimed than held
    EXPECT_EQ(RItemCaption(3, 4), QStringLiteral("4"));
}

TEST_F(CaptionsTest, NamesAreCutAtTheirFirstNul)
{
    DataCode = 2; // UTF-16LE keeps a NUL character inside the decoded text
    auto shape = std::make_shared<TRshape>();
    shape->AddGroup(1, {{1, 8}});
    BaseRFile.Rtype[1].Rdata[0] = TRdata(shape, "A\0\0\0B\0C\0", 8);
    EXPECT_EQ(RItemCaption(1, 0), QStringLiteral("0A"));
}

TEST(Captions, VarParamTextAndTrimAtZero)
{
    EXPECT_EQ(VarParamText(1, 2, 7), QStringLiteral("[X7]"));
    EXPECT_EQ(VarParamText(1, 0, 7), QStringLiteral("7"));
    EXPECT_EQ(VarParamText(15, int16_t(0x8000), -3), QStringLiteral("[X-3]"));
    EXPECT_EQ(VarParamText(0, 2, 7), QStringLiteral("7"));
    const QChar nul(0);
    EXPECT_EQ(TrimAtZero(QString(nul) + nul), QString(nul));
    EXPECT_EQ(TrimAtZero(QStringLiteral("ab") + nul + QStringLiteral("c")), QStringLiteral("ab"));
    EXPECT_EQ(TrimAtZero(QStringLiteral("abc")), QStringLiteral("abc"));
    EXPECT_EQ(TrimAtZero(QString()), QString());
}

} // namespace
