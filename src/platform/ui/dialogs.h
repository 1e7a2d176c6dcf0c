// Message and input boxes with the system's own texts, and the one
// conversion-error box for numbers that are no numbers.
#pragma once

#include <QString>

#include <functional>
#include <memory>

class QDialog;
class QFileDialog;
class QMessageBox;
class QWidget;
class EConvertError;

// Every box below is Qt's message box, at least as wide as CaptionRoom says its
// caption needs in a window manager's title bar, so that the caption is never cut
// short, also over a short text; the width is part of the box's layout, so it
// holds whenever the box lays itself out again. A box stands in the middle of
// its owner's window, or, while that is not shown, of the active window or the
// program's main window. The width a window needs to show `caption`
// whole in its title bar: the caption
// in the platform's title font (bold, and no smaller than the window's own font),
// beside four squares as wide as the bar is high (the window menu's icon and the
// buttons minimise, maximise and close), with two average characters of margin at
// each end. The bar is taken as high as the style's title bar or 1.75 lines of
// the title font, whichever is higher. The window manager's own font and buttons
// are not known to the program; these stand in for them.
int CaptionRoom(const QString &caption, const QWidget *window = nullptr);
// The OK box of ShowMessage (an empty caption) or ShowMessageBox, made but not
// shown, so that it can be measured.
std::unique_ptr<QMessageBox> MakeOkBox(const QString &text, const QString &caption = QString(),
                                       QWidget *owner = nullptr);

// Plain OK box (ShowMessage).
void ShowMessage(const QString &text, QWidget *owner = nullptr);
// An OK box with its own caption and icon (MessageBox with MB_ICONINFORMATION / MB_ICONERROR...).
enum class MessageIcon { None, Information, Warning, Error };
void ShowMessageBox(QWidget *owner, const QString &text, const QString &caption, MessageIcon icon);
// Which button of a question Enter presses: OK or Yes, unless a wrong Enter would
// lose what the user has (edits, a file): then Cancel or No.
enum class TDefaultButton { Accept, Reject };
// OK/Cancel box; true for OK.
bool AskOkCancel(QWidget *owner, const QString &text, const QString &caption = QString(),
                 TDefaultButton def = TDefaultButton::Accept);
// Yes/No box; true for Yes.
bool AskYesNo(QWidget *owner, const QString &text, const QString &caption = QString(),
              TDefaultButton def = TDefaultButton::Accept);
// Yes/No/Cancel box; closing it is Cancel.
enum class TAnswer { Yes, No, Cancel };
TAnswer AskYesNoCancel(QWidget *owner, const QString &text, const QString &caption = QString());
// Input box: the typed text, or def when cancelled.
QString InputBox(const QString &caption, const QString &prompt, const QString &def, QWidget *owner = nullptr);
// The application's default error box for a text that is no integer.
void ShowConversionError(const EConvertError &error, QWidget *owner = nullptr);
// Folder picker, opened at FolderPickerStart(from), or at FolderPickerStart(folder) when from
// is empty; false with an empty folder on cancel. The hook sees the start as the request's def.
bool BrowseForFolder(QWidget *owner, const QString &title, QString &folder, const QString &from = QString());
// Where the picker opens for folder ('\\' or '/' separated): the folder itself, else the
// nearest folder above it that exists, else (and for an empty name) the home folder.
QString FolderPickerStart(const QString &folder);

// Readies a file dialog of the program's windows before it is shown (or, for a
// window that points it at a folder itself, when it is made). The first time, a
// dialog that no window pointed at a file opens in the game folder, not in the
// folder the program was started from; later it opens where the user left it. Its file list
// shows sizes and dates in the program's own locale, and its columns (size, type, date) are
// as wide as what they show, and each time it shows the
// dialog is made large enough for them beside the names and the places.
void PrepareFileDialog(QFileDialog *dialog);
// The file list alone, for a dialog that chooses where it opens itself (the
// folder picker): its sizes and dates in the program's own locale (QLocale(),
// not the system's), its columns as above.
void PrepareFileList(QFileDialog *dialog);

// Headless answering. When DialogAnswerHook is set, every box above asks it
// instead of showing itself: the hook gets the request and returns true for
// OK / Yes (for an input box or folder picker it also sets answer). Tests set
// it (and reset it to nullptr) so that no modal box ever blocks them. Without a
// hook on the "offscreen" or "minimal" platform, boxes answer Cancel / No, the
// input box its default and the folder picker cancels. A Yes/No/Cancel box
// takes true as Yes, false with the answer "no" as No, anything else as Cancel.
enum class DialogKind { Message, OkCancel, YesNo, Input, ConversionError, Folder, YesNoCancel };
struct DialogRequest {
    DialogKind kind;
    QString caption;
    QString text; // message or prompt
    QString def;  // input box default; the folder a folder picker opens at
    TDefaultButton button = TDefaultButton::Accept; // what Enter presses in a question
};
using DialogAnswerFn = std::function<bool(const DialogRequest &request, QString &answer)>;
extern DialogAnswerFn DialogAnswerHook;

// Shows a modal dialog and returns its result (1 OK, 2 Cancel). When ModalDialogHook is
// set it gets the dialog instead of the user and returns the result; tests click the
// dialog's buttons from it (accept() and reject() still decide). Without a hook on the
// "offscreen" or "minimal" platform the dialog is not shown and the result is 2.
using ModalDialogFn = std::function<int(QDialog &dialog)>;
extern ModalDialogFn ModalDialogHook;
int RunModal(QDialog &dialog);
