// Reading the instruction configuration: fields, defaults, guides, lists, the
// sub-code names, failures, and the repair of definitions that a decoder
// could not use.
#include "events/eventmodel.h"
#include "events/kdef.h"
#include "platform/ini.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Writes a UTF-8 configuration file (with its mark) and reads the tables from it.
class KdefIniTest : public ::testing::Test {
  protected:
    KdefReadResult read(const QString &text)
    {
        const QString path = dir.filePath(QStringLiteral("Tarnix.ini"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("\xEF\xBB\xBF");
        f.write(text.toUtf8());
        f.close();
        const TIniFile ini(path);
        return ReadKdefConfig(ini, kdef, names, guides, lists);
    }
    QTemporaryDir dir;
    TKDEFini kdef;
    Tkdef50 names;
    TInstructGuide guides;
    TInstructGuideComboboxes lists;
};

TEST_F(KdefIniTest, SixFieldsGiveTheEntryAndOtherCountsTheDefaults)
{
    const KdefReadResult r = read(QStringLiteral("[KdefAttrib]\nnumber=6\n"
                                                 "attrib3=1A 4 1 2 3 是否使用物品\n"
                                                 "attrib1=1 2 0 0 0 a b c d e f g\n"
                                                 "attrib2=2 2 0 0\n"
                                                 "attrib4=4 3 0 0 0 \"等待 片刻\"\n"
                                                 "attrib5=FFFF 2 0 0 0 'x\ty'\n"));
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.problems.isEmpty()) << r.problems.join('\n').toStdString();
    ASSERT_EQ(kdef.KDEFnum, 6);
    const TKDEFitem &e = kdef.KDEFitem[3];
    EXPECT_EQ(e.index, 26);
    EXPECT_EQ(e.paramount, 4);
    EXPECT_EQ(e.ifjump, 1);
    EXPECT_EQ(e.yesjump, 2);
    EXPECT_EQ(e.nojump, 3);
    EXPECT_EQ(e.note, QStringLiteral("是否使用物品"));
    // Seven fields, five fields and an absent key: one word, no jump, empty note, index = i.
    for (int i : {0, 1, 2}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kdef.KDEFitem[size_t(i)].index, i);
        EXPECT_EQ(kdef.KDEFitem[size_t(i)].paramount, 1);
        EXPECT_EQ(kdef.KDEFitem[size_t(i)].ifjump, 0);
        EXPECT_TRUE(kdef.KDEFitem[size_t(i)].note.isEmpty());
    }
    // Quotes keep blanks inside one field and stay part of it; tabs belong to the field.
    EXPECT_EQ(kdef.KDEFitem[4].note, QStringLiteral("\"等待 片刻\""));
    EXPECT_EQ(kdef.KDEFitem[5].note, QStringLiteral("'x\ty'"));
    EXPECT_EQ(kdef.KDEFitem[5].index, -1);
    // The code word of entry 3 is its position, not the configured 1A.
    EXPECT_TRUE(IsJumpCode(kdef, 3));
    EXPECT_FALSE(IsConfiguredCode(kdef, 26));
}

