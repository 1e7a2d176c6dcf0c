#include "fixtures/imz_fixture.h"
#include "fixtures/zip_fixture.h"
#include "head/codecs.h"
#include "head/globals.h"
#include "memory_probe.h"
#include "pictures/imzfile.h"
#include "pictures/imzformat.h"
#include "pictures/imzgrid.h"
#include "pictures/imzzip.h"
#include "platform/ini.h"
#include "platform/safewrite.h"
#include "platform/safewritefiles.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <zip.h>

namespace {

QByteArray Fill(int n, char c)
{
    return QByteArray(n, c);
}

TimzPng Picture(int16_t x, int16_t y, std::vector<QByteArray> frames)
{
    TimzPng p;
    p.x = x;
    p.y = y;
    p.frame = int32_t(frames.size());
    for (QByteArray &f : frames)
        p.framedata.push_back({f});
    return p;
}

Timz Container(std::vector<TimzPng> pictures)
{
    Timz imz;
    imz.PNGnum = int32_t(pictures.size());
    imz.imzPNG = std::move(pictures);
    CalImzLen(imz);
    return imz;
}

void PutI32(QByteArray &b, qsizetype at, int32_t v)
{
    const uint32_t le = qToLittleEndian(uint32_t(v));
    std::memcpy(b.data() + at, &le, 4);
}

int32_t I32(const QByteArray &b, qsizetype at)
{
    uint32_t v;
    std::memcpy(&v, b.constData() + at, 4);
    return int32_t(qFromLittleEndian(v));
}

void ExpectSameContainer(const Timz &a, const Timz &b)
{
    ASSERT_EQ(a.PNGnum, b.PNGnum);
    ASSERT_EQ(a.imzPNG.size(), b.imzPNG.size());
    for (size_t i = 0; i < a.imzPNG.size(); ++i) {
        SCOPED_TRACE(i);
        const TimzPng &p = a.imzPNG[i], &q = b.imzPNG[i];
        EXPECT_EQ(p.x, q.x);
        EXPECT_EQ(p.y, q.y);
        ASSERT_EQ(p.frame, q.frame);
        EXPECT_EQ(p.len, q.len);
        ASSERT_EQ(p.framedata.size(), q.framedata.size());
        for (size_t k = 0; k < p.framedata.size(); ++k) {
            EXPECT_EQ(p.framelen[k], q.framelen[k]);
            EXPECT_TRUE(p.framedata[k].data == q.framedata[k].data);
        }
    }
}

void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Tests that read the configuration see an empty base folder of their own.
class ImzFormat : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ResetGlobals();
        ASSERT_TRUE(base.isValid());
        BaseDir = base.path() + '/';
    }
    void TearDown() override { ResetGlobals(); }
    QTemporaryDir base;
};

} // namespace

// The single file stores START offsets laid out without gaps.
TEST(ImzSingleFile, StartOffsetsWithoutGaps)
{
    Timz empty;
    QByteArray bytes;
    ASSERT_TRUE(ImzToBytes(empty, bytes));
    EXPECT_EQ(bytes, QByteArray(4, '\0'));

    Timz two = Container({Picture(1, 2, {Fill(100, 'a')}), Picture(-3, 4, {Fill(50, 'b')})});
    ASSERT_TRUE(ImzToBytes(two, bytes));
    ASSERT_EQ(bytes.size(), 194);
    EXPECT_EQ(I32(bytes, 4), 12);  // entry 0
    EXPECT_EQ(I32(bytes, 8), 128); // entry 1 = 12 + 8 + 8 + 100
    EXPECT_EQ(I32(bytes, 12 + 8), 28);
    EXPECT_EQ(I32(bytes, 12 + 12), 100);
    EXPECT_EQ(I32(bytes, 128 + 8), 144);
    EXPECT_EQ(I32(bytes, 128 + 12), 50);
    EXPECT_EQ(two.imzPNG[0].len, 116);

    // A picture without frames takes 8 bytes: x, y and a count of 0.
    Timz noFrames = Container({Picture(5, 6, {})});
    ASSERT_TRUE(ImzToBytes(noFrames, bytes));
    EXPECT_EQ(bytes.size(), 4 + 4 + 8);

    Timz back;
    ASSERT_TRUE(ReadImzBytes(bytes, back));
    ExpectSameContainer(back, noFrames);
}

