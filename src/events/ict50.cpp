// Phrases of the sub-codes of instruction 50, the extended instruction: most
// show their operands as numbers or, by a bit of the flag word par[2], as
// script variables "[X<n>]".
#include "events/icttext.h"

#include "events/captions.h"
#include "events/kdef.h"
#include "events/phrasewords.h"
#include "head/codecs.h"

namespace {

QString S(const char *text)
{
    return QString::fromUtf8(text);
}

// Word 3 picks the suffix: 0 gives "(Int)" and every other value "(byte)". Both array sub-codes, 1
// and 2, append it after the value.
QString TypeWord(const PhraseWords &p)
{
    return p.v(3) == 0 ? S("(Int)") : S("(byte)");
}

// The record of sub-codes 16 and 17: a variable by bit 0, else the caption of record
// par[4] in R type par[3] + 1 (kinds 0 to 3); another kind shows the number alone.
QString RecordOperand(const PhraseWords &p)
{
    // Only bit 0 is tested, because the other bits of the same word belong to other operands: in
    // sub-code 16, bit 1 goes with word 5 and bit 2 with word 6.
    if (p.w(2) & 1)
        return p.X(4);
    const int kind = p.v(3);
    // With word 3 = 2 and word 4 = 7 this calls p.R(3, 7), record 7 of R type 3. The range test
    // must come first so that a stray kind is not passed on as an R type.
    return S("[") + (kind >= 0 && kind <= 3 ? p.R(kind + 1, 4) : p.N(4)) + S("]");
}

// An operand by a bit of the low byte of par[2] (sub-code 40).
QString LowByteVar(const PhraseWords &p, int k, int bit)
{
    // The raw word is used below, so its presence is checked here; p.V does the same check for the
    // other sub-codes.
    if (!p.has(k))
        return MissingWord();
    // The mask keeps the high byte out, since sub-code 40 stores its display maximum there. For a
    // flag word of 0x0503, this function sees 3 (bits 0 and 1 set), and the 5 is shown separately.
    return VarParamText(int16_t(bit), int16_t(p.w(2) & 0xFF), p.w(k));
}

} // namespace

