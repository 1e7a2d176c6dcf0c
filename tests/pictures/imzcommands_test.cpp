// The IMZ editor's commands on a container in memory and on its files: the
// popup's picture commands and the picture count, the picture editor's working
// copy, batch offsets, the save target, pack and unpack, and fight frames.
#include "pictures/imzcommands.h"

#include "fixtures/imz_fixture.h"
#include "head/globals.h"
#include "pictures/imzzip.h"
#include "pictures/offsetbatch.h"
#include "test_rawnames.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

// The frame count is taken from the list, so the two agree. The length isn't set here; Container
// has it worked out afterwards.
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
    // The count must be read before the move on the next line, which leaves the parameter without
    // its pictures.
    imz.PNGnum = int32_t(pictures.size());
    imz.imzPNG = std::move(pictures);
    // Lengths come last, once the count and the pictures are in place.
    CalImzLen(imz);
    return imz;
}

// The first frame's bytes of every picture, "-" for a picture without frames.
std::vector<QByteArray> FirstFrames(const Timz &imz)
{
    // The frame count is tested before framedata[0] is touched, since a picture without frames has
    // no element there.
    std::vector<QByteArray> out;
    for (const TimzPng &p : imz.imzPNG)
        out.push_back(p.frame > 0 ? p.framedata[0].data : QByteArray("-"));
    return out;
}

// This walks the stored frames themselves and not the count in frame, so tests that care about the
// count check it separately.
std::vector<QByteArray> Frames(const TimzPng &p)
{
    std::vector<QByteArray> out;
    for (const TPNGdata &d : p.framedata)
        out.push_back(d.data);
    return out;
}

// Missing folders on the way are created. A failed ASSERT only leaves this helper; the calling
// test runs on.
void WriteFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The marker text keeps a missing file apart from an empty one, which gives an empty array.
QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

class ImzCommands : public ::testing::Test {
  protected:
    // The globals are reset before BaseDir is set, as the reset would otherwise undo it. BaseDir
    // ends in a slash; base.path() has none, so Path adds its own.
    void SetUp() override
    {
        ResetGlobals();
        ASSERT_TRUE(base.isValid());
        BaseDir = base.path() + '/';
    }
    // Runs before base is destroyed, so BaseDir doesn't carry a deleted folder into the next test.
    void TearDown() override { ResetGlobals(); }
    QString Path(const QString &name) const { return base.path() + QLatin1Char('/') + name; }
    QTemporaryDir base;
};

} // namespace

TEST(ImzPictureCommands, InsertDeleteAppendAndPaste)
{
    Timz imz = Container({Picture(1, 1, {"a"}), Picture(2, 2, {"b"}), Picture(3, 3, {"c"})});
    const TimzPng fresh = ImzPictureFromPng("PNGBYTES");
    // 8 bytes for the picture, 8 for its single frame and the 8 bytes of data make 24.
    EXPECT_EQ(fresh.len, 16 + 8);
    EXPECT_EQ(fresh.frame, 1);
    EXPECT_EQ(fresh.x, 0);

    InsertImzPicture(imz, 0, fresh);
    EXPECT_EQ(FirstFrames(imz), (std::vector<QByteArray>{"PNGBYTES", "a", "b", "c"}));
    // The new picture takes index 2 and what stood there moves up: b goes from 2 to 3.
    InsertImzPicture(imz, 2, ImzPictureFromPng("m"));
    EXPECT_EQ(FirstFrames(imz), (std::vector<QByteArray>{"PNGBYTES", "a", "m", "b", "c"}));
    EXPECT_EQ(imz.imzPNG[3].x, 2); // the moved pictures keep their anchors
    EXPECT_TRUE(DeleteImzPicture(imz, 0));
    // Four pictures are left after the first delete, so index 4 is the first one outside.
    EXPECT_FALSE(DeleteImzPicture(imz, 4));
    EXPECT_FALSE(DeleteImzPicture(imz, -1));
    EXPECT_EQ(FirstFrames(imz), (std::vector<QByteArray>{"a", "m", "b", "c"}));
    AppendImzPicture(imz, ImzPictureFromPng("z"));
    // Takes off the z just appended, which brings the count back to 4.
    EXPECT_TRUE(DeleteLastImzPicture(imz));
    EXPECT_EQ(imz.PNGnum, 4);
    EXPECT_EQ(imz.imzPNG.size(), 4u);

    // A negative count is taken as 0.
    Timz odd;
    // Counting up from -3 would give -2; the append has to start from 0 and arrive at 1.
    odd.PNGnum = -3;
    AppendImzPicture(odd, ImzPictureFromPng("x"));
    EXPECT_EQ(odd.PNGnum, 1);
    // The assignment empties odd first, so there is no last picture to delete.
    EXPECT_FALSE(DeleteLastImzPicture(odd = Timz()));

    // A pasted picture is a copy of its own: changing one leaves the other.
    TimzPng buffer;
    // The target is the first argument. Picture 0 goes to the buffer and from there over picture
    // 2, as copy and paste do.
    CopyImzPNG(buffer, imz.imzPNG[0]);
    CopyImzPNG(imz.imzPNG[2], buffer);
    // Only picture 2 is changed; both the buffer and the picture it was copied from must still
    // hold the old byte and anchor.
    imz.imzPNG[2].framedata[0].data[0] = 'Q';
    imz.imzPNG[2].x = 77;
    EXPECT_EQ(buffer.framedata[0].data, QByteArray("a"));
    EXPECT_EQ(buffer.x, 1);
    EXPECT_EQ(imz.imzPNG[0].framedata[0].data, QByteArray("a"));
}

