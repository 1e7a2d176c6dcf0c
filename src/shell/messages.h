// What another instance sends to this one, and files dropped on the main
// window. A message carries one of three payloads, told apart by its first
// bytes: an archive picture (byte 1, int32 n, n bytes) for the viewer's
// picture clipboard, an IMZ picture ("IMZ" 0xFF, the picture's header and its
// frames) for the open IMZ editor, or the path of a file to open as the file
// system holds its name (QFile::encodeName), ended by a zero byte. Every length in a payload is checked
// against the bytes received; a payload that does not add up is dropped and changes nothing.
#pragma once

#include "shell/instance.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <vector>

class QWidget;

// An IMZ picture as the message carries it: the fields of the IMZ editor's
// copied picture (IMZCopyPNG) that the receiver fills.
struct TImzPictureMessage {
    int32_t len = 0;
    int16_t x = 0;
    int16_t y = 0;
    int32_t frame = 0;                 // number of frames, never negative
    std::vector<int32_t> framelen;     // one per frame, never negative
    std::vector<QByteArray> framedata; // one per frame, framelen[i] bytes each
};

enum class TPayloadKind { ArchivePicture, ImzPicture, FilePath };
TPayloadKind PayloadKind(QByteArrayView payload);

// Each parser is true only when the payload is exactly as long as its
// lengths say; out is left alone otherwise.
bool ParseArchivePicture(QByteArrayView payload, QByteArray &picture);
bool ParseImzPicture(QByteArrayView payload, TImzPictureMessage &picture);
// The path up to the first zero byte, as the file system's name; false
// without a zero byte or with a name no file function here can reach (see
// FileNameFromBytes).
bool ParseFilePath(QByteArrayView payload, QString &path);

// The payloads as senders build them; dwData and cbData are the payload's size.
QByteArray EncodeArchivePicture(QByteArrayView picture);
QByteArray EncodeImzPicture(const TImzPictureMessage &picture);
// The path's bytes in the file system (QFile::encodeName), then a zero byte.
QByteArray EncodeFilePath(const QString &path);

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
