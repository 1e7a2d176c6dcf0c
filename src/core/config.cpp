/*
 * Reads the ini file into the shared globals, then the palette, the battle file and the R file of
 * save slot 0 that it names. Each reader adds what it finds amiss to a ConfigProblems list and
 * carries on; an entry with its fails flag set makes the load not ok, the others are only told to
 * the user. The run section is read first, because it sets GamePath, and the file section next,
 * because the last steps open the files named there. ReloadGameFolder repeats only the game-file
 * part for a new folder, with the names already loaded.
 */
#include "core/config.h"

#include "core/rfile.h"
#include "core/scriptset.h"
#include "core/wfile.h"
#include "head/globals.h"
#include "head/rdata.h"
#include "platform/fileread.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/safewrite.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

QString UpdateUrl;

namespace {

const QString Run = QStringLiteral("run");
const QString File = QStringLiteral("file");
const QString Memory = QStringLiteral("50memory");
const QString DModify = QStringLiteral("D_Modify");

// A count that sizes lists: never negative and never more than the section has keys.
int32_t CountOf(const TIniFile &ini, const QString &section, const QString &key, ConfigProblems &problems)
{
    int32_t count = ReadIntegerReported(ini, section, key, 0, problems);
    // This is the size of the whole section, the count key itself included, so it is an upper
    // bound and not the number of entries: in a section of 5 keys a count of 9 becomes 5 and -2
    // becomes 0.
    const int32_t keys = int32_t(ini.ReadSection(section).size());
    if (count < 0) {
        problems.push_back({section, key, QStringLiteral("数目 %1 为负，按 0 处理").arg(count)});
        count = 0;
    } else if (count > keys) {
        problems.push_back(
            {section, key, QStringLiteral("数目 %1 超过本节的键数 %2，按 %2 处理").arg(count).arg(keys)});
        count = keys;
    }
    return count;
}

// A folder name from the configuration ends with the separator it is written with.
QString WithFolderSeparator(const QString &name)
{
    if (name.isEmpty() || name.endsWith(QLatin1Char('\\')) || name.endsWith(QLatin1Char('/')))
        return name;
    // "/games/a" gains a slash, while "Game" gains a backslash, which FromConfigFolder later turns
    // into a slash if the name is relative.
    return name + (name.startsWith(QLatin1Char('/')) ? QLatin1Char('/') : QLatin1Char('\\'));
}

// A relative folder name is taken from the configuration file's folder (the
// program's own folder, where it is started from its icon), never from the
// folder the program happened to be started in; so every file name built on it,
// and every message naming one, is whole. An empty name stays empty (the first
// start asks for the folder), and so does a name with a drive ("D:\Game\"),
// which no folder here can stand for.
QString FromConfigFolder(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')) ||
        (name.size() >= 2 && name[1] == QLatin1Char(':')) || BaseDir.isEmpty())
        return name;
    // With BaseDir "/opt/t/", the name "..\game\" becomes "../game/", then "/opt/t/../game/", and
    // cleanPath makes that "/opt/game". As cleanPath drops the final separator, it is put back
    // last; file names are built on this folder.
    QString relative = name;
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return WithTrailingSeparator(QDir::cleanPath(WithTrailingSeparator(BaseDir) + relative));
}

QString WrongCount(int expected, qsizetype found)
{
    return QStringLiteral("应有 %1 项，实有 %2 项，不使用此值").arg(expected).arg(found);
}