TEST(ImzPictureCommands, PictureCount)
{
    // Each case starts from ten pictures, and count is the number expected afterwards. Text that
    // is no number, or a negative one, leaves the ten as they are. 65536 is the largest count
    // accepted; 65537 is refused as a whole and not cut down to the limit.
    struct Case {
        const char *text;
        TImzCountResult result;
        int32_t count;
    };
    const Case cases[] = {
        {"12", TImzCountResult::Changed, 12},      {"10", TImzCountResult::Unchanged, 10},
        {"ten", TImzCountResult::Unchanged, 10},   {"-1", TImzCountResult::Unchanged, 10},
        {"0", TImzCountResult::Changed, 0},        {"4", TImzCountResult::Changed, 4},
        {"65536", TImzCountResult::Changed, 65536}, {"65537", TImzCountResult::TooMany, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Timz imz = MakeImzContainer(0);
        // Picture i holds the digit i as its frame, so a surviving picture can be recognised after
        // the resize.
        for (int i = 0; i < 10; ++i)
            AppendImzPicture(imz, ImzPictureFromPng(QByteArray::number(i)));
        EXPECT_EQ(SetImzPictureCount(imz, QString::fromLatin1(c.text)), c.result);
        EXPECT_EQ(imz.PNGnum, c.count);
        EXPECT_EQ(imz.imzPNG.size(), size_t(c.count));
        // Growing adds pictures of length 8 without frames from index 10 on, and picture 9, the
        // last old one, keeps its data.
        if (c.count > 10) {
            EXPECT_EQ(imz.imzPNG[10].len, 8);
            EXPECT_EQ(imz.imzPNG[10].frame, 0);
            EXPECT_EQ(imz.imzPNG[9].framedata[0].data, QByteArray("9"));
        }
    }
}

TEST(ImzPictureCommands, ChosenFilesMustBePng)
{
    QTemporaryDir dir;
    // All three files are named .png, but only a.png holds a PNG, so the decision has to come from
    // the content.
    const QByteArray png = EncodeImzFixturePng(MakeImzTileImage(1, 0, 4, 4));
    WriteFile(dir.filePath("a.png"), png);
    WriteFile(dir.filePath("b.png"), "GIF89a not a png");
    WriteFile(dir.filePath("c.png"), "");
    QByteArray bytes;
    QString error;
    EXPECT_TRUE(ReadImzPngFile(dir.filePath("a.png"), bytes, error));
    EXPECT_EQ(bytes, png);
    for (const char *name : {"b.png", "c.png"}) {
        // Filled beforehand to show that a refused file leaves the caller's bytes untouched.
        bytes = "kept";
        EXPECT_FALSE(ReadImzPngFile(dir.filePath(name), bytes, error)) << name;
        EXPECT_EQ(error, ImzNotPngText(dir.filePath(name)));
        EXPECT_EQ(bytes, QByteArray("kept"));
    }
    EXPECT_FALSE(ReadImzPngFile(dir.filePath("none.png"), bytes, error));
}

// The working copy of the picture editor: its edge cases, one table.
TEST(ImzPictureEditor, FrameCommands)
{
    // Each value stands for one method of TImzPictureEdit, called in the switch below.
    enum Op { Delete, Insert, Append, Replace, Select, Back, Forward };
    struct Step {
        Op op;
        // New frames are named by one character, which becomes their only byte; Delete, Back and
        // Forward ignore the value.
        int arg; // the frame to select; the name of a new frame for the others
    };
    struct Case {
        const char *name;
        std::vector<QByteArray> frames;
        std::vector<Step> steps;
        std::vector<QByteArray> after;
        // Both count from 1: framenum is the current frame and preindex the first frame in the
        // strip. Without frames both are -1.
        int framenum, preindex;
        TImzPictureEdit::TDeleteResult lastDelete;
    };
    using R = TImzPictureEdit::TDeleteResult;
    // Deleting frame 3 of 3 leaves two, so the current frame falls back to 2. In the strip case
    // three steps forward from 1 stop at 3, and the delete pulls both numbers back to 2. An insert
    // puts the new frame at the current number, an append makes the new last frame current, and
    // neither moves the strip. The only frame can't be deleted, which LastFrame reports. With no
    // frames at all, replace, insert and append each make frame 1.
    const Case cases[] = {
        {"delete 3 of 3", {"1", "2", "3"}, {{Select, 3}, {Delete, 0}}, {"1", "2"}, 2, 1, R::Deleted},
        {"delete 1 of 3", {"1", "2", "3"}, {{Delete, 0}}, {"2", "3"}, 1, 1, R::Deleted},
        {"delete the only frame", {"1"}, {{Delete, 0}}, {"1"}, 1, 1, R::LastFrame},
        {"delete without frames", {}, {{Delete, 0}}, {}, -1, -1, R::Nothing},
        {"strip past the end drops back", {"1", "2", "3"},
         {{Forward, 0}, {Forward, 0}, {Forward, 0}, {Select, 3}, {Delete, 0}}, {"1", "2"}, 2, 2, R::Deleted},
        {"insert before the current", {"1", "2"}, {{Select, 2}, {Insert, 'n'}}, {"1", "n", "2"}, 2, 1, R::Nothing},
        {"append becomes current", {"1", "2"}, {{Append, 'n'}}, {"1", "2", "n"}, 3, 1, R::Nothing},
        {"replace the current", {"1", "2"}, {{Select, 2}, {Replace, 'n'}}, {"1", "n"}, 2, 1, R::Nothing},
        {"replace without frames", {}, {{Replace, 'n'}}, {"n"}, 1, 1, R::Nothing},
        {"insert without frames", {}, {{Insert, 'n'}}, {"n"}, 1, 1, R::Nothing},
        {"append without frames", {}, {{Append, 'n'}}, {"n"}, 1, 1, R::Nothing},
        {"strip back stops at 1", {"1", "2"}, {{Forward, 0}, {Back, 0}, {Back, 0}}, {"1", "2"}, 1, 1, R::Nothing},
        {"select outside changes nothing", {"1", "2"}, {{Select, 3}, {Select, 0}}, {"1", "2"}, 1, 1, R::Nothing},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TimzPng source = Picture(5, 6, c.frames);
        TImzPictureEdit edit;
        edit.Initial(source);
        // Keeps the result of the last Delete step. Cases without one expect this starting value.
        R last = R::Nothing;
        for (const Step &s : c.steps) {
            // Built for every step but used only by Insert, Append and Replace.
            const QByteArray bytes(1, char(s.arg));
            switch (s.op) {
            case Delete:
                last = edit.DeleteFrame();
                break;
            case Insert:
                edit.InsertFrame(bytes);
                break;
            case Append:
                edit.AppendFrame(bytes);
                break;
            case Replace:
                edit.ReplaceFrame(bytes);
                break;
            case Select:
                edit.SelectFrame(s.arg);
                break;
            case Back:
                edit.StripBack();
                break;
            case Forward:
                edit.StripForward();
                break;
            }
        }
        EXPECT_EQ(Frames(edit.picture()), c.after);
        // The stored count has to follow the frame list through every command.
        EXPECT_EQ(edit.picture().frame, int32_t(c.after.size()));
        EXPECT_EQ(edit.framenum(), c.framenum);
        EXPECT_EQ(edit.preindex(), c.preindex);
        EXPECT_EQ(last, c.lastDelete);
        // Nothing reaches the picture before "保存".
        EXPECT_EQ(Frames(source), c.frames);
    }
}

TEST(ImzPictureEditor, StripAnchorAndWriteBack)
{
    TImzPictureEdit edit;
    edit.Initial(Picture(1, 2, {"1", "2", "3", "4", "5", "6", "7"}));
    std::vector<int> cells;
    // One cell more than the strip has: cell i shows frame preindex + i for i from 0 to 4, and the
    // sixth gives 0.
    for (int i = 0; i < 6; ++i)
        cells.push_back(edit.StripFrame(i));
    EXPECT_EQ(cells, (std::vector<int>{1, 2, 3, 4, 5, 0}));
    for (int i = 0; i < 5; ++i)
        edit.StripForward();
    EXPECT_EQ(edit.preindex(), 6);
    // From preindex 6, cell 1 is frame 7, the last one; cell 2 would be frame 8 and is empty.
    EXPECT_EQ(edit.StripFrame(1), 7);
    EXPECT_EQ(edit.StripFrame(2), 0);
    EXPECT_TRUE(edit.StripForward());
    EXPECT_FALSE(edit.StripForward()); // at most the frame count
    EXPECT_EQ(edit.preindex(), 7);

    // Anchors wrap to 16 bits; a text that is no integer keeps its coordinate.
    edit.SetAnchorText(QStringLiteral("40000"), QStringLiteral("-5"));
    // 40000 - 65536 = -25536, while -5 fits and stays.
    EXPECT_EQ(edit.picture().x, -25536);
    EXPECT_EQ(edit.picture().y, -5);
    edit.SetAnchorText(QStringLiteral("x"), QStringLiteral("70000"));
    // The text x is no integer, so the earlier value stands, though the y given in the same call
    // is taken over.
    EXPECT_EQ(edit.picture().x, -25536);
    EXPECT_EQ(edit.picture().y, 70000 - 65536);
    edit.SetAnchor(65535, 12);
    EXPECT_EQ(edit.picture().x, -1);

    // "保存" copies the working copy with its length; later edits of either stay apart.
    TimzPng target = Picture(0, 0, {"old"});
    // Gives the target something in PNG, so that the write-back can be seen to clear it.
    target.PNG.resize(1);
    edit.WriteBack(target);
    // 8 for the picture, 8 for each of seven frames and one data byte in each: 8 + 56 + 7 = 71.
    EXPECT_EQ(target.len, 8 + 8 * 7 + 7);
    EXPECT_EQ(target.x, -1);
    EXPECT_EQ(Frames(target).size(), 7u);
    EXPECT_TRUE(target.PNG.empty());
    // Frame 1 is still current, so this changes the working copy's first frame while the next line
    // changes the target's second. Each side must keep the other's old byte.
    edit.ReplaceFrame("new");
    target.framedata[1].data[0] = 'Z';
    EXPECT_EQ(target.framedata[0].data, QByteArray("1"));
    EXPECT_EQ(edit.picture().framedata[1].data, QByteArray("2"));
}

TEST(ImzBatchOffsets, Table)
{
    // op picks the calculation: 0 sets, 1 adds, 2 subtracts, 3 multiplies and 4 divides. before
    // and after hold x for each picture, and their sizes give the number of pictures.
    struct Case {
        const char *from, *to;
        int op;
        const char *value;
        std::vector<int16_t> before, after;
        TOffsetBatchError error;
    };
    using E = TOffsetBatchError;
    // Bounds may come in either order and are cut to the pictures present: 8 to 3 on six pictures
    // changes 3, 4 and 5. Division drops the fraction towards zero, -7 / 2 = -3. Products wrap to
    // 16 bits: 100 * 1000 = 100000, less 131072 is -31072. A leading $ marks hex, so $10 takes
    // away 16 and 20 becomes 4.
    const Case cases[] = {
        {"8", "3", 1, "5", {0, 0, 0, 0, 0, 0}, {0, 0, 0, 5, 5, 5}, E::None},
        {"0", "0", 4, "2", {-7}, {-3}, E::None},
        {"0", "0", 3, "1000", {100}, {-31072}, E::None},
        {"0", "0", 3, "2", {20000}, {-25536}, E::None},
        {"-3", "1", 0, "9", {1, 1, 1}, {9, 9, 1}, E::None},
        {"1", "2", 2, "$10", {0, 20, 0}, {0, 4, -16}, E::None},
        {"0", "2", 4, "0", {4, 5, 6}, {4, 5, 6}, E::DivideByZero},
        {"0", "x", 0, "1", {4, 5}, {4, 5}, E::NotANumber},
        {"0", "1", 0, "", {4, 5}, {4, 5}, E::NotANumber},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.from) + ".." + c.to + " op " + std::to_string(c.op) + " " + c.value);
        Timz imz;
        for (int16_t v : c.before) {
            TimzPng p;
            p.x = v;
            // y starts one above x, so a batch that wrote to the wrong coordinate would show.
            p.y = int16_t(v + 1);
            AppendImzPicture(imz, p);
        }
        TOffsetBatch batch;
        const E error = ReadOffsetBatch(QString::fromLatin1(c.from), QString::fromLatin1(c.to), c.op,
                                        QString::fromLatin1(c.value), batch);
        EXPECT_EQ(error, c.error);
        // With an error nothing is applied, and those cases expect x as it was.
        if (error == E::None)
            BatchImzOffsets(imz, batch, &TimzPng::x);
        for (size_t i = 0; i < c.after.size(); ++i) {
            EXPECT_EQ(imz.imzPNG[i].x, c.after[i]) << i;
            EXPECT_EQ(imz.imzPNG[i].y, int16_t(c.before[i] + 1)) << i; // y untouched
        }
    }
}