// The reader follows the stored offsets: entries out of order and with gaps.
TEST(ImzSingleFile, ReadsEntriesOutOfOrderAndWithGaps)
{
    QByteArray b(200, '\x7f');
    PutI32(b, 0, 2);
    PutI32(b, 4, 120); // picture 0 lies behind picture 1
    PutI32(b, 8, 20);
    // picture 1 at 20: x 7, y -1, one frame of 5 bytes at 60
    b[20] = 7, b[21] = 0, b[22] = char(0xFF), b[23] = char(0xFF);
    PutI32(b, 24, 1);
    PutI32(b, 28, 60);
    PutI32(b, 32, 5);
    b.replace(60, 5, "hello");
    // picture 0 at 120: two frames, the second before the first
    b[120] = 1, b[121] = 0, b[122] = 2, b[123] = 0;
    PutI32(b, 124, 2);
    PutI32(b, 128, 180);
    PutI32(b, 132, 3);
    PutI32(b, 136, 90);
    PutI32(b, 140, 4);
    b.replace(180, 3, "abc");
    b.replace(90, 4, "wxyz");
    Timz imz;
    ASSERT_TRUE(ReadImzBytes(b, imz));
    ASSERT_EQ(imz.PNGnum, 2);
    EXPECT_EQ(imz.imzPNG[1].x, 7);
    EXPECT_EQ(imz.imzPNG[1].y, -1);
    EXPECT_EQ(imz.imzPNG[1].framedata[0].data, QByteArray("hello"));
    EXPECT_EQ(imz.imzPNG[0].framedata[0].data, QByteArray("abc"));
    EXPECT_EQ(imz.imzPNG[0].framedata[1].data, QByteArray("wxyz"));
    EXPECT_EQ(imz.imzPNG[0].len, 8 + 16 + 7);

    // A negative count reads as 0 pictures, a negative frame count as 0 frames.
    QByteArray negative(4, '\xff');
    ASSERT_TRUE(ReadImzBytes(negative, imz));
    EXPECT_EQ(imz.PNGnum, 0);
    QByteArray noFrames(16, '\0');
    PutI32(noFrames, 0, 1);
    PutI32(noFrames, 4, 8);
    PutI32(noFrames, 12, -5);
    ASSERT_TRUE(ReadImzBytes(noFrames, imz));
    EXPECT_EQ(imz.imzPNG[0].frame, 0);
}

