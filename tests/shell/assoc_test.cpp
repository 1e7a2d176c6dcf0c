// File associations: the keys of one extension under both roots of the store,
// the user's choice dropped, the desktop entry, MIME type and default
// application written from them (a FIFO at the list's name named at once),
// the order and failure handling of the dialog.
#include "head/globals.h"
#include "platform/registrystore.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editorregistry.h"
#include "shell/assoc.h"
#include "shell/assocxdg.h"
#include "shell/fileassociationdialog.h"
#include "shell/mainwindow.h"
#include "test_app.h"
#include "test_files.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Associates extensions with a program and reads back what was written: the key store, the desktop
// entry, the MIME package and mimeapps.list. The fixture points the XDG data and config folders
// into a temporary home before a test body runs, counts change notifications instead of sending
// them, and answers dialogs with false while keeping their text. Tests either call the
// registration directly or drive the modal dialog through RunDialog, then inspect the store and
// the files. LaunchedWords decodes Exec lines on its own, so the quoting is checked by a round
// trip as well as by its exact text.
class AssocTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        EnsureApplication();
        ASSERT_TRUE(home.isValid());
        oldData = qgetenv("XDG_DATA_HOME");
        oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
        AssociationsChangedHook = [this] { ++notified; };
        BaseDir.clear(); // no configuration in use unless a test sets one
        DialogAnswerHook = [this](const DialogRequest &request, QString &) {
            messages.push_back(request.text);
            return false;
        };
    }
    void TearDown() override
    {
        UnregisterEditor(SlotPicEditor);
        BaseDir.clear();
        IniFileName = QStringLiteral("Tarnix.ini");
        delete TheFileAssociationDialog;
        // This table also names the dialog deleted above, so it is emptied before the next test
        // can find the old form in it.
        MainFormDialogs() = TMainFormDialogs{};
        AssociationsChangedHook = NotifyAssociationsChanged;
        DialogAnswerHook = nullptr;
        qputenv("XDG_DATA_HOME", oldData);
        qputenv("XDG_CONFIG_HOME", oldConfig);
    }
    // exec() blocks in its own event loop, so the action is queued beforehand with a zero timer
    // and runs once that loop turns. If the action leaves the form open, Button2 is pressed for
    // it, since exec() would otherwise never return. The result is 1 after Button1 and 2 after
    // Button2.
    int RunDialog(std::function<void(FileAssociationDialog *)> act)
    {
        FileAssociationDialog *form = CreateFileAssociationDialog();
        QTimer::singleShot(0, form, [form, act] {
            act(form);
            if (form->isVisible())
                form->Button2->click();
        });
        return form->exec();
    }
    // The extensions registered so far, from the store's root keys, in key order.
    QStringList Registered()
    {
        TRegistryStore store(RegistryStorePath());
        store.SetRootKey(TRootKey::HKEY_CLASSES_ROOT);
        QStringList exts;
        for (const QString &name : store.GetKeyNames(QString())) {
            // Each extension has a key with a leading dot and a second one for its file type:
            // ".grp" is listed as "grp", while "grpQVfile" is passed over.
            if (name.startsWith(QLatin1Char('.')))
                exts << name.mid(1);
        }
        return exts;
    }

    QTemporaryDir home;
    QByteArray oldData, oldConfig;
    int notified = 0;
    std::vector<QString> messages;
};

