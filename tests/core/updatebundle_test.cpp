// The all-files bundle of an update read and checked whole (a table of sound
// and broken bundles, names a bundle may not carry, a stream that inflates
// past its cap, links on the way), read as it streams in with every limit
// refused before memory grows (bombs made small by the fixture, a count, a
// name length and data lengths past their limits), the zip end record that
// tells a whole package from one cut short, and the all-or-nothing writer
// that installs an update's files: a rename failing midway, targets taken as
// named, its progress, a stop and a refusal before the commit, a lock not had.
#include "core/updatebundle.h"
#include "fixtures/update_fixture.h"
#include "platform/safewritefiles.h"
#include "test_files.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/stat.h>
#include <thread>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator counts what it has handed out (sanitizer/allocator_interface.h,
// which not every compiler ships).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using updatefix::RawBundle;
using updatefix::Utf16;
using updatefix::Zlib;

QByteArray I32(int32_t v)
{
    return updatefix::Int32(v);
}

void WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The bytes of the heap in use now, as the allocator counts them.
qint64 HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 m = mallinfo2();
    return qint64(m.uordblks + m.hblkhd);
#endif
}

// Feeds the stream piece by piece, as the network gives them; the bytes fed
// when it refused (all of them when it did not).
qsizetype FeedInPieces(TBundleStream &stream, const QByteArray &compressed, qsizetype piece)
{
    for (qsizetype at = 0; at < compressed.size(); at += piece)
        if (!stream.Feed(QByteArrayView(compressed).sliced(at, std::min(piece, compressed.size() - at))))
            return at + piece;
    return compressed.size();
}

bool Complete(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return ZipArchiveComplete(buffer);
}

} // namespace

TEST(UpdateBundle, ReadsSoundBundlesAndRefusesEveryBrokenOneWhole)
{
    const TBundleRead none = ReadUpdateBundle(Zlib(I32(0)));
    ASSERT_TRUE(none.ok) << none.error.toStdString();
    EXPECT_TRUE(none.files.empty());

    const TBundleRead two = ReadUpdateBundle(
        Zlib(RawBundle({{QStringLiteral("新文件.txt"), "abc"}, {QStringLiteral("数据/b.bin"), ""}})));
    ASSERT_TRUE(two.ok) << two.error.toStdString();
    ASSERT_EQ(two.files.size(), 2u);
    EXPECT_EQ(two.files[0].name, QStringLiteral("新文件.txt"));
    EXPECT_EQ(two.files[0].data, QByteArray("abc"));
    EXPECT_EQ(two.files[1].name, QStringLiteral("数据/b.bin"));
    EXPECT_TRUE(two.files[1].data.isEmpty());

    // A name of odd length is no whole text: its last byte would be dropped
    // and the name read as another ("a" here), so it is refused.
    const QByteArray odd = I32(1) + I32(3) + Utf16(QStringLiteral("a")) + "b" + I32(1) + "x";
    const TBundleRead oddRead = ReadUpdateBundle(Zlib(odd));
    EXPECT_FALSE(oddRead.ok);
    EXPECT_EQ(oddRead.error, QStringLiteral("第 1 个文件名的长度是奇数（3 字节），不是完整的 UTF-16 文字"));

    const QByteArray a = Utf16(QStringLiteral("a"));
    const QByteArray sound = RawBundle({{QStringLiteral("a"), "xy"}});
    const std::pair<const char *, QByteArray> broken[] = {
        {"negative count", Zlib(I32(-1))},
        {"count past the bytes", Zlib(I32(1000) + I32(2))},
        {"count short of four bytes", Zlib(QByteArray("\x01\x00", 2))},
        {"negative name length", Zlib(I32(1) + I32(-2) + a + I32(0))},
        {"name length past the end", Zlib(I32(1) + I32(40) + a + I32(0))},
        {"name lengths overflowing", Zlib(I32(2) + I32(0x7fffffff) + I32(0x7fffffff) + a + I32(0) + I32(0))},
        {"negative data length", Zlib(I32(1) + I32(2) + a + I32(-1))},
        {"data length past the end", Zlib(I32(1) + I32(2) + a + I32(3) + "xy")},
        {"data lengths missing", Zlib(I32(1) + I32(2) + a)},
        {"bytes after the last file", Zlib(sound + "z")},
        {"not a zlib stream", sound},
        {"stream cut short", Zlib(sound).chopped(3)},
        {"bytes after the stream", Zlib(sound) + "junk"},
        {"empty", QByteArray()},
        {"same name twice", Zlib(RawBundle({{QStringLiteral("a"), "1"}, {QStringLiteral("a"), "2"}}))},
        // Names that show the same: composed and decomposed "café", as files and as folders.
        {"one name composed and decomposed",
         Zlib(RawBundle({{QStringLiteral("caf\u00E9.txt"), "1"}, {QStringLiteral("cafe\u0301.txt"), "2"}}))},
        {"one folder composed and decomposed", Zlib(RawBundle({{QStringLiteral("caf\u00E9/a.txt"), "1"},
                                                               {QStringLiteral("cafe\u0301/b.txt"), "2"}}))},
    };
    for (const auto &[what, bytes] : broken) {
        const TBundleRead read = ReadUpdateBundle(bytes);
        EXPECT_FALSE(read.ok) << what;
        EXPECT_TRUE(read.files.empty()) << what;
    }

    // A small stream that inflates far past the cap is refused before it is all in memory.
    const QByteArray bomb = Zlib(I32(1) + I32(2) + a + I32(1 << 20) + QByteArray(1 << 20, '\0'));
    EXPECT_LT(bomb.size(), 4096);
    EXPECT_FALSE(ReadUpdateBundle(bomb, 64 * 1024).ok);
    EXPECT_TRUE(ReadUpdateBundle(bomb, 2 << 20).ok);
}