void ReadRunSection(const TIniFile &ini, ConfigProblems &p)
{
    // A missing key counts as 1, so a configuration without it is taken as a first run.
    FirstRun = ReadIntegerReported(ini, Run, QStringLiteral("firstrun"), 1, p) != 0;
    UpdatePath = ini.ReadString(Run, QStringLiteral("updatapath"), BaseDir);
    UpdateUrl = ini.ReadString(Run, QStringLiteral("updateurl"), QString()).trimmed();
    if (ini.ValueExists(Run, QStringLiteral("gamepath"))) {
        // The separator is added before the folder is resolved. An empty value passes through both
        // helpers unchanged, so it stays distinct from the missing key handled below.
        GamePath = FromConfigFolder(WithFolderSeparator(ini.ReadString(Run, QStringLiteral("gamepath"), QString())));
    } else {
        // Said once, here; no game file is read while none is set.
        GamePath = NoGameFolder;
        p.push_back(
            {Run, QStringLiteral("gamepath"), QStringLiteral("没有设置游戏文件夹，不读取游戏的文件")});
    }
    DataCode = ReadIntegerReported(ini, Run, QStringLiteral("datacode"), 1, p);
    // DataCode serves as the default here, so it has to be read before this line.
    TalkCode = ReadIntegerReported(ini, Run, QStringLiteral("talkcode"), DataCode, p);
    TalkInvert = ReadIntegerReported(ini, Run, QStringLiteral("talkinvert"), 0, p);
    CheckUpdateMode = ReadIntegerReported(ini, Run, QStringLiteral("checkupdate"), 0, p);
    LeftColumnShown = ReadIntegerReported(ini, Run, QStringLiteral("leftcolumn"), 0, p) != 0;
    TopColumnShown = ReadIntegerReported(ini, Run, QStringLiteral("topcolumn"), 0, p) != 0;
    ListBeginNum = ReadIntegerReported(ini, Run, QStringLiteral("listbeginnum"), 0, p);
    GameVersion = ReadIntegerReported(ini, Run, QStringLiteral("GameVersion"), 0, p);
}

void ReadFilePlainKeys(const TIniFile &ini, ConfigProblems &p)
{
    // The default is empty, so a missing key clears its global instead of leaving the value of an
    // earlier load.
    auto s = [&](const char *key) { return ini.ReadString(File, QString::fromLatin1(key), QString()); };
    PaletteFile = s("palette");
    // ReadArchiveLists sizes its lists by this count and loops up to it, so it must be set, and
    // limited, before that runs.
    GrpFileCount = CountOf(ini, File, QStringLiteral("filenumber"), p);
    TalkIdxFile = s("talkidx");
    TalkGrpFile = s("talkgrp");
    KdefIdxFile = s("kdefidx");
    KdefGrpFile = s("kdefgrp");
    NameIdxFile = s("nameidx");
    NameGrpFile = s("namegrp");
    WarDefineFile = s("WarDefine");
    HeadPicFile = s("headpicname");
    WarMapGrpFile = s("WarMAPGRP");
    WarMapIdxFile = s("WarMAPIDX");
    WMapImzFile = s("WMAPIMZ");
    // The picture folders only get their final separator; unlike gamepath they are not resolved
    // against the configuration file's folder.
    WMapPngPath = WithFolderSeparator(s("WMAPPNGPATH"));
    WarMapDefGrpFile = s("WarMAPDefGRP");
    WarMapDefIdxFile = s("WarMAPDefIDX");
    SMapGrpFile = s("SMAPGRP");
    SMapIdxFile = s("SMAPIDX");
    SMapImzFile = s("SMAPIMZ");
    SMapPngPath = WithFolderSeparator(s("SMAPPNGPATH"));
    MMapGrpFile = s("MMAPGRP");
    MMapIdxFile = s("MMAPIDX");
    MMapImzFile = s("MMAPIMZ");
    MMapPngPath = WithFolderSeparator(s("MMAPPNGPATH"));
    LeaveFile = s("Leave");
    EffectFile = s("Effect");
    MatchFile = s("Match");
    ExpFile = s("Exp");
    GrpPngEditMode = ReadIntegerReported(ini, File, QStringLiteral("GRPselect"), 0, p);
    GrpListBackColor =
        uint32_t(ReadIntegerReported(ini, File, QStringLiteral("GRPListBackGround"), 16777215, p));
    GrpListTextColor = uint32_t(ReadIntegerReported(ini, File, QStringLiteral("GRPListTextCol"), 255, p));
    WPreviewScale = ReadIntegerReported(ini, File, QStringLiteral("warsmallmapsize"), 3, p);
}

