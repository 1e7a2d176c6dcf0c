// The all-files bundle of an update read and checked whole (a table of sound
// and broken bundles, names a bundle may not carry, a stream that inflates
// past its cap, links on the way) and the all-or-nothing writer that installs
// an update's files, with a rename failing midway.
#include "core/updatebundle.h"
#include "fixtures/update_fixture.h"
#include "platform/safewritefiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using updatefix::RawBundle;
using updatefix::Utf16;
using updatefix::Zlib;

QByteArray I32(int32_t v)
{
    return updatefix::Int32(v);
}

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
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

    // A name of odd length has length div 2 characters.
    const QByteArray odd = I32(1) + I32(3) + Utf16(QStringLiteral("a")) + "b" + I32(1) + "x";
    const TBundleRead oddRead = ReadUpdateBundle(Zlib(odd));
    ASSERT_TRUE(oddRead.ok) << oddRead.error.toStdString();
    EXPECT_EQ(oddRead.files[0].name, QStringLiteral("a"));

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

TEST(UpdateBundle, NamesMustBePlainRelativePathsWithoutCommandCharacters)
{
    for (const char *good : {"Tarnix.ini", "sub/dir/file.bin", "名字.txt", "a b.txt", "x..y"})
        EXPECT_TRUE(BundleNameAllowed(QString::fromUtf8(good))) << good;
    for (const char *bad : {"", "/etc/passwd", "../up", "a/../../b", "a/..", "./a", "a//b", "a/", "C:x",
                            "c:\\w", "a\\b", "q\"", "100%", "a^b", "a&b", "a|b", "a<b", "a>b", "tab\there"})
        EXPECT_FALSE(BundleNameAllowed(QString::fromUtf8(bad))) << bad;
    EXPECT_FALSE(BundleNameAllowed(QString(QChar(0xD800)) + QStringLiteral("x"))); // a lone surrogate
    // Each bad name refuses its whole bundle.
    const TBundleRead read = ReadUpdateBundle(
        Zlib(RawBundle({{QStringLiteral("good.txt"), "1"}, {QStringLiteral("../evil.txt"), "2"}})));
    EXPECT_FALSE(read.ok);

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
    void TearDown() override { SafeFilesRenameHook = nullptr; }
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
    EXPECT_EQ(ReadAll(base + "old1"), QByteArray("new first"));
    EXPECT_EQ(ReadAll(base + "fresh"), QByteArray("made"));
    EXPECT_EQ(ReadAll(base + "old2"), QByteArray("new second"));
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
        EXPECT_EQ(ReadAll(base + "old1"), QByteArray("first")) << failing;
        EXPECT_EQ(ReadAll(base + "old2"), QByteArray("second")) << failing;
        EXPECT_EQ(Entries(), QStringList({"old1", "old2"})) << failing;
    }
    SafeFilesRenameHook = nullptr;
    // A target that is a folder fails the write before anything is renamed.
    ASSERT_TRUE(QDir().mkpath(base + "folder"));
    std::vector<SafeFileBytes> files = Three();
    files.push_back({base + "folder", "x"});
    EXPECT_FALSE(SafeWriteFiles(files).ok);
    EXPECT_EQ(ReadAll(base + "old1"), QByteArray("first"));
    EXPECT_EQ(Entries(), QStringList({"folder", "old1", "old2"}));
}