// Damaged files are refused before anything is allocated for them.
TEST(ImzSingleFile, DamagedFilesRefused)
{
    QByteArray good;
    Timz two = Container({Picture(1, 2, {Fill(10, 'a'), Fill(6, 'c')}), Picture(3, 4, {Fill(5, 'b')})});
    ASSERT_TRUE(ImzToBytes(two, good));
    // entry 0 at 12: frames at 12 + 8 + 16 = 36; entry 1 at 12 + 40 = 52.
    struct Case {
        const char *name;
        std::function<void(QByteArray &)> damage;
    };
    const std::vector<Case> cases = {
        {"shorter than the count", [](QByteArray &b) { b.truncate(3); }},
        {"count beyond the offsets present", [](QByteArray &b) { PutI32(b, 0, 0x7fffffff); }},
        {"entry offset past the end", [](QByteArray &b) { PutI32(b, 8, int32_t(b.size()) - 7); }},
        {"negative entry offset", [](QByteArray &b) { PutI32(b, 4, -4); }},
        {"frame count beyond the table", [](QByteArray &b) { PutI32(b, 12 + 4, 1 << 28); }},
        {"frame past the end", [](QByteArray &b) { PutI32(b, 12 + 12, int32_t(b.size())); }},
        {"negative frame length", [](QByteArray &b) { PutI32(b, 12 + 12, -1); }},
        {"negative frame offset", [](QByteArray &b) { PutI32(b, 12 + 8, -1); }},
        {"frames claiming more bytes than the file",
         [](QByteArray &b) {
             PutI32(b, 12 + 8, 0);
             PutI32(b, 12 + 12, int32_t(b.size()));
             PutI32(b, 12 + 16, 1);
             PutI32(b, 12 + 20, int32_t(b.size()) - 1);
         }},
        {"truncated frame data", [](QByteArray &b) { b.chop(1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bad = good;
        c.damage(bad);
        Timz imz = two;
        const ImzResult r = ReadImzBytes(bad, imz);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.error.isEmpty());
        EXPECT_EQ(imz.PNGnum, 0);
        EXPECT_TRUE(imz.imzPNG.empty());
    }
    // Identical frame ranges are one copy and may be shared.
    QByteArray sharing = good;
    PutI32(sharing, 52 + 8, 36);
    PutI32(sharing, 52 + 12, 10);
    Timz imz;
    ASSERT_TRUE(ReadImzBytes(sharing, imz));
    EXPECT_EQ(imz.imzPNG[1].framedata[0].data, Fill(10, 'a'));
}

TEST(ImzIndex, BinaryAndTextIndexes)
{
    Timz imz;
    ParseImzIndex(QByteArray("\x05\x00\xfd\xff\x01\x00\x02\x00\x09", 9), imz);
    ASSERT_EQ(imz.PNGnum, 2); // trailing byte ignored
    EXPECT_EQ(imz.imzPNG[0].x, 5);
    EXPECT_EQ(imz.imzPNG[0].y, -3);
    EXPECT_EQ(imz.imzPNG[1].y, 2);

    struct Case {
        const char *text;
        int32_t count;
        int picture;
        int16_t x, y;
    };
    const std::vector<Case> cases = {
        {"2:5,-3", 3, 2, 5, -3},
        {"2 :5,-3", 0, -1, 0, 0},                                  // blank before ':'
        {" 1: 4 , 6 \r\n\r\nbad\n3:x,1\n-1:2,2\n", 2, 1, 4, 6},    // trimmed line and parts; junk skipped
        {"0:70000,-70000", 1, 0, int16_t(70000), int16_t(-70000)}, // low 16 bits
        {"2000000000:1,1\n0:1,2", 1, 0, 1, 2},                     // a picture number out of all reason
        {"0:1\n1:2,3,4", 2, 1, 2, 3},                              // too few parts skipped, extra ignored
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ParseImzTextIndex(QByteArray(c.text), imz);
        EXPECT_EQ(imz.PNGnum, c.count);
        EXPECT_EQ(int(imz.imzPNG.size()), c.count);
        if (c.picture >= 0) {
            EXPECT_EQ(imz.imzPNG[size_t(c.picture)].x, c.x);
            EXPECT_EQ(imz.imzPNG[size_t(c.picture)].y, c.y);
        }
        for (int i = 0; i < c.picture; ++i)
            EXPECT_EQ(imz.imzPNG[size_t(i)].x, 0);
    }

    // The text index lists non-zero offsets only; the count comes from the binary index too.
    Timz five = Container(
        {Picture(0, 0, {}), Picture(3, 4, {}), Picture(0, 0, {}), Picture(0, 0, {}), Picture(0, 0, {})});
    const QByteArray text = ImzTextIndexBytes(five);
    EXPECT_EQ(text, QByteArray("1:3,4\r\n"));
    ReadImzOffsets(ImzIndexBytes(five), &text, imz);
    EXPECT_EQ(imz.PNGnum, 5);
    EXPECT_EQ(imz.imzPNG[1].x, 3);
    ReadImzOffsets(ImzIndexBytes(five), nullptr, imz);
    EXPECT_EQ(imz.PNGnum, 5);
    EXPECT_TRUE(ImzTextIndexBytes(Container({Picture(0, 0, {})})).isEmpty());
}

// A text index line that a save would not write back as it stood is said by
// its number and text; a last line without its line end that the binary index
// contradicts, or holds the picture of when the line does not read, is taken
// from the binary index.
TEST(ImzIndex, ATextIndexLineNotTakenAsItStandsIsSaid)
{
    const QByteArray binary = ImzIndexBytes(Container({Picture(1, 2, {}), Picture(0, 0, {})}));
    struct Case {
        const char *text;
        int picture;
        int16_t x, y;
        int32_t count;
        const char *said; // nullptr: nothing
    };
    const Case cases[] = {
        {"0:1,2\r\n", 0, 1, 2, 2, nullptr},
        {"0:1,2", 0, 1, 2, 2, nullptr}, // no line end, as the binary index has it
        {"0:1,2\r", 0, 1, 2, 2, nullptr},
        {"0:1,", 0, 1, 2, 2, "第 1 行“0:1,”没有行尾，可能不完整，未读取；图片 0 的偏移按 index.ka 取 1,2"},
        {"0:1,3", 0, 1, 2, 2, "第 1 行“0:1,3”没有行尾，可能不完整，未读取；图片 0 的偏移按 index.ka 取 1,2"},
        {"0:1,2\r\n3:4,5", 3, 4, 5, 4, "第 2 行“3:4,5”没有行尾，可能不完整，按此读取"},
        {"0:1,2\r\n\r\nbad\r\n", 0, 1, 2, 2, "第 3 行“bad”无法识别，未读取，保存时不写回"},
        {"0:9,9\n0:1,2\n", 0, 1, 2, 2,
         "第 1 行“0:9,9”与第 2 行是同一张图片，按第 2 行读取，这一行保存时不写回"},
        {"0:1,2,7\r\n", 0, 1, 2, 2, "第 1 行“0:1,2,7”在 x,y 之后的部分未读取，保存时不写回"},
        {"0:70000,2\r\n", 0, int16_t(70000), 2, 2, "第 1 行“0:70000,2”的偏移超出 16 位，按 4464,2 读取"},
        {"70000:1,1\r\n0:1,2\r\n", 0, 1, 2, 2,
         "第 1 行“70000:1,1”的图片号不在 0 至 65535 之间，未读取，保存时不写回"},
        {"a\nb\nc\nd\ne\nf\ng\n0:1,2\n", 0, 1, 2, 2, "第 5 行“e”无法识别，未读取，保存时不写回；另有 2 处"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const QByteArray text(c.text);
        Timz imz;
        ConfigProblems problems;
        ReadImzOffsets(binary, &text, imz, &problems);
        ASSERT_EQ(imz.PNGnum, c.count);
        EXPECT_EQ(imz.imzPNG[size_t(c.picture)].x, c.x);
        EXPECT_EQ(imz.imzPNG[size_t(c.picture)].y, c.y);
        if (!c.said) {
            EXPECT_TRUE(problems.empty()) << ProblemTexts(problems).join('\n').toStdString();
            continue;
        }
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].key, QStringLiteral("index.txt"));
        EXPECT_TRUE(problems[0].reason.contains(QString::fromUtf8(c.said)))
            << problems[0].reason.toStdString();
    }
}

TEST(ImzIndex, FightFrames)
{
    EXPECT_EQ(ParseFightFrame("0, 3\n9, 4\n"), (TFightFrames{3, 0, 0, 0, 0}));
    EXPECT_EQ(ParseFightFrame("0, 3\r\n9, 4\r\n"), (TFightFrames{3, 0, 0, 0, 0}));
    EXPECT_EQ(ParseFightFrame("1, 6\n4, 2\n2"), (TFightFrames{0, 6, 0, 0, 2}));
    EXPECT_EQ(ParseFightFrame("1, six\n4, 2\n"), (TFightFrames{0, 0, 0, 0, 2}));
    EXPECT_EQ(FightFrameBytes({0, 6, 0, 0, 2}), QByteArray("1, 6\n4, 2\n"));
    EXPECT_TRUE(FightFrameBytes({0, 0, 0, 0, 0}).isEmpty());
}

TEST_F(ImzFormat, IndexNameFromConfiguration)
{
    EXPECT_EQ(ImzIndexName(), QStringLiteral("index.ka"));
    TIniFile ini(BaseDir + IniFileName);
    ASSERT_TRUE(ini.WriteString("File", "ImzIndexFileName", "tiles.idx"));
    EXPECT_EQ(ImzIndexName(), QStringLiteral("tiles.idx"));
    EXPECT_EQ(ImzTextIndexName("tiles.idx"), QStringLiteral("tiles.txt"));
    EXPECT_EQ(ImzTextIndexName("index"), QStringLiteral("index.txt"));
    EXPECT_EQ(ImzTextIndexName("a.b\\index"), QStringLiteral("a.b\\index.txt"));
}

// Single file, folder and zip all give back the container they were given.
TEST_F(ImzFormat, ThreeFormsRoundTrip)
{
    Timz imz = MakeImzContainer(24);
    imz.imzPNG[5].frame = 0; // a picture without frames stays a picture
    imz.imzPNG[5].framedata.clear();
    CalImzLen(imz);

    QByteArray bytes;
    ASSERT_TRUE(ImzToBytes(imz, bytes));
    Timz single;
    ASSERT_TRUE(ReadImzBytes(bytes, single));
    ExpectSameContainer(single, imz);
    QByteArray again;
    ASSERT_TRUE(ImzToBytes(single, again));
    EXPECT_EQ(again, bytes);

    const QString folder = base.path() + "/tiles png";
    ASSERT_TRUE(WriteImzFolder(folder, imz, "index.ka"));
    EXPECT_TRUE(QFile::exists(folder + "/index.txt"));
    for (bool honour : {false, true}) {
        Timz fromFolder;
        ASSERT_TRUE(ReadImzFolder(folder, "index.ka", honour, fromFolder));
        ExpectSameContainer(fromFolder, imz);
    }

    const QString zip = base.path() + "/tiles.zip";
    ASSERT_TRUE(WriteImzZip(zip, imz, "index.ka"));
    for (bool honour : {false, true}) {
        Timz fromZip;
        ASSERT_TRUE(ReadImzZip(zip, "index.ka", honour, fromZip));
        ExpectSameContainer(fromZip, imz);
    }

    // The container class reads each form the same way.
    TImzFile file;
    ASSERT_TRUE(file.SaveImzToFile(&imz, base.path() + "/tiles.imz"));
    ASSERT_TRUE(file.ReadImzFromFile(base.path() + "/tiles.imz"));
    ExpectSameContainer(file.imzFile, imz);
    ASSERT_TRUE(file.ReadImzFromFile(zip));
    ExpectSameContainer(file.imzFile, imz);
    ASSERT_TRUE(file.ReadImzFromFolder(QDir::toNativeSeparators(folder).replace('/', '\\')));
    ExpectSameContainer(file.imzFile, imz);

    // Failures leave the target empty.
    EXPECT_FALSE(file.ReadImzFromFile(base.path() + "/missing.imz"));
    EXPECT_EQ(file.imzFile.PNGnum, 0);
    EXPECT_FALSE(file.ReadImzFromFile(base.path() + "/missing.zip"));
    EXPECT_FALSE(file.ReadImzFromFolder(base.path()));
    EXPECT_FALSE(file.LastError().isEmpty());
    EXPECT_TRUE(file.imzFile.imzPNG.empty());
}

// Names inside folders and zips are matched regardless of letter case.
TEST_F(ImzFormat, LetterCaseAndFrameNames)
{
    const QString folder = base.path() + "/Tiles";
    ASSERT_TRUE(QDir().mkpath(folder));
    WriteFile(folder + "/INDEX.KA", QByteArray(20, '\0')); // 5 pictures
    WriteFile(folder + "/0.PNG", "zero");
    WriteFile(folder + "/3.png", "three");
    WriteFile(folder + "/3_0.png", "hidden"); // the single-frame name wins
    WriteFile(folder + "/4_0.Png", "f0");
    WriteFile(folder + "/4_1.png", "f1");
    WriteFile(folder + "/4_3.png", "f3"); // after a gap: not a frame
    Timz imz;
    ASSERT_TRUE(ReadImzFolder(base.path() + "/tiles/", "index.ka", false, imz));
    ASSERT_EQ(imz.PNGnum, 5);
    EXPECT_EQ(imz.imzPNG[0].framedata[0].data, QByteArray("zero"));
    EXPECT_EQ(imz.imzPNG[1].frame, 0);
    ASSERT_EQ(imz.imzPNG[3].frame, 1);
    EXPECT_EQ(imz.imzPNG[3].framedata[0].data, QByteArray("three"));
    ASSERT_EQ(imz.imzPNG[4].frame, 2);
    EXPECT_EQ(imz.imzPNG[4].framedata[1].data, QByteArray("f1"));

    // Saving the indexes writes over the file of the other spelling.
    imz.imzPNG[2].x = 9;
    ASSERT_TRUE(WriteImzFolderIndexes(folder, imz, "index.ka"));
    EXPECT_FALSE(QFile::exists(folder + "/index.ka"));
    EXPECT_EQ(QFile(folder + "/INDEX.KA").size(), 20);

    const QString zipPath = base.path() + "/case.zip";
    {
        std::unique_ptr<TImzZip> zip = openzip(zipPath, ZIP_CREATE);
        ASSERT_TRUE(zip);
        writezipfile(*zip, "Index.KA", QByteArray(4, '\0'));
        writezipfile(*zip, "0.PNG", "zero");
        // Names converted by the code-page routine arrive with their terminating zero.
        writezipfile(*zip, WideToAnsiCP(QStringLiteral("说明.TXT"), 65001), "note");
        ASSERT_TRUE(closezip(zip));
    }
    ASSERT_TRUE(ReadImzZip(zipPath, "index.ka", true, imz));
    ASSERT_EQ(imz.PNGnum, 1);
    EXPECT_EQ(imz.imzPNG[0].framedata[0].data, QByteArray("zero"));

    // A replaced entry leaves no second entry of another spelling.
    imz.imzPNG[0].x = 3;
    ASSERT_TRUE(WriteImzZipIndexes(zipPath, imz, "index.ka", false));
    std::unique_ptr<TImzZip> zip = openzip(zipPath, ZIP_RDONLY);
    ASSERT_TRUE(zip);
    EXPECT_EQ(zip->count(), 4); // index, 0.PNG, the note, text index
    EXPECT_TRUE(zipfileexists(*zip, "INDEX.TXT"));
    EXPECT_EQ(readzipfile(*zip, QStringLiteral("说明.txt").toUtf8()), QByteArray("note"));
    EXPECT_EQ(zip->name(2), QStringLiteral("说明.TXT").toUtf8());
    EXPECT_EQ(readzipfile(*zip, "index.ka"), QByteArray("\x03\x00\x00\x00", 4));
    closezip(zip);

    // An archive from elsewhere holding two spellings keeps one after a write.
    const QString twoPath = base.path() + "/two.zip";
    int error = 0;
    zip_t *raw = zip_open(QFile::encodeName(twoPath).constData(), ZIP_CREATE, &error);
    ASSERT_TRUE(raw);
    zip_file_add(raw, "x.png", zip_source_buffer(raw, "1", 1, 0), 0);
    zip_file_add(raw, "X.PNG", zip_source_buffer(raw, "2", 1, 0), 0);
    ASSERT_EQ(zip_close(raw), 0);
    zip = openzip(twoPath, 0);
    ASSERT_TRUE(zip);
    EXPECT_EQ(readzipfile(*zip, "X.png"), QByteArray("1"));
    ASSERT_GE(writezipfile(*zip, "X.png", "3"), 0);
    ASSERT_TRUE(closezip(zip));
    zip = openzip(twoPath, ZIP_RDONLY);
    ASSERT_TRUE(zip);
    EXPECT_EQ(zip->count(), 1);
    EXPECT_EQ(readzipfile(*zip, "x.png"), QByteArray("3"));
    closezip(zip);
}

// Saves never leave a text index that contradicts the binary one, and a zip
// that cannot be rewritten stays as it was.
TEST_F(ImzFormat, IndexSavesKeepFormsConsistent)
{
    const QString folder = base.path() + "/f";
    Timz imz = Container({Picture(1, 1, {}), Picture(0, 0, {}), Picture(0, 0, {})});
    ASSERT_TRUE(WriteImzFolderIndexes(folder, imz, "index.ka"));
    ASSERT_TRUE(QFile::exists(folder + "/index.txt"));
    imz.imzPNG[0].x = imz.imzPNG[0].y = 0;
    ASSERT_TRUE(WriteImzFolderIndexes(folder, imz, "index.ka"));
    EXPECT_FALSE(QFile::exists(folder + "/index.txt"));
    Timz back;
    ASSERT_TRUE(ReadImzFolderIndex(TImzFolder(folder), "index.ka", true, back));
    EXPECT_EQ(back.PNGnum, 3);

    const QString zipPath = base.path() + "/z.zip";
    imz.imzPNG[2].y = -2;
    ASSERT_TRUE(WriteImzZipIndexes(zipPath, imz, "index.ka", true));
    imz.imzPNG[2].y = 0;
    ASSERT_TRUE(WriteImzZipIndexes(zipPath, imz, "index.ka", false));
    std::unique_ptr<TImzZip> zip = openzip(zipPath, ZIP_RDONLY);
    ASSERT_TRUE(zip);
    EXPECT_FALSE(zipfileexists(*zip, "index.txt"));
    closezip(zip);

    const QString notZip = base.path() + "/broken.zip";
    WriteFile(notZip, "not a zip archive");
    EXPECT_FALSE(WriteImzZipIndexes(notZip, imz, "index.ka", true));
    EXPECT_FALSE(WriteImzZipIndexes(base.path() + "/absent.zip", imz, "index.ka", false));
    QFile f(notZip);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("not a zip archive"));
    EXPECT_FALSE(QFile::exists(base.path() + "/absent.zip"));
}

