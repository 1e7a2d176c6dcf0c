// The shared state of the program: settings and file names read from the
// configuration, the loaded R file of save slot 0, the battle file, layouts,
// palette and scene events. Written on the GUI thread only; every subsystem
// reads it. Folder names end with the separator callers expect.
#pragma once

#include "head/records.h"
#include "platform/sharedstate.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

class QWidget;

// Settings.
extern int32_t DataCode;         // encoding of record texts, initial 1
extern int32_t TalkCode;         // encoding of dialogue and name texts, initial 1
extern int32_t TalkInvert;       // 0: dialogue and name bytes are stored inverted
extern int32_t CheckUpdateMode;  // 0 none, 1 at start-up, 2 without failure message
extern int32_t GameVersion;
extern int32_t ListBeginNum;
extern bool FirstRun;
extern bool LeftColumnShown;     // [run] leftcolumn, the main window's side bar
extern bool TopColumnShown;      // [run] topcolumn, the main window's notice bar

// Titles of the main window. The configuration loader appends the program's version
// text to VersionTitle.
extern const QString ProgramTitle;  // "Tarnix Formal"
extern QString VersionTitle;        // initial "Tarnix Formal Ver "

// Folders and the configuration file: IniFileName, BaseDir and GamePath are in
// platform/sharedstate.h.
extern QString UpdatePath;

// Game file and folder names as the configuration gives them (relative to GamePath).
extern QString PaletteFile, TalkIdxFile, TalkGrpFile, KdefIdxFile, KdefGrpFile, NameIdxFile,
    NameGrpFile, WarDefineFile, HeadPicFile, WarMapGrpFile, WarMapIdxFile, WMapImzFile,
    WMapPngPath, WarMapDefGrpFile, WarMapDefIdxFile, SMapGrpFile, SMapIdxFile, SMapImzFile,
    SMapPngPath, MMapGrpFile, MMapIdxFile, MMapImzFile, MMapPngPath, LeaveFile, EffectFile,
    MatchFile, ExpFile;
extern std::array<QString, 5> MMapStructFiles;

// Picture-archive lists.
extern int32_t GrpFileCount;
extern QStringList GrpFileIdx, GrpFileGrp, GrpFileTitle;
extern std::vector<TGRPlistSection> GrpFileSections;
extern int32_t FightFileCount;
extern QString FightIdxPattern, FightGrpPattern, FightTitle;

// Save slots.
extern QStringList RIdxList, RGrpList, SIdxList, SGrpList, DIdxList, DGrpList, RecordNoteList;
extern int32_t RSectionCount;

// Loaded data.
extern TRFile BaseRFile;
extern TWfile BaseWFile;
extern TWini WarLayout;
extern int32_t WarLineCount;
extern TDini SceneEventLayout;
extern TDfile SceneEventData;
extern T50memorylist Memory50List;
extern int32_t PaletteCount;
extern std::array<uint8_t, 256> PaletteR, PaletteG, PaletteB;

// Settings of the picture and map windows that the configuration loader fills.
extern int32_t GrpPngEditMode;    // [file] GRPselect
extern uint32_t GrpListBackColor; // [file] GRPListBackGround, a TColor
extern uint32_t GrpListTextColor; // [file] GRPListTextCol, a TColor
extern int32_t WPreviewScale;     // [file] warsmallmapsize
extern int32_t WSelectContinue;   // [W_Modify] selectcontinue
extern TWfile WEditFile;          // the battle-data editor's working battle file

// The archive viewer's picture clipboard: the bytes of one archive item and
// their count (-1 when empty). Filled by the viewer's copy command and by the
// archive-picture message of another instance, whether or not the viewer is open.
extern QByteArray grpclip;
extern int32_t grpclipsize;

// The editor registry's EditorMayCreate and EditorWindowHandles are in
// platform/sharedstate.h.

// Drawing constants.
constexpr uint32_t transcolor = 0x707030;  // TColor: red 0x30, green 0x70, blue 0x70
constexpr int16_t AppCursorIndex = 1;

// Puts every global back to its initial value (tests and the game-folder change use it).
void ResetGlobals();
