// The tiles of one map window: an RLE8 archive, an IMZ container file or a
// folder of PNG pictures (TMapEditMode), read into a temporary and put in
// place only when the whole read and decode succeeded, so a failed switch
// leaves the window with the tiles it had. The same three sources and their
// messages serve the battle-map, scene-map and main-map editors; each keeps
// its choice under its own [File] key of the main configuration file.
#pragma once

#include "maps/mapdraw.h"
#include "pictures/imzfile.h"

#include <QString>
#include <QStringList>

class TIniFile;

#include <array>
#include <memory>
#include <optional>
#include <vector>

// Where the three sources of one window are, as full paths.
struct TTileSourceFiles {
    QString archiveIdx, archiveGrp; // RLEMode
    QString imzFile;                // IMZMode (a name ending in ".zip" is read as a zip archive)
    QString pngFolder;              // PNGMode
    // A battle map's archive of which a file is missing reads as no tiles;
    // the scene and main-map editors refuse it.
    bool missingArchiveIsEmpty = false;
};

// "读取IDX或GRP文件错误！", "读取IMZ文件失败！", "读取IMZ文件夹失败！".
QString TileSourceErrorText(TMapEditMode mode);

// The modes an opening window tries: the stored one first, then the others in
// their own order.
std::array<TMapEditMode, 3> TileSourceFallbackOrder(TMapEditMode preferred);

// The window's mode key ([File] SceneMode, WarMode or MMapMode). A missing key
// gives `current`, a value that names no mode RLEMode.
TMapEditMode ReadMapModeSetting(const QString &key, TMapEditMode current);
TMapEditMode ReadMapModeSetting(const TIniFile &ini, const QString &key, TMapEditMode current);
bool WriteMapModeSetting(const QString &key, TMapEditMode mode);
inline const QString SceneModeKey = QStringLiteral("SceneMode");
inline const QString WarModeKey = QStringLiteral("WarMode");
inline const QString MainMapModeKey = QStringLiteral("MMapMode");

class TMapTileSource {
  public:
    TMapTileSource();

    // True once a source has loaded; the window takes input only then.
    bool loaded() const { return loaded_; }
    TMapEditMode mode() const { return mode_; }
    // What the drawing uses; empty until a source loaded.
    const TMapTiles &tiles() const { return tiles_; }
    // RLEMode: the archive's pictures. The other modes: the window's container
    // (`ImzFile`) with every frame decoded and only that copy kept (the
    // stored PNG bytes are let go).
    const std::vector<Tgrppic> &archive() const { return archive_; }
    const TImzFile &container() const { return *imz_; }

    // What the last load that succeeded found, for the window to say (the
    // heading and one problem a line); empty when nothing: an archive that
    // does not fit its index (GrpReadProblemsText()), or what a container
    // holds that is not taken as it stands, as the IMZ editor says it
    // (ImzReadProblemsText(): bytes past the last picture or the archive's
    // end record, an index cut inside an entry), and its pictures with a
    // frame that does not decode.
    const QString &foundText() const { return found_; }

    // Reads `mode`'s source into a temporary (decoding every frame of a
    // container) and, when that succeeded, makes it the window's. On failure
    // the result is false, `message` gets the mode's text (with, for an
    // archive that is there and for every container named, the file and
    // what is wrong) and nothing changes.
    bool Load(TMapEditMode mode, const TTileSourceFiles &files, QString *message = nullptr,
              TPalettePlanes palette = GamePalettePlanes());
    // The opening: `preferred`, then the other modes, until one loads. Each
    // failure adds its message. Nothing when none loads.
    std::optional<TMapEditMode> LoadFirstAvailable(TMapEditMode preferred, const TTileSourceFiles &files,
                                                   QStringList *messages = nullptr,
                                                   TPalettePlanes palette = GamePalettePlanes());
    // Drops the tiles (the window closes).
    void Clear();

  private:
    bool loaded_ = false;
    TMapEditMode mode_ = RLEMode;
    std::vector<Tgrppic> archive_;
    std::unique_ptr<TImzFile> imz_;
    TMapTiles tiles_;
    QString found_;
};
