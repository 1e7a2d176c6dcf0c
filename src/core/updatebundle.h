// The all-files bundle of an update: a zlib stream whose bytes hold a count,
// the byte lengths of the names, the names (UTF-16LE), the byte lengths of the
// files' data and the data, every integer signed 32-bit little-endian. A
// bundle is read as it streams in, a piece at a time: the stream is inflated
// through a buffer of a fixed size and each field is checked the moment it is
// read, so that a count, a name length or a data length past its limit is
// refused before anything is held for it, and nothing past the last file is
// ever inflated beyond one buffer. What a bundle holds in memory is bounded by
// construction: its names and data, at most the size cap. Each name must be a
// plain relative path that stays inside the folder it is installed into.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class QIODevice;

struct TBundleFile {
    QString name; // relative to the base folder, '/'-separated as given
    QByteArray data;
};

struct TBundleRead {
    bool ok = false;
    QString error; // why the bundle was refused, for the user's message
    std::vector<TBundleFile> files;
};

// The most bytes a bundle may inflate to: the count, the lengths, the names and the data.
constexpr qsizetype UpdateBundleSizeCap = qsizetype(64) << 20;
// The most files a bundle may hold.
constexpr int32_t UpdateBundleFileCap = 10000;
// The most bytes of one name (UTF-16LE): 512 characters.
constexpr int32_t UpdateBundleNameCap = 1024;

// A bundle read as its compressed bytes come.
class TBundleStream {
  public:
    explicit TBundleStream(qsizetype cap = UpdateBundleSizeCap);
    ~TBundleStream();
    TBundleStream(const TBundleStream &) = delete;
    TBundleStream &operator=(const TBundleStream &) = delete;

    // Inflates and reads the next compressed bytes. False once the bundle is
    // refused (then Error says why, and later bytes are not looked at).
    bool Feed(QByteArrayView compressed);
    // After the last bytes: the bundle, or its refusal when the stream ended
    // anywhere but right after its last file. The stream is spent.
    TBundleRead Finish();

    bool Refused() const;
    QString Error() const;
    qsizetype Inflated() const; // bytes the stream has inflated to so far
    qsizetype Held() const;     // bytes held so far for the names and the data

  private:
    struct State;
    std::unique_ptr<State> d;
};

// Inflates and reads a whole bundle; any fault refuses all of it.
TBundleRead ReadUpdateBundle(const QByteArray &compressed, qsizetype cap = UpdateBundleSizeCap);

// True for a name a bundle may carry: non-empty, relative, with '/' between
// non-empty components none of which begins with "." (no "..", no hidden file
// or folder such as ".bashrc" or ".config") or holds ".~" (the names the safe
// writer gives its temporaries and records), and without a backslash, a drive
// or colon, any of " % ^ & | < > (which mean something to a command line), a
// control character, a format control (a bidirectional override or isolate, a
// zero-width character: they make a question show another name than the one
// written), another character that shows as nothing (a default-ignorable one
// such as U+034F or the Hangul filler U+3164), one that looks like a folder
// separator or a dot (the fullwidth slash, the division slash) or a line or
// paragraph separator, and one the file system can hold as it is. A bundle
// also refuses a name whose length is odd (no whole UTF-16 text) and two
// names, or two folders on the way, that differ only in how their characters
// are composed (an NFC and an NFD "café.txt").
bool BundleNameAllowed(const QString &name);

// The form that two names showing alike share: composed (NFC) and without
// regard to case, as the paths layer finds files. The install compares a
// bundle's names with what already lies in the folders by it.
QString BundleNameLookAlikeKey(const QString &name);
// A name as a message shows it: what would not show, or would show as
// something else, as '?', at most 80 characters.
QString ShownBundleName(const QString &name);

// True when installing name under folder would go through a symbolic link (an
// existing component of the path, the file itself included, is a link).
bool BundlePathCrossesLink(const QString &folder, const QString &name);

// True when the bytes of file end with a zip archive's end record that fits
// them: its comment reaches exactly to the end and the central directory it
// points to lies right before it (through the zip64 records when it has
// them). A download cut short has no such end.
bool ZipArchiveComplete(QIODevice &file);
