// The head-portrait archive reader: where entries start and end, the picture
// formats it takes from the bytes, and damaged archives, each of which leaves
// the portrait area white.
#include "fixtures/pictures_fixture.h"
#include "pictures/headportraits.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <functional>

#include <gtest/gtest.h>

namespace {

// Plain opaque colours, none of them white, so a pixel of a portrait can't be mistaken for the
// empty area.
const QRgb Red = qRgb(200, 30, 30), Blue = qRgb(0, 0, 255), Green = qRgb(10, 200, 10);

// Portraits of 3 x 2, 1 x 1 and 2 x 2 pixels.
QByteArray ThreePortraits()
{
    return picfix::MakeHeadPortraitArchive(
        {picfix::SolidPng(3, 2, Red), picfix::SolidPng(1, 1, Blue), picfix::SolidPng(2, 2, Green)});
}

// The value is stored little-endian whatever the host. The bytes are overwritten in place, so at +
// 4 must not pass the end of the array.
void PutInt32(QByteArray &bytes, int at, int32_t value)
{
    qToLittleEndian<int32_t>(value, bytes.data() + at);
}

int32_t Int32At(const QByteArray &bytes, int at)
{
    return qFromLittleEndian<int32_t>(bytes.constData() + at);
}

// One pixel off pure white is enough for false. An image without pixels counts as white.
bool AllWhite(const QImage &area)
{
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x)
            if (area.pixel(x, y) != qRgb(255, 255, 255))
                return false;
    return true;
}

class HeadPortraitsTest : public ::testing::Test {
  protected:
    QString Write(const QByteArray &bytes)
    {
        // The counter gives each archive of a test its own name, head0.pic, head1.pic and so on,
        // so a later write leaves the earlier files alone.
        const QString path = dir.filePath(QStringLiteral("head%1.pic").arg(files++));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        // The file is closed and its data flushed when f goes out of scope, before the caller can
        // open the path.
        return path;
    }
    QTemporaryDir dir;
    int files = 0;
};

TEST_F(HeadPortraitsTest, EntriesStartAfterTheTableAndSkipTheirTwelveBytes)
{
    // Three entries make a table of 16 bytes: the count at 0, then the end offsets of entries 0, 1
    // and 2 at 4, 8 and 12.
    QByteArray bytes = ThreePortraits();
    ASSERT_EQ(Int32At(bytes, 0), 3);
    QBuffer archive(&bytes);
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    EXPECT_EQ(HeadPortraitCount(archive), 3);
    // Entry 0 starts at 16, right after the table; its picture at 28.
    const QByteArray first = HeadPortraitBytes(archive, 0);
    // The offset at 4 is where entry 0 ends, so the picture is what lies between 28 and that end.
    EXPECT_EQ(first, bytes.mid(28, Int32At(bytes, 4) - 28));
    // The hex escape stops at P, which is no hex digit, so the literal is the byte 0x89 followed
    // by PNG.
    EXPECT_TRUE(first.startsWith("\x89PNG"));
    // Entry i starts where entry i - 1 ends.
    EXPECT_EQ(HeadPortraitBytes(archive, 2), bytes.mid(Int32At(bytes, 8) + 12, Int32At(bytes, 12) - Int32At(bytes, 8) - 12));
    // Valid numbers are 0 to 2, which makes 3 the first one past the end.
    for (const int num : {-1, 3, 1000})
        EXPECT_TRUE(HeadPortraitBytes(archive, num).isEmpty()) << num;

    const QString path = Write(bytes);
    EXPECT_EQ(HeadPortraitCount(path), 3);
    const QImage area = HeadPortraitArea(path, 0);
    // The area keeps this size whatever the portrait measures, here 3 x 2.
    EXPECT_EQ(area.size(), QSize(105, 97));
    EXPECT_EQ(area.pixel(0, 0), Red);
    EXPECT_EQ(area.pixel(2, 1), Red);
    EXPECT_EQ(area.pixel(3, 0), qRgb(255, 255, 255)); // drawn at its own size, top left
    EXPECT_EQ(area.pixel(0, 2), qRgb(255, 255, 255));
    EXPECT_EQ(HeadPortraitArea(path, 1).pixel(0, 0), Blue);
    EXPECT_TRUE(AllWhite(HeadPortraitArea(path, -1)));
}