TEST(UpdateBundle, AStreamReadPieceByPieceGivesWhatTheWholeGives)
{
    const QByteArray bundle = updatefix::Bundle({{QStringLiteral("a.txt"), "first"},
                                                 {QStringLiteral("数据/b.bin"), QByteArray(70000, 'b')},
                                                 {QStringLiteral("c"), ""}});
    for (const qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(4096), bundle.size()}) {
        TBundleStream stream;
        EXPECT_EQ(FeedInPieces(stream, bundle, piece), bundle.size()) << piece;
        const TBundleRead read = stream.Finish();
        ASSERT_TRUE(read.ok) << piece << read.error.toStdString();
        ASSERT_EQ(read.files.size(), 3u);
        EXPECT_EQ(read.files[1].name, QStringLiteral("数据/b.bin"));
        EXPECT_EQ(read.files[1].data, QByteArray(70000, 'b'));
        EXPECT_EQ(read.files[2].data, QByteArray());
    }
    // Bytes after the end of the stream, in a later piece.
    TBundleStream stream;
    EXPECT_TRUE(stream.Feed(bundle));
    EXPECT_FALSE(stream.Feed("x"));
    EXPECT_EQ(stream.Error(), QStringLiteral("压缩流之后还有数据"));
    EXPECT_FALSE(stream.Finish().ok);
}