// Selects the phrase by word 1. Bits of the flag word are numbered by operand, not by word:
// sub-code 21 pairs words 3 to 6 with bits 0 to 3, while sub-code 1 pairs words 5 and 6 with bits
// 0 and 1. A new phrase must pass p.V the bit that belongs to its operand. Some sub-codes, such as
// 0, 10, 28, 35 and 48, have no flag word and use word 2 as an operand.
QString Ict50Text(const Tattrib &atrb)
{
    const PhraseWords p(atrb);
    switch (p.v(1)) {
    case 0:
        return S("变量赋值[x") + p.N(2) + S("]=") + p.N(3);
    case 1:
        return S("数组变量赋值 数组") + p.N(4) + S("(") + p.V(5, 0) + S(")=") + p.V(6, 1) + TypeWord(p);
    case 2:
        return S("数组变量取值") + S("[X") + p.N(6) + S("]=数组") + p.N(4) + S("(") + p.V(5, 0) + S(")") +
               TypeWord(p);
    case 3: {
        static const char *const ops[] = {"+", "-", "*", "/", "mod"};
        const int op = p.v(3);
        // An operator number outside 0 to 4 is left out of the phrase, so the table is not indexed
        // beyond its five entries.
        return S("四则运算 [X") + p.N(4) + S("]=[X") + p.N(5) + S("]") +
               (op >= 0 && op <= 4 ? S(ops[op]) : QString()) + p.V(6, 0);
    }
    case 4: {
        // Each relation starts with "]" because it closes the "[X" opened before the variable
        // number. With word 2 = 0, relation 2, word 4 = 10 and word 5 = 3, the condition reads "if
        // [X10]=3".
        static const char *const relations[] = {"]<", "]<=", "]=", "]<>", "]>=", "]>"};
        const int r = p.v(3);
        QString text = S("变量判断 ");
        // Relations 0 to 5 compare; 6 and 7 set JMP without a condition and show no operands. Any
        // other value leaves just the heading.
        if (r >= 0 && r <= 5)
            text += S("if [X") + p.N(4) + S(relations[r]) + p.W(5) + S(" then JMP=0，else JMP=1");
        else if (r == 6)
            text += S(" JMP=0");
        else if (r == 7)
            text += S(" JMP=1");
        return text;
    }
    case 8:
        // The whole flag word is compared with 0 here, not one bit. Both branches supply the
        // parenthesis that closes "talk(".
        return S("读对话到字符串 str([X") + p.N(4) + S("]=talk(") +
               (p.w(2) == 0 ? p.N(3) + S(")") : S("[X") + p.N(3) + S("])"));
    case 10:
        return S("取字符串长度 [X") + p.N(3) + S("]=len(Str[X") + p.N(2) + S("]");
    case 11:
        return S("字符串合并 Str[X") + p.N(2) + S("]=Str[X") + p.N(3) + S("]+Str[X") + p.N(4) + S("]");
    case 12:
        // p.W treats any non-zero flag word as "variable", which is enough here because only the
        // count can be one.
        return S("空格字符串 Str[X") + p.N(3) + S("]=") + p.W(4) + S("个空格");
    case 16:
        return S("保存属性 ") + p.K(3) + RecordOperand(p) + S("属性偏移") + p.V(5, 1) + S("=") + p.V(6, 2);
    case 17:
        return S("读取属性 ") + p.K(3) + p.X(6) + S("=") + RecordOperand(p) + S("属性偏移") + p.V(5, 1);
    case 18:
        // Bit 0 belongs to word 3 and bit 1 to word 4. When word 4 is a plain number, its caption
        // from R type 1 follows the number.
        return S("保存队伍 队友") + p.V(3, 0) +
               ((p.w(2) & 2) ? S("=") + p.X(4) : S("=") + p.N(4) + p.R(1, 4));
    case 19:
        return S("读取队伍 [X") + p.N(4) + S("]=") + S("队友") + p.W(3);
    case 20:
        return S("主角物品个数 [X") + p.N(4) + S("]") +
               (p.w(2) == 0 ? S("=") + p.R(2, 3) + S("数量") : S("=物品编号[X") + p.N(3) + S("]数量"));
    case 21:
        return S("保存D*数据 ") + S("场景") + p.V(3, 0) + S("场景事件") + p.V(4, 1) + S("属性") + p.V(5, 2) +
               S("=") + p.V(6, 3);
    case 22:
        return S("读取D*数据 ") + p.X(6) + S("=") + S("场景") + p.V(3, 0) + S("场景事件") + p.V(4, 1) +
               S("属性") + p.V(5, 2);
    case 23:
        return S("保存S*数据 ") + S("场景") + p.V(3, 0) + S("层") + p.V(4, 1) + S("坐标(") + p.V(5, 2) +
               S(",") + p.V(6, 3) + S(")") + S("=") + p.V(7, 4);
    case 24:
        return S("读取S*数据 ") + p.X(7) + S("=") + S("场景") + p.V(3, 0) + S("层") + p.V(4, 1) + S("坐标(") +
               p.V(5, 2) + S(",") + p.V(6, 3) + S(")");
    case 25:
        // Word 5 is printed before word 4, both in hexadecimal without leading zeros: words 4 = 16
        // and 5 = 74 give "4A-10-". The last part and the value may be variables, with bits 1 and
        // 0.
        return S("保存给定地址数据[") + p.H(5) + S("-") + p.H(4) + S("-") + p.V(7, 1) + S("]=") + p.V(6, 0);
    case 26:
        return S("读取给定地址数据[X") + p.N(6) + S("]=[") + p.H(5) + S("-") + p.H(4) + S("-") + p.V(7, 1) +
               S("]");
    case 27:
        return S("读取名称到字符串 Str") + p.N(5) + S("=") + p.K(3) + p.V(4, 0);
    case 28:
        return S("取当前人物战斗编号到[X") + p.N(2) + S("]");
    case 29:
        return S("选择攻击目标 战斗序号") + p.V(3, 0) + S("步数") + p.V(4, 1) + S("返回值[X") + p.N(5) +
               S("]") + (p.v(6) == 0 ? S("(显示)") : S("(不显示)"));
    case 30:
        return S("读取人物战斗属性[X") + p.N(5) + S("]=战斗序号") + p.V(3, 0) + S("偏移") + p.V(4, 1);
    case 31:
        return S("保存人物战斗属性 战斗序号") + p.V(3, 0) + S("偏移") + p.V(4, 1) + S("=") + p.V(5, 2);
    case 32:
        return S("修改下一条指令 参数") + p.V(4, 0) + S("=") + p.X(3);
    case 33:
        return S("显示字符串 Str") + p.N(3) + S("(") + p.V(4, 0) + S(",") + p.V(5, 1) + S(")Color") +
               p.V(6, 2);
    case 34:
        return S("处理背景 位置(") + p.V(3, 0) + S(",") + p.V(4, 1) + S(") 宽") + p.V(5, 2) + S(" 高") +
               p.V(6, 3) + S("(透明度") + p.V(7, 4) + S(")");
    case 35:
        // Words 2 to 4 are all variable numbers that receive a result, so none of them is tested
        // as a flag word.
        return S("读取键值 ") + p.X(2) + S("=键值 ") + p.X(3) + S("=鼠标X ") + p.X(4) + S("=鼠标Y ");
    case 36:
        return S("显示字符串并等待击键 Str") + p.N(3) + S("(") + p.V(4, 0) + S(",") + p.V(5, 1) +
               S(")Color") + p.V(6, 2);
    case 37:
        return S("延时") + p.V(3, 0);
    case 38:
        return S("随机数 ") + p.X(4) + S("=Random(") + p.V(3, 0) + S(")");
    case 39:
        return S("菜单选择 菜单个数") + p.V(3, 0) + S("字符串数组") + p.N(4) + S(" 返回到") + p.X(5) +
               S(" 显示位置(") + p.V(6, 1) + S(",") + p.V(7, 2) + S(")");
    case 40: {
        // The cast to unsigned comes before the shift so that a negative word still yields 0 to
        // 255: 0x0A01 shows 10, and -1 shows 255 instead of -1.
        const QString most = p.has(2) ? QString::number(uint16_t(p.w(2)) >> 8) : MissingWord();
        return S("菜单选择 菜单个数") + LowByteVar(p, 3, 0) + S("最大显示个数") + most + S(" 字符串数组") +
               p.N(4) + S(" 返回到") + p.X(5) + S(" 显示位置(") + LowByteVar(p, 6, 1) + S(",") +
               LowByteVar(p, 7, 2) + S(")");
    }
    case 41: {
        static const char *const kinds[] = {"场景", "头像", "物品"};
        const int kind = p.v(3);
        // Word 6 is printed first but keeps bit 2, since the bits follow the order of the words
        // and not that of the phrase.
        return S("显示贴图") + (kind >= 0 && kind <= 2 ? S(kinds[kind]) : QString()) + p.V(6, 2) +
               S(" 位置(") + p.V(4, 0) + S(",") + p.V(5, 1) + S(")");
    }
    case 42:
        return S("改变主地图坐标(") + p.V(3, 0) + S(",") + p.V(4, 1) + S(")");
    case 43:
        return S("调用其他事件 Call Sub") + p.V(3, 0) + S("(") + p.V(4, 1) + S(",") + p.V(5, 2) + S(",") +
               p.V(6, 3) + S(",") + p.V(7, 4) + S(")");
    case 44:
        return S("播放效果 序号") + p.V(3, 0) + S(" 动作类型") + p.V(4, 1) + S(" 效果编号") + p.V(5, 2);
    case 45:
        return S("显示数字 颜色") + p.V(3, 0) + (p.v(4) == 0 ? S(" 闪烁") : S(" 不闪烁")) + p.V(5, 1);
    case 46:
        return S("设定效果层 起始点(") + p.V(3, 0) + S(",") + p.V(4, 1) + S(") 长度(") + p.V(5, 2) + S(",") +
               p.V(6, 3) + S(")") + (p.v(7) == 0 ? S(" 无效果") : S(" 有效果"));
    case 47:
        return S("重置战场贴图 序号=") + p.V(3, 0);
    case 48: {
        // Word 2 is the first variable and word 3 the count, so 100 and 5 show X100 to X104. The
        // sum is cut back to a signed 16-bit word: 32767 with a count of 2 ends at -32768. Both
        // words must be present before they are added.
        const QString last =
            p.has(2) && p.has(3) ? QString::number(int16_t(uint16_t(p.w(2) + p.w(3) - 1))) : MissingWord();
        return S("调试指令 显示变量") + p.X(2) + S("--") + S("[X") + last + S("]");
    }
    case 49:
        return S("调用任意子程(复刻版不可用)");
    default: {
        const int sub = p.v(1);
        // Sub-codes without a case above, such as 5 or 9, take their name from the configuration.
        // The count and the list length are both tested because they are separate fields.
        // ReadKdefConfig fills unnamed entries with the default name, so the fallback below is for
        // an index out of range or an empty name.
        if (sub >= 0 && sub < kdef50.num && sub < kdef50.sub.size() && !kdef50.sub[sub].isEmpty())
            return IniTextForDisplay(kdef50.sub[sub]);
        return S("未知指令");
    }
    }
}
