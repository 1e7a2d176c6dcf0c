// The configuration loader on a configuration file of any bytes, over a small
// game folder of our own: the settings and file lists, the record layouts, the
// scene-event names and the memory list, then the palette, the battle file and
// save slot 0 read by whatever layouts the file declares.
#include "core/config.h"
#include "core/rfile.h"
#include "head/globals.h"

#include "fuzzfiles.h"
#include "fuzzseeds/fuzzframing.h"

#include <QtEndian>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

// The game folder: a save slot of six types, a battle file and a palette,
// small enough that any layout reads them quickly.
QString MakeGameFolder()
{
    QDir().mkpath(FuzzScratchFolder() + QStringLiteral("game"));
    QByteArray idx, grp;
    for (int t = 0; t < 6; ++t) {
        for (int i = 0; i < 24; ++i)
            grp.append(char(t * 31 + i));
        char end[4];
        qToLittleEndian<int32_t>(int32_t(grp.size()), end);
        idx.append(end, 4);
    }
    WriteScratchFile(QStringLiteral("game/") + configfuzz::RIdx, idx);
    WriteScratchFile(QStringLiteral("game/") + configfuzz::RGrp, grp);
    WriteScratchFile(QStringLiteral("game/") + configfuzz::War, grp.left(96));
    QByteArray col;
    for (int i = 0; i < 256; ++i)
        col.append(char(i % 64)).append(char((i * 3) % 64)).append(char((i * 7) % 64));
    WriteScratchFile(QStringLiteral("game/") + configfuzz::Palette, col);
    return FuzzScratchFolder() + QStringLiteral("game/");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString game = MakeGameFolder();
    ResetGlobals();
    BaseDir = FuzzScratchFolder();
    IniFileName = QStringLiteral("Tarnix.ini");
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    WriteScratchFile(IniFileName, configfuzz::WithGameFolder(input, game));

    const ConfigLoadResult r = LoadFixedConfiguration();
    // The read fails exactly when a problem made it fail; any problem gives a message.
    const bool fails = std::any_of(r.problems.begin(), r.problems.end(), [](const ConfigProblem &p) { return p.fails; });
    if (r.ok == fails || r.problems.empty() != r.messages.isEmpty())
        std::abort();
    if (GamePath != game || PaletteCount != 256)
        std::abort();
    if (r.rfile.ok && BaseRFile.typenumber != std::max(0, RTypeCount))
        std::abort();
    return 0;
}