TEST_F(KdefIniTest, GuidesListsAndSubCodeNames)
{
    const KdefReadResult r = read(QStringLiteral(
        "[kdefattrib]\nnumber=3\nattrib0=0 4 0 0 0 设置\nattrib1=1 3 0 0 0 x\n"
        "guidestring0=设置[Quote_Param_1]\nguidelabel0=指令 人物\nguidequotetype0=0 1 5 0 9 9\n"
        "guidequotecount0=0 1\n"
        "guidelabel1=a b c\n"
        "GuideComboBoxAmount=2\nGuideComboBox0=0 A 1 B 2\n"
        "[KDEF50]\nnum=7\nother=默认\nsub2=二\nsub5=\n"));
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    ASSERT_EQ(guides.Amount, 3);
    const TInstructGuideIterm &g = guides.Instruct[0];
    EXPECT_EQ(g.NeedGuide, 1);
    ASSERT_EQ(g.ParamAmount, 4);
    ASSERT_EQ(g.Param.size(), 4u);
    // Fewer labels than words leave the rest empty; more types than words are ignored.
    EXPECT_EQ(g.Param[1].QuoteLabel, QStringLiteral("人物"));
    EXPECT_TRUE(g.Param[2].QuoteLabel.isEmpty());
    EXPECT_EQ(g.Param[2].QuoteType, 5);
    EXPECT_EQ(g.Param[1].QuoteCount, 1);
    EXPECT_EQ(g.Param[3].QuoteCount, 0);
    // Without a guide string the companion keys are not read.
    EXPECT_EQ(guides.Instruct[1].NeedGuide, 0);
    EXPECT_TRUE(guides.Instruct[1].Param[0].QuoteLabel.isEmpty());
    // A lone last field is ignored; the second list has no key and is empty.
    ASSERT_EQ(lists.Amount, 2);
    ASSERT_EQ(lists.Combobox[0].ListAmount, 2);
    EXPECT_EQ(lists.Combobox[0].List[1].Value, 1);
    EXPECT_EQ(lists.Combobox[0].List[1].str, QStringLiteral("B"));
    EXPECT_EQ(lists.Combobox[1].ListAmount, 0);
    // An absent sub<i> takes other; a present empty one stays empty.
    ASSERT_EQ(names.sub.size(), 7);
    EXPECT_EQ(names.sub[2], QStringLiteral("二"));
    EXPECT_EQ(names.sub[4], QStringLiteral("默认"));
    EXPECT_TRUE(names.sub[5].isEmpty());
}

TEST_F(KdefIniTest, AbsentFileAndKeysAreNoFailure)
{
    const TIniFile ini(dir.filePath(QStringLiteral("missing.ini")));
    kdef.talkarrange = 7;
    const KdefReadResult r = ReadKdefConfig(ini, kdef, names, guides, lists);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(kdef.KDEFnum, 0);
    EXPECT_EQ(guides.Amount, 0);
    EXPECT_EQ(lists.Amount, 0);
    EXPECT_EQ(names.num, 0);
    EXPECT_EQ(kdef.talkarrange, 7); // belongs to section Kdef and its own reader
    EXPECT_EQ(ReadTalkArrange(ini), 12);
    // Every word then decodes as a one-word instruction.
    Tevent e;
    TEventData d;
    d.data = QByteArray("\x05\x00\x07\x00", 4);
    d.datalen = 4;
    DataToEvent(e, d, kdef);
    EXPECT_EQ(e.attrib.size(), 2u);
}

