// The event file pair: the index of end offsets, damaged indexes, a data file
// cut short, and writing through the safe pair writer.
#include "events/eventfile.h"
#include "events/talkfile.h"
#include "fixtures/events_fixture.h"
#include "head/globals.h"

#include <QDir>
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

void WriteRaw(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

TEST(ParseEventPair, EndOffsetsSplitTheData)
{
    std::vector<TEventData> events;
    QString error;
    // Trailing bytes beyond the last whole entry are ignored; an event may be empty.
    ASSERT_TRUE(ParseEventPair(Index({2, 2, 6}) + "\x01\x02", "ABCDEF", events, error));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].data, "AB");
    EXPECT_EQ(events[1].datalen, 0);
    EXPECT_EQ(events[2].data, "CDEF");
    EXPECT_EQ(events[2].datalen, 4);
    ASSERT_TRUE(ParseEventPair(QByteArray("\x01\x02", 2), "xyz", events, error));
    EXPECT_TRUE(events.empty());
}

TEST(ParseEventPair, DamageIsRefusedAndAShortDataFileReadsAsZeros)
{
    std::vector<TEventData> events(1);
    QString error;
    // An index that claims more than MaxMissingEventBytes beyond the data is damage.
    for (const QByteArray &idx : {Index({-2}), Index({4, 2}), Index({2, int32_t(0x7FFFFFFF)}),
                                  Index({int32_t(4 + MaxMissingEventBytes + 1)})}) {
        EXPECT_FALSE(ParseEventPair(idx, "ABCD", events, error));
        EXPECT_EQ(error, QStringLiteral("读取事件文件失败！"));
        EXPECT_EQ(events.size(), 1u); // unchanged
    }
    ASSERT_TRUE(ParseEventPair(Index({2, 6, 8}), "ABC", events, error));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].data, "AB");
    EXPECT_EQ(events[1].data, QByteArray("C\0\0\0", 4));
    EXPECT_EQ(events[2].data, QByteArray("\0\0", 2));
    ASSERT_TRUE(ParseEventPair(Index({int32_t(4 + MaxMissingEventBytes)}), "ABCD", events, error));
    EXPECT_EQ(events[0].data.size(), 4 + MaxMissingEventBytes);
}

// An event or dialogue pair that does not fit its index says so: the events a
// short data file leaves short (read as zeros), bytes past the last one, an
// index with bytes past its last whole entry. A pair that fits says nothing.
TEST(ParseEventPair, APairThatDoesNotFitItsIndexIsSaid)
{
    struct Case {
        bool events; // else the dialogue pair
        QByteArray idx;
        QByteArray grp;
        const char *said;
    };
    const QByteArray cut(100, 'k');
    const Case cases[] = {
        {true, Index({100, 300, 458}), cut,
         "kdef.grp：文件长 100 字节，少于应有的 458 字节，事件 1 至 2 缺少的 358 字节按 0 读取"},
        {true, Index({2, 6}), "ABCDEFGHIJ",
         "kdef.grp：文件长 10 字节，多于应有的 6 字节，多出的 4 字节在最后一个事件之后，未读取，保存时不写回"},
        {true, Index({2, 6}) + "\x01\x02", "ABCDEF",
         "kdef.idx：文件长 10 字节，多于应有的 8 字节，多出的 2 字节不足一项，未读取，保存时不写回"},
        {true, Index({2, 6}), "ABCDEF", ""},
        {true, Index({}), "", ""},
        // Dialogue offsets may go down (an empty entry): what is read still ends at 8.
        {false, Index({4, 2, 8}), "ABCDEF",
         "talk.grp：文件长 6 字节，少于应有的 8 字节，对话 2 缺少的 2 字节按 0 读取"},
        {false, Index({4}), "ABCDE",
         "talk.grp：文件长 5 字节，多于应有的 4 字节，多出的 1 字节在最后一个对话之后，未读取，保存时不写回"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.said);
        ConfigProblems problems;
        QString error;
        if (c.events) {
            std::vector<TEventData> events;
            ASSERT_TRUE(ParseEventPair(c.idx, c.grp, events, error, &problems, "kdef.idx", "kdef.grp"));
        } else {
            std::vector<TTalkStr> talks;
            ASSERT_TRUE(ParseTalkPair(c.idx, c.grp, false, talks, &problems, "talk.idx", "talk.grp"));
        }
        EXPECT_EQ(ProblemTexts(problems).join('|'), QString::fromUtf8(c.said));
    }
}

TEST(EventFile, WriteAndReadBackThroughTheGameFolder)
{
    QTemporaryDir dir;
    ResetGlobals();
    GamePath = dir.path() + '/';
    KdefIdxFile = QStringLiteral("kdef.idx");
    KdefGrpFile = QStringLiteral("KDEF.GRP");

    std::vector<TEventData> events;
    QString error;
    EXPECT_FALSE(readkdef(events, error));
    EXPECT_EQ(error, QStringLiteral("事件文件不存在！"));

    const std::vector<TEventData> written = MakeEventList(40, 3, DemoKdefTable());
    ASSERT_TRUE(WriteEventFile(written).ok);
    ASSERT_TRUE(readkdef(events, error)) << error.toStdString();
    ASSERT_EQ(events.size(), written.size());
    for (size_t i = 0; i < events.size(); ++i)
        ASSERT_EQ(events[i].data, written[i].data);
    // The index holds the running totals; nothing but the two files is left in the folder.
    QFile idx(dir.filePath(QStringLiteral("kdef.idx")));
    ASSERT_TRUE(idx.open(QIODevice::ReadOnly));
    const QByteArray ends = idx.readAll();
    EXPECT_EQ(qFromLittleEndian<int32_t>(ends.constData()), written[0].datalen);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);

    // Writing again gives the same bytes.
    QByteArray i1, g1, i2, g2;
    ASSERT_TRUE(EventPairBytes(written, i1, g1));
    ASSERT_TRUE(EventPairBytes(events, i2, g2));
    EXPECT_EQ(i1, i2);
    EXPECT_EQ(g1, g2);
    ResetGlobals();
}

TEST(EventFile, AFailedWriteKeepsTheOldPair)
{
    QTemporaryDir dir;
    const QString idx = dir.filePath(QStringLiteral("kdef.idx"));
    const QString grp = dir.filePath(QStringLiteral("kdef.grp"));
    WriteRaw(idx, Index({2}));
    WriteRaw(grp, "\xFF\xFF");
    // The data file's place is taken by a folder, so the pair cannot be committed.
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/inner")));
    std::vector<TEventData> events = {EventFromWords({1, 2, 3})};
    EXPECT_FALSE(WriteEventFile(idx, blocked, events).ok);
    std::vector<TEventData> back;
    QString error;
    ASSERT_TRUE(readkdef(idx, grp, back, error));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].data, "\xFF\xFF");
}

} // namespace
