/*
 * Formats collected problems as text and builds failed results; ReadIntegerReported appends to the
 * caller's list and still returns a value to go on with.
 */
#include "core/problems.h"

#include "platform/ini.h"

#include <utility>

QString ConfigProblem::text() const
{
    if (section.isEmpty())
        return key + QStringLiteral("：") + reason;
    // The three-argument arg fills all places in one pass, so a "%1" inside a section or key is
    // not taken for a placeholder.
    return QStringLiteral("[%1] %2：%3").arg(section, key, reason);
}

QStringList ProblemTexts(const ConfigProblems &problems)
{
    QStringList texts;
    texts.reserve(qsizetype(problems.size()));
    for (const ConfigProblem &p : problems)
        texts.append(p.text());
    return texts;
}

ReadResult FailedRead(const QString &message, ConfigProblems problems)
{
    ReadResult r;
    r.ok = false;
    r.message = message;
    r.problems = std::move(problems);
    return r;
}

int32_t ReadIntegerReported(const TIniFile &ini, const QString &section, const QString &key, int32_t def,
                            ConfigProblems &problems)
{
    const int32_t value = ini.ReadInteger(section, key, def);
    if (!ini.ValueExists(section, key))
        return value;
    // The ini layer gives the default for a value that is no integer; asking
    // with two different defaults tells such a value from a real number.
    const int32_t other = ini.ReadInteger(section, key, def == 0 ? 1 : 0);
    // With def 0, "abc" reads as 0 and then 1 and is reported, while "5" reads as 5 both times. A
    // blank value takes the default unreported.
    if (value != other && !ini.ReadString(section, key, QString()).trimmed().isEmpty())
        problems.push_back({section, key,
                            QStringLiteral("“%1”不是整数，取默认值 %2")
                                .arg(ini.ReadString(section, key, QString()))
                                .arg(def)});
    return value;
}
