// The configuration file layer: its three text forms, the profile reading
// rules, writes that touch one line only, the list rule and the location rule.
#include "head/globals.h"
#include "platform/ini.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

namespace {

// Checks TIniFile, SplitIniList and FixConfigLocation against real files in temporary folders. The
// helpers turn one text into the bytes of each file form, so the parameterized tests run the same
// assertions on all three and compare whole files byte for byte. The plain tests then cover new
// files, undecodable bytes, failed and interleaved writes, length and number limits, list
// splitting and the choice of the file. That last one changes the current folder and global names,
// which have to be put back for the tests that follow.
QByteArray Cp936(const QString &text)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter *cnv = ucnv_open("windows-936-2000", &status);
    // Code page 936 needs at most two bytes for a UTF-16 unit, so the conversion fits. ICU returns
    // the length really used, and the truncation below drops the uninitialized rest.
    QByteArray out(text.size() * 2 + 8, Qt::Uninitialized);
    const int32_t n =
        ucnv_fromUChars(cnv, out.data(), int32_t(out.size()),
                        reinterpret_cast<const UChar *>(text.constData()), int32_t(text.size()), &status);
    ucnv_close(cnv);
    out.truncate(n);
    return out;
}

// Goes by UTF-16 units, low byte first: 中 (U+4E2D) becomes 2D 4E. A surrogate pair simply passes
// as two units.
QByteArray Utf16Le(const QString &text, bool bom = true)
{
    QByteArray out = bom ? QByteArray("\xFF\xFE", 2) : QByteArray();
    for (QChar c : text) {
        out += char(c.unicode() & 0xFF);
        out += char(c.unicode() >> 8);
    }
    return out;
}

enum class Form { Ansi, Utf16, Utf8 };

// The two Unicode forms get their byte-order mark and the Ansi form has none, so the mark is what
// tells a reader which form it has.
QByteArray InForm(Form form, const QString &text)
{
    switch (form) {
    case Form::Utf16:
        return Utf16Le(text);
    case Form::Utf8:
        return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case Form::Ansi:
        break;
    }
    return Cp936(text);
}

// A failed assertion here leaves only this helper, and the calling test runs on. The file is
// closed when f goes out of scope, so the bytes are on hand for whoever opens the path next.
void WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Nearly every line stands for one reading rule, and the tests below name the keys one by one, so
// a changed line needs its expectation changed too. For the last section, a search for ']' in the
// raw code page 936 bytes would end the name in the middle of its character.
const QString SampleText = QStringLiteral("; 注释行\r\n"
                                          "[Run]\r\n"
                                          "GamePath = 'D:\\游戏\\金庸' \r\n"
                                          "name=\"张三\"\r\n"
                                          "gamepath=second\r\n"
                                          "half=\"open\r\n"
                                          "inner=a\"b\"c\r\n"
                                          "hex=$1F\r\n"
                                          "hex2=0x20\r\n"
                                          "neg=-12\r\n"
                                          "bad=12a\r\n"
                                          "flag=0\r\n"
                                          "empty=\r\n"
                                          "  spaced  =  中 文  \r\n"
                                          "[file]\r\n"
                                          "list=a,,b , 'c,d'\r\n"
                                          "[俔]\r\n" // its second byte in code page 936 is ']'
                                          "k=v\r\n");

class IniForms : public ::testing::TestWithParam<Form> {};

