// Demo step: IMZ tiles of our own for the three maps, as a single ".imz" file,
// a PNG zip and PNG folders, named in [file] of the demo configuration.
#include "demo.h"

#include "../fixtures/imz_fixture.h"
#include "pictures/imzformat.h"
#include "platform/ini.h"

#include <QDir>

namespace {

// The two tile sources of one map, each as a key of [file] and the value written under it.
struct TileSet {
    const char *imzKey;
    const char *imzName; // relative to the game folder, as the configuration gives it
    const char *pngKey;
    const char *pngName;
};

bool WriteDemoImz(DemoContext &ctx, QString &error)
{
    const int pictures = ctx.large ? 5000 : 300;
    // One container serves all three maps: each turn of the loop writes it once as an archive and
    // once as a folder.
    Timz tiles = MakeImzContainer(pictures);
    if (!QDir().mkpath(ctx.folder + QStringLiteral("imz"))) {
        error = QStringLiteral("cannot create %1imz").arg(ctx.folder);
        return false;
    }
    const TileSet sets[] = {
        {"WMAPIMZ", "imz\\war.imz", "WMAPPNGPATH", "imz\\warpng\\"},
        {"SMAPIMZ", "imz\\scene.zip", "SMAPPNGPATH", "imz\\scenepng\\"},
        {"MMAPIMZ", "imz\\main.imz", "MMAPPNGPATH", "imz\\mainpng\\"},
    };
    TIniFile ini(ctx.ini);
    const QString index = QStringLiteral("index.ka");
    for (const TileSet &set : sets) {
        const QString imzName = QString::fromLatin1(set.imzName);
        // The replacement works on a copy because imzName must keep its backslashes for the
        // configuration. "imz\scene.zip" is thus written to disk as "imz/scene.zip" under the game
        // folder, while the key keeps the first spelling.
        const QString imzPath = ctx.folder + QString(imzName).replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QString pngPath =
            ctx.folder + QString::fromLatin1(set.pngName).replace(QLatin1Char('\\'), QLatin1Char('/'));
        // The ending of the name picks the writer, so renaming an entry of the table to or from
        // ".zip" also changes its format.
        const SaveResult container = imzName.endsWith(QStringLiteral(".zip"))
                                         ? WriteImzZip(imzPath, tiles, index)
                                         : WriteImzSingleFile(imzPath, tiles);
        const SaveResult folder = WriteImzFolder(pngPath, tiles, index);
        if (!container || !folder) {
            // Both writes have been tried by now; if both failed, the container's error is the one
            // reported.
            error = container ? folder.error : container.error;
            return false;
        }
        // The keys come last, so a set whose files could not be written is not named by this step.
        if (!ini.WriteString(QStringLiteral("file"), QString::fromLatin1(set.imzKey), imzName) ||
            !ini.WriteString(QStringLiteral("file"), QString::fromLatin1(set.pngKey),
                             QString::fromLatin1(set.pngName))) {
            error = QStringLiteral("cannot write [file] %1 to %2").arg(set.imzKey, ctx.ini);
            return false;
        }
    }
    return true;
}

} // namespace

// Must stay below step 50, which with --large points MMAPIMZ and MMAPPNGPATH at its own tiles; run
// later, this step would overwrite them.
TARNIX_DEMO_STEP(30, WriteDemoImz);