// Every bomb and every field past its limit is refused as soon as the field is
// read: the stream has inflated a few bytes, holds next to nothing, and the
// heap has not grown.
TEST(UpdateBundle, BombsAndFieldsPastTheirLimitsAreRefusedBeforeMemoryGrows)
{
    using updatefix::ZlibBomb;
    const QByteArray a = Utf16(QStringLiteral("a"));
    const QString longName(5000, QLatin1Char('n'));
    struct Case {
        const char *what;
        QByteArray stream;
        QString error;
        qsizetype inflatedAtMost; // bytes
    };
    const qsizetype chunk = 64 * 1024; // the inflater's buffer
    const Case cases[] = {
        // A gigabyte of zeros after a header that says so: refused at the data length.
        {"a bomb that says what it holds", ZlibBomb(I32(1) + I32(2) + a + I32(1 << 30), qint64(1) << 30),
         QStringLiteral("更新包超过 64 MB 的上限"), chunk},
        // A header of sixteen bytes of data, then a quarter of a gigabyte: refused one buffer past them.
        {"a bomb that lies about its size", ZlibBomb(I32(1) + I32(2) + a + I32(16), qint64(256) << 20),
         QStringLiteral("最后一个文件之后还有数据"), 2 * chunk},
        {"a count past the limit", ZlibBomb(I32(UpdateBundleFileCap + 1), qint64(64) << 20),
         QStringLiteral("文件数 10001 超过上限 10000"), chunk},
        {"a negative count", Zlib(I32(-5)), QStringLiteral("文件数是负数"), 4},
        {"a 5,000-character name", Zlib(I32(1) + I32(10000) + Utf16(longName) + I32(1) + "x"),
         QStringLiteral("第 1 个文件名太长（5000 个字符，最多 512 个）"), chunk},
        {"data lengths that add up past the cap",
         ZlibBomb(I32(3) + I32(2) + I32(2) + I32(2) + Utf16(QStringLiteral("abc")) + I32(30 << 20) +
                      I32(30 << 20) + I32(30 << 20),
                  qint64(90) << 20),
         QStringLiteral("更新包超过 64 MB 的上限"), chunk},
        {"a hidden name, refused when it is read",
         ZlibBomb(I32(2) + I32(14) + I32(2) + Utf16(QStringLiteral(".bashrc")) + a, qint64(64) << 20),
         QStringLiteral("第 1 个文件名“.bashrc”不允许"), chunk},
    };
    for (const Case &c : cases) {
        EXPECT_LT(c.stream.size(), 2 << 20) << c.what; // small, whatever it inflates to
        const qint64 heapBefore = HeapInUse();
        TBundleStream stream;
        const qsizetype fed = FeedInPieces(stream, c.stream, 16 * 1024);
        EXPECT_TRUE(stream.Refused()) << c.what;
        EXPECT_EQ(stream.Error(), c.error) << c.what;
        EXPECT_LE(stream.Inflated(), c.inflatedAtMost) << c.what;
        EXPECT_LT(stream.Held(), 64 * 1024) << c.what;
        EXPECT_LT(HeapInUse() - heapBefore, 1 << 20) << c.what; // the stream still alive
        EXPECT_LE(fed, 64 * 1024) << c.what; // the rest is never looked at
        const TBundleRead read = stream.Finish();
        EXPECT_FALSE(read.ok) << c.what;
        EXPECT_EQ(read.error, c.error) << c.what;
        EXPECT_TRUE(read.files.empty()) << c.what;
    }
    // Under the cap is read (and the fixture's bomb is one sound stream of what it says).
    const qsizetype zeros = (5 << 20) + 12345;
    const TBundleRead full = ReadUpdateBundle(ZlibBomb(I32(1) + I32(2) + a + I32(zeros), zeros), 6 << 20);
    ASSERT_TRUE(full.ok) << full.error.toStdString();
    EXPECT_EQ(full.files[0].data, QByteArray(zeros, '\0'));
}

TEST(UpdateBundle, AZipIsCompleteOnlyWithItsEndRecord)
{
    const QByteArray zip = updatefix::Zip({{QStringLiteral("tarnix"), "program"}, {QStringLiteral("a/b.txt"), "b"}});
    EXPECT_TRUE(Complete(zip));
    EXPECT_TRUE(Complete(updatefix::Zip({})));
    EXPECT_TRUE(Complete("before the archive" + zip)); // a self-extractor's stub
    for (const qsizetype cut : {qsizetype(1), qsizetype(10), qsizetype(22), zip.size() / 2, zip.size() - 4})
        EXPECT_FALSE(Complete(zip.chopped(cut))) << cut;
    EXPECT_FALSE(Complete(QByteArray()));
    EXPECT_FALSE(Complete(zip + "trailing"));
    // A comment reaches exactly to the end.
    QByteArray commented = zip;
    commented[commented.size() - 2] = 5;
    EXPECT_FALSE(Complete(commented));
    EXPECT_TRUE(Complete(commented + "hello"));
    EXPECT_FALSE(Complete(commented + "hell"));
    // A directory that is not where the end record says.
    QByteArray moved = zip;
    moved[moved.size() - 6] = char(moved[moved.size() - 6] + 1);
    EXPECT_FALSE(Complete(moved));
    // zip64: an empty archive through its zip64 end record and locator.
    const QByteArray zip64 = QByteArray("PK\x06\x06", 4) + updatefix::Int32(44) + updatefix::Int32(0) +
                             QByteArray(44, '\0') + QByteArray("PK\x06\x07", 4) + updatefix::Int32(0) +
                             QByteArray(8, '\0') + updatefix::Int32(1) + QByteArray("PK\x05\x06", 4) +
                             QByteArray(4, '\0') + QByteArray(12, '\xff') + QByteArray(2, '\0');
    EXPECT_EQ(zip64.size(), 56 + 20 + 22);
    EXPECT_TRUE(Complete(zip64));
    EXPECT_FALSE(Complete(zip64.mid(1)));
}