TEST_P(IniForms, ReadsTheSameKeysAndValuesInEveryForm)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Tarnix.ini");
    WriteAll(path, InForm(GetParam(), SampleText));
    const TIniFile ini(path);
    ASSERT_TRUE(ini.FileExists());
    // The blanks round the value go first, then the matching pair of quotes. With the quotes taken
    // first, the blank after the closing one would hide it.
    EXPECT_EQ(ini.ReadString("run", "gamepath", "x"), QStringLiteral("D:\\游戏\\金庸")); // first wins
    EXPECT_EQ(ini.ReadString("RUN", "NAME", "x"), QStringLiteral("张三"));
    // A quote without its partner is part of the value.
    EXPECT_EQ(ini.ReadString("run", "half", "x"), QStringLiteral("\"open"));
    EXPECT_EQ(ini.ReadString("run", "inner", "x"), QStringLiteral("a\"b\"c"));
    // A key that is there with nothing after '=' gives the empty string; the default is only for a
    // key or section that is absent.
    EXPECT_EQ(ini.ReadString("run", "empty", "x"), QString());
    EXPECT_EQ(ini.ReadString("run", "spaced", "x"), QStringLiteral("中 文"));
    EXPECT_EQ(ini.ReadString("run", "missing", "x"), QStringLiteral("x"));
    EXPECT_EQ(ini.ReadString("nosection", "name", "x"), QStringLiteral("x"));
    // The value does not begin with a quote, so nothing is stripped, and the inner quotes are
    // still there for SplitIniList to go by.
    EXPECT_EQ(ini.ReadString("file", "list", "x"), QStringLiteral("a,,b , 'c,d'"));
    EXPECT_EQ(ini.ReadInteger("run", "hex", 0), 31);
    EXPECT_EQ(ini.ReadInteger("run", "hex2", 0), 32);
    EXPECT_EQ(ini.ReadInteger("run", "neg", 0), -12);
    // Trailing letters spoil the whole number: 12a gives the default 7, not 12.
    EXPECT_EQ(ini.ReadInteger("run", "bad", 7), 7);
    EXPECT_FALSE(ini.ReadBool("run", "flag", true));
    // A Boolean is read as an integer and anything but 0 is true, here $1F = 31.
    EXPECT_TRUE(ini.ReadBool("run", "hex", false));
    EXPECT_TRUE(ini.ValueExists("Run", "Spaced"));
    EXPECT_FALSE(ini.ValueExists("Run", "; 注释行"));
    EXPECT_EQ(ini.ReadString("俔", "k", "x"), QStringLiteral("v"));
    EXPECT_EQ(ini.ReadSections(), QStringList({"Run", "file", "俔"}));
    // Names come in file order with the spelling of their first line. The second gamepath adds
    // nothing, so twelve key lines give eleven names.
    EXPECT_EQ(ini.ReadSection("run"), QStringList({"GamePath", "name", "half", "inner", "hex", "hex2", "neg",
                                                   "bad", "flag", "empty", "spaced"}));
}

// Every byte outside the changed value stays: the comment, the key's spelling,
// the blanks around '=', the line endings (LF here), the byte-order mark and
// the missing final line ending.
TEST_P(IniForms, WriteChangesOnlyItsOwnLine)
{
    const Form form = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("a.ini");
    // The text is cut round the value, so the expected file is the same head and tail with another
    // value between them.
    const QString head = QStringLiteral("; 说明\n[Run]\nKey = ");
    const QString tail = QStringLiteral("\nother=1\n\n[Next]\nlast=中");
    WriteAll(path, InForm(form, head + QStringLiteral("旧值") + tail));

    // This one object makes all four writes, and each expected text is built on the one before, so
    // the order of the steps matters.
    TIniFile ini(path);
    ASSERT_TRUE(ini.WriteString("run", "KEY", QStringLiteral("新的值")));
    EXPECT_EQ(FileBytes(path), InForm(form, head + QStringLiteral("新的值") + tail));
    EXPECT_EQ(ini.ReadString("run", "key", ""), QStringLiteral("新的值"));

    // A new key goes after the section's last key, before the blank line.
    ASSERT_TRUE(ini.WriteInteger("run", "added", -3));
    const QString withKey = head + QStringLiteral("新的值\nother=1\nadded=-3\n\n[Next]\nlast=中");
    EXPECT_EQ(FileBytes(path), InForm(form, withKey));

    // A key at the very end of a file without a final line ending.
    ASSERT_TRUE(ini.WriteBool("next", "flag", true));
    // The line break goes before the new key and none after it, so the file still ends without
    // one.
    const QString withLast = withKey + QStringLiteral("\nflag=1");
    EXPECT_EQ(FileBytes(path), InForm(form, withLast));

    // A new section at the end of the file.
    ASSERT_TRUE(ini.WriteString("新节", "名字", QStringLiteral("值")));
    // The first line break ends the open last line and the second makes a blank line. Unlike an
    // added key, a new section closes its own last line.
    EXPECT_EQ(FileBytes(path), InForm(form, withLast + QStringLiteral("\n\n[新节]\n名字=值\n")));

    const TIniFile again(path);
    EXPECT_EQ(again.ReadInteger("RUN", "Added", 0), -3);
    EXPECT_TRUE(again.ReadBool("Next", "flag", false));
    EXPECT_EQ(again.ReadString("新节", "名字", ""), QStringLiteral("值"));
    // The object that wrote must agree with the fresh one that read the file from disk.
    EXPECT_EQ(ini.ReadString("新节", "名字", ""), QStringLiteral("值"));
}

