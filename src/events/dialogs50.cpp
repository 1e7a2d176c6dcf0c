/*
 * Describes the dialogs for the sub-codes of instruction 50 as data, together with the picker that
 * chooses a sub-code. Small helpers build rows that tie controls to operand words and flag bits,
 * BuildTables assembles them into tables, and the routes map sub-code numbers to those tables by
 * name. The tables and routes are function-local statics built on first use; building the routes
 * builds the tables first, and the routes then point into them. The fill functions run later, on a
 * dialog's state, because they depend on the words stored in the instruction.
 */
#include "events/dialogs50.h"

#include "events/paramlists.h"
#include "events/paramrows.h"
#include "head/globals.h"

namespace {

using namespace paramrows;
using V = ParamVariant;

// ---- the picker ----

// The list holds the current sub-code even when the configuration names fewer: the
// entries up to it show their number alone, so OK cannot silently choose another one.
void PickerFill(DialogState &state)
{
    // Without the list, or with the list disabled, the state stays untouched; the test for a
    // negative row also has to come before now is indexed.
    const int r = state.Row(QStringLiteral("ListBox1"));
    if (r < 0 || !state.now[size_t(r)].enabled)
        return;
    ControlState &list = state.now[size_t(r)];
    // With 3 configured items and a sub-code of 5 the loop appends "3:", "4:" and "5:", so index 5
    // exists when it is selected below. A negative sub-code appends nothing and leaves no entry
    // selected (-1).
    const int sub = state.Word(1);
    for (int i = int(list.items.size()); i <= sub; ++i)
        list.items.append(QString::number(i) + QLatin1Char(':'));
    list.index = sub >= 0 && sub < list.items.size() ? sub : -1;
}

DialogTable BuildPicker()
{
    ParamRow list = List(V::P, 1, "ListBox1", "", ListSource(ListKind::SubCodes));
    list.widget = ParamWidget::ListBox;
    list.keepWhenNone = true;
    DialogTable t = Table("SubCodePicker", "TForm44", "选择50指令", {list}, {1});
    t.okName = QStringLiteral("button1");
    t.cancelName = QStringLiteral("button2");
    // The missing entries cannot be part of the table itself: they depend on the sub-code of the
    // instruction being edited, while this table is built once and shared.
    t.initial = PickerFill;
    return t;
}

// ---- helpers of the sub-code tables ----

// An operand with its "变量" box for bit of the flag word.
void Operand(std::vector<ParamRow> &rows, int word, const char *edit, const char *label, int bit, const char *box)
{
    // Both rows carry the edit's name, which is what ties the box to its operand. Word and bit are
    // independent numbers: word 5 with bit 0 is a normal pair, so a new operand needs its bit
    // chosen by the instruction's flag layout, not by its word. Control names recur from table to
    // table but must stay distinct within one, since rows are looked up by name.
    rows.push_back(Edit(word, edit, label));
    rows.push_back(Variable(bit, box, edit));
}

QString MemoryPick(const DialogState &, int index)
{
    // An index of -1 or one past the address list gives an empty string instead of reading outside
    // the list. Entries of the memory list therefore have to stand in the same order as
    // Memory50List.addr.
    return index >= 0 && size_t(index) < Memory50List.addr.size() ? MemoryAddressText(Memory50List.addr[size_t(index)])
                                                                   : QString();
}

// 50.29 shows the animation when its word is 0; 50.45 blinks when its word is 0. Entry 0
// of the first stands for any other value, entry 1 of the second likewise.
int ShowEntry(int value)
{
    // Many words fold into entry 0: both 1 and 7 show it. ShowValue turns entry 0 into 1, so the
    // pair is an exact round trip for 0 and 1 but not for 7.
    return value == 0 ? 1 : 0;
}
int ShowValue(int index)
{
    // An index of -1, no selection, gives 0 just as entry 1 does.
    return index == 0 ? 1 : 0;
}
int BlinkEntry(int value)
{
    // Unlike ShowEntry this keeps 0 at entry 0; a word of 9 shows entry 1, which BlinkValue turns
    // into 1.
    return value == 0 ? 0 : 1;
}
int BlinkValue(int index)
{
    // An index of -1 gives 1 here, the opposite of ShowValue.
    return index == 0 ? 0 : 1;
}

// The record and field lists of 50.16 and 50.17: category entry k is R type k + 1.
void FieldRows(std::vector<ParamRow> &rows)
{
    // The two dependent lists below name this row as their source, and FieldFill looks it up by
    // the same name, so a new name has to be changed in all of these places.
    rows.push_back(List(V::C, 3, "ComboBox1", "类别名称", ListSource(ListKind::RTypeNames, 1, -1)));
    ParamRow records = QuickPick(4, "ComboBox2", "编号", ListSource::RecordsOf(QStringLiteral("ComboBox1")), "Edit1",
                                 "CheckBox1");
    records.refillSelectsFirst = true;
    rows.push_back(records);
    // Word 4 has two rows, the pick list and this edit beside it. The edit can show a number for
    // which the list has no entry.
    rows.push_back(Beside(Edit(4, "Edit1", ""), "ComboBox2"));
    rows.push_back(Variable(0, "CheckBox1", "Edit1"));
    ParamRow fields = QuickPick(5, "ComboBox3", "偏移", ListSource::FieldsOf(QStringLiteral("ComboBox1")), "Edit2",
                                "CheckBox2");
    fields.refillSelectsFirst = true;
    fields.preselects = false; // the fill selects the field that holds the offset
    rows.push_back(fields);
    rows.push_back(Beside(Edit(5, "Edit2", ""), "ComboBox3"));
    rows.push_back(Variable(1, "CheckBox2", "Edit2"));
}

// The fill of 50.16 and 50.17 beyond the rows: the field rows in their opening form, and
// the row of the field that holds the offset selected while the offset is no variable.
// The offset box keeps the word as it is: an offset inside a field or past the record is
// shown and written back unchanged. A category beyond the list leaves both lists empty.
void FieldFill(DialogState &state)
{
    const int types = state.Row(QStringLiteral("ComboBox1"));
    const int fields = state.Row(QStringLiteral("ComboBox3"));
    const int box = state.Row(QStringLiteral("CheckBox2"));
    // Both lists are required. The variable box is not: when it is missing, box stays negative and
    // the offset below counts as a plain number.
    if (types < 0 || fields < 0)
        return;
    const int k = state.now[size_t(types)].index;
    ControlState &list = state.now[size_t(fields)];
    // The items are replaced before the index is set, because the index counts entries of the new
    // list. RecordFieldItems must give the fields in the order of RecordFieldsOf, from which
    // FieldHolding takes its position; otherwise the wrong field would be selected. Category entry
    // 2, for example, asks both for R type 3.
    list.items = k >= 0 ? RecordFieldItems(k + 1, false) : QStringList();
    // A ticked box has index 1. The word is then a variable's number, and looking it up as an
    // offset would select an unrelated field.
    const bool variable = box >= 0 && state.now[size_t(box)].index == 1;
    // FieldHolding itself gives -1 for an offset that lies in no field, so the list then shows no
    // selection while the offset edit still has the number.
    list.index = k >= 0 && list.enabled && !variable ? FieldHolding(k + 1, state.Word(5)) : -1;
}

DialogTable FieldTable(const char *name, const char *form, const char *caption, bool store)
{
    std::vector<ParamRow> rows;
    // Word 6 changes its role. When reading it is the target, shown first as the left side of "="
    // and without a variable box; when storing it is the value, shown last, and may itself be a
    // variable by bit 2. Bits 0 and 1 belong to the record and the offset in both forms.
    if (!store) {
        rows.push_back(Edit(6, "Edit3", "属性值"));
        rows.push_back(Note("=", "Edit3"));
    }
    FieldRows(rows);
    if (store)
        Operand(rows, 6, "Edit3", "属性值", 2, "CheckBox3");
    DialogTable t = Table(name, form, caption, std::move(rows), {3, 4, 5, 6, 2});
    t.okCaption = QStringLiteral("正确");
    // FieldFill relies on the names ComboBox1, ComboBox3 and CheckBox2, which FieldRows gives to
    // its rows.
    t.initial = FieldFill;
    return t;
}

// Entry 0 is the 16-bit width and entry 1 the byte width, both in the array dialogs and in the
// address dialogs.
const char *const Widths[] = {"16位数", "8位字节"};

std::vector<DialogTable> BuildTables()
{
    // The routes find these tables by name, not by position: a table that is renamed here needs
    // the same new name in SubCodeRoutes.
    std::vector<DialogTable> t;

    // With no variable box in the table, word 2 is free to be an ordinary operand, here the
    // variable assigned to. In the tables that have such boxes no edit uses word 2.
    t.push_back(Table("VariableAssignDialog", "TForm43", "变量赋值",
                      {Edit(2, "Edit1", "变量"), Note("=", "Edit1"), Edit(3, "Edit2", "数值")}, {2, 3}));
    {
        std::vector<ParamRow> rows = {Fixed(V::C, 3, "ComboBox1", "操作数位数", {Widths[0], Widths[1]}),
                                      Edit(4, "Edit1", "数组/字符串变量")};
        // Bits number the operands that may be variables, not the words: the index in word 5 has
        // bit 0 and the value in word 6 has bit 1, while the array in word 4 has no box.
        Operand(rows, 5, "Edit2", "(下标)", 0, "CheckBox1");
        Operand(rows, 6, "Edit3", "值", 1, "CheckBox2");
        t.push_back(Table("ArrayAssignDialog", "TForm45", "数组变量赋值", rows, {3, 4, 5, 6, 2}));
    }
    {
        // The rows follow the reading order "value = array (index)", so word 6 comes first on
        // screen, though the word list at the end still runs 3, 4, 5, 6. As the target, word 6 has
        // no box, which leaves bit 0 as the one flag used.
        std::vector<ParamRow> rows = {Fixed(V::C, 3, "ComboBox1", "操作数位数", {Widths[0], Widths[1]}),
                                      Edit(6, "Edit3", "值"), Note("=", "Edit3"),
                                      Edit(4, "Edit1", "数组/字符串变量")};
        Operand(rows, 5, "Edit2", "(下标)", 0, "CheckBox1");
        t.push_back(Table("ArrayReadDialog", "TForm46", "去数组变量值", rows, {3, 4, 5, 6, 2}));
    }
    {
        // The value is a variable by bit 0 of the flag word, as the instruction's text reads it.
        std::vector<ParamRow> rows = {Edit(4, "Edit1", "变量1"), Note("=", "Edit1"), Edit(5, "Edit2", "变量2"),
                                      Fixed(V::C, 3, "ComboBox1", "", {"+", "-", "*", "/", "mod"})};
        Operand(rows, 6, "Edit3", "数值", 0, "CheckBox1");
        t.push_back(Table("ArithmeticDialog", "TForm47", "四则运算", rows, {4, 5, 6, 3, 2}));
    }
    // By these labels JMP is 0 when the comparison holds: with A = 3 and B = 5, entry 0 (A<B)
    // gives 0 and entry 4 (A>=B) gives 1. B alone has a variable box, and that box stands for the
    // whole flag word.
    t.push_back(Table("VariableTestDialog", "TForm48", "变量判断",
                      {Fixed(V::C, 3, "ComboBox1", "",
                             {"0:A<B 跳转变量JMP为0，否则为1", "1:A<=B 跳转变量JMP为0，否则为1",
                              "2:A=B 跳转变量JMP为0，否则为1", "3:A<>B 跳转变量JMP为0，否则为1",
                              "4:A>=B 跳转变量JMP为0，否则为1", "5:A>B 跳转变量JMP为0，否则为1",
                              "6:不管A、B的值，JMP设为0", "7:不管A、B的值，JMP设为1", ""}),
                       Edit(4, "Edit1", "变量A"), Edit(5, "Edit2", "变量B"), WholeFlag("CheckBox1", "Edit2")},
                      {2, 3, 4, 5}));
    // Word 3 is reached by two rows, the quick list of dialogues and the edit for its number; the
    // box belongs to the edit.
    t.push_back(Table("DialogueToStringDialog", "TForm49", "读对话到字符串变量",
                      {QuickPick(3, "ComboBox1", "快速选择对话", Dialogues(), "Edit2", "CheckBox1", V::C),
                       Edit(3, "Edit2", "对话编号"), WholeFlag("CheckBox1", "Edit2"), Edit(4, "Edit1", "字符串变量X")},
                      {3, 4, 2}));
    t.push_back(Table("FormatStringDialog", "TForm50", "把X按Format格式写入字符串S",
                      {Edit(3, "Edit1", "字符串变量S"), Edit(4, "Edit2", "字符串Format"), Edit(5, "Edit3", "X"),
                       WholeFlag("CheckBox1", "Edit3")},
                      {3, 4, 5, 2}));
    // The result goes to the higher word: word 3 receives the length of the string named by word
    // 2. The notes are attached to the edits so that the line reads "variable = length(string)".
    t.push_back(Table("StringLengthDialog", "TForm51", "取字符串长度",
                      {Edit(3, "Edit1", "变量"), Note("length(", "Edit1"), Edit(2, "Edit2", "字符串变量"),
                       Note(")", "Edit2")},
                      {3, 2}));
    t.push_back(Table("StringJoinDialog", "TForm52", "字符串合并",
                      {Edit(2, "Edit1", "字符串变量S"), Note("=", "Edit1"), Edit(3, "Edit2", "字符串变量A"),
                       Note("+", "Edit2"), Edit(4, "Edit3", "字符串变量B")},
                      {2, 3, 4}));
    t.push_back(Table("SpaceStringDialog", "TForm53", "空格字符串",
                      {Edit(3, "Edit1", "字符串变量"), Edit(4, "Edit2", "N个空格"), WholeFlag("CheckBox1", "Edit2")},
                      {3, 4, 2}));
    t.push_back(FieldTable("StoreFieldDialog", "TForm54", "保存属性", true));
    t.push_back(FieldTable("ReadFieldDialog", "TForm55", "读取属性", false));
    {
        std::vector<ParamRow> rows;
        Operand(rows, 3, "Edit1", "队伍ID", 0, "CheckBox1");
        Operand(rows, 4, "Edit2", "值", 1, "CheckBox2");
        t.push_back(Table("StorePartyDialog", "TForm56", "保存队伍", rows, {3, 4, 2}));
    }
    // The party member is a variable whenever the flag word is not 0, as the instruction's
    // text reads it: one box on the whole word.
    t.push_back(Table("ReadPartyDialog", "TForm57", "读取队伍",
                      {Edit(4, "Edit1", "变量X"), Note("=", "Edit1"), Edit(3, "Edit2", "队友ID"),
                       WholeFlag("CheckBox1", "Edit2")},
                      {3, 4, 2}));
    // Word 4 is the variable that receives the count and word 3 the item, so the target comes
    // first on screen and in the word list.
    t.push_back(Table("ItemCountDialog", "TForm58", "物品个数",
                      {Edit(4, "Edit1", "变量"), Note("=", "Edit1"), Edit(3, "Edit2", "物品"),
                       Beside(QuickPick(3, "ComboBox1", "", ItemsList(), "Edit2", "CheckBox1"), "Edit2"),
                       WholeFlag("CheckBox1", "Edit2")},
                      {4, 3, 2}));
    // One body builds both directions. Words 3 to 5 and bits 0 to 2 are common to them; word 6 is
    // the target variable when reading, and when storing a value that takes bit 3. A change to the
    // common rows therefore alters both dialogs.
    for (const bool store : {true, false}) {
        std::vector<ParamRow> rows;
        if (!store) {
            rows.push_back(Edit(6, "Edit4", "变量编号"));
            rows.push_back(Note("=", "Edit4"));
        }
        rows.push_back(Edit(3, "Edit1", "场景编号"));
        rows.push_back(Beside(QuickPick(3, "ComboBox1", "", Scenes(), "Edit1", "CheckBox1"), "Edit1"));
        rows.push_back(Variable(0, "CheckBox1", "Edit1"));
        Operand(rows, 4, "Edit2", "场景事件编号", 1, "CheckBox2");
        rows.push_back(Edit(5, "Edit3", "属性编号"));
        rows.push_back(Beside(QuickPick(5, "ComboBox2", "", ListSource(ListKind::SceneEventFields), "Edit3",
                                        "CheckBox3"),
                              "Edit3"));
        rows.push_back(Variable(2, "CheckBox3", "Edit3"));
        if (store)
            Operand(rows, 6, "Edit4", "数值", 3, "CheckBox4");
        t.push_back(store ? Table("StoreSceneEventDialog", "TForm59", "保存D*数据", rows, {3, 4, 5, 6, 2})
                          : Table("ReadSceneEventDialog", "TForm60", "读取D*数据", rows, {3, 4, 5, 6, 2}));
    }
    // Here a box's bit is its word less 3: scene 0, layer 1, X 2, Y 3, and the stored value in
    // word 7 has bit 4. When reading, word 7 is the target and bit 4 gets no box.
    for (const bool store : {true, false}) {
        std::vector<ParamRow> rows;
        if (!store) {
            rows.push_back(Edit(7, "Edit5", "值"));
            rows.push_back(Note("=", "Edit5"));
        }
        rows.push_back(QuickPick(3, "ComboBox1", "场景编号", Scenes(), "Edit1", "CheckBox1", V::C));
        rows.push_back(Beside(Edit(3, "Edit1", ""), "ComboBox1"));
        rows.push_back(Variable(0, "CheckBox1", "Edit1"));
        Operand(rows, 4, "Edit2", "层", 1, "CheckBox2");
        Operand(rows, 5, "Edit3", "X", 2, "CheckBox3");
        Operand(rows, 6, "Edit4", "Y", 3, "CheckBox4");
        if (store)
            Operand(rows, 7, "Edit5", "值", 4, "CheckBox5");
        t.push_back(store ? Table("StoreSceneMapDialog", "TForm61", "保存S*数据", rows, {3, 4, 5, 6, 7, 2})
                          : Table("ReadSceneMapDialog", "TForm62", "读取S*数据", rows, {3, 4, 5, 6, 7, 2}));
    }
    for (const bool store : {true, false}) {
        // The address: word 4 its low half, word 5 its high half. The memory list fills the
        // address only in the store dialog.
        std::vector<ParamRow> rows;
        if (!store) {
            rows.push_back(Edit(6, "Edit3", "值"));
            rows.push_back(Note("=", "Edit3"));
        }
        rows.push_back(Fixed(V::CPlus, 3, "ComboBox1", "", {Widths[0], Widths[1]}));
        // An address of 0x00123456, for example, is split into 0x3456 in word 4 and 0x0012 in word
        // 5.
        rows.push_back(Address(4, 5, "Edit1", "内存地址"));
        ParamRow memory = QuickPick(4, "ComboBox2", "常用内存表", ListSource(ListKind::Memory), store ? "Edit1" : "", "");
        // The list's row is tied to word 4, half of the address, and two addresses may share that
        // half. So no entry is selected from the word, and pickText supplies the text of the full
        // address.
        memory.preselects = false;
        memory.pickText = MemoryPick;
        rows.push_back(memory);
        // The offset is a variable by bit 1 in both dialogs, as the instruction's text reads it.
        Operand(rows, 7, "Edit2", "偏移", 1, "CheckBox1");
        // Bit 0 goes with word 6 and bit 1 with word 7, although the offset's row stands first.
        // The read dialog gives bit 0 no box, since word 6 is its target there, and the offset
        // must still stay on bit 1.
        if (store)
            Operand(rows, 6, "Edit3", "值", 0, "CheckBox2");
        t.push_back(store ? Table("StoreAddressDialog", "TForm63", "保存给定地址数据", rows, {3, 4, 5, 6, 7, 2})
                          : Table("ReadAddressDialog", "TForm64", "取内存地址数据", rows, {3, 4, 5, 6, 7, 2}));
    }
    // Words 3 and 4 choose the record whose name is wanted, and word 5 is the string variable for
    // it. The single bit belongs to the record number; the category is always picked from the
    // list.
    t.push_back(Table("RecordNameDialog", "TForm65", "去属性名称",
                      {List(V::C, 3, "ComboBox1", "类别", ListSource(ListKind::RTypeNames, 1, 4)),
                       QuickPick(4, "ComboBox2", "", ListSource::RecordsOf(QStringLiteral("ComboBox1")), "Edit2",
                                 "CheckBox1", V::C),
                       Beside(Edit(4, "Edit2", ""), "ComboBox2"), Variable(0, "CheckBox1", "Edit2"),
                       Edit(5, "Edit1", "字符串变量")},
                      {3, 4, 5, 2}));
    t.push_back(Table("BattleIndexDialog", "TForm66", "取当前战斗序号", {Edit(2, "Edit1", "变量")}, {2}));
    {
        std::vector<ParamRow> rows;
        Operand(rows, 3, "Edit1", "战斗编号", 0, "CheckBox1");
        Operand(rows, 4, "Edit2", "步数", 1, "CheckBox2");
        rows.push_back(Edit(5, "Edit3", "返回到变量的编号"));
        // The entries run "hidden, shown" while a word of 0 means shown, so the entry number
        // cannot serve as the word. The mapping turns word 0 into entry 1, and entry 1 back into
        // 0.
        rows.push_back(MappedList(6, "RadioGroup1", "显示动画", {"不显示", "显示"}, ShowEntry, ShowValue,
                                  ParamWidget::Radio));
        t.push_back(Table("AttackTargetDialog", "TForm67", "选择攻击目标", rows, {3, 4, 5, 2, 6}));
    }
    {
        std::vector<ParamRow> rows;
        Operand(rows, 3, "Edit1", "战斗序号", 0, "CheckBox1");
        Operand(rows, 4, "Edit2", "属性偏移", 1, "CheckBox2");
        rows.push_back(Note("-->"));
        // Word 5 is the target here and has no box; in the store dialog below the same word is the
        // value and takes bit 2.
        rows.push_back(Edit(5, "Edit3", "变量"));
        t.push_back(Table("ReadBattleFieldDialog", "TForm68", "读取战斗属性", rows, {3, 4, 5, 2}));
    }
    {
        std::vector<ParamRow> rows;
        Operand(rows, 3, "Edit1", "战斗序号", 0, "CheckBox1");
        Operand(rows, 4, "Edit2", "属性偏移", 1, "CheckBox2");
        Operand(rows, 5, "Edit3", "值", 2, "CheckBox3");
        t.push_back(Table("StoreBattleFieldDialog", "TForm69", "写入战斗属性", rows, {3, 4, 5, 2}));
    }
    {
        std::vector<ParamRow> rows;
        // Bit 0 goes with word 4, not with the lower word 3, which is the number of a variable in
        // any case.
        Operand(rows, 4, "Edit1", "偏移", 0, "CheckBox1");
        rows.push_back(Edit(3, "Edit2", "变量号"));
        t.push_back(Table("NextInstructionDialog", "TForm70", "修改下一条指令", rows, {4, 3, 2}));
    }
    {
        // 50.33 and 50.36: a string variable shown at X, Y in a colour word, which the
        // colour picker composes (events/ui/colouredtextdialogs.h). While CheckBox3 is
        // ticked the word names the variable that holds the colour.
        std::vector<ParamRow> rows = {Edit(3, "Edit4", "字符串变量")};
        Operand(rows, 4, "Edit5", "X", 0, "CheckBox1");
        Operand(rows, 5, "Edit6", "Y", 1, "CheckBox2");
        // This row has no operand word of its own; the colour is held by the edit for word 6
        // below. Background 2 with foreground 5 makes 2 x 256 + 5 = 517, and background 200 with
        // foreground 0 makes 51200, which as a signed 16-bit word is -14336.
        rows.push_back(Custom("ColourPicker"));
        ParamRow colour = Edit(6, "Edit3", "颜色");
        colour.readOnly = true;
        rows.push_back(colour);
        rows.push_back(Variable(2, "CheckBox3", "Edit3"));
        t.push_back(Table("ColouredStringDialog", "TForm71", "显示字符串", rows, {3, 4, 5, 6, 2}));
    }
    {
        std::vector<ParamRow> rows;
        // Words 3 to 7 take bits 0 to 4 in order, so a box's bit is its word less 3.
        Operand(rows, 3, "Edit1", "左上角点X", 0, "CheckBox1");
        Operand(rows, 4, "Edit2", "左上角点Y", 1, "CheckBox2");
        Operand(rows, 5, "Edit3", "宽", 2, "CheckBox3");
        Operand(rows, 6, "Edit4", "高", 3, "CheckBox4");
        Operand(rows, 7, "Edit5", "透明度（复刻版）", 4, "CheckBox5");
        t.push_back(Table("ShadowRectDialog", "TForm72", "显示阴影矩形", rows, {3, 4, 5, 6, 7, 2}));
    }
    // All three words name variables that receive a result, so there is nothing to flag and word 2
    // serves as an operand.
    t.push_back(Table("KeyReadDialog", "TForm73", "读取键盘值",
                      {Edit(2, "Edit1", "键值返回后所存储的变量"), Edit(3, "Edit2", "鼠标X值返回变量"),
                       Edit(4, "Edit3", "鼠标Y值返回变量")},
                      {2, 3, 4}));
    {
        std::vector<ParamRow> rows;
        Operand(rows, 3, "Edit1", "延时时间", 0, "CheckBox1");
        t.push_back(Table("DelayDialog", "TForm74", "延时", rows, {3, 2}));
    }
    // The box is added by Variable and not through Operand, because the closing bracket has to
    // stand between the edit and its box. It belongs to the range in word 3; word 4 is the target.
    t.push_back(Table("RandomDialog", "TForm75", "随机数",
                      {Edit(4, "Edit1", "变量"), Note("= Random（", "Edit1"), Edit(3, "Edit2", "随机数范围"),
                       Note("）", "Edit2"), Variable(0, "CheckBox1", "Edit2")},
                      {4, 3, 2}));
    for (const bool scrolls : {false, true}) {
        std::vector<ParamRow> rows;
        // The bits skip words 4 and 5, which name variables in any case: word 3 has bit 0, word 6
        // bit 1 and word 7 bit 2. Both menus share this layout, and the scrolling one adds the
        // number of items shown at once.
        Operand(rows, 3, "Edit1", "菜单项个数", 0, "CheckBox1");
        rows.push_back(Edit(4, "Edit2", "菜单显示数组变量"));
        rows.push_back(Edit(5, "Edit3", "返回值到变量"));
        Operand(rows, 6, "Edit4", "X位置", 1, "CheckBox2");
        Operand(rows, 7, "Edit5", "Y位置", 2, "CheckBox3");
        if (scrolls)
            rows.push_back(HighByte("Edit6", "最大显示项数"));
        t.push_back(scrolls ? Table("ScrollMenuDialog", "TForm77", "滚动菜单选择", rows, {3, 4, 5, 6, 7, 2})
                            : Table("MenuDialog", "TForm76", "菜单选择", rows, {3, 4, 5, 6, 7, 2}));
    }
    {
        std::vector<ParamRow> rows = {Fixed(V::C, 3, "ComboBox1", "类别",
                                            {"0:场景或大地图贴图", "1:头像", "2:原版:(int).png   前传:物品贴图"})};
        // The picture's kind in word 3 is a fixed choice without a box, so the bits start at word
        // 4: X has bit 0, Y bit 1 and the picture number bit 2.
        Operand(rows, 4, "Edit1", "X坐标", 0, "CheckBox1");
        Operand(rows, 5, "Edit2", "Y坐标", 1, "CheckBox2");
        Operand(rows, 6, "Edit3", "贴图编号", 2, "CheckBox3");
        t.push_back(Table("PictureDialog", "TForm78", "显示图片", rows, {4, 5, 6, 3, 2}));
    }
    {
        std::vector<ParamRow> rows;
        Operand(rows, 3, "Edit1", "x", 0, "CheckBox1");
        Operand(rows, 4, "Edit2", "y", 1, "CheckBox2");
        t.push_back(Table("WorldMapPositionDialog", "TForm79", "改变大地图坐标", rows, {3, 4, 2}));
    }
    {
        std::vector<ParamRow> rows;
        Operand(rows, 3, "Edit1", "事件编号", 0, "CheckBox1");
        rows.push_back(Note("以下4个参数前传有效"));
        Operand(rows, 4, "Edit2", "参数0", 1, "CheckBox2");
        Operand(rows, 5, "Edit3", "参数1", 2, "CheckBox3");
        Operand(rows, 6, "Edit4", "参数2", 3, "CheckBox4");
        Operand(rows, 7, "Edit5", "参数3", 4, "CheckBox5");
        t.push_back(Table("CallEventDialog", "TForm80", "调用其他事件", rows, {3, 4, 5, 6, 7, 2}));
    }
    {
        std::vector<ParamRow> rows;
        Operand(rows, 3, "Edit1", "人物战斗序号", 0, "CheckBox1");
        Operand(rows, 4, "Edit2", "动作类型", 1, "CheckBox2");
        Operand(rows, 5, "Edit3", "武功动画类型", 2, "CheckBox3");
        t.push_back(Table("EffectDialog", "TForm81", "播放效果", rows, {3, 4, 5, 2}));
    }
    {
        // As the instruction's text reads the words: word 3 the colour (bit 0), word 4 the
        // blinking (0 blinks), word 5 the number (bit 1).
        std::vector<ParamRow> rows;
        Operand(rows, 3, "Edit1", "颜色", 0, "CheckBox1");
        rows.push_back(MappedList(4, "RadioGroup1", "", {"闪烁", "不闪烁"}, BlinkEntry, BlinkValue, ParamWidget::Radio));
        // Word 4 between the two operands has no bit, so the number in word 5 takes bit 1 and not
        // bit 2.
        Operand(rows, 5, "Edit2", "数字", 1, "CheckBox2");
        t.push_back(Table("ShowNumberDialog", "TForm82", "显示数字", rows, {3, 4, 5, 2}));
    }
    {
        // Word 7 tells only whether the layer has an effect; it is never a variable, and
        // bit 4 of the flag word stays as stored.
        std::vector<ParamRow> rows;
        Operand(rows, 3, "Edit1", "x起始点", 0, "CheckBox1");
        Operand(rows, 4, "Edit2", "y起始点", 1, "CheckBox2");
        Operand(rows, 5, "Edit3", "x长度", 2, "CheckBox3");
        Operand(rows, 6, "Edit4", "y长度", 3, "CheckBox4");
        rows.push_back(Edit(7, "Edit5", "值"));
        t.push_back(Table("EffectLayerDialog", "TForm83", "设置效果层", rows, {3, 4, 5, 6, 7, 2}));
    }
    {
        std::vector<ParamRow> rows;
        Operand(rows, 3, "Edit1", "战斗序号", 0, "CheckBox1");
        t.push_back(Table("ResetBattlePictureDialog", "TForm84", "重置人物战斗贴图-恢复静止", rows, {3, 2}));
    }
    t.push_back(Table("ShowVariablesDialog", "TForm85", "调试时使用，显示变量",
                      {Edit(2, "Edit1", "起始变量编号"), Edit(3, "Edit2", "变量个数")}, {2, 3}));
    return t;
}

} // namespace

