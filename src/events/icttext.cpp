/*
 * Turns the words of one instruction into the line shown to the user. IctText tries the possible
 * sources in a fixed order, and the first that applies wins: label line, configured guide,
 * instruction 50, built-in phrase from Plain, configured note. The phrases are put together from
 * the PhraseWords methods, which take a word number and put a marker in place of a word the line
 * does not hold. Nothing is changed here, but the result depends on KDEFini, the guide tables,
 * TalkList and NameList being loaded beforehand.
 */
#include "events/icttext.h"

#include "events/captions.h"
#include "events/guidetext.h"
#include "events/kdef.h"
#include "events/phrasewords.h"
#include "events/talkfile.h"
#include "head/codecs.h"

QString PhraseWords::N(int k) const
{
    return has(k) ? QString::number(a_.par[size_t(k)]) : MissingWord();
}

// The type comes first and the word number second: R(2, 1) looks up the record numbered par[1] in
// R type 2. Swapping the two still compiles.
QString PhraseWords::R(int type, int k) const
{
    return has(k) ? RItemCaption(type, a_.par[size_t(k)]) : MissingWord();
}

QString PhraseWords::B(int k) const
{
    return has(k) ? WarItemCaption(a_.par[size_t(k)]) : MissingWord();
}

QString PhraseWords::V(int k, int bit) const
{
    // Hands over the complete flag word together with the bit number; the choice between number
    // and variable is made in VarParamText.
    return has(k) ? VarParamText(int16_t(bit), w(2), a_.par[size_t(k)]) : MissingWord();
}

QString PhraseWords::X(int k) const
{
    // A missing word keeps the frame, so the marker appears between "[X" and "]".
    return QStringLiteral("[X") + N(k) + QLatin1Char(']');
}

QString PhraseWords::W(int k) const
{
    // Any set bit of word 2 selects the variable form. That fits phrases with a single switchable
    // operand; where several share the flag word, V with its own bit is needed.
    return w(2) != 0 ? X(k) : N(k);
}

QString PhraseWords::H(int k) const
{
    // The cast to unsigned makes -1 read "FFFF"; a signed value would be printed with a minus
    // sign. There is no padding, so 10 gives "A".
    return has(k) ? QString::number(uint16_t(a_.par[size_t(k)]), 16).toUpper() : MissingWord();
}

QString PhraseWords::K(int k) const
{
    // The kinds run from 0 to 3 while the matching R types run from 1 to 4, which is why callers
    // add 1 when they pass a kind to R. An unknown kind adds no text.
    switch (v(k)) {
    case 0:
        return QStringLiteral("人物");
    case 1:
        return QStringLiteral("物品");
    case 2:
        return QStringLiteral("场景");
    case 3:
        return QStringLiteral("武功");
    default:
        return QString();
    }
}

QString PhraseWords::J(const char *yes, const char *no) const
{
    // Only the branch that jumps is named. With labelway 1 and labelstatus 5, J("是", "否") gives
    // "是则跳转Label5"; with labelway 0 it starts with "否".
    return QString::fromUtf8(a_.labelway > 0 ? yes : no) + QStringLiteral("则跳转Label") +
           QString::number(a_.labelstatus);
}

QString PhraseWords::T(int k, bool &ok) const
{
    // The word is read as unsigned, so dialogue 40000, held as -25536, is still found. The flag
    // lets a caller tell a dialogue that does not exist from one whose text is empty.
    ok = has(k) && size_t(uint16_t(a_.par[size_t(k)])) < TalkList.size();
    return ok ? TextForDisplay(DecodeTalkText(TalkList[uint16_t(a_.par[size_t(k)])])) : QString();
}

QString PhraseWords::Mz(int k) const
{
    // Unlike the dialogue number in T, a name number is taken as signed: a negative one gives the
    // marker for a missing word.
    const int n = v(k);
    if (n < 0 || size_t(n) >= NameList.size())
        return MissingWord();
    return TrimAtZero(TextForDisplay(DecodeTalkText(NameList[size_t(n)])));
}