TEST_F(ImzCommands, SaveTargets)
{
    QString error;
    // A bare name is placed under BaseDir.
    EXPECT_EQ(ImzSaveTarget(QStringLiteral("tiles.imz"), BaseDir, error), Path("tiles.imz"));
    // The file's own folder is made, never a missing parent of it.
    EXPECT_TRUE(ImzSaveTarget(QStringLiteral("sub\\deeper\\t.imz"), BaseDir, error).isEmpty());
    EXPECT_TRUE(error.contains(QStringLiteral("上级目录"))) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Path("sub")));
    // Once sub stands, the same name succeeds: deeper is made, and the backslashes come back as
    // slashes.
    ASSERT_TRUE(QDir().mkdir(Path("sub")));
    EXPECT_EQ(ImzSaveTarget(QStringLiteral("sub\\deeper\\t.imz"), BaseDir, error), Path("sub/deeper/t.imz"));
    EXPECT_TRUE(QFileInfo(Path("sub/deeper")).isDir());
    // An absolute path is taken as it is, and its folder is made as well.
    EXPECT_EQ(ImzSaveTarget(Path("made/t.imz"), BaseDir, error), Path("made/t.imz"));
    EXPECT_TRUE(QFileInfo(Path("made")).isDir());
    // An empty text, blanks and a path ending in a slash all lack a file name.
    for (const QString &bad : {QString(), QStringLiteral("  "), Path("folder/")}) {
        // Emptied each time, so the text checked below can't be left from the previous round.
        error.clear();
        EXPECT_TRUE(ImzSaveTarget(bad, BaseDir, error).isEmpty()) << bad.toStdString();
        EXPECT_EQ(error, ImzSaveNameInvalidText());
    }
    // A plain file stands where the folder would have to be, so the folder can't be made.
    WriteFile(Path("plain"), "a file");
    EXPECT_TRUE(ImzSaveTarget(Path("plain/t.imz"), BaseDir, error).isEmpty());
    EXPECT_FALSE(error.isEmpty());

    // The zip and folder saves write the indexes and never a picture.
    Timz imz = MakeImzContainer(3);
    ASSERT_TRUE(WriteImzZip(Path("t.zip"), imz, "index.ka"));
    ASSERT_TRUE(WriteImzFolder(Path("png"), imz, "index.ka"));
    // The copy loses its frames and gets a new anchor before it is saved over both targets.
    // Reading back x = 11 together with the old frames proves that only the indexes were written.
    Timz offsets = imz;
    for (TimzPng &p : offsets.imzPNG) {
        p.frame = 0;
        p.framedata.clear();
        p.x = 11;
    }
    ASSERT_TRUE(SaveImzByMode(zZIPmode, offsets, Path("t.zip"), "index.ka"));
    ASSERT_TRUE(SaveImzByMode(zPNGmode, offsets, Path("png/"), "index.ka"));
    for (const QString &name : {Path("t.zip"), Path("png")}) {
        Timz back;
        // Both targets go through the same checks; the ending of the name picks the reader.
        ASSERT_TRUE(name.endsWith("zip") ? ReadImzZip(name, "index.ka", true, back)
                                         : ReadImzFolder(name, "index.ka", true, back));
        ASSERT_EQ(back.PNGnum, 3);
        EXPECT_EQ(back.imzPNG[2].x, 11);
        EXPECT_EQ(Frames(back.imzPNG[1]), Frames(imz.imzPNG[1]));
    }
}

