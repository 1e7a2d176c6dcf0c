// Picture archives: reading index/data pairs by their end offsets, the refusals,
// and writing both files as one pair.
#include "pictures/archive.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <vector>

namespace {

QByteArray index(std::initializer_list<int32_t> ends)
{
    QByteArray b;
    for (int32_t e : ends)
        for (int k = 0; k < 4; ++k)
            b.append(char((uint32_t(e) >> (8 * k)) & 0xFF));
    return b;
}

std::vector<QByteArray> itemBytes(const TGrpArchive &a)
{
    std::vector<QByteArray> out;
    for (const Tgrppic &p : a.items) {
        EXPECT_EQ(p.size, p.data.size());
        out.push_back(p.data);
    }
    return out;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

TEST(GrpArchive, ReadsItemsByEndOffsets)
{
    const QByteArray data = "ABCDEFGHIJ";
    // What the data file holds past the pictures, or lacks, is said (empty: nothing).
    const auto past = [](int have, int read) {
        return QStringLiteral("grp：文件长 %1 字节，多于应有的 %2 字节，多出的 %3 字节在最后一个图片之后，未读取，"
                              "保存时不写回")
            .arg(have)
            .arg(read)
            .arg(have - read);
    };
    struct Case {
        const char *name;
        QByteArray idx;
        QByteArray grp;
        std::vector<QByteArray> items;
        QString said;
    } cases[] = {
        {"empty index", index({}), data, {}, past(10, 0)},
        {"back to back", index({3, 3, 10}), data, {"ABC", "", "DEFGHIJ"}, QString()},
        // A smaller entry gives an empty item; the next size is measured from it,
        // while the data file is still read on from where the last item stopped.
        {"offset going down", index({4, 2, 5}), data, {"ABCD", "", "EFG"}, past(10, 7)},
        {"negative offset", index({2, -7, 0}), data, {"AB", "", "CDEFGHI"}, past(10, 9)},
        {"data file cut short", index({4, 9}), QByteArray("ABCDEF"), {"ABCD", QByteArray("EF\0\0\0", 5)},
         QStringLiteral("grp：文件长 6 字节，少于应有的 9 字节，图片 1 缺少的 3 字节按 0 读取")},
        // 0x7FFFFFFE - (-5) overflows 32 bits to a negative size: an empty item.
        {"int32 wrap", index({-5, 0x7FFFFFFE, 0x7FFFFFFF}), data, {"", "", "A"}, past(10, 1)},
    };
    for (const Case &c : cases) {
        const TGrpArchive a = ReadGrpArchiveBytes(c.idx, c.grp);
        ASSERT_TRUE(a.ok()) << c.name << ": " << a.error.toStdString();
        EXPECT_EQ(itemBytes(a), c.items) << c.name;
        EXPECT_EQ(ProblemTexts(a.problems).join('|'), c.said) << c.name;
    }
}

TEST(GrpArchive, RefusesBadIndexAndMissingFiles)
{
    const TGrpArchive six = ReadGrpArchiveBytes(QByteArray(6, '\0'), QByteArray(10, 'x'));
    // The refusal names the file, its length and what is wrong.
    EXPECT_EQ(six.error,
              QStringLiteral("idx文件错误！\nidx：文件长 6 字节，不是 4 的整数倍，最后一项只有 2 字节"));
    EXPECT_TRUE(six.items.empty());

    // Offsets that go up and down again would make the reader invent zero bytes
    // without end: far more than the data file holds is refused.
    QByteArray seesaw;
    for (int i = 0; i < 200; ++i)
        seesaw += index({1 << 20, 0});
    const TGrpArchive s = ReadGrpArchiveBytes(seesaw, QByteArray(1 << 20, 'x'));
    EXPECT_EQ(
        s.error,
        QStringLiteral(
            "grp文件错误！\ngrp：文件长 1048576 字节，索引所列的图片需要 209715200 字节，远超文件所有"));
    EXPECT_TRUE(s.items.empty());
    // One item claiming 2 GiB over an empty data file.
    EXPECT_TRUE(ReadGrpArchiveBytes(index({0x7FFFFFFF}), QByteArray()).error.startsWith(GrpDataErrorText()));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString idx = dir.filePath("a.idx"), grp = dir.filePath("a.grp");
    EXPECT_EQ(ReadGrpArchive(idx, grp).error, QStringLiteral("idx或grp文件不存在！"));
    ASSERT_TRUE(writeFile(idx, index({2})));
    EXPECT_EQ(ReadGrpArchive(idx, grp).error, GrpMissingText());
    ASSERT_TRUE(writeFile(grp, "xy"));
    ASSERT_TRUE(writeFile(idx, QByteArray(6, '\0')));
    EXPECT_EQ(ReadGrpArchive(idx, grp).error, GrpIdxCutText(idx, 6));
    EXPECT_TRUE(GrpIdxCutText(idx, 6).contains(QDir::toNativeSeparators(idx)));
    ASSERT_TRUE(writeFile(idx, QByteArray()));
    const TGrpArchive empty = ReadGrpArchive(idx, grp);
    EXPECT_TRUE(empty.ok());
    EXPECT_TRUE(empty.items.empty());
}

TEST(GrpArchive, WritesPairAndReadsItBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString idx = dir.filePath("p.idx"), grp = dir.filePath("p.grp");
    std::vector<Tgrppic> items = {MakeGrppic("first"), Tgrppic{}, MakeGrppic("xyz"), MakeGrppic("")};
    // An item whose size says less than its bytes hold writes only its size.
    Tgrppic partial = MakeGrppic("12345");
    partial.size = 2;
    items.push_back(partial);

    const SaveResult r = WriteGrpArchive(items, idx, grp);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    QFile fi(idx), fg(grp);
    ASSERT_TRUE(fi.open(QIODevice::ReadOnly) && fg.open(QIODevice::ReadOnly));
    // An empty item repeats the previous end offset and writes no data bytes.
    EXPECT_EQ(fi.readAll(), index({5, 5, 8, 8, 10}));
    EXPECT_EQ(fg.readAll(), QByteArray("firstxyz12"));

    const TGrpArchive back = ReadGrpArchive(idx, grp);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(itemBytes(back), (std::vector<QByteArray>{"first", "", "xyz", "", "12"}));

    // A pair that cannot be written says so and leaves the old files whole.
    const QString blocked = dir.filePath("no/such/folder/q.grp");
    const SaveResult bad = WriteGrpArchive(items, idx, blocked);
    EXPECT_FALSE(bad.ok);
    EXPECT_FALSE(bad.error.isEmpty());
    fi.close();
    ASSERT_TRUE(fi.open(QIODevice::ReadOnly));
    EXPECT_EQ(fi.readAll(), index({5, 5, 8, 8, 10}));
}

TEST(GrpArchive, FileReaderMatchesTheByteReader)
{
    // Items around and above the reader's 1 MiB chunk, offsets that go down, and a
    // data file cut short in the middle of a large item.
    QByteArray grp(3 * 1024 * 1024 + 777, Qt::Uninitialized);
    for (qsizetype i = 0; i < grp.size(); ++i)
        grp[i] = char((i * 131) >> 3);
    const QByteArray idx = index({10, (1 << 20) - 3, (1 << 20) + 5, 100, (5 << 20), (5 << 20) + 9});
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(writeFile(dir.filePath("c.idx"), idx));
    ASSERT_TRUE(writeFile(dir.filePath("c.grp"), grp));
    const TGrpArchive fromFile = ReadGrpArchive(dir.filePath("c.idx"), dir.filePath("c.grp"));
    const TGrpArchive fromBytes = ReadGrpArchiveBytes(idx, grp);
    ASSERT_TRUE(fromFile.ok()) << fromFile.error.toStdString();
    ASSERT_TRUE(fromBytes.ok());
    EXPECT_EQ(itemBytes(fromFile), itemBytes(fromBytes));
    ASSERT_EQ(fromFile.problems.size(), 1u); // cut short, named by its whole path
    EXPECT_EQ(fromFile.problems[0].key, QDir::toNativeSeparators(dir.filePath("c.grp")));
    EXPECT_EQ(fromFile.problems[0].reason, fromBytes.problems[0].reason);
    EXPECT_EQ(fromBytes.items[4].size, (5 << 20) - 100);
    EXPECT_EQ(fromBytes.items[4].data.right(16), QByteArray(16, '\0'));
    EXPECT_EQ(fromBytes.items[5].data, QByteArray(9, '\0'));
}
