/*
 * Turns a file path into an open editor holding that file. OpenHandedOverFile either queues the
 * path behind modal dialogs or passes it on at once; OpenHandedOverNow refuses unlisted extensions
 * with a message, and OpenFileByExtension picks the editor slot by the lower-case extension. Each
 * branch opens or re-uses the editor, then hands the path over through the entry points in
 * EditorEntryPoints. Where certain entry points are unset, it falls back to finding the form's
 * widgets by object name.
 */
#include "shell/registry.h"

#include "platform/paths.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/modalwait.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QWidget>

namespace {

// findChild searches nested children too; when no line edit has that name, nothing changes.
void SetNamedText(QWidget *form, const char *name, const QString &text)
{
    if (auto *edit = form->findChild<QLineEdit *>(QLatin1String(name)))
        edit->setText(text);
}

void SelectInNamedDialog(QWidget *form, const char *name, const QString &path)
{
    if (auto *dialog = form->findChild<QFileDialog *>(QLatin1String(name)))
        dialog->selectFile(path);
}

// click acts like the user's own press, so the button's connected slots run, and a disabled button
// does nothing.
void ClickNamed(QWidget *form, const char *name)
{
    if (auto *button = form->findChild<QAbstractButton *>(QLatin1String(name)))
        button->click();
}

// The text after the last '.' of the file name, with the dot, in lower case.
QString LowerExtension(const QString &path)
{
    // Cutting off the folder first keeps its dots out: "/a.b/readme" gives an empty text,
    // "/a.b/X.Y.GRP" gives ".grp".
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot).toLower();
}

// Both names are set before displaygrplist runs on the form. created tells a fresh editor from a
// re-used one, whose earlier choice is cleared last.
bool OpenArchive(const QString &idxFile, const QString &grpFile)
{
    TEditorEntryPoints &ep = EditorEntryPoints();
    bool created = false;
    QWidget *form = OpenEditor(SlotGrpViewer, &created);
    if (!form)
        return false;
    if (ep.SetArchiveFiles) {
        ep.SetArchiveFiles(form, idxFile, grpFile);
    } else {
        SetNamedText(form, "Edit1", idxFile);
        SetNamedText(form, "Edit2", grpFile);
    }
    if (ep.displaygrplist)
        ep.displaygrplist(form);
    if (!created) {
        if (ep.ClearArchiveChoice) {
            ep.ClearArchiveChoice(form);
        } else if (auto *combo = form->findChild<QComboBox *>(QStringLiteral("ComboBox1"))) {
            // Without the blocker, going to index -1 would emit the combo box's change signals and
            // run whatever is connected to them.
            const QSignalBlocker blocker(combo);
            combo->setCurrentIndex(-1);
        }
    }
    return true;
}

} // namespace

// With newExt ".idx", "data/A.GRP" is first tried as "data/A.idx"; only if that does not exist
// does the search ignoring case run. A name without a dot just gets newExt appended.
QString ArchivePartner(const QString &path, const QString &newExt)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? name : name.left(dot);
    // Cut from the path as given, so the folder keeps its trailing slash and a relative path stays
    // relative.
    const QString folder = path.left(path.size() - name.size());
    const QString partner = folder + stem + newExt;
    if (QFileInfo::exists(partner))
        return partner;
    return ResolveCaseInsensitive(partner);
}

