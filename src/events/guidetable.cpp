/*
 * Builds the guide dialog's table for one instruction and afterwards compares its jump direction.
 * GuideTable first asks GuideApplies, then takes each parameter word's label and quote kind from
 * InstructGuides and turns them into a row, with list sources or fixed entries where the kind
 * calls for them. Rows and readBack grow together, one entry each, the jump condition last.
 * GuideResult works on the instruction before and after the edit and needs no table.
 */
#include "events/guidetable.h"

#include "events/guidetext.h"
#include "events/kdef.h"
#include "head/globals.h"

namespace {

// The code must already be an index into InstructGuides.Instruct, which GuideTable ensures through
// GuideApplies. A word without a description gives nullptr and ends up as a number field with an
// empty label.
const TInstructGuideParam *GuideParam(int code, int word)
{
    const TInstructGuideIterm &guide = InstructGuides.Instruct[size_t(code)];
    return word >= 0 && size_t(word) < guide.Param.size() ? &guide.Param[size_t(word)] : nullptr;
}

int Words(const Tattrib &atrb)
{
    // The smaller of the two counts keeps word loops inside par even when parcount claims more; a
    // negative parcount gives 0.
    return std::max(0, std::min(int(atrb.parcount), int(atrb.par.size())));
}

// The offset in use of a jump instruction.
int OffsetInUse(const Tattrib &atrb, const TKDEFitem &item)
{
    const int word = atrb.labelway >= 0 ? item.yesjump : item.nojump;
    return word >= 0 && size_t(word) < atrb.par.size() ? atrb.par[size_t(word)] : 0;
}

} // namespace

bool GuideApplies(const Tattrib &atrb)
{
    // HasGuide comes first because it rejects negative codes, which the cast to size_t would turn
    // into huge indexes.
    return HasGuide(atrb) && size_t(atrb.attribnum) < InstructGuides.Instruct.size() && Words(atrb) > 1;
}

DialogTable GuideTable(const Tattrib &atrb, const TKDEFini &kdef)
{
    DialogTable t;
    t.name = QStringLiteral("InstructionGuideDialog");
    t.formName = QStringLiteral("TinctGuide");
    t.caption = QStringLiteral("通用指令指导");
    t.columns = GuideColumns;
    if (!GuideApplies(atrb))
        return t;
    const int code = atrb.attribnum;
    const bool jump = IsJumpCode(kdef, code);
    const TKDEFitem *item = IsConfiguredCode(kdef, code) ? &kdef.KDEFitem[size_t(code)] : nullptr;
    // The code word is skipped: with 3 words, k runs over 0 and 1 for words 1 and 2.
    for (int k = 0; k + 1 < Words(atrb); ++k) {
        const int word = k + 1;
        const TInstructGuideParam *param = GuideParam(code, word);
        ParamRow row;
        row.word = word;
        row.label = param ? param->QuoteLabel : QString();
        const int kind = param ? param->QuoteType : 0;
        const int count = param ? param->QuoteCount : 0;
        // item is dereferenced only when jump is true, so this relies on every jump code also
        // being a configured one.
        const bool offset = jump && (word == item->yesjump || word == item->nojump);
        if (offset) {
            row.variant = ParamVariant::Edit;
        } else if ((kind == 1 && count >= 0 && count < BaseRFile.typenumber) || kind == 2) {
            row.variant = ParamVariant::Lead2;
            row.fixed = {QStringLiteral("-2保持不变"), QStringLiteral("-1无")};
            row.source = kind == 1 ? ListSource(ListKind::Records, count) : ListSource(ListKind::Battles);
        } else if (kind == 3 || kind == 4) {
            row.variant = ParamVariant::CPlus;
            row.source = ListSource(kind == 3 ? ListKind::GuideDialogues : ListKind::GuideNames);
        } else if (kind == 5 && count >= 0 && count < GuideComboboxes.Amount &&
                   size_t(count) < GuideComboboxes.Combobox.size()) {
            row.variant = ParamVariant::Values;
            // fixed and values must stay parallel, since the entry's number need not equal its
            // position in the list.
            for (const TInstructGuideComboboxList &entry : GuideComboboxes.Combobox[size_t(count)].List) {
                row.fixed << QString::number(entry.Value) + entry.str;
                row.values.push_back(entry.Value);
            }
        } else {
            row.variant = ParamVariant::Edit;
        }
        row.objectName = (row.variant == ParamVariant::Edit ? QStringLiteral("GuideEdit%1")
                                                            : QStringLiteral("GuideComboBox%1"))
                             .arg(k);
        t.rows.push_back(row);
        t.readBack.push_back(word);
    }
    if (item && item->ifjump == 1) {
        ParamRow radio;
        radio.variant = ParamVariant::GuideJump;
        radio.objectName = QStringLiteral("RadioGroup1");
        radio.label = QStringLiteral("跳转条件");
        radio.fixed = {QStringLiteral("满足条件跳转"), QStringLiteral("不满足条件跳转")};
        radio.widget = ParamWidget::Radio;
        t.rows.push_back(radio);
        t.readBack.push_back(JumpStep);
    }
    return t;
}

int GuideResult(const Tattrib &before, const Tattrib &after, const TKDEFini &kdef)
{
    // The item is looked up by the code before the edit, so both lines must hold the same
    // instruction. Each offset is chosen by its own line's labelway, so a switched condition is
    // followed too. Offset 0 counts as forward: 5 to -3 gives 1, -3 to 0 gives -1, 5 to 0 gives 0.
    if (before.labelstatus < 0 || !IsJumpCode(kdef, before.attribnum))
        return 0;
    const TKDEFitem &item = kdef.KDEFitem[size_t(before.attribnum)];
    const int opened = OffsetInUse(before, item);
    const int now = OffsetInUse(after, item);
    if (now < 0 && opened >= 0)
        return 1;
    if (now >= 0 && opened < 0)
        return -1;
    return 0;
}