TEST_F(KdefIniTest, FailuresEndTheReadWithTheMessage)
{
    struct Case {
        const char *name;
        const char *text;
    } cases[] = {
        {"hex code", "[KdefAttrib]\nnumber=3\nattrib0=0 2 0 0 0 a\nattrib1=$1 2 0 0 0 b\n"},
        {"length", "[KdefAttrib]\nnumber=3\nattrib0=0 2 0 0 0 a\nattrib1=1 two 0 0 0 b\n"},
        {"quote type", "[KdefAttrib]\nnumber=1\nattrib0=0 2 0 0 0 a\nguidestring0=x\nguidequotetype0=0 q\n"},
        {"list value", "[KdefAttrib]\nGuideComboBoxAmount=1\nGuideComboBox0=0 A x B\n"},
        {"negative num", "[kdef50]\nnum=-1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const KdefReadResult r = read(QString::fromUtf8(c.text));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, QStringLiteral("读取指令配置文件失败！"));
    }
    // Entries read before the failure keep their values; the others are safe to decode with.
    const KdefReadResult r =
        read(QStringLiteral("[KdefAttrib]\nnumber=3\nattrib0=0 2 0 0 0 a\nattrib1=1 x 0 0 0 b\n"));
    ASSERT_FALSE(r.ok);
    ASSERT_EQ(kdef.KDEFnum, 3);
    EXPECT_EQ(kdef.KDEFitem[0].paramount, 2);
    EXPECT_EQ(kdef.KDEFitem[0].note, QStringLiteral("a"));
    EXPECT_EQ(CodeLength(kdef, 2), 1);
    EXPECT_GE(kdef.KDEFitem[2].paramount, 1);
}

TEST_F(KdefIniTest, FailedReadLeavesNoGuidesOfAnEarlierRead)
{
    ASSERT_TRUE(read(QStringLiteral("[KdefAttrib]\nnumber=2\nattrib1=1 6 0 0 0 g\nguidestring1=g\n")).ok);
    ASSERT_EQ(guides.Amount, 2);
    ASSERT_FALSE(read(QStringLiteral("[KdefAttrib]\nnumber=2\nattrib0=0 z 0 0 0 a\n")).ok);
    // A guide of six words for a code that now decodes as one word would read past its words.
    EXPECT_EQ(guides.Amount, 0);
    EXPECT_TRUE(guides.Instruct.empty());
}

TEST_F(KdefIniTest, UnusableDefinitionsAreRepairedAndReportedOnce)
{
    const KdefReadResult r = read(QStringLiteral("[KdefAttrib]\nnumber=6\n"
                                                 "attrib0=0 0 0 0 0 zero\n"
                                                 "attrib1=1 -3 1 1 2 negative\n"
                                                 "attrib2=2 3 1 1 3 pastend\n"
                                                 "attrib3=3 3 1 0 2 codeword\n"
                                                 "attrib4=4 3 1 2 1 fine\n"
                                                 "attrib5=5 3 2 7 9 notajump\n"
                                                 "guidestring0=g\n"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.problems.size(), 5) << r.problems.join('\n').toStdString();
    EXPECT_TRUE(r.problems[0].startsWith(QStringLiteral("attrib0")));
    EXPECT_EQ(kdef.KDEFitem[0].paramount, 1);
    EXPECT_EQ(kdef.KDEFitem[1].paramount, 1);
    EXPECT_EQ(kdef.KDEFitem[1].ifjump, 0); // after the repair no offset word fits in one word
    EXPECT_EQ(kdef.KDEFitem[2].ifjump, 0);
    EXPECT_EQ(kdef.KDEFitem[3].ifjump, 0);
    EXPECT_EQ(kdef.KDEFitem[4].ifjump, 1);
    EXPECT_EQ(kdef.KDEFitem[5].ifjump, 2); // not a jump anyway: kept as written
    // The guide describes the words the decoder gives the code.
    EXPECT_EQ(guides.Instruct[0].ParamAmount, 1);
}

TEST(KdefTable, QueriesStaySafeOnATableBuiltByHand)
{
    TKDEFini t;
    t.KDEFnum = 5; // more than the entries present
    t.KDEFitem.resize(2);
    t.KDEFitem[0].paramount = 0;
    t.KDEFitem[1] = TKDEFitem{1, 2, 1, 5, 1, QString()};
    EXPECT_EQ(CodeLength(t, 0), 1);
    EXPECT_EQ(CodeLength(t, 4), 1);
    EXPECT_FALSE(IsJumpCode(t, 1));
    EXPECT_FALSE(IsConfiguredCode(t, 3));
    // Decoding and labelling with it end and stay inside every instruction's words.
    TEventData d;
    d.data = QByteArray("\x00\x00\x01\x00\x07\x00\x01\x00", 8);
    d.datalen = 8;
    Tevent ori, now;
    DataToEvent(ori, d, t);
    EXPECT_EQ(ori.attrib.size(), 3u);
    EXPECT_EQ(calevent(ori, now, t), -1);
    const QStringList problems = CheckKdefini(t);
    EXPECT_EQ(t.KDEFnum, 2);
    EXPECT_EQ(problems.size(), 2);
}

TEST_F(KdefIniTest, HugeCountsAreBoundedAndReported)
{
    const KdefReadResult r =
        read(QStringLiteral("[KdefAttrib]\nnumber=2000000000\n"
                            "GuideComboBoxAmount=2000000000\n[kdef50]\nnum=2000000000\n"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(kdef.KDEFnum, MaxKdefCodes);
    EXPECT_EQ(lists.Amount, MaxKdefCodes);
    EXPECT_EQ(names.num, MaxKdefCodes);
    EXPECT_EQ(r.problems.size(), 3);
}

} // namespace
