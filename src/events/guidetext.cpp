/*
 * Renders an instruction as readable text from its guide's template. GuideIctText replaces the
 * numbered placeholders with what GuideParamText returns for those words, then appends the jump
 * condition and target label. Both find the guide through GuideOf, so a code without one gives an
 * empty text or an empty bracket pair.
 */
#include "events/guidetext.h"

#include "events/captions.h"
#include "events/talkfile.h"
#include "head/codecs.h"

namespace {

// Amount and the vector's size are checked separately, so neither has to match the other. The
// pointer leads into InstructGuides itself and holds only while that table is unchanged.
const TInstructGuideIterm *GuideOf(const Tattrib &atrb)
{
    const int c = atrb.attribnum;
    if (c < 0 || c >= InstructGuides.Amount || size_t(c) >= InstructGuides.Instruct.size())
        return nullptr;
    const TInstructGuideIterm &g = InstructGuides.Instruct[size_t(c)];
    return g.NeedGuide != 0 ? &g : nullptr;
}

QString Bracket(const QString &text)
{
    return QLatin1Char('[') + text + QLatin1Char(']');
}

QString ListText(const std::vector<TTalkStr> &list, int v)
{
    if (v < 0 || size_t(v) >= list.size())
        return QStringLiteral("[]");
    return Bracket(DecodeTalkText(list[size_t(v)]));
}

} // namespace

bool HasGuide(const Tattrib &atrb)
{
    return GuideOf(atrb) != nullptr;
}

// i counts words with the code word as 0. An empty pair means no description or no matching entry,
// while a question mark means the instruction is too short.
QString GuideParamText(const Tattrib &atrb, int i)
{
    const TInstructGuideIterm *g = GuideOf(atrb);
    if (!g || i < 0 || i >= g->ParamAmount || size_t(i) >= g->Param.size())
        return QStringLiteral("[]");
    // A word the instruction does not hold is shown as such rather than read.
    if (size_t(i) >= atrb.par.size())
        return QStringLiteral("[?]");
    const int16_t v = atrb.par[size_t(i)];
    const TInstructGuideParam &p = g->Param[size_t(i)];
    switch (p.QuoteType) {
    case 0:
        return Bracket(QString::number(v));
    case 1:
        return Bracket(RItemCaption(p.QuoteCount, v));
    case 2:
        return Bracket(WarItemCaption(v));
    case 3:
        return ListText(TalkList, v);
    case 4:
        return ListText(NameList, v);
    case 5: {
        const int j = p.QuoteCount;
        if (j < 0 || j >= GuideComboboxes.Amount || size_t(j) >= GuideComboboxes.Combobox.size())
            return QStringLiteral("[]");
        // Matches by the entry's value, not its position; the first match wins.
        for (const TInstructGuideComboboxList &e : GuideComboboxes.Combobox[size_t(j)].List)
            if (e.Value == v)
                return Bracket(QString::number(e.Value) + e.str);
        return QStringLiteral("[]");
    }
    default:
        return QStringLiteral("[]");
    }
}

QString GuideIctText(const Tattrib &atrb)
{
    const TInstructGuideIterm *g = GuideOf(atrb);
    if (!g)
        return QString();
    QString text = g->GuideStr;
    // The closing bracket is part of the placeholder, so number 1 cannot match inside number 10.
    // If word 2 holds 7 and has kind 0, [Quote_Param_2] becomes [7] wherever it occurs.
    for (int i = 0; i < atrb.parcount; ++i) {
        const QString placeholder = QStringLiteral("[Quote_Param_%1]").arg(i);
        if (text.contains(placeholder))
            text.replace(placeholder, GuideParamText(atrb, i));
    }
    // For a labelway of -1 and a labelstatus of 3 the text ends in ";不满足条件则跳转Label3"; a labelway
    // of 0 adds nothing.
    if (atrb.labelway != 0) {
        text += atrb.labelway > 0 ? QStringLiteral(";满足条件") : QStringLiteral(";不满足条件");
        text += QStringLiteral("则跳转Label") + QString::number(atrb.labelstatus);
    }
    return text;
}