namespace {

// Holds the phrases that need no configuration. The caller must test the flag and not the text,
// because an unknown code also returns an empty string.
QString Plain(const Tattrib &a, bool &known)
{
    const PhraseWords p(a);
    // Set before the switch so that only the default branch has to change it; a new case needs no
    // line for it.
    known = true;
    auto s = [](const char *text) { return QString::fromUtf8(text); };
    switch (a.attribnum) {
    case -1:
        return s("事件结束");
    case 1: {
        bool ok = false;
        const QString text = p.T(1, ok);
        // The flag from T is not looked at: a dialogue number out of range leaves nothing after
        // the colon.
        return s("[") + p.R(1, 2) + s("]:") + text;
    }
    case 2:
        return s("得到物品[") + p.R(2, 1) + s("]") + p.N(2) + s("个");
    case 3: {
        // -2 stands for the current scene and must be caught before the lookup, which would take
        // it for a record number. Word 2 uses -2 in the same way for the current event.
        const QString scene =
            p.v(1) == -2 ? s("修改事件定义:当前场景") : s("修改事件定义:场景[") + p.R(3, 1) + s("]:");
        const QString event = p.v(2) == -2 ? s("当前场景事件编号") : s("场景事件编号[") + p.N(2) + s("]");
        return scene + event;
    }
    case 4:
        return s("是否使用物品[") + p.R(2, 1) + s("]？") + p.J("是", "否");
    case 5:
        return s("是否选择战斗？") + p.J("是", "否");
    case 6:
        return s("战斗[") + p.B(1) + s("]") + p.J(" 胜", " 负");
    case 8:
        return s("改变大地图音乐(音乐编号") + p.N(1) + s(")");
    case 9:
        return s("询问是否加入？") + p.J("是", "否");
    case 10:
        return s("加入队员[") + p.R(1, 1) + s("]");
    case 11:
        return s("询问是否住宿？") + p.J("是", "否");
    case 16:
        return s("判断队伍是否有[") + p.R(1, 1) + s("]?") + p.J("是", "否");
    case 17:
        return s("修改场景贴图:场景[") + p.R(3, 1) + s("]层:") + p.N(2) + s("坐标") + p.N(3) + s("-") +
               p.N(4) + s("贴图编号") + p.N(5);
    case 18:
        return s("判断是否有物品[") + p.R(2, 1) + s("]") + p.J("有", "没有");
    case 19:
        return s("主角移动至") + p.N(1) + s("-") + p.N(2);
    case 20:
        return s("判断队伍是否已满") + p.J("已满", "不满");
    case 21:
        return s("[") + p.R(1, 1) + s("]离队");
    case 23:
        return s("设置人物[") + p.R(1, 1) + s("]用毒能力[") + p.N(2) + s("]");
    case 25:
        return s("场景移动") + p.N(1) + s("-") + p.N(2) + s("--") + p.N(3) + s("-") + p.N(4);
    case 28:
        return s("判断[") + p.R(1, 1) + s("]道德") + p.N(2) + s("-") + p.N(3) + p.J("在范围内", "不在范围内");
    case 29:
        return s("判断[") + p.R(1, 1) + s("]武力") + p.N(2) + s("-") + p.N(3) + p.J("在范围内", "不在范围内");
    case 30:
        return s("主角走动") + p.N(1) + s("-") + p.N(2) + s("--") + p.N(3) + s("-") + p.N(4);
    case 31:
        return s("判断银子是否够[") + p.N(1) + s("]") + p.J("是", "否");
    case 32:
        return s("[") + p.R(2, 1) + s("]增加[") + p.N(2) + s("]个");
    case 33:
        return s("[") + p.R(1, 1) + s("]学会[") + p.R(4, 2) + s("]");
    case 34:
        return s("[") + p.R(1, 1) + s("]增加资质[") + p.N(2) + s("]");
    case 35:
        return s("设置[") + p.R(1, 1) + s("]武功[") + p.N(2) + s("]为[") + p.R(4, 3) + s("]经验为") + p.N(4);
    case 36:
        // Word 1 has two meanings: from 256 upwards the instruction tests JMP, below that it is
        // the value compared with the gender. So 256 asks about JMP, and 1 shows "[1]".
        if (p.has(1) && p.v(1) >= 256)
            return s("JMP是否为0?") + p.J("是", "否");
        return s("主角性别是否为[") + p.N(1) + s("]?") + p.J("是", "否");
    case 37:
    case 56:
        return s("增加道德") + p.N(1);
    case 38:
        return s("修改场景[") + p.R(3, 1) + s("]层") + p.N(2) + s("原贴图") + p.N(3) + s("变为") + p.N(4);
    case 39:
        return s("打开场景[") + p.R(3, 1) + s("]");
    case 40:
        return s("主角站立方向") + p.N(1);
    case 41:
        return s("[") + p.R(1, 1) + s("]得到物品[") + p.R(2, 2) + s("]数量[") + p.N(3) + s("]");
    case 42:
        return s("队伍中是否有女性？") + p.J("是", "否");
    case 43:
        return s("是否有物品[") + p.R(2, 1) + s("]?") + p.J("是", "否");
    case 45:
        return s("[") + p.R(1, 1) + s("]增加轻功") + p.N(2);
    case 46:
        return s("[") + p.R(1, 1) + s("]增加内力") + p.N(2);
    case 47:
        return s("[") + p.R(1, 1) + s("]增加武功") + p.N(2);
    case 48:
        return s("[") + p.R(1, 1) + s("]增加生命") + p.N(2);
    case 49:
        return s("[") + p.R(1, 1) + s("]内力属性") + p.N(2);
    case 55:
        return s("判断D*编号") + p.N(1) + s("是否为") + p.N(2) + p.J("是", "否");
    case 60:
        return s("判断场景") + p.N(1) + s("事件位置") + p.N(2) + s("是否有贴图") + p.N(3) + s("?") +
               p.J("是", "否");
    case 63:
        return s("设置[") + p.R(1, 1) + s("]性别") + p.N(2);
    case 66:
        return s("播放音乐") + p.N(1);
    case 67:
        return s("播放声音") + p.N(1);
    case 68: {
        QString speaker;
        // Word 3 says where the speaker comes from: -2 takes record par[1] of R type 1, a valid
        // index takes NameList. The range is tested here, ahead of Mz, so that any other number
        // shows "[]" and not the missing-word marker.
        const int who = p.v(3);
        if (who == -2)
            speaker = s("[") + p.R(1, 1) + s("]");
        else if (who >= 0 && size_t(who) < NameList.size())
            speaker = s("[") + p.Mz(3) + s("]");
        else
            speaker = s("[]");
        bool ok = false;
        QString text = p.T(2, ok);
        // A dialogue that cannot be found is shown as one space, so the colon and the background
        // part keep their places.
        text = ok ? TrimAtZero(text) : s(" ");
        return speaker + s(":") + text + s(" 背景(") + p.N(7) + s(")");
    }
    case 69: {
        // The same word is used twice: p.K(1) names the kind, and kind + 1 is the R type of the
        // caption. Kind 1 with word 2 = 5 shows the caption of record 5 in R type 2, followed by
        // the number 5.
        const int kind = p.v(1);
        // Only kinds 0 to 3 name an R type (1 to 4); another kind shows the number alone.
        const QString caption = kind >= 0 && kind <= 3 ? p.R(kind + 1, 2) : QString();
        return s("替换名称 ") + p.K(1) + s("[") + caption + p.N(2) + s("]") + s("=") + p.Mz(3);
    }
    case 70:
        return s("显示字幕，对话") + p.N(1) + s(" 颜色") + p.N(2);
    case 71:
        return s("跳转场景") + p.R(3, 1) + s(" 位置(") + p.N(2) + s(",") + p.N(3) + s(")");
    case 72:
        return s("设置人物,指令不可用");
    case 73:
        return s("改变进门音乐") + p.N(1);
    default:
        known = false;
        return QString();
    }
}

} // namespace

