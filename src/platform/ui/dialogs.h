// Message and input boxes with the system's own texts, and the one
// conversion-error box for numbers that are no numbers.
#pragma once

#include <QString>

class QWidget;
class EConvertError;

// Plain OK box (ShowMessage).
void ShowMessage(const QString &text, QWidget *owner = nullptr);
// OK/Cancel box; true for OK.
bool AskOkCancel(QWidget *owner, const QString &text, const QString &caption = QString());
// Yes/No box; true for Yes.
bool AskYesNo(QWidget *owner, const QString &text, const QString &caption = QString());
// Input box: the typed text, or def when cancelled.
QString InputBox(const QString &caption, const QString &prompt, const QString &def,
                 QWidget *owner = nullptr);
// The application's default error box for a text that is no integer.
void ShowConversionError(const EConvertError &error, QWidget *owner = nullptr);
// Folder picker; false with an empty folder on cancel.
bool BrowseForFolder(QWidget *owner, const QString &title, QString &folder);
