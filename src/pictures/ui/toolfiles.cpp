#include "pictures/ui/toolfiles.h"

#include "platform/ui/dialogs.h"
#include "platform/ui/modalwait.h"

#include <QFileDialog>
#include <QGuiApplication>

TPictureToolFileHook PictureToolFileHook;

QStringList ChoosePictureToolFiles(QWidget *owner, const QString &filter, TFileChoice kind,
                                   const QString &folder)
{
    const TModalScope modal;
    if (PictureToolFileHook)
        return PictureToolFileHook(filter, kind);
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return {};
    QFileDialog dialog(owner);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilter(filter);
    PrepareFileDialog(&dialog);
    if (!folder.isEmpty())
        dialog.setDirectory(folder);
    dialog.setAcceptMode(kind == TFileChoice::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(kind == TFileChoice::Save       ? QFileDialog::AnyFile
                       : kind == TFileChoice::OpenMany ? QFileDialog::ExistingFiles
                                                       : QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

QString ChoosePictureToolFile(QWidget *owner, const QString &filter, TFileChoice kind, const QString &folder)
{
    const QStringList files = ChoosePictureToolFiles(owner, filter, kind, folder);
    return files.isEmpty() ? QString() : files.first();
}
