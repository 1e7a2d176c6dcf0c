// The file dialogs of the picture tools (PNG batch import, .pic editor,
// head-portrait editor). Tests answer them through PictureToolFileHook (or
// ModalDialogHook); on the offscreen platform without a hook every dialog is
// cancelled.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

enum class TFileChoice { Open, OpenMany, Save };
// Gets the filter (Qt's ";;" form) and the kind; returns the chosen paths (none: cancelled).
using TPictureToolFileHook = std::function<QStringList(const QString &filter, TFileChoice kind)>;
extern TPictureToolFileHook PictureToolFileHook;

// The chosen files, in the dialog's order; empty on cancel. `start` is where it
// opens: a folder, or a file, whose folder it opens in with the file's name
// chosen. It runs as every modal dialog does (RunModal), so tests may also answer
// the dialog itself.
QStringList ChoosePictureToolFiles(QWidget *owner, const QString &filter, TFileChoice kind,
                                   const QString &start = QString());
// One file, or an empty name on cancel.
QString ChoosePictureToolFile(QWidget *owner, const QString &filter, TFileChoice kind,
                              const QString &start = QString());

// The filters of the dialogs that pick an archive's index and data files.
inline QString IdxFileFilter() { return QStringLiteral("Idx files (*.Idx);;All files (*.*)"); }
inline QString GrpFileFilter() { return QStringLiteral("Grp files (*.Grp);;All files (*.*)"); }