namespace {
int folderStopAt = -1, folderSteps = 0;
bool FolderStep(SafeFolderStep, size_t)
{
    return folderSteps++ != folderStopAt;
}
} // namespace

// A container of two pictures unpacked over by one of three, stopped at each
// step; then, before the folder is read, its indexes written alone or a
// third picture appended as the editor's PNG mode does. While the stopped
// save names the file, that write changes nothing and says so; else it is
// kept. The folder then reads as one container, whole.
TEST_F(ImzFormat, AWriteOfOneFileOfAnUnpackStoppedHalfWayKeepsEither)
{
    Timz two = Container({Picture(0, 0, {Fill(5, 'a')}), Picture(0, 0, {Fill(5, 'b')})});
    const Timz three = Container(
        {Picture(0, 0, {Fill(6, 'A')}), Picture(0, 0, {Fill(6, 'B')}), Picture(0, 0, {Fill(6, 'C')})});
    int refused = 0;
    for (int step = 0;; ++step) {
        bool done = false;
        for (const bool append : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "stopped at step " << step << (append ? ", appended" : ", indexes"));
            const QString folder = base.path() + "/s" + QString::number(step) + (append ? "a" : "i");
            ASSERT_TRUE(WriteImzFolder(folder, two, "index.ka"));
            folderStopAt = step;
            folderSteps = 0;
            SafeFolderHook = FolderStep;
            done = WriteImzFolder(folder, three, "index.ka").ok;
            SafeFolderHook = nullptr;
            if (done)
                break;
            const QString picture = folder + '/' + ImzSingleFrameName(2);
            const SaveResult written =
                append ? SafeWriteFile(picture, "appended") : WriteImzFolderIndexes(folder, two, "index.ka");
            if (!written.ok) {
                ++refused;
                EXPECT_TRUE(written.error.contains(QStringLiteral("另一组文件")))
                    << written.error.toStdString();
            }
            Timz back;
            ASSERT_TRUE(ReadImzFolder(folder, "index.ka", true, back).ok);
            if (written.ok && append) {
                QFile f(picture);
                ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                EXPECT_EQ(f.readAll(), QByteArray("appended"));
            } else if (written.ok) {
                EXPECT_EQ(back.PNGnum, 2);
            } else {
                EXPECT_TRUE(back.PNGnum == 2 || back.PNGnum == 3) << back.PNGnum;
                ExpectSameContainer(back, back.PNGnum == 2 ? two : three);
            }
            for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
                EXPECT_FALSE(name.contains(".~")) << name.toStdString();
        }
        if (done)
            break;
    }
    EXPECT_GT(refused, 0);
}

