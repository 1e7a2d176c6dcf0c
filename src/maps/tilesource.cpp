#include "maps/tilesource.h"

#include "core/filefit.h"
#include "maps/mapmodule.h"
#include "pictures/imzgrid.h"
#include "platform/ini.h"

#include <QDir>

#include <malloc.h>

namespace {

// Pictures with a frame whose bytes the decode could not read: the windows
// draw nothing for them, so they are said with the container.
void NoteUndecodedFrames(const Timz &imz, const QString &path, ConfigProblems &problems)
{
    constexpr int Listed = 20;
    QStringList pictures;
    int count = 0;
    for (size_t i = 0; i < imz.imzPNG.size(); ++i) {
        const TimzPng &png = imz.imzPNG[i];
        for (size_t k = 0; k < png.framedata.size(); ++k)
            if (!png.framedata[k].data.isEmpty() && (k >= png.PNG.size() || png.PNG[k].empty())) {
                if (++count <= Listed)
                    pictures << QString::number(i);
                break;
            }
    }
    if (count == 0)
        return;
    QString which = pictures.join(QStringLiteral("、"));
    if (count > Listed)
        which += QStringLiteral(" 等 %1 张").arg(count);
    problems.push_back({QString(), QDir::toNativeSeparators(path),
                        QStringLiteral("贴图 %1 有不能读取的PNG帧，这些帧不显示").arg(which)});
}

} // namespace

QString TileSourceErrorText(TMapEditMode mode)
{
    switch (mode) {
    case IMZMode:
        return QStringLiteral("读取IMZ文件失败！");
    case PNGMode:
        return QStringLiteral("读取IMZ文件夹失败！");
    case RLEMode:
        break;
    }
    return MapTilesErrorText();
}

std::array<TMapEditMode, 3> TileSourceFallbackOrder(TMapEditMode preferred)
{
    std::array<TMapEditMode, 3> order{preferred, RLEMode, RLEMode};
    size_t n = 1;
    for (TMapEditMode m : {RLEMode, IMZMode, PNGMode})
        if (m != preferred)
            order[n++] = m;
    return order;
}

TMapEditMode ReadMapModeSetting(const TIniFile &ini, const QString &key, TMapEditMode current)
{
    return MapEditModeFromInt(ini.ReadInteger(QStringLiteral("File"), key, int(current)), RLEMode);
}

TMapEditMode ReadMapModeSetting(const QString &key, TMapEditMode current)
{
    return ReadMapModeSetting(TIniFile(ConfigFilePath()), key, current);
}

bool WriteMapModeSetting(const QString &key, TMapEditMode mode)
{
    TIniFile ini(ConfigFilePath());
    return ini.WriteInteger(QStringLiteral("File"), key, int(mode));
}

TMapTileSource::TMapTileSource() : imz_(std::make_unique<TImzFile>()) {}

bool TMapTileSource::Load(TMapEditMode mode, const TTileSourceFiles &files, QString *message,
                          TPalettePlanes palette)
{
    auto fail = [&](const QString &why = QString()) {
        if (message)
            *message = TileSourceErrorText(mode) + (why.isEmpty() ? QString() : QLatin1Char('\n') + why);
        return false;
    };
    QString found;
    if (mode == RLEMode) {
        std::vector<Tgrppic> read;
        QString why;
        ConfigProblems problems;
        if (ReadMapTileArchive(files.archiveIdx, files.archiveGrp, read, files.missingArchiveIsEmpty, &why,
                               &problems) != 1)
            return fail(why == GrpMissingText() ? QString() : why); // a missing file: the mode's text
        found = FileProblemsText(GrpReadProblemsText(), problems);
        archive_ = std::move(read);
        imz_ = std::make_unique<TImzFile>();
        tiles_.setArchive(archive_, palette);
    } else if (mode == IMZMode || mode == PNGMode) {
        // A failed read empties the container it reads into, so it reads into one of its own.
        auto read = std::make_unique<TImzFile>();
        const QString &path = mode == IMZMode ? files.imzFile : files.pngFolder;
        if (path.isEmpty())
            return fail(mode == IMZMode ? QStringLiteral("配置中没有设置IMZ文件")
                                        : QStringLiteral("配置中没有设置IMZ文件夹"));
        // A failure names the file and what is wrong; a read that succeeded
        // says what it did not take as the file held it.
        if (!(mode == IMZMode ? read->ReadImzFromFile(path) : read->ReadImzFromFolder(path)))
            return fail(read->LastError());
        read->ReadAllPNG();
        ConfigProblems problems = read->LastProblems();
        NoteUndecodedFrames(read->imzFile, path, problems);
        found = FileProblemsText(ImzReadProblemsText(), problems);
        // The windows only draw the tiles: the decoded frames are the one copy
        // kept, and the memory of the stored bytes, thousands of small blocks,
        // goes back to the system (an export makes its canvas beside the tiles).
        read->ReleaseFrameBytes();
        imz_ = std::move(read);
        malloc_trim(0);
        archive_.clear();
        tiles_.setContainer(*imz_, mode);
    } else {
        return fail();
    }
    mode_ = mode;
    loaded_ = true;
    found_ = std::move(found);
    return true;
}

std::optional<TMapEditMode> TMapTileSource::LoadFirstAvailable(TMapEditMode preferred,
                                                               const TTileSourceFiles &files,
                                                               QStringList *messages, TPalettePlanes palette)
{
    for (TMapEditMode mode : TileSourceFallbackOrder(preferred)) {
        QString message;
        if (Load(mode, files, &message, palette))
            return mode;
        if (messages)
            messages->append(message);
    }
    return std::nullopt;
}

void TMapTileSource::Clear()
{
    tiles_.clear();
    archive_.clear();
    imz_ = std::make_unique<TImzFile>();
    loaded_ = false;
    mode_ = RLEMode;
    found_.clear();
}
