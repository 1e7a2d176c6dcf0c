// Our own reader and writer of sectioned configuration files with the Windows
// profile rules: sections and keys without regard to case, first duplicate key
// wins, blanks trimmed around '=', one pair of enclosing quotes removed, values
// cut at 2047 characters, integers decimal or '$'/"0x" hex. A file is UTF-16LE
// when it starts with FF FE, UTF-8 after EF BB BF, otherwise code page 936.
// The file is parsed once per open; a write changes only its own line (or adds
// the key or section) and keeps the file's form and every other byte.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class TIniFile {
public:
    explicit TIniFile(const QString &path);
    ~TIniFile();
    TIniFile(const TIniFile &) = delete;
    TIniFile &operator=(const TIniFile &) = delete;

    const QString &FileName() const;
    bool FileExists() const;

    QString ReadString(const QString &section, const QString &key, const QString &def) const;
    int32_t ReadInteger(const QString &section, const QString &key, int32_t def) const;
    bool ReadBool(const QString &section, const QString &key, bool def) const;
    bool ValueExists(const QString &section, const QString &key) const;
    bool SectionExists(const QString &section) const;
    QStringList ReadSection(const QString &section) const;  // the keys, in file order
    QStringList ReadSections() const;

    // Each write goes to the file at once (through the safe writer); false when it failed.
    bool WriteString(const QString &section, const QString &key, const QString &value);
    bool WriteInteger(const QString &section, const QString &key, int32_t value);
    bool WriteBool(const QString &section, const QString &key, bool value);
    // Why the last write failed (the writer's message); empty after one that succeeded.
    const QString &LastError() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Splits a list value: items separated by separator and by line breaks, empty
// items skipped, a ' or " opens a quoted run up to the next same mark (marks kept).
QStringList SplitIniList(const QString &value, QChar separator);

// The configuration file: BaseDir + IniFileName.
QString ConfigFilePath();
// Fixes BaseDir and IniFileName from the command line (first argument ending in ".ini").
void FixConfigLocation(const QStringList &arguments);