// Unpacking over an older folder reads back as the container unpacked.
TEST_F(ImzFormat, UnpackOverOlderFiles)
{
    const QString folder = base.path() + "/u";
    ASSERT_TRUE(QDir().mkpath(folder));
    WriteFile(folder + "/0.png", "old single");  // would hide the two new frames
    WriteFile(folder + "/0_2.png", "old third"); // would add a third frame
    WriteFile(folder + "/1.PNG", "old");         // picture 1 now has no frames
    WriteFile(folder + "/notes.txt", "kept");
    Timz imz = Container({Picture(2, 3, {"a", "b"}), Picture(0, 0, {})});
    ASSERT_TRUE(WriteImzFolder(folder, imz, "index.ka"));
    Timz back;
    ASSERT_TRUE(ReadImzFolder(folder, "index.ka", true, back));
    ExpectSameContainer(back, imz);
    EXPECT_TRUE(QFile::exists(folder + "/notes.txt"));
}

namespace {

// A zip of PNG-named entries of zeros, each deflated to almost nothing, with
// an index: a small file whose entries claim far more than it could hold.
QByteArray ZipBomb(int entries, qsizetype entryBytes)
{
    const QByteArray zeros(entryBytes, '\0');
    std::vector<std::pair<QByteArray, QByteArray>> parts{{"index.ka", QByteArray(4 * entries, '\0')}};
    for (int i = 0; i < entries; ++i)
        parts.emplace_back(QByteArray::number(i) + ".png", zeros);
    return zipfix::DeflatedZip(parts, 9);
}

} // namespace

