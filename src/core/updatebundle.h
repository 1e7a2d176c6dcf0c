// The all-files bundle of an update: a zlib stream whose bytes hold a count,
// the byte lengths of the names, the names (UTF-16LE), the byte lengths of the
// files' data and the data, every integer signed 32-bit little-endian. A
// bundle is checked whole before anything of it is used: it must inflate
// within a size cap, its counts and lengths must be non-negative and lie
// inside the bytes, and each name must be a plain relative path that stays
// inside the folder it is installed into.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

struct TBundleFile {
    QString name; // relative to the base folder, '/'-separated as given
    QByteArray data;
};

struct TBundleRead {
    bool ok = false;
    QString error; // why the bundle was refused (for the log of a test; the user sees one message)
    std::vector<TBundleFile> files;
};

// The most bytes a bundle may inflate to.
constexpr qsizetype UpdateBundleSizeCap = qsizetype(512) << 20;

// Inflates and reads a bundle; any fault refuses all of it.
TBundleRead ReadUpdateBundle(const QByteArray &compressed, qsizetype cap = UpdateBundleSizeCap);

// The inflated bytes of a zlib stream (RFC 1950, header and checksum checked); false
// when the stream is broken, cut short, followed by other bytes, or inflates past cap.
bool InflateZlib(const QByteArray &compressed, qsizetype cap, QByteArray &out);

// True for a name a bundle may carry: non-empty, relative, with '/' between
// non-empty components none of which is "." or "..", and without a backslash,
// a drive or colon, a control character or any of " % ^ & | < > (which mean
// something to a command line), and one the file system can hold as it is.
bool BundleNameAllowed(const QString &name);

// True when installing name under folder would go through a symbolic link (an
// existing component of the path, the file itself included, is a link).
bool BundlePathCrossesLink(const QString &folder, const QString &name);
