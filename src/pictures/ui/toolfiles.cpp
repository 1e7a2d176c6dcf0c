/*
 * Asks for file paths through a Qt dialog. The list call tries the picture hook first, then gives
 * up on a platform without a screen, and only then builds a dialog; the single-file call takes the
 * first entry of that list.
 */
#include "pictures/ui/toolfiles.h"

#include "platform/ui/dialogs.h"
#include "platform/ui/modalwait.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>

TPictureToolFileHook PictureToolFileHook;

QStringList ChoosePictureToolFiles(QWidget *owner, const QString &filter, TFileChoice kind,
                                   const QString &start)
{
    // Opened before the hook is asked, so an answer from the hook comes within the same scope as
    // one from a real dialog.
    const TModalScope modal;
    if (PictureToolFileHook)
        return PictureToolFileHook(filter, kind);
    const QString platform = QGuiApplication::platformName();
    if (!ModalDialogHook && (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")))
        return {};
    QFileDialog dialog(owner);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilter(filter);
    dialog.setAcceptMode(kind == TFileChoice::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(kind == TFileChoice::Save       ? QFileDialog::AnyFile
                       : kind == TFileChoice::OpenMany ? QFileDialog::ExistingFiles
                                                       : QFileDialog::ExistingFile);
    PrepareFileDialog(&dialog);
    const QFileInfo at(start);
    if (!start.isEmpty() && at.isDir()) {
        dialog.setDirectory(start);
    } else if (!start.isEmpty()) {
        // A file: its folder, with its name chosen.
        dialog.setDirectory(at.absolutePath());
        // A start that does not exist also comes here, so a Save can propose the name of a file
        // yet to be written.
        dialog.selectFile(at.fileName());
    }
    if (RunModal(dialog) != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

QString ChoosePictureToolFile(QWidget *owner, const QString &filter, TFileChoice kind, const QString &start)
{
    const QStringList files = ChoosePictureToolFiles(owner, filter, kind, start);
    return files.isEmpty() ? QString() : files.first();
}