// A zip-form container whose entries claim to unpack to far more than a zip
// of pictures of its size holds is refused, saying why, before anything is
// unpacked: by the container reader, the container class the map editors'
// tile source reads through, and the IMZ editor's view.
TEST_F(ImzFormat, AZipBombIsRefusedBeforeItIsUnpacked)
{
    const QString path = base.path() + "/bomb.zip";
    const QByteArray bomb = ZipBomb(24, qsizetype(8) << 20); // 192 MB of frames
    ASSERT_LT(bomb.size(), 1 << 20);
    WriteFile(path, bomb);
    Timz imz;
    const ImzResult read = ReadImzZip(path, "index.ka", true, imz);
    EXPECT_FALSE(read.ok);
    EXPECT_TRUE(read.error.contains(QStringLiteral("解压后"))) << read.error.toStdString();
    TImzFile container;
    EXPECT_FALSE(container.ReadImzFromFile(path));
    EXPECT_TRUE(container.LastError().contains(QStringLiteral("解压后")))
        << container.LastError().toStdString();
    const TImzShowResult shown = ReadImzForEditor(zZIPmode, path, imz);
    EXPECT_FALSE(shown.ok);
    EXPECT_TRUE(shown.message.contains(QStringLiteral("解压后"))) << shown.message.toStdString();
    const long kb = PeakGrowthKb([&] {
        Timz again;
        ReadImzZip(path, "index.ka", true, again);
    });
    EXPECT_GE(kb, 0);
    EXPECT_LT(kb, 32 * 1024) << "the reader took " << kb / 1024 << " MB";

    // A container of the same frames as small honest entries reads.
    const QString honest = base.path() + "/honest.zip";
    Timz small = Container({Picture(1, 2, {Fill(3000, 'p')}), Picture(0, 0, {Fill(10, 'q'), Fill(20, 'r')})});
    ASSERT_TRUE(WriteImzZip(honest, small, "index.ka"));
    Timz back;
    ASSERT_TRUE(ReadImzZip(honest, "index.ka", true, back));
    ExpectSameContainer(back, small);
}

