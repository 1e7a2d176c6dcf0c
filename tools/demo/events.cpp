// Demo step of the event script: the instruction configuration (Kdef,
// KdefAttrib, kdef50) written into Tarnix.ini through TIniFile, an event file
// pair whose events use forward and backward jumps, and the dialogue and name
// files those events refer to, all written and read back through the engine.
#include "demo.h"

#include "../fixtures/events_fixture.h"
#include "events/eventfile.h"
#include "events/kdef.h"
#include "events/talkfile.h"
#include "head/codecs.h"
#include "head/globals.h"
#include "platform/ini.h"
#include "platform/paths.h"

namespace {

QString FileKey(const TIniFile &ini, const QString &key, const QString &def)
{
    const QString name = ini.ReadString(QStringLiteral("file"), key, QString());
    return name.isEmpty() ? def : name;
}

std::vector<TEventData> DemoEvents(const TKDEFini &kdef)
{
    std::vector<TEventData> events;
    {
        // A guard asks to fight; winning gives an item, refusing or losing ends the talk.
        EventBuilder b(kdef);
        b.add({1, 0, 1, 0});           // 对话 0，人物 1
        b.addJump({5, 0, 0}, 6, true); // 是否选择战斗：否则跳到结束对话
        b.addJump({6, 1, 0, 0, 1}, 5); // 战斗 1：胜则跳过失败对话
        b.add({1, 1, 1, 0});           // 失败对话
        b.add({7});
        b.add({2, 3, 1});    // 得到物品 3，一个
        b.add({1, 2, 1, 0}); // 结束对话
        b.add({-1});
        events.push_back(b.data());
    }
    {
        // An innkeeper asks again and again until the answer is yes (a backward jump).
        EventBuilder b(kdef);
        b.add({1, 3, 2, 0});
        b.addJump({11, 0, 0}, 0, true); // 询问是否住宿：否则回到开头
        b.add({12});
        b.add({13});
        b.add({-1});
        events.push_back(b.data());
    }
    {
        // A recruit: join when the party has room and the required item is present.
        EventBuilder b(kdef);
        b.addJump({20, 0, 0}, 5);          // 队伍已满则跳到拒绝
        b.addJump({18, 4, 0, 0}, 5, true); // 没有物品则跳到拒绝
        b.add({1, 4, 3, 0});
        b.add({10, 3});
        b.add({7});
        b.add({1, 5, 3, 0}); // 拒绝对话
        b.add({-1});
        events.push_back(b.data());
    }
    {
        // Extended instructions and a guided test with its own jump.
        EventBuilder b(kdef);
        b.add({50, 0, 10, 5, 0, 0, 0, 0});  // 变量赋值
        b.add({50, 3, 0, 1, 10, 10, 1, 0}); // 四则运算
        b.addJump({75, 2, 0, 0}, 4);        // 判断人物属性
        b.add({74, 2, 1, 50});
        b.add({68, 6, 7, -2, 0, 0, 7941, 0});
        b.add({70, 6, -14321}); // 显示字幕
        b.add({-1});
        events.push_back(b.data());
    }
    {
        // Two jumps to the same instruction and a jump to the event's end.
        EventBuilder b(kdef);
        b.addJump({16, 1, 0, 0}, 3);
        b.addJump({43, 5, 0, 0}, 3);
        b.add({32, 5, -1});
        b.add({1, 6, 1, 0});
        b.addJump({31, 100, 0, 0}, 6);
        b.add({32, 0, -100});
        events.push_back(b.data());
    }
    {
        // A scene keeper: scene events and tiles changed, a test of the hero, a renamed
        // record, items handed out and two animations.
        EventBuilder b(kdef);
        b.add({3, -2, 5, 1, 5, 12, 0, 0, 2000, 2000, 2000, 0, 18, 22}); // 修改事件定义
        b.add({17, 1, 1, 20, 30, 1234});                                  // 修改场景贴图
        b.addJump({36, 1, 0, 0}, 4, true);                                // 判断性别：否则跳过改名
        b.add({69, 0, 2, 1});                                             // 替换名称
        b.add({26, -1, 4, 0, 0, 0});                                      // 增加场景触发事件
        b.add({41, 1, 2, 3});                                             // 人物得到物品
        b.add({44, 1, 10, 20, 2, 30, 40});                                // 播放两段动画
        b.add({-1});
        events.push_back(b.data());
    }
    {
        // A script of extended instructions: a record field, a scene event, an address, a
        // record name, a target choice, a scrolling menu, a blinking number and a coloured string.
        EventBuilder b(kdef);
        b.add({50, 16, 2, 0, 1, 4, 7, 0});                         // 保存属性：偏移为变量
        b.add({50, 21, 0, 1, 3, 2, 5, 0});                         // 保存D*数据
        b.add({50, 25, 1, 0, int16_t(0x9000), 0x48, 12, 0});       // 保存给定地址数据
        b.add({50, 27, 0, 1, 2, 20, 0, 0});                        // 读取名称到字符串
        b.add({50, 29, 0, 0, 3, 30, 0, 0});                        // 选择攻击目标
        b.add({50, 40, int16_t(0x0A01), 40, 50, 60, 100, 120});    // 滚动菜单
        b.add({50, 45, 1, 0, 0, 99, 0, 0});                        // 显示数字
        b.add({50, 33, 0, 1, 40, 60, 7941, 0});                    // 显示字符串
        b.add({-1});
        events.push_back(b.data());
    }
    for (int i = 0; i < 3; ++i) {
        EventBuilder b(kdef);
        b.add({-1});
        events.push_back(b.data());
    }
    return events;
}

// The dialogue and name texts in the encoding and inversion that [run] sets.
bool WriteDemoTalk(DemoContext &ctx, const TIniFile &ini, QString &error)
{
    const int32_t savedCode = TalkCode, savedInvert = TalkInvert;
    TalkCode = ini.ReadInteger(QStringLiteral("run"), QStringLiteral("talkcode"), 1);
    TalkInvert = ini.ReadInteger(QStringLiteral("run"), QStringLiteral("talkinvert"), 0);
    const char *const talks[] = {
        "站住！此路是我开，*此树是我栽。*",
        "好汉饶命，*小人再也不敢了。*",
        "这块玉佩就送给*少侠吧。*",
        "客官要住店吗？*一晚只要十两银*子。*",
        "我早就想跟着*少侠闯荡江湖了！*",
        "等你有了信物再*来找我吧。*",
        "恭喜，恭喜。*",
        "此处风景甚好。*",
    };
    const char *const names[] = {"店小二", "守路强盗", "神秘人", "老掌柜"};
    std::vector<TTalkStr> talkList, nameList;
    for (const char *t : talks)
        talkList.push_back(EncodeTalkText(QString::fromUtf8(t)));
    for (const char *n : names)
        nameList.push_back(EncodeTalkText(QString::fromUtf8(n)));
    auto path = [&](const char *key, const char *def) {
        return ResolvePath(ctx.folder, FileKey(ini, QString::fromLatin1(key), QString::fromLatin1(def)));
    };
    bool ok = true;
    SaveResult saved = WriteTalkPair(path("talkidx", "talk.idx"), path("talkgrp", "talk.grp"), talkList);
    if (saved)
        saved = WriteTalkPair(path("nameidx", "name.idx"), path("namegrp", "name.grp"), nameList);
    if (!saved) {
        error = saved.error;
        ok = false;
    } else {
        std::vector<TTalkStr> back;
        if (ReadTalkPair(path("talkidx", "talk.idx"), path("talkgrp", "talk.grp"), back) !=
                TalkReadStatus::Ok ||
            back.size() != talkList.size() || DecodeTalkText(back[0]) != QString::fromUtf8(talks[0])) {
            error = QStringLiteral("the demo dialogue file does not read back");
            ok = false;
        }
    }
    TalkCode = savedCode;
    TalkInvert = savedInvert;
    return ok;
}

bool WriteDemoEvents(DemoContext &ctx, QString &error)
{
    TIniFile ini(ctx.ini);
    if (!WriteDemoKdefIni(ini, error))
        return false;

    // Read the configuration back with the editor's own loader so that the file
    // and the event data agree on every instruction length.
    TKDEFini kdef;
    Tkdef50 names;
    TInstructGuide guides;
    TInstructGuideComboboxes lists;
    const KdefReadResult read = ReadKdefConfig(ini, kdef, names, guides, lists);
    if (!read.ok || !read.problems.isEmpty() || kdef.KDEFnum != int32_t(DemoKdefCodes().size())) {
        error = QStringLiteral("the demo instruction configuration does not read back: %1 %2")
                    .arg(read.error, read.problems.join(QLatin1Char(';')));
        return false;
    }

    const QString idx =
        ResolvePath(ctx.folder, FileKey(ini, QStringLiteral("kdefidx"), QStringLiteral("kdef.idx")));
    const QString grp =
        ResolvePath(ctx.folder, FileKey(ini, QStringLiteral("kdefgrp"), QStringLiteral("kdef.grp")));
    const std::vector<TEventData> events = DemoEvents(kdef);
    const SaveResult saved = WriteEventFile(idx, grp, events);
    if (!saved) {
        error = saved.error;
        return false;
    }
    std::vector<TEventData> back;
    if (!readkdef(idx, grp, back, error))
        return false;
    if (back.size() != events.size()) {
        error = QStringLiteral("the demo event file does not read back");
        return false;
    }
    return WriteDemoTalk(ctx, ini, error);
}

} // namespace

TARNIX_DEMO_STEP(40, WriteDemoEvents);
