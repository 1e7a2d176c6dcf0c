// The file dialogs of the picture tools (PNG batch import, .pic editor,
// head-portrait editor). Tests answer them through PictureToolFileHook; on the
// offscreen platform without a hook every dialog is cancelled.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

enum class TFileChoice { Open, OpenMany, Save };
// Gets the filter (Qt's ";;" form) and the kind; returns the chosen paths (none: cancelled).
using TPictureToolFileHook = std::function<QStringList(const QString &filter, TFileChoice kind)>;
extern TPictureToolFileHook PictureToolFileHook;

// The chosen files, in the dialog's order; empty on cancel. `folder` is where it opens.
QStringList ChoosePictureToolFiles(QWidget *owner, const QString &filter, TFileChoice kind,
                                   const QString &folder = QString());
// One file, or an empty name on cancel.
QString ChoosePictureToolFile(QWidget *owner, const QString &filter, TFileChoice kind,
                              const QString &folder = QString());

// The filters of the dialogs that pick an archive's index and data files.
inline QString IdxFileFilter() { return QStringLiteral("Idx files (*.Idx);;All files (*.*)"); }
inline QString GrpFileFilter() { return QStringLiteral("Grp files (*.Grp);;All files (*.*)"); }
