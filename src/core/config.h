// Loading the configuration into the shared state at start-up: every setting
// and file name of sections run and file, the slot and picture-archive lists,
// the record layouts, the scene-event field names, the memory-address list,
// the palette, the battle file and the R file of save slot 0. One bad key does
// not stop the load: it is reported by section and key and takes its default.
// Also the reload of the game data when the user picks another game folder.
#pragma once

#include "core/problems.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

class TIniFile;

inline const QString IniReadFailedText = QStringLiteral("读取ini文件失败");
// The heading of the problems that left values at their defaults but did not stop the load.
inline const QString ConfigProblemsHeading = QStringLiteral("配置中有以下问题：");
// The headings of what the game's files read at start-up hold (a message of its own).
inline const QString GameFilesFailedText = QStringLiteral("以下游戏文件未能读取：");
inline const QString GameFileProblemsHeading = QStringLiteral("游戏文件中有以下问题：");
// What the loader puts before the program's version text in VersionTitle.
inline const QString VersionTitleStem = QStringLiteral("Tarnix Formal Ver ");

struct ConfigLoadResult {
    bool ok = true;          // the configuration could be read (problems may still have been noted)
    QStringList messages;    // texts for the caller to show, one message box each: "读取ini文件失败"
                             // with what made the read fail, then the noted problems under their heading;
                             // then those of the game's files under theirs
    ConfigProblems problems; // every problem of the configuration, with section and key, then the game files
    ReadResult wfile;        // how the battle file was read
    ReadResult rfile;        // how the R file of save slot 0 was read
};

// [run] updateurl: the update server's base address; empty: no updates.
extern QString UpdateUrl;

// Fixes BaseDir and IniFileName from the running application's command line
// (none without an application object), then loads everything. Start-up shows
// result.messages; nothing here shows a window.
ConfigLoadResult LoadConfiguration();
ConfigLoadResult LoadConfiguration(const QStringList &arguments);
// Loads from BaseDir + IniFileName as they stand.
ConfigLoadResult LoadFixedConfiguration();

// The palette file: 256 entries of 6-bit red, green, blue; each value x 4
// (modulo 256). Entries the file does not hold are black.
struct PaletteData {
    bool opened = false; // the file existed and could be read
    int entries = 0;     // whole entries the file held (at most 256)
    std::array<uint8_t, 256> r{}, g{}, b{};
};
PaletteData ReadPaletteFile(const QString &path);
// The palette into PaletteR/G/B, PaletteCount 256; gives palette.opened.
bool ApplyPalette(const PaletteData &palette);
// GamePath + PaletteFile into PaletteR/G/B, PaletteCount 256; gives the entries read.
int LoadPalette();

// The folder of the program itself: where the 50memory list is read from.
QString ProgramFolder();
// The folder whose IniFileName holds the 50memory list: the program's own
// folder when it holds that file (a program kept beside its configuration),
// else the base folder, so that an installed program, whose folder is a system
// one, reads the list from the game's configuration file.
QString MemoryListFolder();
// Section 50memory of IniFileName in folder (MemoryListFolder() by default)
// into Memory50List. An unreadable file leaves the list empty and is no error.
ReadResult Load50MemoryList();
ReadResult Load50MemoryList(const QString &folder);
// Section D_Modify into SceneEventLayout.
ReadResult ReadDModifyIni();
ReadResult ReadDModifyIni(const TIniFile &ini);

// The game-folder change. GamePath becomes newGamePath (with its separator)
// whatever the folder holds, and the R file of save slot 0, the battle file
// and the palette are read from it. What cannot be read is listed in problems
// and its shared data is cleared (BaseRFile or BaseWFile empty, the palette
// black), so nothing of the old folder passes for the new one's. ok when every
// configured file was read without a problem; message then is empty, else it
// lists them all. The caller writes [run] gamepath.
struct GameFolderReload {
    bool ok = false;
    QString gamePath; // the folder as it is stored in GamePath (with its separator)
    ConfigProblems problems;
    QString message;
};
GameFolderReload ReloadGameFolder(const QString &newGamePath);