INSTANTIATE_TEST_SUITE_P(Forms, IniForms, ::testing::Values(Form::Ansi, Form::Utf16, Form::Utf8));

TEST(Ini, ANewFileIsWrittenInCodePage936WithCrLf)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("new.ini");
    TIniFile ini(path);
    EXPECT_FALSE(ini.FileExists());
    // Reading a file that is not there gives the default and does not create it; the first write
    // does.
    EXPECT_EQ(ini.ReadInteger("run", "datacode", 5), 5);
    ASSERT_TRUE(ini.WriteString("run", "name", QStringLiteral("金庸群侠传")));
    ASSERT_TRUE(ini.WriteInteger("run", "datacode", 0));
    EXPECT_TRUE(ini.FileExists());
    EXPECT_EQ(FileBytes(path), Cp936(QStringLiteral("[run]\r\nname=金庸群侠传\r\ndatacode=0\r\n")));
}

// Bytes that are no valid code page 936 text survive a write elsewhere in the file.
TEST(Ini, AWriteKeepsBytesThatDoNotDecode)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.ini");
    // The count is the length of the four lines, 7 + 7 + 9 + 5 = 28, and must follow any change to
    // the literal, since a larger one would read past it.
    const QByteArray before = QByteArray("; \xFF\x80\x81\r\n[run]\r\nodd=\x81\x30\xFE\r\nk=1\r\n", 28);
    WriteAll(path, before);
    TIniFile ini(path);
    ASSERT_TRUE(ini.WriteInteger("run", "k", 22));
    QByteArray expected = before;
    expected.replace("k=1", "k=22");
    EXPECT_EQ(FileBytes(path), expected);
}

// A write does not make the folder. After the failure the object must not show the value it could
// not save, so the read gives the default and not 1.
TEST(Ini, AWriteInAMissingFolderFailsAndReadsStayOld)
{
    QTemporaryDir dir;
    TIniFile ini(dir.filePath("missing/a.ini"));
    EXPECT_FALSE(ini.WriteString("run", "a", "1"));
    EXPECT_EQ(ini.ReadString("run", "a", "def"), QStringLiteral("def"));
    EXPECT_FALSE(QFile::exists(dir.filePath("missing/a.ini")));
}

TEST(Ini, AWriteKeepsWhatAnotherObjectWroteMeanwhile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.ini");
    WriteAll(path, Cp936(QStringLiteral("[run]\r\na=1\r\n")));
    TIniFile first(path);
    TIniFile second(path);
    ASSERT_TRUE(second.WriteString("run", "b", "2"));
    // Both objects were built when the file held only a=1. Saving from that old state would lose
    // b=2, so a write has to start from what the file holds now.
    ASSERT_TRUE(first.WriteString("run", "a", "3"));
    const TIniFile check(path);
    EXPECT_EQ(check.ReadString("run", "a", ""), QStringLiteral("3"));
    EXPECT_EQ(check.ReadString("run", "b", ""), QStringLiteral("2"));
}

// The limit counts characters, not bytes: each one here takes two bytes in the file. The quotes
// come off before the cut, or the opening one would use up a place and remain without its partner.
TEST(Ini, ValuesAreCutAt2047Characters)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.ini");
    const QString value = QString(3000, QChar(0x4E2D));
    WriteAll(path, Cp936(QStringLiteral("[s]\r\nk=\"") + value + QStringLiteral("\"\r\n")));
    const TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("s", "k", ""), QString(2047, QChar(0x4E2D)));
}

