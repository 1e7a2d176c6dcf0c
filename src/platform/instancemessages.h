// The bytes of the messages between running instances, without their sockets:
// the frame a message travels in (dwData u32 LE, cbData u32 LE, cbData bytes)
// and the three payloads it carries, told apart by their first bytes: an
// archive picture (byte 1, int32 n, n bytes) for the viewer's picture
// clipboard, an IMZ picture ("IMZ" 0xFF, the picture's header and its frames)
// for the open IMZ editor, or the path of a file to open as the file system
// holds its name (QFile::encodeName), ended by a zero byte. Every length is
// checked against the bytes received; what does not add up is refused before
// anything is sized by it. The sockets and the receiver are the shell's
// (shell/instance.h, shell/messages.h); this is plain byte work, so that the
// fuzz target and the tests read messages without a window.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <vector>

// One WM_COPYDATA message as it travels between instances.
struct TCopyData {
    uint32_t dwData = 0;
    QByteArray data; // cbData bytes
};

// The largest payload accepted; a frame announcing more is refused before
// anything is read into memory for it.
constexpr uint32_t MaxCopyDataBytes = 512u * 1024u * 1024u;
// The byte a receiver answers once it has handled a frame.
constexpr char CopyDataAck = 0x06;

QByteArray EncodeCopyDataFrame(uint32_t dwData, QByteArrayView data);

enum class TFrameStatus { Incomplete, Complete, Malformed };
// Reads one frame from the start of bytes. Complete: out holds it and
// consumed the bytes it took. Incomplete: more bytes are needed. Malformed:
// the announced length is over MaxCopyDataBytes.
TFrameStatus ParseCopyDataFrame(QByteArrayView bytes, TCopyData &out, qsizetype &consumed);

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
