/*
 * Loads the instruction table, the sub-code names of instruction 50, the guides and the value
 * lists from the configuration. The order is fixed: the instruction table is read and repaired
 * first, because each guide takes its number of words from it. Two kinds of trouble are kept
 * apart: a definition that can be repaired adds a line to the problems and reading goes on, while
 * an unreadable number ends the reading with ok false. The tables then keep what was read up to
 * that point. readkdefini runs this on the global tables.
 */
#include "events/kdef.h"

#include "head/rdata.h"
#include "platform/ini.h"

TKDEFini KDEFini;
Tkdef50 kdef50;
TInstructGuide InstructGuides;
TInstructGuideComboboxes GuideComboboxes;

namespace {

const QString SecAttrib = QStringLiteral("KdefAttrib");
const QString Sec50 = QStringLiteral("kdef50");

QStringList Fields(const QString &value)
{
    return SplitIniList(value, QLatin1Char(' '));
}

// The code field of attrib<i>: hexadecimal digits without any prefix.
bool ParseHexField(const QString &text, int32_t &value)
{
    // Eight digits just fill 32 bits, so the loop below cannot overflow. Empty text is rejected
    // and not read as 0.
    if (text.isEmpty() || text.size() > 8)
        return false;
    uint32_t v = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        uint32_t digit;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else if (u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        else
            return false;
        // Each digit moves the earlier ones up by one place: "3C" gives 3, then 3 * 16 + 12 = 60.
        v = v * 16 + digit;
    }
    // Eight digits starting with 8 or above come out negative.
    value = int32_t(v);
    return true;
}

// A count from the configuration, bounded so that a damaged value cannot make us
// allocate millions of entries; the bound is reported.
int32_t BoundedCount(int32_t n, const QString &key, QStringList &problems)
{
    // Only the upper end is limited: 40000 becomes 32768 and adds a line to the problems. A
    // negative count passes through, and the callers deal with it before or after the call.
    if (n > MaxKdefCodes) {
        problems.append(QStringLiteral("%1=%2 超过 %3，只读前 %3 项").arg(key).arg(n).arg(MaxKdefCodes));
        return MaxKdefCodes;
    }
    return n;
}

} // namespace

QStringList CheckKdefini(TKDEFini &kdef, bool report)
{
    QStringList problems;
    if (kdef.KDEFnum < 0)
        kdef.KDEFnum = 0;
    // After this, KDEFnum can be used as the loop limit for the entries. It is only lowered;
    // entries beyond KDEFnum stay in the vector unchecked.
    if (size_t(kdef.KDEFnum) > kdef.KDEFitem.size())
        kdef.KDEFnum = int32_t(kdef.KDEFitem.size());
    for (int32_t i = 0; i < kdef.KDEFnum; ++i) {
        TKDEFitem &item = kdef.KDEFitem[size_t(i)];
        // The length is repaired before the jump test, which relies on it. A reader that advances
        // by the length would not move on with 0.
        if (item.paramount < 1) {
            if (report)
                problems.append(
                    QStringLiteral("attrib%1：指令长度 %2 小于 1，按 1 个字处理").arg(i).arg(item.paramount));
            item.paramount = 1;
        }
        // Word 0 is the code, so an offset word lies between 1 and the length minus 1. With length
        // 5, yes 4 is accepted but no 5 is not, and the entry loses its jump. An entry of length 1
        // can never keep a jump.
        if (item.ifjump == 1 && (item.yesjump < 1 || item.yesjump >= item.paramount || item.nojump < 1 ||
                                 item.nojump >= item.paramount)) {
            if (report)
                problems.append(
                    QStringLiteral("attrib%1：跳转字位置（是 %2，否 %3）不在 1 到 %4 之间，按不跳转处理")
                        .arg(i)
                        .arg(item.yesjump)
                        .arg(item.nojump)
                        .arg(item.paramount - 1));
            item.ifjump = 0;
        }
    }
    return problems;
}

