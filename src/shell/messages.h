// What another instance sends to this one, and files dropped on the main
// window. The payloads a message carries (an archive picture, an IMZ picture,
// the path of a file to open) and their checks are platform/instancemessages.h;
// here they are sent and taken: a payload that does not add up is dropped and
// changes nothing.
#pragma once

#include "platform/instancemessages.h"
#include "shell/instance.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QWidget;

// Sends a copied picture to every other running instance (the archive
// viewer's and the IMZ editor's copy commands); the number reached.
int SendArchivePictureToOthers(QByteArrayView picture);
int SendImzPictureToOthers(const TImzPictureMessage &picture);

// How the open IMZ editor takes a received picture: it copies the fields into
// its IMZCopyPNG and sets IMZcanCopyPNG. The IMZ editor registers it; without
// one, IMZ pictures are dropped.
using TImzPictureStore = std::function<void(QWidget *editor, const TImzPictureMessage &picture)>;
void SetImzPictureStore(TImzPictureStore store);

enum class TMessageOutcome {
    Stored,  // an archive or IMZ picture was taken
    Opened,  // a file was handed to its editor
    Waiting, // a file waits for the open modal dialogs to close, then goes to its editor
    Ignored, // well-formed, nothing to do (no IMZ editor, no such file, unknown extension: said so)
    Dropped, // the payload does not add up
};
// The main window's receiver of messages from other instances (Onmymessage).
// mainWindow, when given, is restored and raised before a handed-over file is
// opened (OpenHandedOverFile: after any open modal dialog).
TMessageOutcome Onmymessage(const TCopyData &message, QWidget *mainWindow = nullptr);

// Files dropped on the main window: the first one, when it names an existing
// file, is opened by its extension (OpenHandedOverFile: after any open modal
// dialog); the others and folders open nothing.
void HandleDroppedFiles(const QStringList &paths);
// The same for the dropped addresses: local files are named by the bytes their
// addresses carry. When the first is an existing file whose name no file
// function here can reach, the user is told so and nothing opens.
void HandleDroppedUrls(const QList<QUrl> &urls);
