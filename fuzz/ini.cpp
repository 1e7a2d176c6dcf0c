// Configuration files of any bytes through the ini layer: every section and
// key read as text, integer and list, then one key written. The write must
// read back, and every other key must keep its value.
#include "platform/ini.h"

#include "fuzzfiles.h"

#include <QHash>

#include <cstdint>
#include <cstdlib>

namespace {

using Values = QHash<QPair<QString, QString>, QString>;

// What a reader sees: the first sections and keys of the file with their values.
Values ReadBack(const TIniFile &ini)
{
    Values values;
    const QStringList sections = ini.ReadSections();
    for (qsizetype s = 0; s < std::min<qsizetype>(sections.size(), 16); ++s) {
        const QStringList keys = ini.ReadSection(sections[s]);
        for (qsizetype k = 0; k < std::min<qsizetype>(keys.size(), 32); ++k) {
            const QString value = ini.ReadString(sections[s], keys[k], QStringLiteral("<none>"));
            if (!ini.ValueExists(sections[s], keys[k]))
                std::abort();
            (void)ini.ReadInteger(sections[s], keys[k], -7);
            (void)ini.ReadBool(sections[s], keys[k], false);
            (void)SplitIniList(value, QLatin1Char(','));
            values.insert({sections[s].toCaseFolded(), keys[k].toCaseFolded()}, value);
        }
    }
    return values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = WriteScratchFile(QStringLiteral("fuzz.ini"),
                                          QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    QString section = QStringLiteral("run"), key = QStringLiteral("gamepath");
    Values before;
    {
        TIniFile ini(path);
        before = ReadBack(ini);
        const QStringList sections = ini.ReadSections();
        if (!sections.isEmpty()) {
            section = sections.back();
            const QStringList keys = ini.ReadSection(section);
            if (!keys.isEmpty())
                key = keys.front();
        }
        if (!ini.WriteString(section, key, QStringLiteral("值 1")))
            return 0;
    }
    const TIniFile again(path);
    if (again.ReadString(section, key, QString()) != QStringLiteral("值 1"))
        std::abort();
    const Values after = ReadBack(again);
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (it.key() == QPair<QString, QString>{section.toCaseFolded(), key.toCaseFolded()})
            continue;
        if (after.value(it.key(), QStringLiteral("<gone>")) != it.value())
            std::abort();
    }
    return 0;
}