TEST_F(AssocTest, OneExtensionWritesTheFiveKeysUnderBothRootsAndItsDesktopForm)
{
    {
        // Plants a user's choice for .txt that the registration has to remove. The inner scope
        // ends this store object before the registration runs.
        TRegistryStore store(RegistryStorePath());
        store.SetRootKey(TRootKey::HKEY_CURRENT_USER);
        ASSERT_TRUE(store.CreateKey(QStringLiteral(
            "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.txt\\UserChoice")));
    }
    // QFile::open does not create missing folders, so the config folder has to exist before the
    // list is written.
    QDir().mkpath(home.path() + QStringLiteral("/config"));
    QFile list(home.path() + QStringLiteral("/config/mimeapps.list"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write("# mine\n[Default Applications]\ntext/plain=gedit.desktop;\nimage/png=eog.desktop;\n");
    list.close();

    // The blank in the path makes quotes necessary in both the store's command and the Exec line.
    const QString program = QStringLiteral("/opt/Tar nix/tarnix");
    QString error;
    // The 4 is the icon index and ends up as ",4" after the program in DefaultIcon.
    ASSERT_TRUE(RegisterFileAssociation(QStringLiteral("txt"), program, 4, &error)) << error.toStdString();
    EXPECT_EQ(notified, 1);

    TRegistryStore store(RegistryStorePath());
    // The same five values are expected twice: directly under HKEY_CLASSES_ROOT, and below
    // Software\Classes under HKEY_CURRENT_USER. The empty prefix selects the first root, so ".txt"
    // there corresponds to "Software\Classes\.txt" in the second.
    for (const QString &prefix : {QString(), QStringLiteral("Software\\Classes\\")}) {
        const TRootKey root = prefix.isEmpty() ? TRootKey::HKEY_CLASSES_ROOT : TRootKey::HKEY_CURRENT_USER;
        EXPECT_EQ(store.Value(root, prefix + QStringLiteral(".txt")), QStringLiteral("txtQVfile"));
        EXPECT_EQ(store.Value(root, prefix + QStringLiteral("txtQVfile")),
                  QStringLiteral("txt - Tarnix Formal文件"));
        EXPECT_EQ(store.Value(root, prefix + QStringLiteral("txtQVfile\\DefaultIcon")),
                  program + QStringLiteral(",4"));
        EXPECT_EQ(store.Value(root, prefix + QStringLiteral("txtQVfile\\shell\\open\\command")),
                  QStringLiteral("\"/opt/Tar nix/tarnix\" \"%1\""));
        EXPECT_EQ(store.Value(root, prefix + QStringLiteral("txtQVfile\\shell\\open")),
                  QStringLiteral("使用Tarnix Formal打开"));
    }
    store.SetRootKey(TRootKey::HKEY_CURRENT_USER);
    EXPECT_FALSE(store.KeyExists(QStringLiteral(
        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.txt\\UserChoice")));

    const QString entry = QString::fromUtf8(
        FileBytes(home.path() + QStringLiteral("/data/applications/tarnix-txtQVfile.desktop")));
    EXPECT_TRUE(entry.contains(QStringLiteral("Exec=\"/opt/Tar nix/tarnix\" %f\n"))) << entry.toStdString();
    EXPECT_TRUE(entry.contains(QStringLiteral("MimeType=text/plain;\n")));
    EXPECT_TRUE(entry.contains(QStringLiteral("Comment=使用Tarnix Formal打开\n")));
    // The common type needs no package of ours.
    EXPECT_FALSE(QFile::exists(home.path() + QStringLiteral("/data/mime/packages/tarnix-txt.xml")));
    // Only the text/plain line is replaced; the comment line and the image/png line keep their
    // place. The group that was absent is added at the end after a blank line.
    EXPECT_EQ(
        FileBytes(home.path() + QStringLiteral("/config/mimeapps.list")),
        QByteArray("# mine\n[Default Applications]\ntext/plain=tarnix-txtQVfile.desktop;\n"
                   "image/png=eog.desktop;\n\n[Added Associations]\ntext/plain=tarnix-txtQVfile.desktop;\n"));

    // An index of -1 leaves the comma and number out, so DefaultIcon is the bare program path.
    // Unlike txt, grp gets a type of its own, which needs a package tying *.grp to it.
    ASSERT_TRUE(RegisterFileAssociation(QStringLiteral("grp"), program, -1, &error));
    EXPECT_EQ(TRegistryStore(RegistryStorePath())
                  .Value(TRootKey::HKEY_CLASSES_ROOT, QStringLiteral("grpQVfile\\DefaultIcon")),
              program);
    const QByteArray package = FileBytes(home.path() + QStringLiteral("/data/mime/packages/tarnix-grp.xml"));
    EXPECT_TRUE(package.contains("type=\"application/x-tarnix-grp\""));
    EXPECT_TRUE(package.contains("pattern=\"*.grp\""));
    EXPECT_TRUE(package.contains(QStringLiteral("grp - Tarnix Formal文件").toUtf8()));
}

TEST_F(AssocTest, ExtensionsThatAreNoPlainNamesAreRefused)
{
    // The extension becomes part of key names and file names, so separators, blanks, inner dots
    // and the empty string must be refused. The refusal has to come before the first write:
    // afterwards there is no store file and no notification.
    for (const char *ext : {"", "../x", "a\\b", "a b", "g.rp"}) {
        QString error;
        EXPECT_FALSE(RegisterFileAssociation(QLatin1String(ext), QStringLiteral("/p"), 1, &error)) << ext;
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_FALSE(QFile::exists(RegistryStorePath()));
    EXPECT_EQ(notified, 0);
}

// The words a launcher hands the program for an Exec value, by the desktop
// entry rules: the string's escapes undone, the value split at blanks with
// its quoting undone, then "%%" as '%' and %f as the file.
QStringList LaunchedWords(const QString &exec, const QString &file)
{
    // First pass, the string escapes: two backslashes before a dollar sign become one, which the
    // quoting pass below then consumes. An unknown escape yields its second character, and a lone
    // backslash at the end stays.
    QString value;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        if (exec[i] == QLatin1Char('\\') && i + 1 < exec.size()) {
            const QChar e = exec[++i];
            value += e == QLatin1Char('s')   ? QChar(' ')
                     : e == QLatin1Char('n') ? QChar('\n')
                     : e == QLatin1Char('t') ? QChar('\t')
                     : e == QLatin1Char('r') ? QChar('\r')
                                             : e;
        } else {
            value += exec[i];
        }
    }
    QStringList args;
    QString arg;
    // inArg is kept apart from arg being empty, so that a quoted empty string still counts as a
    // word while a run of blanks adds none.
    bool inArg = false, quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (quoted) {
            // Inside quotes a backslash escapes only the double quote, backtick, dollar sign and
            // backslash; before any other character it stands for itself.
            if (c == QLatin1Char('\\') && i + 1 < value.size() &&
                QStringLiteral("\"`$\\").contains(value[i + 1]))
                arg += value[++i];
            else if (c == QLatin1Char('"'))
                quoted = false;
            else
                arg += c;
        } else if (c == QLatin1Char(' ')) {
            if (inArg)
                args << arg;
            arg.clear();
            inArg = false;
        } else {
            inArg = true;
            if (c == QLatin1Char('"'))
                quoted = true;
            else
                arg += c;
        }
    }
    // The last word has no blank after it to close it.
    if (inArg)
        args << arg;
    // Field codes are replaced only after the split, so a file such as "/g/a b.grp" stays one word
    // despite its blank. An unexpected code leaves a marker in the word, which makes the
    // comparison fail.
    for (QString &a : args) {
        QString out;
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (a[i] == QLatin1Char('%') && i + 1 < a.size()) {
                const QChar code = a[++i];
                out += code == QLatin1Char('f')   ? file
                       : code == QLatin1Char('%') ? QStringLiteral("%")
                                                  : QStringLiteral("<bad field code>");
            } else {
                out += a[i];
            }
        }
        a = out;
    }
    return args;
}

TEST_F(AssocTest, ExecLinesQuoteEveryWordTheLauncherWouldChange)
{
    // Two layers of escaping add up. For the path /o/a\b the quoting doubles the backslash and the
    // string escape doubles it again, so four stand in the Exec value; a dollar sign gets one from
    // quoting, which the string escape makes two. A percent sign is doubled but needs no quotes by
    // itself, as /o/100%/t shows.
    const std::pair<const char *, const char *> cases[] = {
        {"/opt/tarnix", "/opt/tarnix %f"},
        {"/opt/a b/t", "\"/opt/a b/t\" %f"},
        {"/o/$HOME/t", "\"/o/\\\\$HOME/t\" %f"},
        {"/o/100%/t", "/o/100%%/t %f"},
        {"/o/a\\b", "\"/o/a\\\\\\\\b\" %f"},
        {"/o/`x`", "\"/o/\\\\`x\\\\`\" %f"},
        {"/o/a\"b/t", "\"/o/a\\\\\"b/t\" %f"},
        {"/o/%1 x/t", "\"/o/%%1 x/t\" %f"},
        {"/o/%f \"%1\"/t", "\"/o/%%f \\\\\"%%1\\\\\"/t\" %f"},
    };
    for (const auto &[program, exec] : cases) {
        QString out;
        ASSERT_TRUE(DesktopExecOf({QString::fromUtf8(program)}, out)) << program;
        EXPECT_EQ(out, QString::fromUtf8(exec)) << program;
        // The decoded words must be exactly the program and the file, which also catches an error
        // in the expected text above.
        EXPECT_EQ(LaunchedWords(out, QStringLiteral("/g/a b.grp")),
                  QStringList({QString::fromUtf8(program), QStringLiteral("/g/a b.grp")}))
            << program;
    }
    QString out;
    // A line break in a word, or no words at all, makes the conversion report failure instead of
    // giving a line.
    EXPECT_FALSE(DesktopExecOf({QStringLiteral("/o/a\nb")}, out));
    EXPECT_FALSE(DesktopExecOf({}, out));

    // The entry names the program itself, whose path the store's command form
    // ("path" "%1") cannot hold when it has a double quote.
    const QString program = QStringLiteral("/opt/100% \"new\"/tarnix");
    QString error;
    ASSERT_TRUE(RegisterFileAssociation(QStringLiteral("grp"), program, 1, &error)) << error.toStdString();
    const QString entry = QString::fromUtf8(
        FileBytes(home.path() + QStringLiteral("/data/applications/tarnix-grpQVfile.desktop")));
    // The search includes the newline so that it matches only at the start of a line; the 6 skips
    // that newline and the five characters of "Exec=".
    const qsizetype at = entry.indexOf(QStringLiteral("\nExec=")) + 6;
    const QString exec = entry.mid(at, entry.indexOf(QLatin1Char('\n'), at) - at);
    EXPECT_EQ(LaunchedWords(exec, QStringLiteral("/g/x.grp")),
              QStringList({program, QStringLiteral("/g/x.grp")}))
        << exec.toStdString();
}

TEST_F(AssocTest, DefaultApplicationKeepsOtherLinesAndLiftsARemoval)
{
    // The sample mixes line endings on purpose: the untouched header keeps its CRLF, while the
    // rewritten line ends in LF. The entry already listed second moves to the front instead of
    // appearing twice. The removal line for image/gif held nothing else, so it disappears whole,
    // while image/png stays removed.
    const QByteArray before =
        "[Added Associations]\r\nimage/gif=gimp.desktop;tarnix-gifQVfile.desktop;\r\n"
        "[Removed Associations]\nimage/gif=tarnix-gifQVfile.desktop;\nimage/png=x.desktop;\n";
    EXPECT_EQ(SetDefaultApplication(before, QStringLiteral("image/gif"),
                                    QStringLiteral("tarnix-gifQVfile.desktop")),
              QByteArray("[Added Associations]\r\nimage/gif=tarnix-gifQVfile.desktop;gimp.desktop;\n"
                         "[Removed Associations]\nimage/png=x.desktop;\n\n"
                         "[Default Applications]\nimage/gif=tarnix-gifQVfile.desktop;\n"));
}

TEST_F(AssocTest, DialogRegistersTheRecommendedBoxesWithImzLast)
{
    // .pic is recommended only while an editor opens it.
    for (const bool picEditor : {false, true}) {
        // The second round must start from an empty store, or the extensions of the first would be
        // seen at its first notification.
        QFile::remove(RegistryStorePath());
        if (picEditor)
            RegisterEditor(SlotPicEditor, QString(), [](QWidget *parent) { return new QWidget(parent); });
        QStringList order;
        // The store lists its keys in key order, not in the order they were made. Looking at each
        // notification and adding only unseen names recovers the real order; a single look at the
        // end would put imz before pic.
        AssociationsChangedHook = [this, &order] {
            for (const QString &ext : Registered()) {
                if (!order.contains(ext))
                    order << ext;
            }
        };
        EXPECT_EQ(
            RunDialog([picEditor](FileAssociationDialog *form) {
                EXPECT_EQ(form->windowTitle(), QStringLiteral("文件关联设置"));
                // Boxes 0, 1 and 8 start checked in both rounds, and box 2 joins them only when
                // the picture editor is registered.
                for (int i = 0; i < 9; ++i)
                    EXPECT_EQ(form->CheckBoxes[i]->isChecked(), i <= 1 || i == 8 || (i == 2 && picEditor))
                        << i;
                form->Button1->click();
            }),
            1);
        const QStringList want =
            picEditor ? QStringList{"grp", "idx", "pic", "imz"} : QStringList{"grp", "idx", "imz"};
        EXPECT_EQ(order, want);
        EXPECT_TRUE(messages.empty());
        for (QCheckBox *box : TheFileAssociationDialog->CheckBoxes)
            EXPECT_FALSE(box->isChecked()); // FormClose
        EXPECT_EQ(MainFormDialogs().FileAssociations, TheFileAssociationDialog);
    }
}

TEST_F(AssocTest, DesktopEntryStartsOnTheConfigurationInUse)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    // The blank in the folder forces quotes around the configuration path, while the program path
    // without one stays bare.
    BaseDir = base.path() + QStringLiteral("/my game/");
    IniFileName = QStringLiteral("Mod.ini");
    QString error;
    ASSERT_TRUE(RegisterFileAssociation(QStringLiteral("grp"), QStringLiteral("/opt/tarnix"), 1, &error))
        << error.toStdString();
    const QString entry = QString::fromUtf8(
        FileBytes(home.path() + QStringLiteral("/data/applications/tarnix-grpQVfile.desktop")));
    // The configuration file goes between the program and %f, so the launcher passes it ahead of
    // the file to open.
    EXPECT_TRUE(entry.contains(QStringLiteral("Exec=/opt/tarnix \"%1\" %f\n").arg(BaseDir + IniFileName)))
        << entry.toStdString();
    EXPECT_TRUE(entry.contains(QStringLiteral("Path=%1\n").arg(BaseDir))) << entry.toStdString();
    // The store keeps the command as it always was.
    EXPECT_EQ(TRegistryStore(RegistryStorePath())
                  .Value(TRootKey::HKEY_CLASSES_ROOT, QStringLiteral("grpQVfile\\shell\\open\\command")),
              QStringLiteral("\"/opt/tarnix\" \"%1\""));
}

TEST_F(AssocTest, DialogWithNothingCheckedOrCancelledWritesNothing)
{
    // Button1 with no box checked still returns 1, so the result alone does not tell whether
    // something was registered; the missing store file does.
    EXPECT_EQ(RunDialog([](FileAssociationDialog *form) {
                  for (QCheckBox *box : form->CheckBoxes)
                      box->setChecked(false);
                  form->Button1->click();
              }),
              1);
    EXPECT_EQ(RunDialog([](FileAssociationDialog *form) {
                  form->CheckBoxes[3]->setChecked(true);
                  form->Button2->click();
              }),
              2);
    EXPECT_FALSE(QFile::exists(RegistryStorePath()));
    // Shown again, the recommended four are checked again.
    RunDialog([](FileAssociationDialog *form) {
        EXPECT_TRUE(form->CheckBoxes[8]->isChecked());
        EXPECT_FALSE(form->CheckBoxes[3]->isChecked());
    });
    EXPECT_EQ(notified, 0);
}

TEST_F(AssocTest, FailureStopsTheDialogAndKeepsEarlierExtensions)
{
    // A folder where pic's MIME package should be written.
    ASSERT_TRUE(QDir().mkpath(home.path() + QStringLiteral("/data/mime/packages/tarnix-pic.xml")));
    // No picture editor is registered here, so box 2 has to be checked by hand. Grp and idx
    // succeed, pic fails on its package, and gif and imz, which come later, are never tried.
    EXPECT_EQ(RunDialog([](FileAssociationDialog *form) {
                  form->CheckBoxes[2]->setChecked(true); // pic
                  form->CheckBoxes[7]->setChecked(true); // gif, after pic in the order
                  form->Button1->click();
              }),
              1);
    // One message for the whole run: the dialog stops at the first failure instead of reporting
    // each extension left. It also closes with result 1, just as after a success.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], QStringLiteral("设置失败，win7用户请以管理员身份运行!"));
    EXPECT_EQ(notified, 2); // grp and idx
    const QStringList registered = Registered();
    EXPECT_TRUE(registered.contains(QStringLiteral("grp")));
    EXPECT_TRUE(registered.contains(QStringLiteral("idx")));
    EXPECT_TRUE(registered.contains(QStringLiteral("pic"))); // its keys stand, its desktop form does not
    EXPECT_FALSE(registered.contains(QStringLiteral("gif")));
    EXPECT_FALSE(registered.contains(QStringLiteral("imz")));
    EXPECT_FALSE(TheFileAssociationDialog->isVisible());
}

// A FIFO at the default-application list's name: the association says so at
// once and leaves it there.
TEST_F(AssocTest, AFifoAtTheDefaultApplicationListIsNamedAndNotWaitedFor)
{
    // Opening a FIFO for reading normally blocks until a writer appears, and none comes here, so a
    // plain open of the list would hang the registration.
    ASSERT_TRUE(QDir().mkpath(home.path() + QStringLiteral("/config")));
    const QString fifo = home.path() + QStringLiteral("/config/mimeapps.list");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
    const FifoWatch watch(fifo);
    QElapsedTimer took;
    took.start();
    QString error;
    EXPECT_FALSE(RegisterFileAssociation(QStringLiteral("txt"), QStringLiteral("/opt/tarnix"), 4, &error));
    // The limit is one second, in milliseconds; it tells an immediate refusal from a wait that
    // merely ended later.
    EXPECT_LT(took.elapsed(), 1000);
    EXPECT_TRUE(error.contains(fifo) && error.contains(QStringLiteral("命名管道"))) << error.toStdString();
    // Existing but not being a regular file shows that the FIFO was neither deleted nor replaced
    // by a newly written list.
    EXPECT_TRUE(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
}

} // namespace
