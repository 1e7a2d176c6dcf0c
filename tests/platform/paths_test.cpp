// Names from the configuration resolved under a folder without regard to case.
#include "head/globals.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Builds a small tree with mixed-case names and checks that configured names, with either slash,
// resolve to the spelling on disk. It also checks the trailing separator and the decoding of file
// name bytes. The tree needs a file system that tells case apart, since two of its files differ in
// nothing else.
void Touch(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

TEST(Paths, ResolvesEachComponentWithoutRegardToCase)
{
    QTemporaryDir dir;
    const QString root = dir.path() + '/';
    ASSERT_TRUE(QDir().mkpath(root + "Data/Sub"));
    Touch(root + "Data/Sub/Ranger.GRP");
    Touch(root + "Data/both.txt");
    Touch(root + "Data/BOTH.txt");
    Touch(root + "Data/游戏.idx");

    const struct {
        QString name;
        QString expected;
    } cases[] = {
        {"data\\sub\\ranger.grp", "Data/Sub/Ranger.GRP"},
        {"DATA/SUB/RANGER.GRP", "Data/Sub/Ranger.GRP"},
        {"Data\\Sub\\Ranger.GRP", "Data/Sub/Ranger.GRP"},
        {"data\\BOTH.txt", "Data/BOTH.txt"}, // an exact name wins
        {"data\\both.txt", "Data/both.txt"},
        {"data\\游戏.IDX", "Data/游戏.idx"},
        {"data\\missing\\Ranger.grp", "Data/missing/Ranger.grp"}, // the given spelling stays
        {"data\\sub\\", "Data/Sub/"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ResolvePath(dir.path(), c.name), root + c.expected) << c.name.toStdString();
    // The folder may come with or without its trailing slash.
    EXPECT_EQ(ResolvePath(root, "data\\sub\\ranger.grp"), root + "Data/Sub/Ranger.GRP");
    // An absolute name is not put under the folder given, but its case is still resolved.
    EXPECT_EQ(ResolvePath("/elsewhere", root + "data/sub/ranger.grp"), root + "Data/Sub/Ranger.GRP");
    EXPECT_EQ(ResolveCaseInsensitive(root + "DATA/sub"), root + "Data/Sub");

    // GameFile takes its folder from this global, so it is reset afterwards.
    GamePath = root;
    EXPECT_EQ(GameFile("DATA\\Sub\\ranger.grp"), root + "Data/Sub/Ranger.GRP");
    ResetGlobals();
}

TEST(Paths, FoldersGetOneTrailingSeparator)
{
    EXPECT_EQ(WithTrailingSeparator("/games/x"), "/games/x/");
    EXPECT_EQ(WithTrailingSeparator("/games/x/"), "/games/x/");
    // A backslash at the end does not count as the separator here, so a slash is still added.
    EXPECT_EQ(WithTrailingSeparator("games\\x\\"), "games\\x/");
    // An empty folder stays empty; a slash would turn it into the root of the file system.
    EXPECT_EQ(WithTrailingSeparator(""), "");
}

TEST(Paths, FileNamesFromTheFileSystemsBytes)
{
    struct Case {
        QByteArray bytes;
        QString name;
        bool usable;
    };
    const Case cases[] = {
        {"/tmp/a.grp", QStringLiteral("/tmp/a.grp"), true},
        {"\xE6\xB8\xB8\xE6\x88\x8F/hdgrp.idx", QStringLiteral("游戏/hdgrp.idx"), true},
        {"", QString(), true},
        {"caf\xE9.grp", QStringLiteral("caf\uFFFD.grp"), false}, // Latin-1, no UTF-8
        {"\xED\xA0\x80.grp", QString(), false},                  // an encoded surrogate
    };
    for (const Case &c : cases) {
        QString name;
        EXPECT_EQ(FileNameFromBytes(c.bytes, name), c.usable) << c.bytes.toHex().toStdString();
        // For the surrogate row only the refusal is checked, as its empty name stands for no
        // expectation.
        if (!c.name.isEmpty() || c.usable) {
            EXPECT_EQ(name, c.name);
        }
    }
    EXPECT_TRUE(
        UnusableFileNameText(QStringLiteral("caf\uFFFD.grp")).contains(QStringLiteral("caf\uFFFD.grp")));
}

} // namespace
