// The zip routines through which the IMZ readers and writers reach the zip
// form of a container (libzip underneath). Entry names are matched without
// regard to letter case, a written entry replaces every entry of the same name,
// and a changed archive is rebuilt in memory and put in place through the safe
// writer when it is closed, so a failed write never costs the old archive.
#pragma once

#include "platform/safewrite.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <zip.h>

#include <cstdint>
#include <memory>
#include <vector>

// An open archive. Read-only archives are read from the file as needed; archives
// opened for writing are held in memory until closezip commits them.
class TImzZip {
  public:
    ~TImzZip(); // an archive not closed is discarded unchanged
    TImzZip(const TImzZip &) = delete;
    TImzZip &operator=(const TImzZip &) = delete;

    const QString &fileName() const { return path; }
    bool isWritable() const { return writable; }
    // Number of entries, and the name of entry i as stored (UTF-8).
    int64_t count() const;
    QByteArray name(int64_t index) const;
    // Index of the first entry of that name, compared ignoring case; -1 when none.
    int64_t locate(const QByteArray &entryName) const;
    // The file's length when it was opened, and its bytes past the end record
    // of the archive in it, found in the bytes the archive is read from (which
    // libzip reads past, and a save does not write back); 0 when none or no
    // end record is found.
    qint64 fileSize() const { return size; }
    qint64 bytesPastEnd() const { return pastEnd; }

  private:
    TImzZip() = default;
    void indexNames();

    QString path;
    bool writable = false;
    bool dirty = false;
    qint64 size = 0;
    qint64 pastEnd = 0;
    zip_t *archive = nullptr;
    zip_source_t *memory = nullptr; // the archive bytes while open for writing
    QHash<QString, int64_t> names;  // case-folded name -> first entry index
    std::vector<QByteArray> kept;   // bytes of added entries, read by libzip at close

    friend std::unique_ptr<TImzZip> openzip(const QString &archiveName, int flags, QString *why);
    friend int64_t writezipfile(TImzZip &zip, const QByteArray &entryName, const QByteArray &data);
    friend bool deletezipfile(TImzZip &zip, const QByteArray &entryName);
    friend QByteArray readzipfile(TImzZip &zip, const QByteArray &entryName);
    friend SaveResult closezip(std::unique_ptr<TImzZip> &zip);
};

// Opens an archive. flags: ZIP_RDONLY to read; ZIP_CREATE to write, creating the
// archive when it is missing; ZIP_TRUNCATE to write a new archive in its place;
// 0 to write an existing archive only. Null when the archive cannot be opened;
// why (when given) then names the file and says why: to read, in every case
// (none there, no regular file there, bytes that are no archive); to write,
// when a file there could not be opened.
// An archive to read whose entries claim to unpack to more, together, than an
// archive of pictures of its size holds (sixteen times its size and 32 MiB,
// and never 2 GiB, the most a container holds) is refused at once, so that no
// small file makes a reader take more memory than that: null then too, and
// why (when given) says so.
std::unique_ptr<TImzZip> openzip(const QString &archiveName, int flags, QString *why = nullptr);
bool zipfileexists(const TImzZip &zip, const QByteArray &entryName);
// The whole uncompressed content; empty when the entry is missing, damaged, or
// claims more bytes than its compressed data can hold.
QByteArray readzipfile(TImzZip &zip, const QByteArray &entryName);
// Adds the entry (deflate, level 5) or replaces the entry of that name and
// removes any further entry equal to it ignoring case. The bytes are kept by the
// archive until it is closed. Result the entry's index, -1 on failure.
int64_t writezipfile(TImzZip &zip, const QByteArray &entryName, const QByteArray &data);
// Removes every entry of that name (ignoring case); true when one was removed.
bool deletezipfile(TImzZip &zip, const QByteArray &entryName);
// Closes the archive and, when it was changed, writes it through the safe
// writer. The pointer is reset in every case.
SaveResult closezip(std::unique_ptr<TImzZip> &zip);
