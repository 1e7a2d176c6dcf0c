// Dialogue and name files: the inversion rule, the encodings, the index of end
// offsets, missing and damaged pairs, and byte-exact round trips.
#include "events/talkfile.h"
#include "head/codecs.h"
#include "head/globals.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

QByteArray Index(std::initializer_list<int32_t> ends)
{
    QByteArray b;
    for (int32_t e : ends) {
        char w[4];
        qToLittleEndian(e, w);
        b.append(w, 4);
    }
    return b;
}

TTalkStr Bytes(const QByteArray &b)
{
    return TTalkStr{int32_t(b.size()), b};
}

class TalkFileTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ResetGlobals();
        GamePath = dir.path() + '/';
        TalkIdxFile = QStringLiteral("talk.idx");
        TalkGrpFile = QStringLiteral("talk.grp");
        NameIdxFile = QStringLiteral("name.idx");
        NameGrpFile = QStringLiteral("name.grp");
    }
    void TearDown() override { ResetGlobals(); }
    QByteArray file(const QString &name)
    {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir dir;
};

TEST_F(TalkFileTest, InversionBothWays)
{
    std::vector<TTalkStr> list;
    ASSERT_TRUE(ParseTalkPair(Index({3}), QByteArray("\x00\x9E\xFF", 3), true, list));
    EXPECT_EQ(list[0].str, QByteArray("\x00\x61\x00", 3));
    QByteArray idx, grp;
    QList<int> unkept;
    TalkPairBytes({Bytes("\x01"), Bytes(QByteArray("\x00\x61\xFF", 3))}, true, idx, grp, &unkept);
    EXPECT_EQ(grp, QByteArray("\xFE\x00\x9E\x00", 4));
    EXPECT_EQ(unkept, QList<int>{1});
    EXPECT_FALSE(UnkeptTalkWarning(unkept).isEmpty());
    EXPECT_TRUE(UnkeptTalkWarning({}).isEmpty());
    // Stored as they are without inversion.
    unkept.clear();
    TalkPairBytes({Bytes(QByteArray("\x00\x61\xFF", 3))}, false, idx, grp, &unkept);
    EXPECT_EQ(grp, QByteArray("\x00\x61\xFF", 3));
    EXPECT_TRUE(unkept.isEmpty());
    ASSERT_TRUE(ParseTalkPair(Index({3}), grp, false, list));
    EXPECT_EQ(list[0].str, grp);
}

TEST_F(TalkFileTest, IndexOfEndOffsets)
{
    std::vector<TTalkStr> list;
    ASSERT_TRUE(ParseTalkPair(Index({2}) + "\x05\x00", "abcd", false, list)); // 6 bytes: one entry
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].str, "ab");
    // Offsets that decrease give empty entries; the next entry starts at the smaller offset.
    ASSERT_TRUE(ParseTalkPair(Index({4, 1, 3}), "abcd", false, list));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].len, 0);
    EXPECT_EQ(list[2].str, "bc");
    // Bytes past the data file, or before its start, read as zeros.
    ASSERT_TRUE(ParseTalkPair(Index({-2, 1, 6}), "abcd", false, list));
    EXPECT_EQ(list[1].str, QByteArray("\0\0a", 3));
    EXPECT_EQ(list[2].str, QByteArray("bcd\0\0", 5));
    // An index far past its data is refused before anything is allocated: more
    // than 64 KiB beyond it is damage.
    EXPECT_TRUE(ParseTalkPair(Index({4 + 64 * 1024}), "abcd", false, list));
    EXPECT_FALSE(ParseTalkPair(Index({4 + 64 * 1024 + 1}), "abcd", false, list));
    EXPECT_FALSE(ParseTalkPair(Index({0x7FFFFFFF}), "abcd", false, list));
    EXPECT_FALSE(ParseTalkPair(Index({0x40000000, 0, 0x40000000}), "", false, list));

    QByteArray idx, grp;
    TalkPairBytes({Bytes("abc"), Bytes(""), Bytes("defgh")}, false, idx, grp);
    EXPECT_EQ(idx, Index({3, 3, 8}));
    EXPECT_EQ(grp.size(), 8);
}

TEST_F(TalkFileTest, MissingPairs)
{
    std::vector<TTalkStr> list = {Bytes("keep")};
    QString error;
    EXPECT_FALSE(readtalk(list, error));
    EXPECT_EQ(error, QStringLiteral("对话文件不存在！"));
    error.clear();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].str, "keep");
    // Missing names are no failure, and the names of the last game folder go.
    EXPECT_TRUE(readname(list, error));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(list.empty());
    // Name files that cannot be read are a failure, and the last game's names go too.
    list = {Bytes("keep")};
    QFile idx(dir.filePath(NameIdxFile)), grp(dir.filePath(NameGrpFile));
    ASSERT_TRUE(idx.open(QIODevice::WriteOnly) && grp.open(QIODevice::WriteOnly));
    idx.write(Index({0x7FFFFFFF}));
    grp.write("abcd");
    idx.close();
    grp.close();
    EXPECT_FALSE(readname(list, error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(list.empty());
}

TEST_F(TalkFileTest, EncodingsAndInversionRoundTrip)
{
    struct Case {
        int talkcode;
        int invert;
        const char *text;
        bool kept;
    } cases[] = {
        {0, 0, "你好，客官*", true},
        {0, 1, "你好，客官*", true},
        {1, 0, "你好，客官", true},
        {3, 0, "你好，客官", true},
        {2, 1, "你好，客官", true},
        // UTF-16LE of the full-width comma is 0C FF: the inversion cannot keep the FF.
        {2, 0, "你好，客官", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.talkcode * 10 + c.invert);
        TalkCode = c.talkcode;
        TalkInvert = c.invert;
        const QString text = QString::fromUtf8(c.text);
        std::vector<TTalkStr> list = {EncodeTalkText(QStringLiteral("甲")), EncodeTalkText(text)};
        QList<int> unkept;
        ASSERT_TRUE(savetalk(list, &unkept).ok);
        EXPECT_EQ(unkept.isEmpty(), c.kept);
        const QByteArray idx = file(QStringLiteral("talk.idx")), grp = file(QStringLiteral("talk.grp"));
        std::vector<TTalkStr> back;
        QString error;
        ASSERT_TRUE(readtalk(back, error)) << error.toStdString();
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(DecodeTalkText(back[1]) == text, c.kept);
        if (c.kept) {
            // Writing what was read gives the same files byte for byte.
            ASSERT_TRUE(savetalk(back).ok);
            EXPECT_EQ(file(QStringLiteral("talk.idx")), idx);
            EXPECT_EQ(file(QStringLiteral("talk.grp")), grp);
        }
    }
    // The name pair goes the same way.
    TalkCode = 0;
    TalkInvert = 0;
    ASSERT_TRUE(savename({EncodeTalkText(QStringLiteral("店小二"))}).ok);
    std::vector<TTalkStr> names;
    QString error;
    ASSERT_TRUE(readname(names, error));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(DecodeTalkText(names[0]), QStringLiteral("店小二"));
    EXPECT_EQ(TalkComboItems(names), QStringList{QStringLiteral("0:店小二")});
}

} // namespace