// Hex may fill all 32 bits, so $FFFFFFFF is -1, while decimal stops at the signed range and
// 2147483648 gives the default. The default -99 is not the value of any valid row, so it shows a
// refusal.
TEST(Ini, IntegersAreDecimalOrHexElseTheDefault)
{
    const struct {
        const char *text;
        int32_t expected;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"-42", -42},
        {" 17 ", 17},
        {"$ff", 255},
        {"$FFFFFFFF", -1},
        {"0X7fffffff", 0x7FFFFFFF},
        {"0x80000000", INT32_MIN},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", -99},
        {"$100000000", -99},
        {"", -99},
        {"$", -99},
        {"0x", -99},
        {"1.5", -99},
        {"abc", -99},
        {"12 3", -99},
        {"'5'", 5},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("a.ini");
    QString text = QStringLiteral("[n]\r\n");
    for (size_t i = 0; i < std::size(cases); ++i)
        text += QStringLiteral("k%1=%2\r\n").arg(i).arg(QLatin1String(cases[i].text));
    WriteAll(path, Cp936(text));
    const TIniFile ini(path);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ini.ReadInteger("n", QStringLiteral("k%1").arg(i), -99), cases[i].expected)
            << cases[i].text;
    // The keys carry the row numbers of the table: k1 is 42, k0 is 0 and k14 is 0x. A row put in
    // before them shifts these.
    EXPECT_TRUE(ini.ReadBool("n", "k1", false));
    EXPECT_FALSE(ini.ReadBool("n", "k0", true));
    EXPECT_TRUE(ini.ReadBool("n", "k14", true)); // no integer: the default
}

// Quotes stay on the items and only keep separators and line breaks inside them from splitting. In
// "it's" the apostrophe opens nothing, as a double-quoted run is already open, and a quote never
// closed runs to the end.
TEST(IniList, SplitsBySeparatorAndLineBreaksKeepingQuotedRuns)
{
    const struct {
        QString value;
        QChar separator;
        QStringList items;
    } cases[] = {
        {"a,b,c", ',', {"a", "b", "c"}},
        {"a,,b", ',', {"a", "b"}}, // doubled separator: no empty item
        {",a,", ',', {"a"}},
        {" a , b ", ',', {" a ", " b "}}, // no blanks trimmed
        {"a\r\nb\nc,d", ',', {"a", "b", "c", "d"}},
        {"'x,y',\"p,q\"", ',', {"'x,y'", "\"p,q\""}},
        {"\"it's\",z", ',', {"\"it's\"", "z"}},
        {"'a\nb' c", ' ', {"'a\nb'", "c"}},
        {"1  2 3", ' ', {"1", "2", "3"}},
        {"a,'open", ',', {"a", "'open"}},
        {"", ',', {}},
        {",,,", ',', {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SplitIniList(c.value, c.separator), c.items) << c.value.toStdString();
}

TEST(ConfigLocation, FirstArgumentEndingInLowerCaseIniIsTheFile)
{
    QTemporaryDir dir;
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // Read back from the system, since its name for the folder may differ from dir.path() where a
    // link is on the way.
    const QString here = QDir::currentPath() + '/';
    const struct {
        QStringList arguments;
        QString baseDir;
        QString iniName;
    } cases[] = {
        {{"/opt/tarnix/tarnix"}, here, "Tarnix.ini"},
        {{"tarnix", "/games/x/My Game.ini"}, "/games/x/", "My Game.ini"},
        {{"tarnix", "sub/other.ini", "more.ini"}, here + "sub/", "other.ini"},
        {{"tarnix", "/games/x/My.INI"}, here, "Tarnix.ini"},
        {{"tarnix", "/games/x/save.grp", "/games/x/a.ini"}, here, "Tarnix.ini"},
    };
    for (const auto &c : cases) {
        // A wrong name beforehand shows that the default is really set when no argument fits, not
        // just left over.
        IniFileName = "stale.ini";
        FixConfigLocation(c.arguments);
        EXPECT_EQ(BaseDir, c.baseDir) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(IniFileName, c.iniName) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(ConfigFilePath(), c.baseDir + c.iniName);
    }
    // Leaves the temporary folder before dir removes it at the end of the test.
    QDir::setCurrent(cwd);
    ResetGlobals();
}

} // namespace
