// Results of the configuration and record-file readers. A reader collects
// every problem it finds with its place (section and key of the configuration,
// or the file) and still loads what it can; only window code turns a result
// into a message box.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class TIniFile;

// One thing found wrong, where it was found and what was done about it.
struct ConfigProblem {
    QString section;    // configuration section, empty for a problem of a game file
    QString key;        // the key, or the file name
    QString reason;     // what is wrong, in the user's language
    bool fails = false; // the configuration could not be read as it stands (not only a value defaulted)

    // "[section] key：reason", or "key：reason" without a section.
    QString text() const;
};
using ConfigProblems = std::vector<ConfigProblem>;

QStringList ProblemTexts(const ConfigProblems &problems);

// The result of reading one file or one section.
struct ReadResult {
    bool ok = false;
    QString message;         // the system's message when ok is false ("读取R文件失败！")
    ConfigProblems problems; // also filled when ok: what was read around
    explicit operator bool() const { return ok; }
};

// A read that failed with the system's `message` and what was found wrong.
ReadResult FailedRead(const QString &message, ConfigProblems problems);

// ReadInteger that reports a present, non-empty value that is no integer
// (by section and key) before it gives the default.
int32_t ReadIntegerReported(const TIniFile &ini, const QString &section, const QString &key, int32_t def,
                            ConfigProblems &problems);