// What a read of a container leaves out of its save is said, naming the file;
// a container as a save writes it says nothing.
TEST_F(ImzFormat, WhatASaveDoesNotWriteBackIsSaidAtRead)
{
    Timz two = Container({Picture(1, 2, {Fill(30, 'p')}), Picture(0, 0, {Fill(10, 'q'), Fill(20, 'r')})});
    const QString single = base.path() + "/a.imz", zip = base.path() + "/a.zip",
                  folder = base.path() + "/png/";
    ASSERT_TRUE(WriteImzSingleFile(single, two));
    ASSERT_TRUE(WriteImzZip(zip, two, "index.ka"));
    ASSERT_TRUE(WriteImzFolder(folder, two, "index.ka"));
    const QByteArray singleBytes = FileBytes(single), zipBytes = FileBytes(zip);
    const QByteArray index = FileBytes(folder + "index.ka");
    // The first picture's entry moved 4 bytes on: a gap before it.
    QByteArray gapped = singleBytes;
    gapped.insert(12, QByteArray(4, '\0'));
    PutI32(gapped, 4, I32(gapped, 4) + 4);
    PutI32(gapped, 8, I32(gapped, 8) + 4);
    for (qsizetype frame : {I32(gapped, 4) + 8, I32(gapped, 8) + 8, I32(gapped, 8) + 16})
        PutI32(gapped, frame, I32(gapped, frame) + 4);
    struct Case {
        const char *name;
        TIMZEditMode mode;
        QString path, file; // the container shown, the file whose bytes change
        QByteArray bytes;
        QString said; // after the file's name; empty: nothing said
    };
    const Case cases[] = {
        {"single as saved", zIMZmode, single, single, singleBytes, {}},
        {"single grown", zIMZmode, single, single, singleBytes + "xyz",
         QStringLiteral("：文件长 %1 字节，多于应有的 %2 字节")
             .arg(singleBytes.size() + 3)
             .arg(singleBytes.size())},
        {"single with a gap", zIMZmode, single, single, gapped,
         QStringLiteral("：文件长 %1 字节，贴图数据之间有空隙").arg(gapped.size())},
        {"zip as saved", zZIPmode, zip, zip, zipBytes, {}},
        {"zip grown", zZIPmode, zip, zip, zipBytes + QByteArray(100, 'Z'),
         QStringLiteral("：文件长 %1 字节，多于应有的 %2 字节")
             .arg(zipBytes.size() + 100)
             .arg(zipBytes.size())},
        {"folder index as saved", zPNGmode, folder, folder + "index.ka", index, {}},
        {"folder index grown by 2", zPNGmode, folder, folder + "index.ka", index + "xy",
         QStringLiteral("：文件长 %1 字节，多于应有的 %2 字节").arg(index.size() + 2).arg(index.size())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(c.file, c.bytes);
        Timz imz;
        const TImzShowResult shown = ReadImzForEditor(c.mode, c.path, imz);
        ASSERT_TRUE(shown.ok) << shown.message.toStdString();
        EXPECT_EQ(imz.PNGnum, 2);
        if (c.said.isEmpty()) {
            EXPECT_TRUE(shown.message.isEmpty()) << shown.message.toStdString();
            continue;
        }
        EXPECT_TRUE(shown.message.startsWith(ImzReadProblemsText() + '\n' + QDir::toNativeSeparators(c.file) +
                                             c.said))
            << shown.message.toStdString();
    }

    {
        // The binary index in an archive, cut inside its last entry, as the folder's.
        std::unique_ptr<TImzZip> z = openzip(zip, 0);
        ASSERT_TRUE(z);
        ASSERT_GE(writezipfile(*z, "index.ka", index + "xy"), 0);
        ASSERT_TRUE(closezip(z));
        Timz imz;
        const TImzShowResult shown = ReadImzForEditor(zZIPmode, zip, imz);
        EXPECT_TRUE(shown.message.startsWith(
            ImzReadProblemsText() + QLatin1Char('\n') + QDir::toNativeSeparators(zip) +
            QStringLiteral(" 中的 index.ka：文件长 10 字节，多于应有的 8 字节")))
            << shown.message.toStdString();
        WriteFile(zip, zipBytes);
    }
    {
        // The bytes past the end record are found in the archive libzip reads:
        // a file put at its name after it was opened changes nothing.
        WriteFile(zip, zipBytes + QByteArray(100, 'Z'));
        std::unique_ptr<TImzZip> opened = openzip(zip, ZIP_RDONLY);
        ASSERT_TRUE(opened);
        WriteFile(zip + ".new", zipBytes);
        ASSERT_EQ(
            std::rename(QFile::encodeName(zip + ".new").constData(), QFile::encodeName(zip).constData()), 0);
        EXPECT_EQ(opened->fileSize(), zipBytes.size() + 100);
        EXPECT_EQ(opened->bytesPastEnd(), 100);
    }
    // The text index of either form, named by its file or by its archive and entry.
    WriteFile(folder + "index.ka", index);
    WriteFile(folder + "index.txt", "0:1,2\r\nbad\r\n");
    WriteFile(zip, zipBytes);
    {
        std::unique_ptr<TImzZip> z = openzip(zip, 0);
        ASSERT_TRUE(z);
        ASSERT_GE(writezipfile(*z, "index.txt", "0:1,2\r\nbad\r\n"), 0);
        ASSERT_TRUE(closezip(z));
    }
    const QString bad = QStringLiteral("：第 2 行“bad”无法识别，未读取，保存时不写回");
    for (const auto &[mode, path, named] :
         {std::tuple{zPNGmode, folder, QDir::toNativeSeparators(folder + "index.txt")},
          std::tuple{zZIPmode, zip, QDir::toNativeSeparators(zip) + QStringLiteral(" 中的 index.txt")}}) {
        Timz imz;
        const TImzShowResult shown = ReadImzForEditor(mode, path, imz);
        ASSERT_TRUE(shown.ok);
        EXPECT_EQ(imz.PNGnum, 2);
        EXPECT_EQ(shown.message, ImzReadProblemsText() + QLatin1Char('\n') + named + bad)
            << shown.message.toStdString();
    }
}
