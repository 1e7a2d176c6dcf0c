// The registry-like store: keys without regard to case, parents made with
// their children, default and named values, deletion of a key with everything
// below it, the file read back by a new store, a damaged file left alone, and
// a change that cannot be written undone.
#include "platform/registrystore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Drives TRegistryStore through its JSON file: each test uses a path in a fresh temporary folder,
// and a second store on the same path shows what really reached the disk. Writing values needs a
// root and an open key, while creating, deleting and looking up keys work by path. The failure
// tests check both sides, the file's bytes and what the store answers afterwards.
void WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class RegistryStoreTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // The folder sub does not exist at first, so a successful write shows that the store makes it;
    // tests that need it otherwise prepare it themselves.
    QString Path() const { return dir.path() + QStringLiteral("/sub/registry.json"); }
    QTemporaryDir dir;
};

TEST_F(RegistryStoreTest, KeysAndValuesSurviveANewStoreWithoutRegardToCase)
{
    {
        TRegistryStore store(Path());
        store.SetRootKey(TRootKey::HKEY_CLASSES_ROOT);
        ASSERT_TRUE(store.OpenKey(QStringLiteral("grpQVfile\\shell\\open\\command"), true));
        // An empty value name means the key's default value.
        ASSERT_TRUE(store.WriteString(QString(), QStringLiteral("\"/opt/t\" \"%1\"")));
        ASSERT_TRUE(store.WriteString(QStringLiteral("Extra"), QStringLiteral("中文")));
        store.CloseKey();
        EXPECT_FALSE(store.OpenKey(QStringLiteral("missing"), false));
        EXPECT_FALSE(store.WriteString(QString(), QStringLiteral("x"))); // no key open
    }
    // The first store is gone by now, so everything below comes from the file.
    TRegistryStore store(Path());
    ASSERT_TRUE(store.Usable());
    store.SetRootKey(TRootKey::HKEY_CLASSES_ROOT);
    EXPECT_TRUE(store.KeyExists(QStringLiteral("GRPQVFILE\\Shell"))); // parents exist
    EXPECT_EQ(store.GetKeyNames(QStringLiteral("grpqvfile")), QStringList{QStringLiteral("shell")});
    // A leading backslash is allowed and changes nothing.
    ASSERT_TRUE(store.OpenKey(QStringLiteral("\\grpqvfile\\SHELL\\open\\Command"), false));
    EXPECT_EQ(store.ReadString(QString()), QStringLiteral("\"/opt/t\" \"%1\""));
    EXPECT_EQ(store.ReadString(QStringLiteral("extra")), QStringLiteral("中文"));
    EXPECT_FALSE(store.ValueExists(QStringLiteral("none")));
    // The other root is a tree of its own.
    EXPECT_EQ(store.Value(TRootKey::HKEY_CURRENT_USER, QStringLiteral("grpQVfile\\shell\\open\\command")),
              QString());
    // Choosing another root also changes where relative key names are looked up.
    store.SetRootKey(TRootKey::HKEY_CURRENT_USER);
    EXPECT_FALSE(store.KeyExists(QStringLiteral("grpQVfile")));
}

TEST_F(RegistryStoreTest, DeleteKeyTakesEverythingBelowAndOnlyThat)
{
    TRegistryStore store(Path());
    ASSERT_TRUE(store.CreateKey(QStringLiteral("A\\B\\C")));
    // Begins with the same letters as A\B but is its sibling. A deletion that compared bare
    // prefixes, without the backslash after them, would take it too.
    ASSERT_TRUE(store.CreateKey(QStringLiteral("A\\BB")));
    EXPECT_TRUE(store.DeleteKey(QStringLiteral("a\\b")));
    EXPECT_FALSE(store.KeyExists(QStringLiteral("A\\B\\C")));
    EXPECT_FALSE(store.KeyExists(QStringLiteral("A\\B")));
    EXPECT_TRUE(store.KeyExists(QStringLiteral("A\\BB")));
    EXPECT_FALSE(store.DeleteKey(QStringLiteral("A\\B"))); // gone already
    EXPECT_FALSE(TRegistryStore(Path()).KeyExists(QStringLiteral("A\\B")));
}

TEST_F(RegistryStoreTest, DamagedFileIsRefusedAndKept)
{
    // In turn: no JSON, another format name, an unknown root, and a value that is a number where a
    // string belongs.
    const QByteArray cases[] = {
        "not json", "{\"format\":\"other\",\"keys\":[]}",
        "{\"format\":\"tarnix-registry\",\"keys\":[{\"key\":\"HKEY_X\\\\a\",\"values\":{}}]}",
        "{\"format\":\"tarnix-registry\",\"keys\":[{\"key\":\"HKEY_CURRENT_USER\\\\a\","
        "\"values\":{\"\":5}}]}"};
    QDir().mkpath(dir.path() + QStringLiteral("/sub"));
    for (const QByteArray &bytes : cases) {
        WriteAll(Path(), bytes);
        TRegistryStore store(Path());
        EXPECT_FALSE(store.Usable()) << bytes.constData();
        EXPECT_TRUE(store.LastError().contains(QDir::toNativeSeparators(Path())));
        // A change must fail too, since saving it would overwrite the content that could not be
        // read.
        EXPECT_FALSE(store.CreateKey(QStringLiteral("x")));
        QFile file(Path());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), bytes);
    }
}

TEST_F(RegistryStoreTest, ChangeThatCannotBeWrittenIsUndone)
{
    // A file where the store's folder should be.
    WriteAll(dir.path() + QStringLiteral("/sub"), "x");
    TRegistryStore store(Path());
    EXPECT_FALSE(store.CreateKey(QStringLiteral("A")));
    EXPECT_FALSE(store.LastError().isEmpty());
    // The key was not saved, so the store must not show it either; otherwise memory and disk would
    // differ.
    EXPECT_FALSE(store.KeyExists(QStringLiteral("A")));
}

} // namespace
