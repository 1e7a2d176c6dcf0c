/*
 * Holds the settings, file names, loaded game data and palette that the rest of the program reads
 * as plain globals. A start value stands twice, once in the definition and once in ResetGlobals,
 * so a new or changed global needs both places to agree. The loader fills these variables and the
 * reset empties them, so that another game folder starts from the same state as a fresh program.
 */
#include "head/globals.h"

int32_t DataCode = 1;
int32_t TalkCode = 1;
int32_t TalkInvert = 0;
int32_t CheckUpdateMode = 0;
int32_t GameVersion = 0;
int32_t ListBeginNum = 0;
bool FirstRun = true;
bool LeftColumnShown = false;
bool TopColumnShown = false;

const QString ProgramTitle = QStringLiteral("Tarnix Formal");
QString VersionTitle = QStringLiteral("Tarnix Formal Ver ");

QString UpdatePath;

QString PaletteFile, TalkIdxFile, TalkGrpFile, KdefIdxFile, KdefGrpFile, NameIdxFile, NameGrpFile,
    WarDefineFile, HeadPicFile, WarMapGrpFile, WarMapIdxFile, WMapImzFile, WMapPngPath,
    WarMapDefGrpFile, WarMapDefIdxFile, SMapGrpFile, SMapIdxFile, SMapImzFile, SMapPngPath,
    MMapGrpFile, MMapIdxFile, MMapImzFile, MMapPngPath, LeaveFile, EffectFile, MatchFile, ExpFile;
std::array<QString, 5> MMapStructFiles;

int32_t GrpFileCount = 0;
QStringList GrpFileIdx, GrpFileGrp, GrpFileTitle;
std::vector<TGRPlistSection> GrpFileSections;
int32_t FightFileCount = 0;
QString FightIdxPattern, FightGrpPattern, FightTitle;

QStringList RIdxList, RGrpList, SIdxList, SGrpList, DIdxList, DGrpList, RecordNoteList;
int32_t RSectionCount = 0;

TRFile BaseRFile;
TWfile BaseWFile;
TWini WarLayout;
int32_t WarLineCount = 0;
TDini SceneEventLayout;
TDfile SceneEventData;
T50memorylist Memory50List;
int32_t PaletteCount = 0;
std::array<uint8_t, 256> PaletteR{}, PaletteG{}, PaletteB{};

int32_t GrpPngEditMode = 0;
// A TColor has red in its low byte: 16777215 is 0xFFFFFF, white, and the 255 below is 0x0000FF,
// pure red.
uint32_t GrpListBackColor = 16777215;
uint32_t GrpListTextColor = 255;
int32_t WPreviewScale = 3;
int32_t WSelectContinue = 0;
TWfile WEditFile;
QByteArray grpclip;
int32_t grpclipsize = -1;

// Also resets the variables that come from platform/sharedstate.h, which are not defined above.
void ResetGlobals()
{
    DataCode = 1;
    TalkCode = 1;
    TalkInvert = 0;
    CheckUpdateMode = 0;
    GameVersion = 0;
    ListBeginNum = 0;
    FirstRun = true;
    LeftColumnShown = false;
    TopColumnShown = false;
    // Back to the bare prefix, because the loader appends the version to whatever stands here;
    // without this a second load would add it twice.
    VersionTitle = QStringLiteral("Tarnix Formal Ver ");
    IniFileName = QStringLiteral("Tarnix.ini");
    BaseDir.clear();
    GamePath.clear();
    UpdatePath.clear();
    // A name left out of this list would survive the reset and still point into the previous
    // game's files.
    for (QString *s : {&PaletteFile, &TalkIdxFile, &TalkGrpFile, &KdefIdxFile, &KdefGrpFile,
                       &NameIdxFile, &NameGrpFile, &WarDefineFile, &HeadPicFile, &WarMapGrpFile,
                       &WarMapIdxFile, &WMapImzFile, &WMapPngPath, &WarMapDefGrpFile,
                       &WarMapDefIdxFile, &SMapGrpFile, &SMapIdxFile, &SMapImzFile, &SMapPngPath,
                       &MMapGrpFile, &MMapIdxFile, &MMapImzFile, &MMapPngPath, &LeaveFile,
                       &EffectFile, &MatchFile, &ExpFile, &FightIdxPattern, &FightGrpPattern,
                       &FightTitle})
        s->clear();
    for (QString &s : MMapStructFiles)
        s.clear();
    GrpFileCount = 0;
    GrpFileIdx.clear();
    GrpFileGrp.clear();
    GrpFileTitle.clear();
    GrpFileSections.clear();
    FightFileCount = 0;
    for (QStringList *l : {&RIdxList, &RGrpList, &SIdxList, &SGrpList, &DIdxList, &DGrpList,
                           &RecordNoteList})
        l->clear();
    RSectionCount = 0;
    BaseRFile = TRFile{};
    BaseWFile = TWfile{};
    WarLayout = TWini{};
    WarLineCount = 0;
    SceneEventLayout = TDini{};
    SceneEventData = TDfile{};
    Memory50List = T50memorylist{};
    PaletteCount = 0;
    PaletteR.fill(0);
    PaletteG.fill(0);
    PaletteB.fill(0);
    GrpPngEditMode = 0;
    GrpListBackColor = 16777215;
    GrpListTextColor = 255;
    WPreviewScale = 3;
    WSelectContinue = 0;
    WEditFile = TWfile{};
    grpclip.clear();
    grpclipsize = -1;
    EditorMayCreate.fill(true);
    // Only the stored handles are set to null; no window is closed or deleted here.
    EditorWindowHandles.fill(nullptr);
}
