/*
 * Describes the parameter dialogs of the plain instruction codes as data and finds the dialog for
 * a code. BuildTables makes the tables, and PlainDialogTables keeps them for the rest of the run.
 * DialogRoutes pairs groups of codes with pointers into that vector, resolved through
 * DialogTableNamed at its first call, and DialogForCode searches these pairs. The tables come out
 * with their overrides still unapplied; TableForCode applies those for one code. A new dialog
 * therefore needs both a table in BuildTables and a route that spells its name exactly.
 */
#include "events/plaindialogs.h"

#include "events/paramlists.h"
#include "events/paramrows.h"

namespace {

using namespace paramrows;

// Code 36: 0, 1 and 2 are the hero's gender; any other value tests the JMP variable,
// which the game writes as 256.
int GenderEntry(int value)
{
    // Entry 3 takes every word outside 0 to 2: 256 shows there, and so do 7 and -1.
    return value >= 0 && value <= 2 ? value : 3;
}
int GenderValue(int index)
{
    // Entries 0 to 2 are their own values; entry 3 and the missing selection (-1) both give 256. A
    // stored 7 shows as entry 3 and becomes 256 only if the user chooses an entry, because
    // ReadBack leaves untouched controls alone.
    return index >= 0 && index <= 2 ? index : 256;
}

// The number given to a row is the word it edits, and the closing list of a table is its read-back
// order. A jump row names no word; JumpStep marks its place in that order. A word that has a row
// but is left out of the order would be shown and never written.
std::vector<DialogTable> BuildTables()
{
    using V = ParamVariant;
    std::vector<DialogTable> t;

    // Code 1. The dialogue buttons (events/ui/dialoguedialogs.h) edit the dialogue list
    // and the text shown for the chosen dialogue.
    {
        // The person list stands first but edits word 2, and the dialogue list below it edits word
        // 1, so the read-back order 2, 1, 3 follows the rows. Edit1 only shows the text of the
        // entry chosen in ComboBox2; like the custom buttons, it has no place in the order.
        DialogTable d = Table("DialogueLineDialog", "TForm14", "指令编辑",
                              {List(V::P, 2, "ComboBox1", "人名", Persons()),
                               List(V::P, 1, "ComboBox2", "对话", Dialogues()),
                               Fixed(V::P, 3, "ComboBox3", "对话位置",
                                     {"0对话框上，头像左上", "1对话框下，头像右下", "2对话框上，不显示头像",
                                      "3对话框下，不显示头像", "4对话框上，头像右上", "5对话框下，头像左下"}),
                               Shown("Edit1", "ComboBox2", DialogueText), Custom("DialogueButtons")},
                              {2, 1, 3});
        // The buttons can change the dialogue list itself, so the editor's own dialogue box has to
        // be filled again afterwards.
        d.refreshesDialogues = true;
        t.push_back(std::move(d));
    }
    t.push_back(Table("ItemGainDialog", "TForm15", "修改指令",
                      {List(V::P, 1, "ComboBox1", "物品", ItemsList()), Edit(2, "Edit1", "数量")}, {1, 2}));
    {
        // Word 2 is written last although its row is the second one: the order becomes 1, 3, 4 to
        // 13, 2.
        std::vector<int> order = {1, 3};
        for (int w : Words(4, 13))
            order.push_back(w);
        order.push_back(2);
        // With S1 the leading entry stands for every negative word. Scene 5 is entry 6, while -1
        // and -2 both show as 当前场景; choosing that entry writes -2, and an untouched -1 stays -1.
        // ComboBox3 works the same way: 0 is entry 1, 1 is entry 2, and 保持不变 writes -2.
        t.push_back(Table("SceneEventDialog", "TForm16", "场景事件指令修改",
                          {List(V::S1, 1, "ComboBox1", "场景", Scenes(), Entries({"当前场景"})),
                           Edit(2, "Edit11", "事件编号"),
                           Fixed(V::S1, 3, "ComboBox3", "可否通过", {"保持不变", "0可以通过", "1不可通过"}),
                           Edit(4, "Edit1", "编号"), Edit(5, "Edit2", "使用空格触发事件"),
                           Edit(6, "Edit3", "使用物品触发事件"), Edit(7, "Edit4", "主角经过触发事件"),
                           Edit(8, "Edit5", "贴图1（编号2倍）"), Edit(9, "Edit6", "贴图2"),
                           Edit(10, "Edit7", "贴图3"), Edit(11, "Edit8", "贴图速度"),
                           Edit(12, "Edit9", "x坐标"), Edit(13, "Edit10", "y坐标")},
                          order));
    }
    t.push_back(Table("ItemTestDialog", "TForm17", "判断指令",
                      {List(V::P, 1, "ComboBox1", "项目", ItemsList()), Jump("ComboBox2", "跳转的条件")},
                      {1, JumpStep}));
    t.push_back(Table("JumpConditionDialog", "TForm18", "跳转条件", {Jump("ComboBox1", "跳转条件")}, {JumpStep}));
    // Words 2 and 3 have no row and are missing from the order; JumpStep stands between words 1
    // and 4 instead.
    t.push_back(Table("BattleDialog", "TForm19", "战斗",
                      {List(V::P, 1, "ComboBox1", "战斗编号", Battles()),
                       Jump("ComboBox2", "跳转条件", "胜利跳转", "失败跳转"),
                       Fixed(V::P, 4, "ComboBox3", "战败后是否有经验", {"战败后无经验", "战败后有经验"})},
                      {1, JumpStep, 4}));
    t.push_back(Table("NumberDialog", "TForm20", "选择编号", {Edit(1, "Edit1", "编号")}, {1}));
    {
        DialogTable d = Table("ValueChoiceDialog", "TForm21", "选择项目值",
                              {List(V::P, 1, "ComboBox1", "从列表中选择", Persons())}, {1});
        // Codes 10 and 21 keep the person list, code 39 offers scenes and code 40 four directions.
        // The empty source for code 40 leaves just the fixed entries. Both overrides also turn P
        // into C, so a negative word preselects entry 0 instead of nothing. An override finds its
        // row by objectName, so renaming ComboBox1 means renaming it here too.
        d.overrides = {{{39}, QStringLiteral("ComboBox1"), V::C, Scenes(), {}},
                       {{40}, QStringLiteral("ComboBox1"), V::C, {},
                        Entries({"0-向上", "1-向右", "2-向左", "3-向下"})}};
        t.push_back(std::move(d));
    }
    {
        DialogTable d = Table("ListTestDialog", "TForm22", "编辑指令",
                              {List(V::P, 1, "ComboBox1", "从列表中选择", Persons()),
                               Jump("ComboBox2", "跳转条件")},
                              {1, JumpStep});
        // Code 16 keeps the persons and code 18 offers items. The variant is repeated because an
        // override carries its own and has no default for it.
        d.overrides = {{{18}, QStringLiteral("ComboBox1"), V::P, ItemsList(), {}}};
        t.push_back(std::move(d));
    }
    // A P list stores the entry's position, so the digits in the layer names must agree with their
    // places: 4建筑海拔 is the fifth entry and writes 4. A word outside 0 to 5 selects nothing.
    t.push_back(Table("SceneTileDialog", "TForm23", "场景贴图修改",
                      {List(V::P, 1, "ComboBox1", "场景", Scenes()),
                       Fixed(V::P, 2, "ComboBox2", "层",
                             {"0地面", "1建筑", "2空中物品", "3事件", "4建筑海拔", "5空中物品海拔"}),
                       Edit(3, "Edit1", "x坐标"), Edit(4, "Edit2", "y坐标"), Edit(5, "Edit3", "贴图编号")},
                      Words(1, 5)));
    t.push_back(Table("HeroMoveDialog", "TForm24", "主角移动至",
                      {Edit(1, "Edit1", "X坐标"), Edit(2, "Edit2", "Y坐标")}, {1, 2}));
    t.push_back(Table("PersonValueDialog", "TForm25", "修改项目值",
                      {List(V::P, 1, "ComboBox1", "项目编号", Persons()), Edit(2, "Edit1", "项目值")}, {1, 2}));
    t.push_back(Table("CoordinateMoveDialog", "TForm26", "坐标移动编辑",
                      {Edit(1, "Edit1", "原始X"), Edit(2, "Edit2", "原始Y"), Edit(3, "Edit3", "目标X"),
                       Edit(4, "Edit4", "目标Y")},
                      Words(1, 4)));
    // S2 keeps the two negative values apart, where S1 would merge them: -2 is entry 0, -1 is
    // entry 1 and scene 0 is entry 2. The two leading entries must keep this order, as reading
    // back just subtracts 2.
    t.push_back(Table("SceneTriggersDialog", "TForm27", "增加场景3个触发事件",
                      {List(V::S2, 1, "ComboBox1", "场景", Scenes(), Entries({"-2当前场景", "-1无"})),
                       Edit(2, "Edit1", "事件编号"), Edit(3, "Edit2", "使用空格触发事件"),
                       Edit(4, "Edit3", "使用物品触发事件"), Edit(5, "Edit4", "主角经过触发事件")},
                      Words(1, 5)));
    t.push_back(Table("AnimationDialog", "TForm28", "播放动画",
                      {Edit(1, "Edit1", "场景事件编号"), Edit(2, "Edit2", "起始贴图编号"),
                       Edit(3, "Edit3", "结束贴图编号")},
                      Words(1, 3)));
    // The jump sense is written before words 1 to 3, although its row is the last on the form.
    t.push_back(Table("ValueRangeDialog", "TForm29", "判断数值范围",
                      {List(V::P, 1, "ComboBox1", "选择项目", Persons()), Edit(2, "Edit1", "数值下限"),
                       Edit(3, "Edit2", "数值上限"), Jump("ComboBox2", "跳转条件")},
                      {JumpStep, 1, 2, 3}));
    t.push_back(Table("AmountTestDialog", "TForm30", "项目值是否够",
                      {Edit(1, "Edit1", "是否达到数值"), Jump("ComboBox1", "跳转条件")}, {1, JumpStep}));
    // The check box shows any word other than 0 as checked. A stored 5 stays 5 while the box is
    // left alone; a changed box writes 1 or 0.
    t.push_back(Table("LearnMagicDialog", "TForm31", "人物学会武功",
                      {List(V::P, 1, "ComboBox1", "人物", Persons()),
                       List(V::P, 2, "ComboBox2", "物品", Magics()), Check(3, "CheckBox1", "是否显示提示")},
                      {1, 2, 3}));
    t.push_back(Table("SetMagicDialog", "TForm32", "设置人物武功",
                      {List(V::P, 1, "ComboBox1", "人物", Persons()), Edit(2, "Edit1", "武功栏编号"),
                       List(V::P, 3, "ComboBox2", "武功", Magics()), Edit(4, "Edit2", "经验")},
                      Words(1, 4)));
    {
        ParamRow gender = Fixed(V::Mapped, 1, "ComboBox1", "主角性别值为某值 或者 JMP为0",
                                {"性别为0", "性别为1", "性别为2", "JMP变量为0"});
        // A Mapped row needs both functions, one for the fill and one for the read-back. They must
        // agree on every entry: entry 3 gives 256, and 256 gives entry 3 again.
        gender.toIndex = GenderEntry;
        gender.toValue = GenderValue;
        DialogTable d = Table("GenderTestDialog", "TForm33", "判断主角性别 or JMP变量是否为零",
                              {gender, Jump("ComboBox2", "跳转条件")}, {1, JumpStep});
        d.centreOnEditor = true;
        t.push_back(std::move(d));
    }
    t.push_back(Table("ValueDialog", "TForm34", "设置项目值", {Edit(1, "Edit1", "项目值")}, {1}));
    // As a C list the scene shows entry 0 for a negative word. That word is still kept unless the
    // user chooses an entry.
    t.push_back(Table("SceneTileReplaceDialog", "TForm35", "修改场景贴图",
                      {List(V::C, 1, "ComboBox1", "场景", Scenes()), Edit(2, "Edit1", "层数"),
                       Edit(3, "Edit2", "原有贴图编号"), Edit(4, "Edit3", "替换的新贴图")},
                      Words(1, 4)));
    t.push_back(Table("PersonItemDialog", "TForm36", "人物携带物品",
                      {List(V::C, 1, "ComboBox1", "人物", Persons()),
                       List(V::C, 2, "ComboBox2", "物品", ItemsList()), Edit(3, "Edit1", "数量")},
                      Words(1, 3)));
    // Words 1 to 3 belong to the first animation and 4 to 6 to the second, in the same order. The
    // captions repeat, so the group titles are what tells the two sets apart.
    t.push_back(Table("TwoAnimationsDialog", "TForm37", "播放动画",
                      {InGroup(Edit(1, "Edit1", "显示位置，场景事件编号"), "动画1"),
                       InGroup(Edit(2, "Edit2", "开始贴图"), "动画1"),
                       InGroup(Edit(3, "Edit3", "结束贴图"), "动画1"),
                       InGroup(Edit(4, "Edit4", "显示位置，场景事件编号"), "动画2"),
                       InGroup(Edit(5, "Edit5", "开始贴图"), "动画2"),
                       InGroup(Edit(6, "Edit6", "结束贴图"), "动画2")},
                      Words(1, 6)));
    {
        // Code 68. The portrait, the dialogue buttons, the colour picker (which writes
        // Edit3) and the name list with its buttons are built by the dialog's own code
        // (events/ui/dialoguedialogs.h). The portrait list is read from the archive at
        // every opening.
        DialogTable d = Table("NewDialogueDialog", "TForm38", "新对话",
                              {List(V::P, 1, "ComboBox1", "说话人头像", ListSource::BuiltBy(HeadPortraitNumbers)),
                               Custom("Image1"),
                               List(V::S1, 3, "ComboBox2", "显示名字(0不显示)", Names(), Entries({"-2默认值"})),
                               List(V::P, 2, "ComboBox5", "对话", Dialogues()),
                               Shown("Edit5", "ComboBox5", DialogueText), Custom("DialogueButtons"),
                               Fixed(V::P, 4, "ComboBox3", "显示位置", {"左", "右"}),
                               Fixed(V::P, 5, "ComboBox4", "是否显示头像", {"是", "否"}),
                               Custom("ColourPicker"), Custom("NameList", "ColourPicker"),
                               Edit(6, "Edit3", "颜色"), Edit(7, "Edit4", "对话框颜色")},
                              {1, 3, 2, 4, 5, 6, 7});
        // The dialogue buttons appear here too, hence the refill. In the rows above, word 5 is an
        // entry number and no truth value: 是 is entry 0, so 0 shows the portrait and 1 hides it.
        // The name list has one leading entry, so name 0 is entry 1.
        d.refreshesDialogues = true;
        t.push_back(std::move(d));
    }
    t.push_back(Table("SceneTileTestDialog", "TForm39", "判断场景贴图",
                      {List(V::C, 1, "ComboBox1", "场景", Scenes()), Edit(2, "Edit1", "位置事件编号"),
                       Edit(3, "Edit2", "贴图编号"), Jump("ComboBox2", "跳转条件")},
                      {1, 2, 3, JumpStep}));
    {
        // Category entry k stands for R type k + 1; choosing another category offers its records.
        ParamRow records = List(V::C, 2, "ComboBox2", "项目", ListSource::RecordsOf(QStringLiteral("ComboBox1")));
        // After a change of category the old index would point at an unrelated record of the new
        // list, so the refill starts at entry 0.
        records.refillSelectsFirst = true;
        // The word holds the entry and not the R type: type 1 is stored as 0 and type 3 as 2. The
        // record list looks up its category by the name ComboBox1, so that name has to stay the
        // same in both rows.
        t.push_back(Table("RenameDialog", "TForm40", "替换名称",
                          {List(V::C, 1, "ComboBox1", "类别", ListSource(ListKind::RTypeNames, 1, 4)), records,
                           List(V::P, 3, "ComboBox3", "名字", Names())},
                          {1, 2, 3}));
    }
    {
        // Code 70; the colour picker (events/ui/colouredtextdialogs.h) writes the word.
        ParamRow colour = Edit(2, "Edit3", "颜色");
        // The number cannot be typed, but the row stays an ordinary edit: the picker changes its
        // text, and the read-back parses that text into word 2.
        colour.readOnly = true;
        t.push_back(Table("SubtitleDialog", "TForm41", "显示字幕",
                          {List(V::P, 1, "ComboBox1", "对话", Dialogues()), Custom("ColourPicker"), colour},
                          {1, 2}));
    }
    t.push_back(Table("SceneJumpDialog", "TForm42", "场景跳转",
                      {List(V::C, 1, "ComboBox1", "场景", Scenes()), Edit(2, "Edit1", "X坐标"),
                       Edit(3, "Edit2", "Y坐标")},
                      Words(1, 3)));
    return t;
}

} // namespace