// Every save of the editor (each mode, and the unpack) into a folder under
// one whose name is not UTF-8 (a GBK name, read back with U+FFFD) is refused
// with a message saying so, and nothing is made beside the real folder; a
// folder is unpacked into only where its parent stands.
TEST_F(ImzCommands, SavesUnderAFolderNamedInAnotherEncodingMakeNothing)
{
    const RemovedByBytes removed{base};
    // The path is put together as bytes, because a QString can't carry a name that isn't UTF-8
    // there and back unchanged.
    const QByteArray raw = QFile::encodeName(base.path()) + '/' + GbkFolderName;
    // The system call takes the bytes as they are; a Qt call would encode a QString first.
    ASSERT_EQ(::mkdir(raw.constData(), 0755), 0);
    // Decoding loses the odd bytes, so encoding this text again names a different folder from the
    // one just made.
    const QString folder = QFile::decodeName(raw);
    Timz imz = MakeImzContainer(3);
    QString error;
    // The IMZ save goes through ImzSaveTarget first, as that step makes folders; its refusal is
    // turned into a SaveResult so that every entry is judged alike.
    const std::function<SaveResult()> saves[] = {
        [&] {
            const QString target = ImzSaveTarget(folder + "/tiles.imz", BaseDir, error);
            return target.isEmpty() ? SaveResult(false, error)
                                    : SaveImzByMode(zIMZmode, imz, target, "index.ka");
        },
        [&] { return SaveImzByMode(zPNGmode, imz, folder, "index.ka"); },
        [&] { return SaveImzByMode(zPNGmode, imz, folder + "/png", "index.ka"); },
        [&] { return SaveImzByMode(zZIPmode, imz, folder + "/tiles.zip", "index.ka"); },
        [&] { return WriteImzFolder(folder + "/unpacked", imz, "index.ka"); },
    };
    int save = 0;
    for (const auto &run : saves) {
        SCOPED_TRACE(save++);
        const SaveResult r = run();
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.contains(QStringLiteral("不是 UTF-8 编码"))) << r.error.toStdString();
    }
    // The listing is compared as bytes: a folder made from the decoded name would appear as a
    // second entry.
    EXPECT_EQ(RawEntries(QFile::encodeName(base.path())), std::vector<QByteArray>{GbkFolderName});
    EXPECT_TRUE(RawEntries(raw).empty());

    // Neither no nor such exists. Only the last folder of a path may be made, so this fails, while
    // one below succeeds with its parent in place.
    const SaveResult deep = WriteImzFolder(Path("no/such"), imz, "index.ka");
    EXPECT_FALSE(deep.ok);
    EXPECT_TRUE(deep.error.contains(QStringLiteral("上级目录"))) << deep.error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Path("no")));
    ASSERT_TRUE(WriteImzFolder(Path("one"), imz, "index.ka"));
    Timz back;
    ASSERT_TRUE(ReadImzFolder(Path("one"), "index.ka", true, back));
    EXPECT_EQ(back.PNGnum, 3);
}