// One Section value: triples of tag, first and last picture number ("end": through the last picture).
TGRPlistSection ReadSections(const TIniFile &ini, const QString &key, ConfigProblems &p)
{
    // This one stays empty and is what every refused value returns, so callers get either all
    // triples or none.
    TGRPlistSection sections;
    const QString value = ini.ReadString(File, key, QString());
    const QStringList items = SplitIniList(value, QLatin1Char(','));
    if (items.isEmpty())
        return sections;
    if (items.size() % 3 != 0) {
        p.push_back({File, key, QStringLiteral("项数 %1 不是 3 的倍数，不使用此值").arg(items.size())});
        return sections;
    }
    // Built apart from the empty result, so that a bad number in a later triple cannot leave the
    // earlier ones behind. "a,0,9,b,10,end" gives num 2, tags a and b, first numbers 0 and 10,
    // last numbers 9 and -2.
    TGRPlistSection read;
    read.num = int32_t(items.size() / 3);
    for (qsizetype k = 0; k < items.size(); k += 3) {
        int32_t begin = 0, end = 0;
        const bool toEnd = items[k + 2].compare(QLatin1String("end"), Qt::CaseInsensitive) == 0;
        if (!TryStrToInt(items[k + 1], begin) || (!toEnd && !TryStrToInt(items[k + 2], end))) {
            // The first number is parsed again to learn which of the two was at fault; if it is
            // sound, the last one is named in the message.
            const QString bad = TryStrToInt(items[k + 1], begin) ? items[k + 2] : items[k + 1];
            // A value that is not a number is marked as failing and makes the whole load not ok,
            // whereas a wrong number of items above is only noted.
            p.push_back({File, key, QStringLiteral("“%1”不是整数，此项不分段").arg(bad), true});
            return sections;
        }
        read.tag.append(items[k]);
        read.beginnum.push_back(begin);
        // -2 is the mark for "end", the last picture not being known here.
        read.endnum.push_back(toEnd ? -2 : end);
    }
    return read;
}

void ReadArchiveLists(const TIniFile &ini, ConfigProblems &p)
{
    // The index, data, title and section lists run in parallel: entry i of each belongs to key
    // "file" plus i. Every pass of the loop must therefore add exactly one entry to each of the
    // three string lists, even for a bad value.
    GrpFileIdx.clear();
    GrpFileGrp.clear();
    GrpFileTitle.clear();
    GrpFileSections.assign(size_t(std::max(0, GrpFileCount)), TGRPlistSection{});
    for (int i = 0; i < GrpFileCount; ++i) {
        const QString key = QStringLiteral("file%1").arg(i);
        const QStringList items = SplitIniList(ini.ReadString(File, key, QString()), QLatin1Char(','));
        if (items.size() == 3) {
            GrpFileIdx.append(items[0]);
            GrpFileGrp.append(items[1]);
            GrpFileTitle.append(items[2]);
        } else {
            // A missing or empty value leaves a blank entry without a word; only a value with the
            // wrong number of items is reported.
            if (!items.isEmpty())
                p.push_back({File, key, WrongCount(3, items.size())});
            GrpFileIdx.append(QString());
            GrpFileGrp.append(QString());
            GrpFileTitle.append(QString());
        }
        GrpFileSections[size_t(i)] = ReadSections(ini, QStringLiteral("Section%1").arg(i), p);
    }
}