KdefReadResult ReadKdefConfig(const TIniFile &ini, TKDEFini &kdef, Tkdef50 &names, TInstructGuide &guides,
                              TInstructGuideComboboxes &lists)
{
    KdefReadResult result;
    // Tables of an earlier reading must not survive a failure half-way: a guide
    // table longer than the instruction table would describe words that no
    // instruction has.
    kdef.KDEFnum = 0;
    kdef.KDEFitem.clear();
    names = Tkdef50{};
    guides = TInstructGuide{};
    lists = TInstructGuideComboboxes{};

    // Leaves a partly read table usable. If ifjump was read as 1 and the yes position then fails,
    // that position is still 0, and the check clears the jump; entries not reached yet get length
    // 1. Problems collected earlier stay in the result.
    auto fail = [&]() {
        CheckKdefini(kdef, false);
        result.ok = false;
        result.error = KdefReadFailedText();
        return result;
    };

    // Step 1 and 2: the instruction table.
    int32_t n = ini.ReadInteger(SecAttrib, QStringLiteral("number"), 0);
    if (n < 0)
        n = 0;
    n = BoundedCount(n, QStringLiteral("number"), result.problems);
    kdef.KDEFnum = n;
    kdef.KDEFitem.assign(size_t(n), TKDEFitem{});
    for (int32_t i = 0; i < n; ++i) {
        TKDEFitem &item = kdef.KDEFitem[size_t(i)];
        const QStringList f = Fields(ini.ReadString(SecAttrib, QStringLiteral("attrib%1").arg(i), QString()));
        // Any other number of fields, a missing key included, is not an error: the entry counts as
        // a one-word instruction without a name.
        if (f.size() == 6) {
            int32_t code = 0, len = 0, jump = 0, yes = 0, no = 0;
            if (!ParseHexField(f[0], code))
                return fail();
            // Cut to 16 bits, so FFFF is stored as -1. Lookups go by the position in the table and
            // not by this value.
            item.index = int16_t(code);
            if (!TryStrToInt(f[1], len))
                return fail();
            item.paramount = int16_t(len);
            if (!TryStrToInt(f[2], jump))
                return fail();
            item.ifjump = int16_t(jump);
            if (!TryStrToInt(f[3], yes))
                return fail();
            item.yesjump = int16_t(yes);
            if (!TryStrToInt(f[4], no))
                return fail();
            item.nojump = int16_t(no);
            item.note = f[5];
        } else {
            item.index = int16_t(i);
            item.paramount = 1;
        }
    }
    // Checked before the guides are built so that every guide describes the words
    // the decoder gives the instruction.
    result.problems += CheckKdefini(kdef, true);

    // Step 3: names of the sub-codes of instruction 50.
    int32_t num = ini.ReadInteger(Sec50, QStringLiteral("num"), 0);
    // A negative count ends the reading here, while a negative "number" or "GuideComboBoxAmount"
    // is taken as 0.
    if (num < 0)
        return fail();
    num = BoundedCount(num, QStringLiteral("kdef50 num"), result.problems);
    names.num = num;
    // Read before the loop, because it is the default for every sub-code without its own key.
    names.other = ini.ReadString(Sec50, QStringLiteral("other"), QString());
    names.sub.reserve(num);
    for (int32_t i = 0; i < num; ++i)
        names.sub.append(ini.ReadString(Sec50, QStringLiteral("sub%1").arg(i), names.other));

    // Step 4: guides.
    guides.Amount = kdef.KDEFnum;
    guides.Instruct.assign(size_t(guides.Amount), TInstructGuideIterm{});
    for (int32_t i = 0; i < guides.Amount; ++i) {
        TInstructGuideIterm &g = guides.Instruct[size_t(i)];
        g.ParamAmount = kdef.KDEFitem[size_t(i)].paramount;
        g.Param.assign(size_t(g.ParamAmount), TInstructGuideParam{});
        g.GuideStr = ini.ReadString(SecAttrib, QStringLiteral("guidestring%1").arg(i), QString());
        // Without a sentence the code is not guided. Its parameters already exist with default
        // values, so their number still matches the length.
        if (g.GuideStr.isEmpty()) {
            g.NeedGuide = 0;
            continue;
        }
        g.NeedGuide = 1;
        const QStringList labels =
            Fields(ini.ReadString(SecAttrib, QStringLiteral("guidelabel%1").arg(i), QString()));
        // Label j belongs to word j, with entry 0 for the code word. Surplus labels are dropped,
        // and words without one keep an empty label; the two lists below follow the same rule.
        for (qsizetype j = 0; j < labels.size() && j < g.ParamAmount; ++j)
            g.Param[size_t(j)].QuoteLabel = labels[j];
        const QStringList types =
            Fields(ini.ReadString(SecAttrib, QStringLiteral("guidequotetype%1").arg(i), QString()));
        // A missing entry leaves type 0, a plain number, but one that is not a number makes the
        // whole reading fail.
        for (qsizetype j = 0; j < types.size() && j < g.ParamAmount; ++j)
            if (!TryStrToInt(types[j], g.Param[size_t(j)].QuoteType))
                return fail();
        const QStringList counts =
            Fields(ini.ReadString(SecAttrib, QStringLiteral("guidequotecount%1").arg(i), QString()));
        for (qsizetype j = 0; j < counts.size() && j < g.ParamAmount; ++j)
            if (!TryStrToInt(counts[j], g.Param[size_t(j)].QuoteCount))
                return fail();
    }

    // Step 5: the configured value lists.
    int32_t m = ini.ReadInteger(SecAttrib, QStringLiteral("GuideComboBoxAmount"), 0);
    if (m < 1)
        m = 0;
    m = BoundedCount(m, QStringLiteral("GuideComboBoxAmount"), result.problems);
    lists.Amount = m;
    lists.Combobox.assign(size_t(m), TInstructGuideCombobox{});
    for (int32_t i = 0; i < m; ++i) {
        TInstructGuideCombobox &box = lists.Combobox[size_t(i)];
        const QStringList f =
            Fields(ini.ReadString(SecAttrib, QStringLiteral("GuideComboBox%1").arg(i), QString()));
        // The fields are pairs of value and text. The division drops an unpaired last field: 5
        // fields make 2 entries.
        box.ListAmount = int32_t(f.size() / 2);
        box.List.assign(size_t(box.ListAmount), TInstructGuideComboboxList{});
        for (int32_t j = 0; j < box.ListAmount; ++j) {
            if (!TryStrToInt(f[2 * j], box.List[size_t(j)].Value))
                return fail();
            box.List[size_t(j)].str = f[2 * j + 1];
        }
    }
    result.ok = true;
    return result;
}

KdefReadResult readkdefini()
{
    const TIniFile ini(ConfigFilePath());
    return ReadKdefConfig(ini, KDEFini, kdef50, InstructGuides, GuideComboboxes);
}

// Only returns the value; storing it in KDEFini.talkarrange is up to the caller, since
// ReadKdefConfig does not set it.
int32_t ReadTalkArrange(const TIniFile &ini)
{
    return ini.ReadInteger(QStringLiteral("Kdef"), QStringLiteral("talkarrange"), 12);
}