const std::vector<DialogTable> &PlainDialogTables()
{
    // Built at the first call and constant from then on. DialogTableNamed and the routes hand out
    // pointers to the elements, which stay valid because the vector never grows or moves.
    static const std::vector<DialogTable> tables = BuildTables();
    return tables;
}

const DialogTable *DialogTableNamed(const QString &name)
{
    // The match is exact, including upper and lower case.
    for (const DialogTable &t : PlainDialogTables())
        if (t.name == name)
            return &t;
    return nullptr;
}

const std::vector<DialogRoute> &DialogRoutes()
{
    // The routes name their tables as text and look them up once. A code belongs in one row only,
    // since DialogForCode stops at the first match.
    static const std::vector<DialogRoute> routes = [] {
        const std::pair<std::vector<int>, const char *> byName[] = {
            {{1}, "DialogueLineDialog"},
            {{2, 32}, "ItemGainDialog"},
            {{3}, "SceneEventDialog"},
            {{4, 43}, "ItemTestDialog"},
            {{5, 9, 11, 20, 42}, "JumpConditionDialog"},
            {{6}, "BattleDialog"},
            {{8}, "NumberDialog"},
            {{10, 21, 39, 40}, "ValueChoiceDialog"},
            {{16, 18}, "ListTestDialog"},
            {{17}, "SceneTileDialog"},
            {{19}, "HeroMoveDialog"},
            {{23, 34, 45, 46, 47, 48, 49, 63}, "PersonValueDialog"},
            {{25, 30}, "CoordinateMoveDialog"},
            {{26}, "SceneTriggersDialog"},
            {{27}, "AnimationDialog"},
            {{28, 29}, "ValueRangeDialog"},
            {{31}, "AmountTestDialog"},
            {{33}, "LearnMagicDialog"},
            {{35}, "SetMagicDialog"},
            {{36}, "GenderTestDialog"},
            {{37, 56, 66, 67, 73}, "ValueDialog"},
            {{38}, "SceneTileReplaceDialog"},
            {{41}, "PersonItemDialog"},
            {{44}, "TwoAnimationsDialog"},
            {{60}, "SceneTileTestDialog"},
            {{68}, "NewDialogueDialog"},
            {{69}, "RenameDialog"},
            {{70}, "SubtitleDialog"},
            {{71}, "SceneJumpDialog"},
        };
        std::vector<DialogRoute> out;
        // A name without a table gives a null pointer here, and DialogForCode would then answer as
        // if the code had no dialog.
        for (const auto &[codes, name] : byName)
            out.push_back({codes, DialogTableNamed(QString::fromLatin1(name))});
        return out;
    }();
    return routes;
}

const DialogTable *DialogForCode(int code)
{
    // Code 32, for example, is found in the second route and gives ItemGainDialog; 7, 50 and -1
    // are in no route and give nullptr.
    for (const DialogRoute &route : DialogRoutes())
        for (int c : route.codes)
            if (c == code)
                return route.table;
    return nullptr;
}