void ReadSlotAndFightLists(const TIniFile &ini, ConfigProblems &p)
{
    const QStringList structs =
        SplitIniList(ini.ReadString(File, QStringLiteral("MMAPStruct"), QString()), ',');
    // Cleared before the count is checked, so a list that does not have 5 names leaves all five
    // empty and none from an earlier load.
    for (QString &s : MMapStructFiles)
        s.clear();
    if (structs.size() == 5) {
        for (int i = 0; i < 5; ++i)
            MMapStructFiles[size_t(i)] = structs[i];
    } else if (!structs.isEmpty()) {
        p.push_back({File, QStringLiteral("MMAPStruct"), WrongCount(5, structs.size())});
    }

    const std::pair<const char *, QStringList *> lists[] = {{"RIDX", &RIdxList},
                                                            {"RGRP", &RGrpList},
                                                            {"SIDX", &SIdxList},
                                                            {"SGRP", &SGrpList},
                                                            {"DIDX", &DIdxList},
                                                            {"DGRP", &DGrpList},
                                                            {"RecordNote", &RecordNoteList}};
    // A save slot needs an entry in every list: a missing list leaves no slot.
    qsizetype slots = -1;
    for (const auto &[key, list] : lists) {
        const QString value = ini.ReadString(File, QString::fromLatin1(key), QString());
        list->clear();
        if (!value.isEmpty())
            *list = SplitIniList(value, QLatin1Char(','));
        // The first list sets the number and each later one can only lower it: six lists of 6
        // entries and one of 5 give 5 slots. The starting -1 means that no list has been seen,
        // since 0 is a real length that must be kept.
        slots = slots < 0 ? list->size() : std::min(slots, list->size());
    }
    RSectionCount = int32_t(std::max<qsizetype>(slots, 0));

    FightFileCount = ReadIntegerReported(ini, File, QStringLiteral("fightnum"), 0, p);
    const QStringList fight = SplitIniList(ini.ReadString(File, QStringLiteral("fightname"), QString()), ',');
    if (fight.size() == 3) {
        FightIdxPattern = fight[0];
        FightGrpPattern = fight[1];
        FightTitle = fight[2];
    } else if (!fight.isEmpty()) {
        p.push_back({File, QStringLiteral("fightname"), WrongCount(3, fight.size())});
    }
}

void Append(ConfigProblems &to, const ConfigProblems &from)
{
    to.insert(to.end(), from.begin(), from.end());
}

// The problems of one game file as failures of the load: the reader's own, or its message.
void AppendFileFailure(ConfigProblems &to, const QString &file, const ReadResult &r)
{
    // A reader that failed without listing any problem still has to leave one entry, or AnyFails
    // would miss the failure.
    if (r.problems.empty())
        to.push_back({QString(), file, r.message, true});
    for (ConfigProblem problem : r.problems) {
        // The reader may have listed these as mere notices, but the file as a whole could not be
        // used, so each is raised to a failure in the copy; the caller's result stays as it was.
        problem.fails = true;
        to.push_back(std::move(problem));
    }
}

// What a killed commit of a play script's files left in the game folder is
// settled before any file there is read: no reader of one of them alone can.
// Names that can settle nothing are said, and the load goes on.
void SettleScriptSet(ConfigProblems &to)
{
    bool unusable = false;
    // The call sets unusable, so the flag means something only afterwards. An error counts as a
    // failure unless the names were unusable, in which case it is just a notice.
    if (const SaveResult settled = SettleLeadInSet(&unusable); !settled)
        to.push_back({QString(), LeadInSetNamesPath(GamePath), settled.error, !unusable});
}

bool AnyFails(const ConfigProblems &problems)
{
    return std::any_of(problems.begin(), problems.end(), [](const ConfigProblem &p) { return p.fails; });
}