TEST_F(ImzCommands, PackFolder)
{
    const QString folder = Path("pack");
    // Four bytes for each picture, x then y as little-endian 16-bit numbers: (1, 2), (0, 0) and
    // (-3, 0). These 12 bytes set the count to 3.
    WriteFile(folder + "/index.ka", QByteArray::fromHex("0100020000000000fdff0000"));
    // One frame is stored as i.png and several as i_0.png, i_1.png and so on. Picture 2 has no
    // file and is packed with 0 frames. The contents are no real PNGs, so packing has to carry the
    // bytes over unread.
    WriteFile(folder + "/0.png", "zero");
    WriteFile(folder + "/1_0.png", "one-a");
    WriteFile(folder + "/1_1.png", "one-b");
    TImzProgress progress;
    ASSERT_TRUE(PackImzFolder(folder, "index.ka", Path("out.imz"), &progress));
    EXPECT_EQ(progress.total.load(), 3);
    EXPECT_EQ(progress.done.load(), 3);
    Timz packed;
    ASSERT_TRUE(ReadImzSingleFile(Path("out.imz"), packed));
    ASSERT_EQ(packed.PNGnum, 3);
    EXPECT_EQ(Frames(packed.imzPNG[0]), (std::vector<QByteArray>{"zero"}));
    EXPECT_EQ(Frames(packed.imzPNG[1]), (std::vector<QByteArray>{"one-a", "one-b"}));
    EXPECT_EQ(packed.imzPNG[2].frame, 0);
    EXPECT_EQ(packed.imzPNG[0].x, 1);
    EXPECT_EQ(packed.imzPNG[0].y, 2);
    EXPECT_EQ(packed.imzPNG[2].x, -3);

    // The text index is read first; its count is completed from the binary index.
    WriteFile(folder + "/index.txt", "0:7,8\r\n");
    ASSERT_TRUE(PackImzFolder(folder, "index.ka", Path("out.imz"), nullptr));
    ASSERT_TRUE(ReadImzSingleFile(Path("out.imz"), packed));
    // The text names picture 0 only, yet index.ka still supplies the count of 3.
    EXPECT_EQ(packed.PNGnum, 3);
    EXPECT_EQ(packed.imzPNG[0].x, 7);
    // Only the count is completed: picture 2 gets 0 and not the -3 of the binary index.
    EXPECT_EQ(packed.imzPNG[2].x, 0);
    // What the packed file lacks of the indexes is said, naming the file and the line.
    WriteFile(folder + "/index.txt", "0:7,8\r\nbad\r\n");
    // An unreadable line doesn't stop the pack; it is reported here while the call succeeds.
    ConfigProblems found;
    ASSERT_TRUE(PackImzFolder(folder, "index.ka", Path("out.imz"), nullptr, &found));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].text(), QDir::toNativeSeparators(folder + "/index.txt") +
                                   QStringLiteral("：第 2 行“bad”无法识别，未读取，保存时不写回"));

    // Failures write nothing.
    QDir().mkpath(Path("bare"));
    // A picture without any index: its offsets are unknown, so the folder can't be packed.
    WriteFile(Path("bare/0.png"), "x");
    const SaveResult noOffsets = PackImzFolder(Path("bare"), "index.ka", Path("no.imz"));
    EXPECT_EQ(noOffsets.error, ImzOffsetsMissingText());
    EXPECT_EQ(PackImzFolder(Path("absent"), "index.ka", Path("no.imz")).error, ImzFolderMissingText());
    EXPECT_FALSE(QFile::exists(Path("no.imz")));

    // The ending is added unless the name already has it in upper or lower case. Another ending is
    // kept, so t.zip becomes t.zip.imz.
    struct Name {
        const char *chosen, *target;
    };
    for (const Name &n : {Name{"tiles", "tiles.imz"}, Name{"tiles.IMZ", "tiles.IMZ"}, Name{"t.imz", "t.imz"},
                          Name{"t.zip", "t.zip.imz"}})
        EXPECT_EQ(ImzPackTargetName(QString::fromLatin1(n.chosen)), QString::fromLatin1(n.target));
    // An empty choice falls back to BaseDir, and a chosen folder gets its closing slash.
    EXPECT_EQ(ImzPackFolder(QString(), BaseDir), BaseDir);
    EXPECT_EQ(ImzPackFolder(QStringLiteral("/x/y"), BaseDir), QStringLiteral("/x/y/"));
}