TEST(UpdateBundle, NamesMustBePlainRelativePathsWithoutCommandCharacters)
{
    for (const char *good : {"Tarnix.ini", "sub/dir/file.bin", "名字.txt", "a b.txt", "x..y"})
        EXPECT_TRUE(BundleNameAllowed(QString::fromUtf8(good))) << good;
    for (const char *bad : {"", "/etc/passwd", "../up", "a/../../b", "a/..", "./a", "a//b", "a/", "C:x",
                            "c:\\w", "a\\b", "q\"", "100%", "a^b", "a&b", "a|b", "a<b", "a>b", "tab\there",
                            // hidden names, and the safe writer's own
                            ".bashrc", ".config/autostart/evil.desktop", "data/.hidden", "...", "Tarnix.ini.~new",
                            "a.~commit-all", "x/b.~old/c"})
        EXPECT_FALSE(BundleNameAllowed(QString::fromUtf8(bad))) << bad;
    EXPECT_FALSE(BundleNameAllowed(QString(QChar(0xD800)) + QStringLiteral("x"))); // a lone surrogate
    // What shows another name than the one written, or none: format controls
    // (overrides, isolates, marks, zero-width characters, a tag of the
    // supplementary planes), controls beyond ASCII, line and paragraph separators.
    // Also what shows as nothing though it is no format control (a combining
    // grapheme joiner, the Hangul fillers, a variation selector), and what
    // shows as a folder separator or a dot (the fullwidth slash and stop,
    // the division and fraction slashes, the one-dot leader).
    for (const char16_t *unseen :
         {u"\u202E",     u"\u2066", u"\u2069", u"\u200F", u"\u200B", u"\uFEFF", u"\u00AD",
          u"\U000E0041", u"\u0085", u"\u2028", u"\u034F", u"\u3164", u"\u115F", u"\uFFA0",
          u"\uFE0F",     u"\uFF0F", u"\uFF3C", u"\uFF0E", u"\u2215", u"\u2044", u"\u2024"}) {
        const QString name =
            QStringLiteral("evil") + QStringView(unseen).toString() + QStringLiteral("txt.sh");
        EXPECT_FALSE(BundleNameAllowed(name)) << name.toUcs4().value(4);
    }
    EXPECT_TRUE(
        BundleNameAllowed(QString::fromUtf8("\U00020000.txt"))); // a character of the supplementary planes
    // The punctuation of Chinese names stays: the middle dot, the ideographic
    // stop and comma, fullwidth brackets and colon.
    for (const char *fine : {"艾萨克·牛顿.txt", "第一章。说明.txt", "甲、乙（丙）：丁.txt"})
        EXPECT_TRUE(BundleNameAllowed(QString::fromUtf8(fine))) << fine;
    // Each bad name refuses its whole bundle; the message shows it with "?".
    const TBundleRead read = ReadUpdateBundle(
        Zlib(RawBundle({{QStringLiteral("good.txt"), "1"}, {QStringLiteral("../evil.txt"), "2"}})));
    EXPECT_FALSE(read.ok);
    const TBundleRead slash = ReadUpdateBundle(Zlib(RawBundle({{QStringLiteral("a\uFF0Fb.txt"), "1"}})));
    EXPECT_EQ(slash.error, QStringLiteral("第 1 个文件名“a?b.txt”不允许"));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString base = dir.path() + QLatin1Char('/');
    ASSERT_TRUE(QDir().mkpath(base + "real"));
    ASSERT_TRUE(QFile::link(base + "real", base + "linked"));
    ASSERT_TRUE(QFile::link(base + "real/x", base + "file-link"));
    EXPECT_FALSE(BundlePathCrossesLink(base, QStringLiteral("real/x")));
    EXPECT_FALSE(BundlePathCrossesLink(base, QStringLiteral("new/dir/x")));
    EXPECT_TRUE(BundlePathCrossesLink(base, QStringLiteral("linked/x")));
    EXPECT_TRUE(BundlePathCrossesLink(base, QStringLiteral("file-link")));
}

class SafeWriteFilesTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        base = dir.path() + QLatin1Char('/');
        WriteAll(base + "old1", "first");
        WriteAll(base + "old2", "second");
        ASSERT_EQ(::chmod(QFile::encodeName(base + "old1").constData(), 0750), 0);
    }
    void TearDown() override
    {
        SafeFilesRenameHook = nullptr;
        SafeFilesHook = nullptr;
    }
    QStringList Entries() const
    {
        return QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                    QDir::Name);
    }
    std::vector<SafeFileBytes> Three() const
    {
        return {{base + "old1", "new first"}, {base + "fresh", "made"}, {base + "old2", "new second"}};
    }

    QTemporaryDir dir;
    QString base;
};

TEST_F(SafeWriteFilesTest, ReplacesEveryFileKeepingPermissions)
{
    const SaveResult saved = SafeWriteFiles(Three());
    ASSERT_TRUE(saved.ok) << saved.error.toStdString();
    EXPECT_EQ(FileBytes(base + "old1"), QByteArray("new first"));
    EXPECT_EQ(FileBytes(base + "fresh"), QByteArray("made"));
    EXPECT_EQ(FileBytes(base + "old2"), QByteArray("new second"));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(base + "old1").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(Entries(), QStringList({"fresh", "old1", "old2"}));
    EXPECT_TRUE(SafeWriteFiles({}).ok);
}

TEST_F(SafeWriteFilesTest, AFailureAtAnyStepLeavesEveryFileAsBefore)
{
    for (size_t failing = 0; failing < 3; ++failing) {
        static size_t fail;
        fail = failing;
        SafeFilesRenameHook = [](size_t index, const QString &) { return index != fail; };
        EXPECT_FALSE(SafeWriteFiles(Three()).ok) << failing;
        EXPECT_EQ(FileBytes(base + "old1"), QByteArray("first")) << failing;
        EXPECT_EQ(FileBytes(base + "old2"), QByteArray("second")) << failing;
        EXPECT_EQ(Entries(), QStringList({"old1", "old2"})) << failing;
    }
    SafeFilesRenameHook = nullptr;
    // A target that is a folder fails the write before anything is renamed.
    ASSERT_TRUE(QDir().mkpath(base + "folder"));
    std::vector<SafeFileBytes> files = Three();
    files.push_back({base + "folder", "x"});
    EXPECT_FALSE(SafeWriteFiles(files).ok);
    EXPECT_EQ(FileBytes(base + "old1"), QByteArray("first"));
    EXPECT_EQ(Entries(), QStringList({"folder", "old1", "old2"}));
}

// As named: a link at a target is replaced, not followed, while the save
// runs and when the next start finishes a save killed after its commit.
TEST_F(SafeWriteFilesTest, TargetsAsNamedReplaceALinkThereAndTheRecoveryKeepsToThem)
{
    const QString outside = base + "outside";
    WriteAll(outside, "outside");
    ASSERT_TRUE(QFile::link(outside, base + "linked"));
    SafeFilesOptions asNamed;
    asNamed.asNamed = true;
    ASSERT_TRUE(SafeWriteFiles({{base + "old1", "one"}, {base + "linked", "two"}}, asNamed).ok);
    EXPECT_EQ(FileBytes(base + "linked"), QByteArray("two"));
    EXPECT_FALSE(QFileInfo(base + "linked").isSymLink());
    EXPECT_EQ(FileBytes(outside), QByteArray("outside"));

    // Killed once committed; a link then takes the place of a file not renamed yet.
    SafeFilesHook = [](SafeFilesStep step, size_t) { return step != SafeFilesStep::Committed; };
    EXPECT_FALSE(SafeWriteFiles({{base + "old1", "three"}, {base + "old2", "four"}}, asNamed).ok);
    SafeFilesHook = nullptr;
    ASSERT_TRUE(QFile::remove(base + "old2"));
    ASSERT_TRUE(QFile::link(outside, base + "old2"));
    const SaveResult settled = RecoverFilesAsNamed({base + "old1", base + "old2"});
    ASSERT_TRUE(settled.ok) << settled.error.toStdString();
    EXPECT_EQ(FileBytes(base + "old1"), QByteArray("three"));
    EXPECT_EQ(FileBytes(base + "old2"), QByteArray("four"));
    EXPECT_FALSE(QFileInfo(base + "old2").isSymLink());
    EXPECT_EQ(FileBytes(outside), QByteArray("outside"));
    EXPECT_EQ(Entries(), QStringList({"linked", "old1", "old2", "outside"}));
}

