#include "platform/ui/dialogs.h"

#include "head/rdata.h"
#include "platform/ui/modalwait.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

DialogAnswerFn DialogAnswerHook;
ModalDialogFn ModalDialogHook;

namespace {

QString Title(const QString &caption)
{
    if (!caption.isEmpty())
        return caption;
    const QString name = QGuiApplication::applicationDisplayName();
    return name.isEmpty() ? QStringLiteral("Tarnix") : name;
}

bool Headless()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

// True when the box is answered without showing; result then holds the answer.
bool AnsweredWithoutShowing(const DialogRequest &request, QString &answer, bool &result)
{
    if (DialogAnswerHook) {
        result = DialogAnswerHook(request, answer);
        return true;
    }
    if (Headless()) {
        answer = request.kind == DialogKind::Input ? request.def : QString();
        result = request.kind == DialogKind::Message || request.kind == DialogKind::ConversionError;
        return true;
    }
    return false;
}

// The Chinese captions of the standard buttons, whatever Qt translation is loaded.
bool AskBox(QWidget *owner, QMessageBox::Icon icon, const QString &caption, const QString &text, bool yesNo)
{
    QMessageBox box(icon, Title(caption), text, QMessageBox::NoButton, owner);
    QPushButton *accept = box.addButton(yesNo ? QStringLiteral("是(&Y)") : QStringLiteral("确定"),
                                        yesNo ? QMessageBox::YesRole : QMessageBox::AcceptRole);
    QPushButton *reject = box.addButton(yesNo ? QStringLiteral("否(&N)") : QStringLiteral("取消"),
                                        yesNo ? QMessageBox::NoRole : QMessageBox::RejectRole);
    box.setDefaultButton(accept);
    box.setEscapeButton(reject);
    box.exec();
    return box.clickedButton() == accept;
}

void OkBox(QWidget *owner, QMessageBox::Icon icon, const QString &caption, const QString &text)
{
    QMessageBox box(icon, Title(caption), text, QMessageBox::NoButton, owner);
    QPushButton *ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

} // namespace

void ShowMessage(const QString &text, QWidget *owner)
{
    const TModalScope modal;
    QString answer;
    bool result = false;
    if (AnsweredWithoutShowing({DialogKind::Message, Title(QString()), text, QString()}, answer, result))
        return;
    OkBox(owner, QMessageBox::NoIcon, QString(), text);
}

void ShowMessageBox(QWidget *owner, const QString &text, const QString &caption, MessageIcon icon)
{
    const TModalScope modal;
    QString answer;
    bool result = false;
    if (AnsweredWithoutShowing({DialogKind::Message, Title(caption), text, QString()}, answer, result))
        return;
    const QMessageBox::Icon icons[] = {QMessageBox::NoIcon, QMessageBox::Information, QMessageBox::Warning,
                                       QMessageBox::Critical};
    OkBox(owner, icons[int(icon)], caption, text);
}

bool AskOkCancel(QWidget *owner, const QString &text, const QString &caption)
{
    const TModalScope modal;
    QString answer;
    bool result = false;
    if (AnsweredWithoutShowing({DialogKind::OkCancel, Title(caption), text, QString()}, answer, result))
        return result;
    return AskBox(owner, QMessageBox::Question, caption, text, false);
}

bool AskYesNo(QWidget *owner, const QString &text, const QString &caption)
{
    const TModalScope modal;
    QString answer;
    bool result = false;
    if (AnsweredWithoutShowing({DialogKind::YesNo, Title(caption), text, QString()}, answer, result))
        return result;
    return AskBox(owner, QMessageBox::Question, caption, text, true);
}

TAnswer AskYesNoCancel(QWidget *owner, const QString &text, const QString &caption)
{
    const TModalScope modal;
    QString answer;
    bool result = false;
    if (AnsweredWithoutShowing({DialogKind::YesNoCancel, Title(caption), text, QString()}, answer, result))
        return result ? TAnswer::Yes : answer == QLatin1String("no") ? TAnswer::No : TAnswer::Cancel;
    QMessageBox box(QMessageBox::Question, Title(caption), text, QMessageBox::NoButton, owner);
    QPushButton *yes = box.addButton(QStringLiteral("是(&Y)"), QMessageBox::YesRole);
    QPushButton *no = box.addButton(QStringLiteral("否(&N)"), QMessageBox::NoRole);
    QPushButton *cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == yes)
        return TAnswer::Yes;
    return box.clickedButton() == no ? TAnswer::No : TAnswer::Cancel;
}

QString InputBox(const QString &caption, const QString &prompt, const QString &def, QWidget *owner)
{
    const TModalScope modal;
    QString answer;
    bool result = false;
    if (AnsweredWithoutShowing({DialogKind::Input, caption, prompt, def}, answer, result))
        return result ? answer : def;
    QInputDialog dialog(owner);
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setTextValue(def);
    dialog.setOkButtonText(QStringLiteral("确定"));
    dialog.setCancelButtonText(QStringLiteral("取消"));
    if (dialog.exec() != QDialog::Accepted)
        return def;
    return dialog.textValue();
}

void ShowConversionError(const EConvertError &error, QWidget *owner)
{
    const TModalScope modal;
    const QString text = error.message();
    QString answer;
    bool result = false;
    if (AnsweredWithoutShowing({DialogKind::ConversionError, Title(QString()), text, QString()}, answer,
                               result))
        return;
    OkBox(owner, QMessageBox::Critical, QString(), text);
}

QString FolderPickerStart(const QString &folder)
{
    QString path = folder;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path.trimmed().isEmpty())
        return QDir::homePath();
    // A folder that has gone opens the picker at the nearest folder above it that still exists.
    QString at = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!QFileInfo(at).isDir()) {
        const QString up = QFileInfo(at).absolutePath();
        if (up == at)
            return QDir::homePath();
        at = up;
    }
    return at;
}

bool BrowseForFolder(QWidget *owner, const QString &title, QString &folder, const QString &from)
{
    const TModalScope modal;
    const QString start = FolderPickerStart(from.isEmpty() ? folder : from);
    QString answer;
    bool result = false;
    if (AnsweredWithoutShowing({DialogKind::Folder, title, QString(), start}, answer, result)) {
        folder = result ? answer : QString();
        return result && !folder.isEmpty();
    }
    folder = QFileDialog::getExistingDirectory(owner, title, start, QFileDialog::ShowDirsOnly);
    return !folder.isEmpty();
}

int RunModal(QDialog &dialog)
{
    const TModalScope modal;
    dialog.setResult(0);
    if (ModalDialogHook)
        return ModalDialogHook(dialog);
    if (Headless())
        return 2;
    return dialog.exec();
}