// Unpack then pack gives the container back, over a folder holding files of an
// older unpack, and a picture with an empty middle frame keeps its frames.
TEST_F(ImzCommands, UnpackPackRoundTrip)
{
    Timz imz = MakeImzContainer(8);
    imz.imzPNG[7].framedata[1].data.clear(); // an empty middle frame of three
    imz.imzPNG[5].frame = 0;                 // a picture without frames
    imz.imzPNG[5].framedata.clear();
    imz.imzPNG[6].framedata[0].data.clear(); // one empty frame
    // The frames were changed by hand above, so the lengths have to be worked out again.
    CalImzLen(imz);
    // The file names checked below rest on these counts: three frames give 7_0 to 7_2, two give
    // 3_0 and 3_1.
    ASSERT_EQ(imz.imzPNG[7].frame, 3);
    ASSERT_EQ(imz.imzPNG[3].frame, 2);
    const QString folder = Path("u");
    // These leftovers would change the result of packing if they stayed: a single name beside
    // numbered ones, a third frame for a picture of two, and a frame for a picture that has none.
    WriteFile(folder + "/3.png", "stale single name");
    WriteFile(folder + "/3_2.png", "stale third frame");
    WriteFile(folder + "/5_0.png", "stale frame");
    WriteFile(folder + "/2_0.png", "hidden behind 2.png");
    WriteFile(folder + "/index.txt", "0:99,99\r\n"); // would take precedence, with offsets all 0 below
    for (TimzPng &p : imz.imzPNG)
        p.x = p.y = 0;
    TImzProgress progress;
    ASSERT_TRUE(WriteImzFolder(folder, imz, "index.ka", &progress));
    // Progress counts pictures and not files: 8, although picture 5 has no frames and picture 7
    // has three.
    EXPECT_EQ(progress.done.load(), 8);
    EXPECT_FALSE(QFile::exists(folder + "/index.txt"));
    // The empty middle frame still gets a file, so the frame after it keeps its number.
    EXPECT_EQ(QFileInfo(folder + "/7_1.png").size(), 0);
    EXPECT_TRUE(QFile::exists(folder + "/7_2.png"));
    EXPECT_EQ(QFileInfo(folder + "/6.png").size(), 0);
    ASSERT_TRUE(PackImzFolder(folder, "index.ka", Path("again.imz")));
    Timz back;
    ASSERT_TRUE(ReadImzSingleFile(Path("again.imz"), back));
    ASSERT_EQ(back.PNGnum, imz.PNGnum);
    // Comparing the frame lists covers the empty ones too: an empty file must come back as a frame
    // and not as a missing one.
    for (int i = 0; i < imz.PNGnum; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Frames(back.imzPNG[size_t(i)]), Frames(imz.imzPNG[size_t(i)]));
    }
    // Two frames are written as i_0.png and i_1.png only.
    EXPECT_FALSE(QFile::exists(folder + "/3.png"));
    EXPECT_FALSE(QFile::exists(folder + "/3_2.png"));
    EXPECT_EQ(ReadFile(folder + "/3_1.png"), imz.imzPNG[3].framedata[1].data);
}

