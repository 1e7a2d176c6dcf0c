// Folders held by descriptor: the faults on the way (missing, a link, a
// file), a held folder that was moved and swapped for a link, and the
// access-list reader of the extended attribute's form (the folder rules
// themselves are tested with the updater, which refuses by them).
#include "platform/heldfolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray Le(uint32_t v, int bytes)
{
    QByteArray out;
    for (int k = 0; k < bytes; ++k)
        out.append(char((v >> (8 * k)) & 0xFF));
    return out;
}

QByteArray Entry(uint16_t tag, uint16_t perm, uint32_t id)
{
    return Le(tag, 2) + Le(perm, 2) + Le(id, 4);
}

} // namespace

TEST(HeldFolders, AccessListsReadOnlyInTheirOwnForm)
{
    const QByteArray list =
        Le(2, 4) + Entry(0x01, 7, 0xFFFFFFFF) + Entry(0x02, 6, 4242) + Entry(0x10, 5, 0xFFFFFFFF);
    std::vector<TAccessEntry> entries;
    ASSERT_TRUE(ParseAccessList(list, entries));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].tag, 0x02);
    EXPECT_EQ(entries[1].perm, 6);
    EXPECT_EQ(entries[1].id, 4242u);
    EXPECT_EQ(entries[2].tag, 0x10);
    for (const QByteArray &bad :
         {QByteArray(), Le(2, 3), Le(1, 4) + Entry(1, 7, 0), list.chopped(1), list + "x"})
        EXPECT_FALSE(ParseAccessList(bad, entries)) << bad.toHex().toStdString();
    EXPECT_TRUE(ParseAccessList(Le(2, 4), entries)); // no entry at all
    EXPECT_TRUE(entries.empty());
}

TEST(HeldFolders, FaultsOnTheWayAndAFolderSwappedAfterItWasOpened)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    ASSERT_TRUE(QDir().mkpath(root + "/a/sub"));
    QFile file(root + "/file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(QFile::link(root + "/a", root + "/link"));

    THeldFolders held;
    TFolderFault fault;
    const struct {
        QString path;
        TFolderFault::Kind kind;
        QString folder;
    } faults[] = {
        {root + "/a/missing/deeper", TFolderFault::Missing, root + "/a/missing"},
        {root + "/link/sub", TFolderFault::Link, root + "/link"},
        {root + "/file/x", TFolderFault::NotFolder, root + "/file"},
    };
    for (const auto &f : faults) {
        EXPECT_LT(held.Open(f.path, root, fault), 0) << f.path.toStdString();
        EXPECT_EQ(fault.kind, f.kind) << f.path.toStdString();
        EXPECT_EQ(fault.folder, f.folder) << f.path.toStdString();
    }
    const int sub = held.Open(root + "/a/sub", root, fault);
    ASSERT_GE(sub, 0) << FolderFaultText(fault).toStdString();
    EXPECT_EQ(held.Fd(root + "/a/sub"), sub);
    EXPECT_EQ(held.Open(root + "/a/sub", root, fault), sub); // held once
    EXPECT_EQ(held.Moved(), QString());
    const int made = held.Make(root + "/a/sub/new", fault);
    ASSERT_GE(made, 0) << FolderFaultText(fault).toStdString();
    EXPECT_TRUE(QFileInfo(root + "/a/sub/new").isDir());

    // Moved away and a link in its place: the held descriptor still is the folder.
    ASSERT_TRUE(QDir().rename(root + "/a/sub", root + "/a/moved"));
    ASSERT_TRUE(QFile::link(root + "/file", root + "/a/sub"));
    EXPECT_EQ(held.Moved(), root + "/a/sub");
    struct stat byFd, byName;
    ASSERT_EQ(::fstat(sub, &byFd), 0);
    ASSERT_EQ(::stat(QFile::encodeName(root + "/a/moved").constData(), &byName), 0);
    EXPECT_EQ(byFd.st_ino, byName.st_ino);
}