// One text for all the problems: those that made the read fail under the failure heading,
// then those that were only noted (a value defaulted, a line left empty) under their own.
QString ProblemsMessage(const QString &failureHeading, const QString &noticeHeading,
                        const ConfigProblems &problems)
{
    QStringList failures, notices;
    for (const ConfigProblem &p : problems)
        (p.fails ? failures : notices).append(p.text());
    QStringList lines;
    if (!failures.isEmpty())
        lines << failureHeading << failures;
    if (!notices.isEmpty()) {
        // The blank line separates the two groups, so it is added only when failures came before
        // the notices.
        if (!lines.isEmpty())
            lines << QString();
        lines << noticeHeading << notices;
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

PaletteData ReadPaletteFile(const QString &path)
{
    PaletteData palette;
    QFile file(path);
    // The result returned here has opened false and all 256 entries at zero, which is black.
    if (QString why; path.isEmpty() || !OpenFileToRead(file, why))
        return palette;
    palette.opened = true;
    // 768 bytes are 256 entries of 3; whatever follows in a longer file is left unread.
    const QByteArray bytes = file.read(768);
    // Rounds down, so an entry cut short is dropped: 100 bytes give 33 entries and the odd byte is
    // ignored.
    palette.entries = int(bytes.size() / 3);
    for (int i = 0; i < palette.entries; ++i) {
        // The inner cast keeps a byte above 127 from turning negative, and the outer one keeps the
        // low 8 bits: 63 becomes 252, while 64 gives 256 and so 0.
        palette.r[size_t(i)] = uint8_t(uint8_t(bytes[3 * i]) << 2);
        palette.g[size_t(i)] = uint8_t(uint8_t(bytes[3 * i + 1]) << 2);
        palette.b[size_t(i)] = uint8_t(uint8_t(bytes[3 * i + 2]) << 2);
    }
    return palette;
}

bool ApplyPalette(const PaletteData &palette)
{
    // The shared palette is replaced even when the file was not opened, so the colours of an
    // earlier palette never remain.
    PaletteCount = 256;
    PaletteR = palette.r;
    PaletteG = palette.g;
    PaletteB = palette.b;
    return palette.opened;
}

int LoadPalette()
{
    const PaletteData palette = ReadPaletteFile(PaletteFile.isEmpty() ? QString() : GameFile(PaletteFile));
    ApplyPalette(palette);
    return palette.entries;
}

QString ProgramFolder()
{
    // Qt knows the program's folder only once an application object exists; without one the base
    // folder stands in.
    if (QCoreApplication::instance())
        return WithTrailingSeparator(QCoreApplication::applicationDirPath());
    return BaseDir;
}

QString MemoryListFolder()
{
    const QString program = ProgramFolder();
    // IniFileName must already be fixed, since the choice depends on whether that file exists in
    // the program's folder.
    return QFileInfo(WithTrailingSeparator(program) + IniFileName).isFile() ? program : BaseDir;
}

ReadResult Load50MemoryList()
{
    return Load50MemoryList(MemoryListFolder());
}

ReadResult Load50MemoryList(const QString &folder)
{
    ReadResult result;
    result.ok = true;
    // Emptied before the file is looked for, so a missing or unreadable file leaves no entries of
    // an earlier load.
    Memory50List = T50memorylist{};
    const QString path = WithTrailingSeparator(folder) + IniFileName;
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        return result; // no configuration there: no list
    const TIniFile ini(path);
    const int32_t count = CountOf(ini, Memory, QStringLiteral("memnum"), result.problems);
    Memory50List.num = count;
    // The addresses are all laid out as 0 at once, while the notes are added one by one. Each path
    // through the loop adds exactly one note, which keeps note i beside address i.
    Memory50List.addr.assign(size_t(count), 0);
    Memory50List.note.clear();
    for (int i = 0; i < count; ++i) {
        const QString key = QStringLiteral("mem%1").arg(i);
        const QStringList items = SplitIniList(ini.ReadString(Memory, key, QString()), QLatin1Char(' '));
        int32_t address = 0;
        // An entry that does not split into exactly two parts is skipped without a report, keeping
        // address 0 and an empty note.
        if (items.size() != 2) {
            Memory50List.note.append(QString());
            continue;
        }
        // The leading $ makes the text read as hexadecimal: "4B0" gives 1200.
        if (!TryStrToInt(QLatin1Char('$') + items[0], address)) {
            result.problems.push_back(
                {Memory, key, QStringLiteral("地址“%1”不是十六进制数（%2），按 0 处理").arg(items[0], path),
                 true});
            Memory50List.note.append(QString());
            continue;
        }
        Memory50List.addr[size_t(i)] = uint32_t(address);
        Memory50List.note.append(items[1]);
    }
    return result;
}

ReadResult ReadDModifyIni()
{
    const TIniFile ini(ConfigFilePath());
    return ReadDModifyIni(ini);
}

ReadResult ReadDModifyIni(const TIniFile &ini)
{
    ReadResult result;
    result.ok = true;
    // Reset first, because the names below are appended and a second read would otherwise add to
    // the old ones.
    SceneEventLayout = TDini{};
    SceneEventLayout.num = CountOf(ini, DModify, QStringLiteral("num"), result.problems);
    // A missing attrib key adds an empty name, so that the later names keep their numbers.
    for (int i = 0; i < SceneEventLayout.num; ++i)
        SceneEventLayout.attrib.append(ini.ReadString(DModify, QStringLiteral("attrib%1").arg(i), QString()));
    return result;
}

ConfigLoadResult LoadConfiguration()
{
    return LoadConfiguration(QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList());
}

ConfigLoadResult LoadConfiguration(const QStringList &arguments)
{
    // Has to come first: it fixes the base folder and file name from which the load below reads.
    FixConfigLocation(arguments);
    return LoadFixedConfiguration();
}

ConfigLoadResult LoadFixedConfiguration()
{
    ConfigLoadResult result;
    ConfigProblems &p = result.problems;
    VersionTitle = VersionTitleStem + GetFileVersionText(ProgramFilePath());
    const QString path = ConfigFilePath();
    // A missing file is a failure but does not end the load: the readers below still run, so the
    // shared state is set to defaults.
    if (!QFileInfo(path).isFile())
        p.push_back({QString(), QDir::toNativeSeparators(path), QStringLiteral("找不到配置文件"), true});
    const TIniFile ini(path);

    // The order of these calls matters: the run section sets GamePath, which SettleScriptSet
    // needs, and the plain keys set GrpFileCount, which ReadArchiveLists needs.
    ReadRunSection(ini, p);
    SettleScriptSet(p);
    ReadFilePlainKeys(ini, p);
    ReadArchiveLists(ini, p);
    ReadSlotAndFightLists(ini, p);

    Append(p, ReadRini(ini).problems);
    Append(p, ReadWini(ini).problems);
    Append(p, ReadDModifyIni(ini).problems);
    // Opens its own file through MemoryListFolder, which may not be the configuration file opened
    // above.
    Append(p, Load50MemoryList().problems);
    LoadPalette();

    // What the game's own files hold is said apart from the configuration.
    ConfigProblems files;
    if (!WarDefineFile.isEmpty() && GameFolderSet()) {
        // A battle file that cannot be read at all shows only in result.wfile; it adds no problem
        // and leaves result.ok alone.
        result.wfile = ReadWFile(GameFile(WarDefineFile), BaseWFile);
        if (result.wfile.ok)
            Append(files, result.wfile.problems); // a battle cut short, read as zeros
    }

    // The names are checked before the folder, so a missing or unusable name is reported even
    // while no game folder is set.
    if (RIdxList.isEmpty() || RGrpList.isEmpty()) {
        p.push_back({File, RIdxList.isEmpty() ? QStringLiteral("RIDX") : QStringLiteral("RGRP"),
                     QStringLiteral("没有存档 0 的文件名"), true});
    } else if (const QString idx = GameFile(RIdxList[0]);
               !IsUsableFileName(idx) || !IsUsableFileName(GameFile(RGrpList[0]))) {
        // A damaged configuration: said at once, and the rest of it still read.
        p.push_back({File, IsUsableFileName(idx) ? QStringLiteral("RGRP") : QStringLiteral("RIDX"),
                     QStringLiteral("存档 0 的文件名中含有空字符，无法使用")});
    } else if (GameFolderSet()) {
        // idx was declared in the condition above and is still in scope in this branch.
        const QString grp = GameFile(RGrpList[0]);
        result.rfile = ReadRFile(idx, grp, BaseRFile);
        if (result.rfile.ok) {
            FindRNamePos(BaseRFile);
            Append(files, result.rfile.problems); // read, with what was found around
        } else if (IsRdbName(grp)) {
            // Only for a name that IsRdbName accepts does a failed read become a listed failure;
            // for other names it shows in result.rfile alone.
            AppendFileFailure(files, grp, result.rfile);
        }
    }

    // Both lists count towards ok, though each gets its own message.
    result.ok = !AnyFails(p) && !AnyFails(files);
    if (!p.empty())
        result.messages.append(ProblemsMessage(IniReadFailedText, ConfigProblemsHeading, p));
    if (!files.empty())
        result.messages.append(ProblemsMessage(GameFilesFailedText, GameFileProblemsHeading, files));
    // Joined only now, after the messages are built; any earlier, the game-file problems would
    // also appear under the configuration's heading.
    Append(p, files);
    return result;
}

GameFolderReload ReloadGameFolder(const QString &newGamePath)
{
    GameFolderReload reload;
    reload.gamePath = WithTrailingSeparator(newGamePath);
    // Set before anything is read, because SettleScriptSet and GameFile both work from GamePath.
    // It is not put back when a read fails.
    GamePath = reload.gamePath;
    ConfigProblems &p = reload.problems;
    SettleScriptSet(p);

    // Whatever cannot be read is cleared, so that nothing of the old folder passes for the new one's.
    BaseRFile = TRFile{};
    if (RSectionCount >= 1 && !RIdxList.isEmpty() && !RGrpList.isEmpty()) {
        const QString idx = GameFile(RIdxList[0]);
        const QString grp = GameFile(RGrpList[0]);
        // Read into a local and moved over only on success, so a read that fails midway leaves
        // BaseRFile empty and not half filled.
        TRFile rfile;
        const ReadResult r = ReadRFile(idx, grp, rfile);
        if (r.ok) {
            FindRNamePos(rfile);
            BaseRFile = std::move(rfile);
            Append(p, r.problems);
        } else {
            // Picks the file to name in the report: if the index file exists, the data file is
            // named, otherwise the index file itself.
            AppendFileFailure(p, QFileInfo(idx).isFile() ? grp : idx, r);
        }
    }

    BaseWFile = TWfile{};
    if (!WarDefineFile.isEmpty()) {
        const QString war = GameFile(WarDefineFile);
        TWfile wfile;
        const ReadResult r = ReadWFile(war, wfile);
        if (r.ok) {
            BaseWFile = std::move(wfile);
            Append(p, r.problems);
        } else {
            AppendFileFailure(p, war, r);
        }
    }

    // A palette the folder lacks leaves every entry black.
    const QString palette = PaletteFile.isEmpty() ? QString() : GameFile(PaletteFile);
    // ApplyPalette stands first so that it runs in every case: with no palette configured the
    // colours still turn black, but nothing is reported.
    if (!ApplyPalette(ReadPaletteFile(palette)) && !palette.isEmpty())
        p.push_back({QString(), palette, QStringLiteral("调色板文件不存在或无法读取"), true});

    // Stricter than the start-up load: here even a notice that failed nothing makes the result not
    // ok.
    reload.ok = p.empty();
    if (!p.empty())
        reload.message = ProblemsMessage(
            QStringLiteral("游戏路径已设为 %1，但以下文件未能读取，其数据已清空：").arg(reload.gamePath),
            QStringLiteral("读取游戏路径 %1 时发现以下问题：").arg(reload.gamePath), p);
    return reload;
}