const DialogTable &SubCodePickerTable()
{
    static const DialogTable picker = BuildPicker();
    return picker;
}

const std::vector<DialogTable> &SubCodeDialogTables()
{
    // The routes hold pointers to elements of this vector. It is complete before anyone sees it
    // and const afterwards, so its elements do not move; adding tables to it later could leave
    // those pointers dangling.
    static const std::vector<DialogTable> tables = BuildTables();
    return tables;
}

const DialogTable *SubCodeTableNamed(const QString &name)
{
    // Names are compared exactly, including case, and an unknown name gives null.
    for (const DialogTable &t : SubCodeDialogTables())
        if (t.name == name)
            return &t;
    return nullptr;
}

const std::vector<DialogRoute> &SubCodeRoutes()
{
    // The lambda runs once, at the first call, and reaches the tables through SubCodeTableNamed.
    // The dependence must stay one-way: if BuildTables asked for the routes, it would enter a
    // static that is still being initialised.
    static const std::vector<DialogRoute> routes = [] {
        // A table may serve several codes, as 33 and 36 do. Codes 5 to 7 and 13 to 15 have no
        // entry, so DialogForSubCode gives null for them. A name that matches no table would store
        // a null pointer in its route.
        const std::pair<std::vector<int>, const char *> byName[] = {
            {{0}, "VariableAssignDialog"},
            {{1}, "ArrayAssignDialog"},
            {{2}, "ArrayReadDialog"},
            {{3}, "ArithmeticDialog"},
            {{4}, "VariableTestDialog"},
            {{8}, "DialogueToStringDialog"},
            {{9}, "FormatStringDialog"},
            {{10}, "StringLengthDialog"},
            {{11}, "StringJoinDialog"},
            {{12}, "SpaceStringDialog"},
            {{16}, "StoreFieldDialog"},
            {{17}, "ReadFieldDialog"},
            {{18}, "StorePartyDialog"},
            {{19}, "ReadPartyDialog"},
            {{20}, "ItemCountDialog"},
            {{21}, "StoreSceneEventDialog"},
            {{22}, "ReadSceneEventDialog"},
            {{23}, "StoreSceneMapDialog"},
            {{24}, "ReadSceneMapDialog"},
            {{25}, "StoreAddressDialog"},
            {{26}, "ReadAddressDialog"},
            {{27}, "RecordNameDialog"},
            {{28}, "BattleIndexDialog"},
            {{29}, "AttackTargetDialog"},
            {{30}, "ReadBattleFieldDialog"},
            {{31}, "StoreBattleFieldDialog"},
            {{32}, "NextInstructionDialog"},
            {{33, 36}, "ColouredStringDialog"},
            {{34}, "ShadowRectDialog"},
            {{35}, "KeyReadDialog"},
            {{37}, "DelayDialog"},
            {{38}, "RandomDialog"},
            {{39}, "MenuDialog"},
            {{40}, "ScrollMenuDialog"},
            {{41}, "PictureDialog"},
            {{42}, "WorldMapPositionDialog"},
            {{43}, "CallEventDialog"},
            {{44}, "EffectDialog"},
            {{45}, "ShowNumberDialog"},
            {{46}, "EffectLayerDialog"},
            {{47}, "ResetBattlePictureDialog"},
            {{48}, "ShowVariablesDialog"},
        };
        std::vector<DialogRoute> out;
        // The code lists are copied into the routes, because byName ends with the lambda.
        for (const auto &[codes, name] : byName)
            out.push_back({codes, SubCodeTableNamed(QString::fromLatin1(name))});
        return out;
    }();
    return routes;
}

const DialogTable *DialogForSubCode(int subCode)
{
    // The first route that lists the code wins, so a code should stand in one route. Code 36, for
    // example, is found as the second code of its route and gives the table of 33.
    for (const DialogRoute &route : SubCodeRoutes())
        for (int c : route.codes)
            if (c == subCode)
                return route.table;
    return nullptr;
}

int FieldHolding(int t, int offset)
{
    const std::vector<RecordField> fields = RecordFieldsOf(t);
    // The range is half open: a field at offset 4 with length 2 holds 4 and 5, while 6 belongs to
    // whatever follows. A field of length 0 holds nothing, and of overlapping fields the first one
    // wins. The result is a position in RecordFieldsOf, not an offset.
    for (size_t i = 0; i < fields.size(); ++i)
        if (offset >= fields[i].offset && offset < fields[i].offset + fields[i].length)
            return int(i);
    return -1;
}
