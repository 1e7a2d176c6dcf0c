// Demo step of the play-script import: an example lua.txt (UTF-16 with FF FE, as
// the import accepts it) and a play-script text in the game folder, which is also
// the demo's base folder. The script is run once on copies of the event and
// dialogue files in a temporary folder, so the demo files stay as step 40 wrote
// them while the example is known to work.
#include "demo.h"

#include "events/eventfile.h"
#include "events/scriptimport.h"
#include "head/globals.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/safewrite.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

const char LuaScript[] = R"lua(-- 演示用的剧本导入脚本：把Unicode剧本里的对话、黑屏和结束导入为一个新事件。
-- 对话按GBK编码、不取反写入对话文件（演示游戏目录的设置）；战斗和战斗标签不导入。

local function readlines(name)
  local len = getfilelen(name)
  if len <= 0 then return {} end
  local buf = createbyte(len)
  loadfile(buf, name, 0, len)
  local lines, pos = {}, 0
  if len >= 2 and getU16(buf, 0) == 0xFEFF then pos = 2 end
  local start = pos
  while pos + 2 <= len do
    if getU16(buf, pos) == 10 then
      lines[#lines + 1] = UnicodetoGBK(createdata(buf, start, pos - start))
      start = pos + 2
    end
    pos = pos + 2
  end
  if pos > start then lines[#lines + 1] = UnicodetoGBK(createdata(buf, start, pos - start)) end
  return lines
end

-- 字符串的字节放进内存块（getxor取反两次）
local function bytesof(s)
  local x = getxor(s)
  local n = Ansistrsize(s)
  local b = createbyte(n)
  for i = 0, n - 1 do set8(b, i, 255 - getU8(x, i)) end
  return b, n
end

function TXTLeadIn()
  local lines = readlines(gettxtname())
  local ti, tg = gettalkname()
  local k, g = getkdefname()
  local tilen, tglen = getfilelen(ti), getfilelen(tg)
  local klen, kglen = getfilelen(k), getfilelen(g)
  if tilen < 0 or tglen < 0 or klen < 0 or kglen < 0 then
    showmessage("找不到对话文件或事件文件！")
    return
  end
  -- 没有导入的行：行号和内容
  local words, talks, skipped = {}, 0, {}
  local incomment = false
  for n, raw in ipairs(lines) do
    local line = string.match(string.gsub(raw, "\r", ""), "^%s*(.-)%s*$")
    if incomment or string.sub(line, 1, 1) == "{" then
      incomment = string.find(line, "}", 1, true) == nil
    elseif line == "" then
    elseif line == "黑屏" then
      words[#words + 1] = {14}
      words[#words + 1] = {13}
    elseif line == "事件结束" or line == "结束" then
      words[#words + 1] = {7}
    elseif string.sub(line, 1, 4) == "战斗" then
      skipped[#skipped + 1] = "第" .. inttostr(n) .. "行：" .. line
    else
      local p = string.find(line, "：", 1, true)
      if p then
        local name, text = string.sub(line, 1, p - 1), string.sub(line, p + 2)
        local head = getRnamepos(1, name)
        if head < 0 then head = 0 end
        local b, n = bytesof(text)
        savefile(b, tg, tglen, n)
        tglen = tglen + n
        local e = createbyte(4)
        set32(e, 0, tglen)
        savefile(e, ti, tilen, 4)
        words[#words + 1] = {1, tilen / 4, head, 0}
        tilen = tilen + 4
        talks = talks + 1
      else
        skipped[#skipped + 1] = "第" .. inttostr(n) .. "行：" .. line
      end
    end
  end
  words[#words + 1] = {-1}
  local count = 0
  for _, w in ipairs(words) do count = count + #w end
  local ev = createbyte(2 * count)
  local pos = 0
  for _, w in ipairs(words) do
    for _, v in ipairs(w) do set16(ev, pos, v); pos = pos + 2 end
  end
  savefile(ev, g, kglen, 2 * count)
  local e = createbyte(4)
  set32(e, 0, kglen + 2 * count)
  savefile(e, k, klen, 4)
  local message = "剧本导入完成：新事件编号" .. inttostr(klen / 4) .. "，对话" .. inttostr(talks) ..
                  "条，未导入" .. inttostr(#skipped) .. "行"
  if #skipped > 0 then
    message = message .. "：\n" .. table.concat(skipped, "\n")
  else
    message = message .. "。"
  end
  showmessage(message)
end
)lua";

const char PlayText[] = "{演示剧本：小虾米在山洞口遇到守卫}\r\n"
                        "小虾米：这里是什么地方？\r\n"
                        "守卫：这里是演示用的山洞，请回吧。\r\n"
                        "战斗1：山洞之战（胜利）\r\n"
                        "黑屏\r\n"
                        "小虾米：好吧，我明天再来。\r\n"
                        "结束\r\n";

QByteArray Utf16WithMark(const char *utf8)
{
    const QString text = QString::fromUtf8(utf8);
    QByteArray bytes("\xFF\xFE", 2);
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

QString FileKey(const TIniFile &ini, const char *key, const char *def)
{
    const QString name = ini.ReadString(QStringLiteral("file"), QLatin1String(key), QString());
    return name.isEmpty() ? QLatin1String(def) : name;
}

bool CopyInto(const QString &from, const QString &to)
{
    QFile f(from);
    return f.open(QIODevice::ReadOnly) && SafeWriteFile(to, f.readAll()).ok;
}

bool WriteDemoLuaImport(DemoContext &ctx, QString &error)
{
    const QString script = ctx.folder + QStringLiteral("lua.txt");
    const QString play = ctx.folder + QStringLiteral("剧本示例.txt");
    for (const auto &[path, text] : {std::pair{script, LuaScript}, std::pair{play, PlayText}}) {
        const SaveResult saved = SafeWriteFile(path, Utf16WithMark(text));
        if (!saved) {
            error = saved.error;
            return false;
        }
    }

    const TIniFile ini(ctx.ini);
    const QString names[4] = {FileKey(ini, "kdefidx", "kdef.idx"), FileKey(ini, "kdefgrp", "kdef.grp"),
                              FileKey(ini, "talkidx", "talk.idx"), FileKey(ini, "talkgrp", "talk.grp")};
    QTemporaryDir copy;
    for (const QString &name : names) {
        if (!CopyInto(ResolvePath(ctx.folder, name), copy.filePath(QFileInfo(name).fileName()))) {
            error = QStringLiteral("cannot copy %1 for the import check").arg(name);
            return false;
        }
    }
    const QString savedBase = BaseDir, savedGame = GamePath, savedTxt = leadintxtname;
    const QString savedFiles[4] = {KdefIdxFile, KdefGrpFile, TalkIdxFile, TalkGrpFile};
    BaseDir = ctx.folder;
    GamePath = copy.path() + QLatin1Char('/');
    KdefIdxFile = QFileInfo(names[0]).fileName();
    KdefGrpFile = QFileInfo(names[1]).fileName();
    TalkIdxFile = QFileInfo(names[2]).fileName();
    TalkGrpFile = QFileInfo(names[3]).fileName();
    leadintxtname = play;
    QStringList shown;
    LeadInHooks hooks;
    hooks.showMessage = [&](const QString &text) { shown << text; };
    const LeadInOutcome outcome = RunLeadInScript(script, hooks);
    std::vector<TEventData> before, after;
    QString readError;
    const bool read =
        readkdef(ResolvePath(ctx.folder, names[0]), ResolvePath(ctx.folder, names[1]), before, readError) &&
        readkdef(GameFile(KdefIdxFile), GameFile(KdefGrpFile), after, readError);
    BaseDir = savedBase;
    GamePath = savedGame;
    leadintxtname = savedTxt;
    KdefIdxFile = savedFiles[0];
    KdefGrpFile = savedFiles[1];
    TalkIdxFile = savedFiles[2];
    TalkGrpFile = savedFiles[3];
    if (outcome.status != LeadInStatus::Ok || !read || after.size() != before.size() + 1 ||
        after.back().data.size() != 2 * (4 + 4 + 2 + 4 + 1 + 1) || shown.size() != 1 ||
        !shown[0].endsWith(QStringLiteral("未导入1行：\n第4行：战斗1：山洞之战（胜利）"))) {
        error = QStringLiteral("the example lua.txt did not import the play text: %1 %2 %3")
                    .arg(outcome.message, readError, shown.join(QLatin1Char('|')));
        return false;
    }
    return true;
}

} // namespace

TARNIX_DEMO_STEP(70, WriteDemoLuaImport);
