// Stamps as a read saw them: every recovery that hands locks to a reader's
// hold notes, in the collector in force on its thread, the stamps of the
// files it locked, once it holds the locks and has settled what a killed
// save left; nothing else is noted.
#include "platform/safewrite.h"
#include "platform/safewritefiles.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

void WriteOver(const QString &path, const QByteArray &bytes)
{
    EXPECT_TRUE(RenameOverAsAnotherProgram(path, bytes)) << path.toStdString();
}

// One kind of recovery: the files it is given, how many of them it locks
// (a folder set locks its owner, the first), and the recovery with a hold.
struct Recovery {
    const char *what;
    QStringList names;
    int locked;
    std::function<SaveResult(const QStringList &paths, SafeReadLock &hold)> recover;
};

void PrintTo(const Recovery &r, std::ostream *os)
{
    *os << r.what;
}

const Recovery Recoveries[] = {
    {"file", {"a.pic"}, 1, [](const QStringList &p, SafeReadLock &h) { return RecoverFile(p[0], h); }},
    {"pair",
     {"r.idx", "r.grp"},
     2,
     [](const QStringList &p, SafeReadLock &h) { return RecoverPair(p[0], p[1], h); }},
    {"set",
     {"earth.002", "surface.002", "building.002"},
     3,
     [](const QStringList &p, SafeReadLock &h) {
         return RecoverFiles({p.begin(), p.end()}, h);
     }},
    {"folder",
     {"index.ka", "0.png"},
     1,
     [](const QStringList &p, SafeReadLock &h) { return RecoverFolderSet(p[0], h); }},
};

class ReadStamps : public ::testing::TestWithParam<Recovery> {};

// Noted by the absolute name, as a held file is matched, with the stamp the
// file had while locked; a second reading of them in the scope (inside the
// first, after another program rewrote them unlocked) keeps the first stamps.
// A recovery without a hold notes nothing.
TEST_P(ReadStamps, EveryRecoveryWithAHoldNotesWhatItLocked)
{
    const Recovery &r = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    QStringList named; // through a folder and back: noted by the clean name
    TFileStamps want;
    for (const QString &name : r.names) {
        WriteOver(dir.filePath(name), "old");
        named << dir.path() + QStringLiteral("/sub/../") + name;
        if (want.size() < size_t(r.locked))
            want.emplace_back(dir.filePath(name), TFileStamp::Of(dir.filePath(name)));
    }
    SafeReadStamps stamps;
    {
        const SafeReadStampScope scope(&stamps);
        EXPECT_EQ(SafeReadStampScope::Current(), &stamps);
        EXPECT_TRUE(RecoverPair(named[0], dir.filePath("x.grp")).ok); // no hold
        EXPECT_TRUE(stamps.Stamps().empty());
        SafeReadLock hold;
        ASSERT_TRUE(r.recover(named, hold).ok);
        EXPECT_EQ(stamps.Stamps(), want);
        for (const QString &name : r.names)
            WriteOver(dir.filePath(name), "new");
        SafeReadLock again;
        ASSERT_TRUE(r.recover(named, again).ok);
    }
    EXPECT_EQ(SafeReadStampScope::Current(), nullptr);
    EXPECT_EQ(stamps.Stamps(), want);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReadStamps, ::testing::ValuesIn(Recoveries),
                         [](const auto &info) { return std::string(info.param.what); });

bool StopAtCommit(SafePairStep step, const QString &, const QString &)
{
    return step != SafePairStep::Committed;
}

// A save killed past its commit record is finished before the stamps are
// taken: they are those of the files the reading then reads. A file whose
// lock cannot be made (its folder is not there) is not noted.
TEST(ReadStamps, WhatAKilledSaveLeftIsSettledFirstAndAFileWithoutALockIsNotNoted)
{
    QTemporaryDir dir;
    const QString idx = dir.filePath("r.idx"), grp = dir.filePath("r.grp");
    ASSERT_TRUE(SafeWritePair(idx, "old", grp, "old").ok);
    SafePairHook = StopAtCommit;
    EXPECT_FALSE(SafeWritePair(idx, "new", grp, "new").ok);
    SafePairHook = nullptr;
    EXPECT_EQ(FileBytes(idx), "old");
    SafeReadStamps stamps;
    const SafeReadStampScope scope(&stamps);
    SafeReadLock hold;
    ASSERT_TRUE(RecoverPair(idx, grp, hold).ok);
    EXPECT_EQ(FileBytes(idx), "new");
    const TFileStamps settled{{idx, TFileStamp::Of(idx)}, {grp, TFileStamp::Of(grp)}};
    EXPECT_EQ(stamps.Stamps(), settled);
    EXPECT_TRUE(RecoverFile(dir.filePath("none/a.pic"), hold).ok);
    EXPECT_EQ(stamps.Stamps(), settled);
}

} // namespace