TEST_F(HeadPortraitsTest, PictureFormatComesFromTheBytes)
{
    QByteArray bmp;
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Green);
    QBuffer buf(&bmp);
    buf.open(QIODevice::WriteOnly);
    image.save(&buf, "BMP");
    // QBuffer writes straight into bmp, so the array is complete here although buf is still open.
    const QString path = Write(picfix::MakeHeadPortraitArchive({bmp}));
    const QImage area = HeadPortraitArea(path, 0);
    // The picture is 4 x 3, so (3, 2) is its last pixel and (4, 2) the first one outside.
    EXPECT_EQ(area.pixel(3, 2), Green);
    EXPECT_EQ(area.pixel(4, 2), qRgb(255, 255, 255));
}

TEST_F(HeadPortraitsTest, DamagedArchivesLeaveTheAreaWhite)
{
    const QByteArray good = ThreePortraits();
    // Each damage is made to a fresh copy of the good archive. The count too large by one follows
    // from the table's size: 4 + 4 * count bytes must fit, so (size - 4) / 4 + 1 is the smallest
    // count that doesn't. An offset is the end of one entry and the start of the next, so the same
    // change at 4 spoils entry 0 by its end and entry 1 by its start. With 8 and 100 as ends,
    // entry 1 is long enough and fails only because it starts inside the 16-byte table.
    struct Case {
        const char *what;
        std::function<void(QByteArray &)> damage;
        int count; // entries the damaged file still offers
        int num;   // the entry that cannot be read
        int shows; // an entry whose own offsets still hold (-1 none)
    } cases[] = {
        {"count 2^31 - 1", [](QByteArray &b) { PutInt32(b, 0, 0x7FFFFFFF); }, 0, 0, -1},
        {"count 2^31", [](QByteArray &b) { PutInt32(b, 0, int32_t(0x80000000u)); }, 0, 0, -1},
        {"count the file has no room for", [](QByteArray &b) { PutInt32(b, 0, (int32_t(b.size()) - 4) / 4 + 1); }, 0, 0, -1},
        {"end before start + 12", [](QByteArray &b) { PutInt32(b, 4, 16 + 11); }, 3, 0, 2},
        {"end past the file", [](QByteArray &b) { PutInt32(b, 4, int32_t(b.size()) + 1); }, 3, 0, 2},
        {"start past the file", [](QByteArray &b) { PutInt32(b, 4, int32_t(b.size()) + 1); }, 3, 1, 2},
        {"falling offsets", [](QByteArray &b) { PutInt32(b, 8, Int32At(b, 4) - 1); }, 3, 1, 0},
        {"start inside the table", [](QByteArray &b) { PutInt32(b, 4, 8); PutInt32(b, 8, 100); }, 3, 1, -1},
        {"bytes that are no image", [](QByteArray &b) { b[28] = 'X'; }, 3, 0, 1},
        {"file cut inside the table", [](QByteArray &b) { b.truncate(10); }, 0, 0, -1},
        {"file of two bytes", [](QByteArray &b) { b.truncate(2); }, 0, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray bytes = good;
        c.damage(bytes);
        const QString path = Write(bytes);
        // The count depends on the table alone: a bad offset or bad picture bytes still leave 3
        // entries.
        EXPECT_EQ(HeadPortraitCount(path), c.count);
        EXPECT_TRUE(ReadHeadPortrait(path, c.num).isNull());
        EXPECT_TRUE(AllWhite(HeadPortraitArea(path, c.num)));
        // Another entry still shows when its own offsets hold.
        if (c.shows >= 0) {
            EXPECT_FALSE(AllWhite(HeadPortraitArea(path, c.shows)));
        }
    }

    // No file at all.
    EXPECT_EQ(HeadPortraitCount(dir.filePath(QStringLiteral("none.pic"))), 0);
    // A null path behaves like a missing file.
    EXPECT_EQ(HeadPortraitCount(QString()), 0);
    EXPECT_TRUE(AllWhite(HeadPortraitArea(dir.filePath(QStringLiteral("none.pic")), 0)));
}

} // namespace