namespace {

// ext must already be lower case and include the dot, as LowerExtension returns it. False means
// either that the editor could not be had or that no branch matches.
bool OpenByExtension(const QString &path, const QString &ext)
{
    TEditorEntryPoints &ep = EditorEntryPoints();
    if (ext == QLatin1String(".pic")) {
        QWidget *form = OpenEditor(SlotPicEditor);
        if (!form)
            return false;
        if (ep.openfile)
            ep.openfile(form, path);
        if (ep.SetPicOpenDialogFileName)
            ep.SetPicOpenDialogFileName(form, path);
        else
            SelectInNamedDialog(form, "OpenDialog1", path);
        return true;
    }
    if (ext == QLatin1String(".txt")) {
        QWidget *form = OpenEditor(SlotScriptImport);
        if (!form)
            return false;
        if (ep.SetScriptFile) {
            ep.SetScriptFile(form, path);
        } else {
            SetNamedText(form, "Edit1", path);
            SelectInNamedDialog(form, "OpenDialog1", path);
        }
        return true;
    }
    // Edit1 always gets the index file and Edit2 the data file, whichever was opened.
    if (ext == QLatin1String(".grp"))
        return OpenArchive(ArchivePartner(path, QStringLiteral(".idx")), path);
    if (ext == QLatin1String(".idx"))
        return OpenArchive(path, ArchivePartner(path, QStringLiteral(".grp")));
    if (ext == QLatin1String(".png") || ext == QLatin1String(".jpg") || ext == QLatin1String(".bmp") ||
        ext == QLatin1String(".gif") || ext == QLatin1String(".jpeg")) {
        QWidget *form = OpenEditor(SlotPicImport);
        if (!form)
            return false;
        // This entry point takes no form, so the path is set first and picdisplay is then called
        // on the form.
        if (ep.SetImportFileName)
            ep.SetImportFileName(path);
        if (ep.picdisplay)
            ep.picdisplay(form);
        return true;
    }
    if (ext == QLatin1String(".imz")) {
        bool created = false;
        QWidget *form = OpenEditor(SlotImzEditor, &created);
        if (!form)
            return false;
        if (ep.SetImzPath)
            ep.SetImzPath(form, path);
        else
            SetNamedText(form, "Edit2", path);
        // A new editor starts in zIMZmode by itself.
        if (!created && ep.SetEditModeIMZ)
            ep.SetEditModeIMZ(form);
        // Comes last because the path and the mode must be in place before the container is shown.
        if (ep.ShowImzContainer)
            ep.ShowImzContainer(form);
        else
            ClickNamed(form, "Button5");
        return true;
    }
    return false;
}

} // namespace

bool OpenFileByExtension(const QString &path)
{
    // An editor made for the file sees which file it is made for.
    const TFileBeingOpened opening(path);
    return OpenByExtension(path, LowerExtension(path));
}

// Keep this list in step with the branches of OpenByExtension: OpenHandedOverNow consults it
// first, so an extension added only there would be refused for handed-over files. The order is
// also the one shown to the user.
const QStringList &OpenedExtensions()
{
    static const QStringList extensions = {
        QStringLiteral(".pic"), QStringLiteral(".txt"), QStringLiteral(".grp"),  QStringLiteral(".idx"),
        QStringLiteral(".png"), QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".bmp"),
        QStringLiteral(".gif"), QStringLiteral(".imz")};
    return extensions;
}

QString NoWindowForFileText(const QString &path)
{
    const QString ext = LowerExtension(path);
    return QDir::toNativeSeparators(path) + QLatin1Char('\n') +
           (ext.isEmpty() ? QStringLiteral("没有能打开无扩展名文件的窗口。")
                          : QStringLiteral("没有能打开%1文件的窗口。").arg(ext)) +
           QLatin1Char('\n') + QStringLiteral("能打开的文件：") + OpenedExtensions().join(QLatin1Char(' '));
}

namespace {

// Since unlisted extensions are turned away first, a false from OpenFileByExtension here means
// that the editor could not be opened.
THandOverResult OpenHandedOverNow(const QString &path)
{
    if (!OpenedExtensions().contains(LowerExtension(path))) {
        ShowMessage(NoWindowForFileText(path));
        return THandOverResult::UnknownKind;
    }
    return OpenFileByExtension(path) ? THandOverResult::Opened : THandOverResult::NotOpened;
}

} // namespace

THandOverResult OpenHandedOverFile(const QString &path)
{
    // Behind the files that already wait, in the order they came.
    if (ModalDialogOpen() || WorkWaitingForModalDialogs() > 0) {
        // The path is captured by value because the call may run long after this function has
        // returned. The later result is discarded; the caller learns only that the file waits.
        RunWhenNoModalDialog([path] { OpenHandedOverNow(path); });
        return THandOverResult::Waiting;
    }
    return OpenHandedOverNow(path);
}