TEST_F(ImzCommands, FightFrames)
{
    // Folder: read, written, and created where the folder exists.
    QDir().mkpath(Path("fight01"));
    // A folder without the file gives an empty text.
    EXPECT_TRUE(ReadFightFrameText(Path("fight01")).isEmpty());
    // Each place in the list is an index and its value the count: 6 at index 1 and 2 at index 4
    // give two lines, and zeros are left out. The closing slash on the folder makes no difference.
    ASSERT_TRUE(WriteFightFrameText(Path("fight01/"), FightFrameBytes({0, 6, 0, 0, 2})));
    EXPECT_EQ(ReadFile(Path("fight01/fightframe.txt")), QByteArray("1, 6\n4, 2\n"));
    EXPECT_EQ(ReadFightFrameText(Path("fight01")), QByteArray("1, 6\n4, 2\n"));
    ASSERT_TRUE(WriteFightFrameText(Path("fight01"), QByteArray())); // all counts 0
    // The file stays and is emptied, so the earlier lines are gone; a removed file would read as
    // (missing).
    EXPECT_EQ(ReadFile(Path("fight01/fightframe.txt")), QByteArray());

    // Zip: an archive that exists gets the entry; its pictures stay.
    ASSERT_TRUE(WriteImzZip(Path("fight02.zip"), MakeImzContainer(2), "index.ka"));
    EXPECT_TRUE(ReadFightFrameText(Path("fight02.zip")).isEmpty());
    // The entry is added to an archive that already holds pictures, and both must be readable
    // afterwards.
    ASSERT_TRUE(WriteFightFrameText(Path("fight02.zip"), "0, 3\n"));
    EXPECT_EQ(ReadFightFrameText(Path("fight02.zip")), QByteArray("0, 3\n"));
    Timz back;
    ASSERT_TRUE(ReadImzZip(Path("fight02.zip"), "index.ka", false, back));
    EXPECT_EQ(back.PNGnum, 2);
    EXPECT_EQ(back.imzPNG[1].frame, 1);

    // Nowhere to write: reported, nothing made.
    EXPECT_FALSE(WriteFightFrameText(Path("missing.zip"), "0, 3\n"));
    EXPECT_FALSE(QFile::exists(Path("missing.zip")));
    EXPECT_FALSE(WriteFightFrameText(Path("nofolder"), "0, 3\n"));
    // A single IMZ file has no place for the text: reading gives nothing, and the refused write
    // leaves its bytes as they were.
    WriteFile(Path("fight03.imz"), "single file");
    EXPECT_TRUE(ReadFightFrameText(Path("fight03.imz")).isEmpty());
    EXPECT_FALSE(WriteFightFrameText(Path("fight03.imz"), "0, 3\n"));
    EXPECT_EQ(ReadFile(Path("fight03.imz")), QByteArray("single file"));
}
