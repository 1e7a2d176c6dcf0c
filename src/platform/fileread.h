// How every reader of a game file opens it: never so that the open waits (a
// FIFO put at the name by anyone who may write the folder would hold the
// reader until some program writes to it), and only when what stands there is
// a regular file, so that a device (a link to a zero device) is never read
// without end. A link to a regular file is followed, as before.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>

// What a picture file that the program reads whole (a PNG, a .pic, a head
// portrait) holds at most; a larger one is not read.
constexpr qint64 PictureFileMaxBytes = qint64(1) << 30;

// The same open for a library that reads through a descriptor: the descriptor
// (the caller's to close), or -1 with why.
int OpenDescriptorToRead(const QString &path, QString &why);
// The same with the access mode given (O_RDONLY or O_RDWR; nothing is ever
// created). error, when given, gets errno's value where the system refused
// (ENOENT: nothing stands there), 0 where what stands there is no regular file.
int OpenDescriptorChecked(const QString &path, int access, QString &why, int *error = nullptr);
// Up to n bytes of the file open at fd from offset into out, fewer at its
// end or where a read fails; the count read.
int64_t ReadAt(int fd, int64_t offset, unsigned char *out, int64_t n);
// Opens file (by its name) to read, with mode's other flags (Unbuffered): false,
// nothing opened, with why saying what stands there ("是一个命名管道，不是普通
// 文件") or the system's reason (errno's text).
bool OpenFileToRead(QFile &file, QString &why, QIODevice::OpenMode mode = QIODevice::ReadOnly);
// "无法打开文件 …：…", for a reader whose own message names no file and no reason.
QString OpenFailureText(const QString &path, const QString &why);
// The whole file at path, opened so; false with why as above, or the reason
// a read failed, or (limit not -1) that it holds more than limit bytes,
// before any of it is read.
bool ReadFileToEnd(const QString &path, QByteArray &bytes, QString &why, qint64 limit = -1);