QString IctText(const Tattrib &atrb)
{
    // Must be the first test, since the later ones go by attribnum. A label line has its own
    // number in labelfrom, whereas a jump shows its target from labelstatus.
    if (atrb.labelstatus == LabelLineStatus)
        return QStringLiteral(";Label") + QString::number(atrb.labelfrom);
    // Tested before the built-in phrases so that a configured guide replaces them, those of
    // instruction 50 included. A guided line does not show the code number.
    if (HasGuide(atrb))
        return QStringLiteral("   ") + GuideIctText(atrb);
    QString line = QStringLiteral("   [") + QString::number(atrb.attribnum) + QStringLiteral("]:");
    // Plain has no case for 50, so this branch has to come before it.
    if (atrb.attribnum == 50)
        return line + Ict50Text(atrb);
    bool known = false;
    const QString phrase = Plain(atrb, known);
    if (known)
        return line + phrase;
    // Reached by codes without a built-in phrase, for example 7. The test also protects the index
    // below from negative codes and codes beyond the table.
    if (IsConfiguredCode(KDEFini, atrb.attribnum)) {
        const QString &note = KDEFini.KDEFitem[size_t(atrb.attribnum)].note;
        if (!note.isEmpty())
            return line + IniTextForDisplay(note);
    }
    return line + QStringLiteral("未知指令");
}
