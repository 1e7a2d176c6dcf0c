// Demo step of the record files: the save slots, record layouts (R_Modify,
// W_Modify), scene-event field names, memory addresses and game file names
// written into Tarnix.ini through TIniFile, then the R file pairs of four
// save slots and the battle file, shaped by those layouts and written by our
// own writers.
#include "demo.h"

#include "../fixtures/records_fixture.h"
#include "core/rfile.h"
#include "core/wfile.h"
#include "head/globals.h"
#include "head/rdata.h"
#include "platform/ini.h"
#include "platform/paths.h"

#include <QDir>

namespace {

// Writes the configuration's record keys first, then reads them back and uses the resulting
// layouts to build the save slots and the battle file. That order matters, because the layouts
// read by ReadRini and ReadWini shape what is written after them. Each file is read again through
// its configured name before the step goes on. The slot table drives the file lists, the captions
// and the save loop alike, so these agree in number and order.
const QString File = QStringLiteral("file");

struct Slot {
    const char *caption;
    int bag; // item-bag length of the slot's type 0; the reader fits the layout to it
};
// The position in this table is the slot number used in the file names. The third row has a longer
// bag than the others, so the slots do not all share one record length.
const Slot Slots[] = {{"新游戏", 200}, {"进度一", 200}, {"进度二", 300}, {"进度三", 200}};

// Gives one name per slot, joined by commas: for "R" and "IDX" the list starts
// save\R0.IDX,save\R1.IDX and ends with save\R3.IDX.
QString SlotList(const char *stem, const char *ext)
{
    QStringList names;
    for (size_t k = 0; k < std::size(Slots); ++k)
        names.append(QStringLiteral("save\\%1%2.%3").arg(QString::fromLatin1(stem)).arg(k).arg(ext));
    return names.join(QLatin1Char(','));
}

bool Write(TIniFile &ini, const QString &section, const QString &key, const QString &value, QString &error)
{
    if (ini.WriteString(section, key, value))
        return true;
    error = QStringLiteral("cannot write [%1] %2 into %3").arg(section, key, ini.FileName());
    return false;
}

// Stops at the first key that cannot be written; the keys before it stay in the file.
bool WriteRecordKeys(TIniFile &ini, QString &error)
{
    QStringList captions;
    for (const Slot &s : Slots)
        captions.append(QString::fromUtf8(s.caption));
    // Of the files named here, this step itself writes only the R pairs and the battle file. The
    // S, D, talk, kdef and name entries are just names at this point.
    const std::pair<const char *, QString> fileKeys[] = {
        {"RIDX", SlotList("R", "IDX")},
        {"RGRP", SlotList("R", "GRP")},
        {"SIDX", SlotList("S", "idx")},
        {"SGRP", SlotList("S", "grp")},
        {"DIDX", SlotList("D", "idx")},
        {"DGRP", SlotList("D", "grp")},
        {"RecordNote", captions.join(QLatin1Char(','))},
        {"WarDefine", QStringLiteral("War.sta")},
        {"talkidx", QStringLiteral("talk.idx")},
        {"talkgrp", QStringLiteral("talk.grp")},
        {"kdefidx", QStringLiteral("kdef.idx")},
        {"kdefgrp", QStringLiteral("kdef.grp")},
        {"nameidx", QStringLiteral("name.idx")},
        {"namegrp", QStringLiteral("name.grp")},
    };
    for (const auto &[key, value] : fileKeys)
        if (!Write(ini, File, QString::fromLatin1(key), value, error))
            return false;
    for (const IniKeyValue &k : RecordsLayoutKeys())
        if (!Write(ini, k.section, k.key, k.value, error))
            return false;

    const QStringList fields =
        QStringLiteral("是否阻挡 编号 事件1 事件2 事件3 贴图 结束贴图 起始贴图 动画延迟 X坐标 Y坐标")
            .split(QLatin1Char(' '));
    // The count comes from the list, so adding a name needs no other change. The eleven names give
    // num=11 and the keys attrib0 to attrib10.
    if (!Write(ini, QStringLiteral("D_Modify"), QStringLiteral("num"), QString::number(fields.size()), error))
        return false;
    for (int i = 0; i < fields.size(); ++i)
        if (!Write(ini, QStringLiteral("D_Modify"), QStringLiteral("attrib%1").arg(i), fields[i], error))
            return false;

    const QStringList memory = {QStringLiteral("7E00 主角生命"), QStringLiteral("7E02 主角内力"),
                                QStringLiteral("7E10 银两"), QStringLiteral("8A00 当前场景")};
    if (!Write(ini, QStringLiteral("50memory"), QStringLiteral("memnum"), QString::number(memory.size()),
               error))
        return false;
    for (int i = 0; i < memory.size(); ++i)
        if (!Write(ini, QStringLiteral("50memory"), QStringLiteral("mem%1").arg(i), memory[i], error))
            return false;
    return true;
}

bool WriteDemoRecords(DemoContext &ctx, QString &error)
{
    TIniFile ini(ctx.ini);
    if (!WriteRecordKeys(ini, error))
        return false;

    // The layouts come back through the same reader the program uses.
    const TIniFile written(ctx.ini);
    // DataCode is a global, so it is set before the layouts are read and the records built. A
    // missing key counts as 1.
    DataCode = written.ReadInteger(QStringLiteral("run"), QStringLiteral("datacode"), 1);
    const ReadResult r = ReadRini(written);
    const ReadResult w = ReadWini(written);
    // The layouts must read without a single problem and declare exactly six record types;
    // otherwise the step ends before any record file is written.
    if (!r.problems.empty() || !w.problems.empty() || RTypeCount != 6) {
        error = QStringLiteral("the demo layouts do not read back: ") + ProblemTexts(r.problems).join(' ') +
                ProblemTexts(w.problems).join(' ');
        return false;
    }
    if (!QDir().mkpath(ctx.folder + "save")) {
        error = QStringLiteral("cannot create the save folder");
        return false;
    }
    const RecordsFixtureSize demo = DemoRecordsSize();
    for (size_t k = 0; k < std::size(Slots); ++k) {
        // In a large demo only slot 3 takes the default sizes of RecordsFixtureSize. The bag
        // length is set afterwards for either choice, so the slot table always decides it.
        RecordsFixtureSize size = ctx.large && k == 3 ? RecordsFixtureSize{} : demo;
        size.bag = Slots[k].bag;
        const TRFile slot = MakeRecordsFile(size, int(k));
        // Written in lower case: the configuration's names find them without regard to case.
        const QString idx = ctx.folder + QStringLiteral("save/r%1.idx").arg(k);
        const QString grp = ctx.folder + QStringLiteral("save/r%1.grp").arg(k);
        const SaveResult saved = WriteRFile(idx, grp, slot);
        if (!saved) {
            error = saved.error;
            return false;
        }
        TRFile back;
        // The names are taken from the configuration, not from idx and grp above, so this also
        // tests that save\R2.IDX leads to the file save/r2.idx.
        const QStringList ridx =
            SplitIniList(written.ReadString(File, QStringLiteral("RIDX"), QString()), ',');
        const QStringList rgrp =
            SplitIniList(written.ReadString(File, QStringLiteral("RGRP"), QString()), ',');
        // Both sides are encoded again and their data bytes compared, so a slot that opens but
        // comes back with different records is caught too.
        if (!ReadRFile(ResolvePath(ctx.folder, ridx.value(int(k))),
                       ResolvePath(ctx.folder, rgrp.value(int(k))), back)
                 .ok ||
            EncodeRFile(back).grp != EncodeRFile(slot).grp) {
            error = QStringLiteral("save slot %1 does not read back").arg(k);
            return false;
        }
    }
    // A large demo raises only the number of battles; the other sizes stay those of the demo.
    RecordsFixtureSize battles = demo;
    if (ctx.large)
        battles.battles = RecordsFixtureSize{}.battles;
    TWfile war = MakeBattleFile(battles, 1);
    // Each battle is fought on one of the demo's six battle maps, so its preview shows a map.
    FindWNamePos(war);
    // A negative position means there is no map field to fill, and the battles are left as made.
    // Otherwise battles 0 to 5 get maps 0 to 5 and battle 6 starts again at map 0.
    if (war.Wtype.mappos >= 0)
        for (size_t n = 0; n < war.Wtype.Rdata.size(); ++n)
            SetRdataInt(war.Wtype.Rdata[n].value(war.Wtype.mappos, 0, 0), int64_t(n % 6));
    const SaveResult saved = WriteWFile(ctx.folder + "war.sta", war);
    if (!saved) {
        error = saved.error;
        return false;
    }
    TWfile back;
    // Only the number of battles is compared here, not their contents.
    if (!ReadWFile(ResolvePath(ctx.folder, QStringLiteral("War.sta")), back).ok ||
        back.Wtype.datanum != battles.battles) {
        error = QStringLiteral("the battle file does not read back");
        return false;
    }
    return true;
}

} // namespace

TARNIX_DEMO_STEP(10, WriteDemoRecords);
