// The event file pair: the index of end offsets, damaged indexes, a data file
// cut short, and writing through the safe pair writer.
#include "events/eventfile.h"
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
