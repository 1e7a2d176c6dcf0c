// Demo step of the play-script import: an example lua.txt (UTF-16 with FF FE, as
// the import accepts it) and a play-script text in the game folder, which is also
// the demo's base folder. The script is run once on copies of the event and
// dialogue files in a temporary folder, so the demo files stay as step 40 wrote
// them while the example is known to work.
#include "demo.h"

#include "../fixtures/leadin_fixture.h"
#include "events/eventfile.h"
#include "events/scriptimport.h"
#include "head/globals.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/safewrite.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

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
    for (const auto &[path, text] : {std::pair{script, DemoLeadInScript()}, std::pair{play, DemoPlayText()}}) {
        const SaveResult saved = SafeWriteFile(path, Utf16WithMark(QString::fromUtf8(text)));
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
