/*
 * Builds the texts a user can choose from when setting a parameter, out of tables that must
 * already be loaded. In the lists of records, battles, dialogues and sub-codes, the row is also
 * the number meant, so rows must not be skipped or sorted. Where a function takes a type or an
 * index, one out of range gives an empty result.
 */
#include "events/paramlists.h"

#include "core/rfile.h"
#include "events/captions.h"
#include "events/kdef.h"
#include "events/talkfile.h"
#include "head/codecs.h"
#include "head/globals.h"
#include "pictures/headportraits.h"
#include "platform/paths.h"

QStringList RecordItems(int t)
{
    QStringList items;
    // The type count and the vector are separate fields, so both are tested before the index is
    // used.
    if (t < 0 || t >= BaseRFile.typenumber || size_t(t) >= BaseRFile.Rtype.size())
        return items;
    const int32_t count = BaseRFile.Rtype[size_t(t)].datanum;
    items.reserve(count);
    for (int32_t i = 0; i < count; ++i)
        items.append(RItemCaption(t, i));
    return items;
}

QStringList BattleItems()
{
    QStringList items;
    const int32_t count = BaseWFile.Wtype.datanum;
    items.reserve(count);
    for (int32_t i = 0; i < count; ++i)
        items.append(WarItemCaption(i));
    return items;
}

QStringList NumberedTalkItems(const std::vector<TTalkStr> &list)
{
    QStringList items;
    items.reserve(qsizetype(list.size()));
    // The number is joined to the text without a separator, unlike the "0:name" form of
    // NumberedNames.
    for (size_t i = 0; i < list.size(); ++i)
        items.append(QString::number(i) + DecodeTalkText(list[i]));
    return items;
}

namespace {

QStringList NumberedNames(const QStringList &names, int count)
{
    QStringList items;
    items.reserve(count);
    // Stops at the shorter of the stated count and the names present: a count of 5 with 3 names
    // gives rows "0:" to "2:".
    for (int i = 0; i < count && i < names.size(); ++i)
        items.append(QString::number(i) + QLatin1Char(':') + IniTextForDisplay(names[i]));
    return items;
}

} // namespace

QStringList SubCodeItems(const Tkdef50 &names)
{
    return NumberedNames(names.sub, names.num);
}

QStringList SceneEventFieldItems(const TDini &layout)
{
    return NumberedNames(layout.attrib, layout.num);
}

QString MemoryAddressText(uint32_t address)
{
    return QString::number(address, 16).toUpper();
}

QStringList MemoryItems(const T50memorylist &list)
{
    QStringList items;
    // The count and the two lists can differ in length, so the shortest decides. A negative count
    // is raised to 0 before the cast, which would otherwise turn it into a huge size.
    const size_t count = std::min({size_t(std::max(list.num, 0)), list.addr.size(), size_t(list.note.size())});
    items.reserve(qsizetype(count));
    for (size_t i = 0; i < count; ++i)
        items.append(MemoryAddressText(list.addr[i]) + IniTextForDisplay(list.note[qsizetype(i)]));
    return items;
}

QStringList RTypeNameItems(int first, int last)
{
    // A negative last type means "up to the final one". Row 0 stands for type first, not type 0:
    // with 1 and 4, row 2 is type 3.
    if (last < 0)
        last = BaseRFile.typenumber - 1;
    QStringList items;
    for (int t = std::max(first, 0); t <= last && t < RTypeNames.size(); ++t)
        items.append(IniTextForDisplay(RTypeNames[t]));
    return items;
}

std::vector<RecordField> RecordFieldsOf(int t)
{
    if (t < 0 || t >= BaseRFile.typenumber || size_t(t) >= RLayout.size())
        return {};
    std::vector<RecordField> fields = RecordFields(RLayout[size_t(t)], FieldRowLimit);
    // An offset has to fit a signed 16-bit word, so 32767 is the last one kept. The cut removes
    // the first larger offset and everything after it, even a smaller offset that might follow.
    const auto beyond = std::find_if(fields.begin(), fields.end(),
                                     [](const RecordField &f) { return f.offset > INT16_MAX; });
    fields.erase(beyond, fields.end());
    return fields;
}

QStringList RecordFieldItems(int t, bool spaced)
{
    QStringList items;
    if (t < 0 || size_t(t) >= RLayout.size())
        return items;
    const std::vector<TRtermini> &lines = RLayout[size_t(t)].Rterm;
    const std::vector<RecordField> fields = RecordFieldsOf(t);
    items.reserve(qsizetype(fields.size()));
    const QString gap = spaced ? QStringLiteral(" ") : QString();
    for (const RecordField &f : fields) {
        QString row = QStringLiteral("偏移:") + QString::number(f.offset) + gap +
                      IniTextForDisplay(lines[size_t(f.line)].name);
        // The repetition number is added only when the line at f.head has a count above 1; a
        // single field would gain a meaningless digit. Name and count may come from different
        // lines, f.line and f.head.
        if (lines[size_t(f.head)].datanum > 1)
            row += QString::number(f.repetition);
        items.append(row);
    }
    return items;
}

QString DialogueText(int i)
{
    // A number without a dialogue gives empty text, so a caller cannot tell it from an empty
    // dialogue.
    if (i < 0 || size_t(i) >= TalkList.size())
        return QString();
    return TextForDisplay(DecodeTalkText(TalkList[size_t(i)]));
}

QStringList HeadPortraitNumbers()
{
    // Without a configured file name the count is 0, and no path is built from the empty name.
    const int count = HeadPicFile.isEmpty() ? 0 : HeadPortraitCount(GameFile(HeadPicFile));
    QStringList numbers;
    numbers.reserve(count);
    for (int i = 0; i < count; ++i)
        numbers.append(QString::number(i));
    return numbers;
}