// Progress hears of each temporary; a stop there, or a reason given right
// before the commit, leaves the old files whole and nothing of the save.
TEST_F(SafeWriteFilesTest, AStopOrARefusalBeforeTheCommitLeavesTheOldFiles)
{
    struct Case {
        const char *what;
        size_t stopAt;   // progress says stop at this count (0: never)
        QString refusal; // said right before the commit
        QString error;
    };
    const Case cases[] = {
        {"stopped at the second file", 2, QString(), QStringLiteral("保存已停止，原来的文件保持不变")},
        {"refused before the commit", 0, QStringLiteral("changed"), QStringLiteral("changed")},
        {"neither", 0, QString(), QString()},
    };
    for (const Case &c : cases) {
        std::vector<size_t> heard;
        bool asked = false;
        SafeFilesOptions options;
        options.progress = [&](size_t written, size_t total) {
            EXPECT_EQ(total, 3u);
            heard.push_back(written);
            return written != c.stopAt;
        };
        options.beforeCommit = [&] {
            asked = true;
            // Every temporary and second name is there, the record not yet.
            EXPECT_TRUE(QFile::exists(PairTemporaryName(base + "old2")));
            EXPECT_TRUE(QFile::exists(PairBackupName(base + "old2")));
            EXPECT_FALSE(QFile::exists(FilesCommitRecordName(base + "old1")));
            return c.refusal;
        };
        WriteAll(base + "old1", "first");
        WriteAll(base + "old2", "second");
        QFile::remove(base + "fresh");
        const SaveResult saved = SafeWriteFiles(Three(), options);
        EXPECT_EQ(saved.ok, c.error.isEmpty()) << c.what;
        EXPECT_EQ(saved.error, c.error) << c.what;
        const std::vector<size_t> expected =
            c.stopAt ? std::vector<size_t>{1, 2} : std::vector<size_t>{1, 2, 3};
        EXPECT_EQ(heard, expected) << c.what;
        EXPECT_EQ(asked, c.stopAt == 0) << c.what;
        if (c.error.isEmpty()) {
            EXPECT_EQ(FileBytes(base + "old2"), QByteArray("new second")) << c.what;
            EXPECT_EQ(Entries(), QStringList({"fresh", "old1", "old2"})) << c.what;
        } else {
            EXPECT_EQ(FileBytes(base + "old1"), QByteArray("first")) << c.what;
            EXPECT_EQ(FileBytes(base + "old2"), QByteArray("second")) << c.what;
            EXPECT_EQ(Entries(), QStringList({"old1", "old2"})) << c.what;
        }
    }
}

// A lock another thread holds fails the save with the name of its own file.
TEST_F(SafeWriteFilesTest, ALockNotHadNamesItsOwnFile)
{
    const int wait = SafeWriteLockWaitMs;
    SafeWriteLockWaitMs = 50;
    SafeReadLock hold;
    ASSERT_TRUE(RecoverFiles({base + "old2"}, hold).ok);
    SaveResult saved;
    std::thread other([&] { saved = SafeWriteFiles(Three()); });
    other.join();
    hold.release();
    SafeWriteLockWaitMs = wait;
    EXPECT_FALSE(saved.ok);
    EXPECT_TRUE(IsSafeLockBusyError(saved.error)) << saved.error.toStdString();
    EXPECT_TRUE(saved.error.contains(base + "old2")) << saved.error.toStdString();
    EXPECT_FALSE(saved.error.contains(base + "old1")) << saved.error.toStdString();
    EXPECT_EQ(FileBytes(base + "old1"), QByteArray("first"));
}
