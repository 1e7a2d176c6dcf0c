// Demo step: with --large, the map-sized data set (a 480 x 480 main map over
// 3,000 tiles in all three tile sources, and 64 x 64 battle maps) in the folder
// "mapsbench", with the main map named in [file] of the demo configuration.
// Without --large it writes nothing: the small maps come with their editors.
#include "demo.h"

#include "../fixtures/maps_fixture.h"
#include "platform/ini.h"

#include <QStringList>

namespace {

bool WriteDemoMaps(DemoContext &ctx, QString &error)
{
    if (!ctx.large)
        return true;
    const QString sub = QStringLiteral("mapsbench");
    const mapfix::FileNames names;
    const mapfix::DataSet set = mapfix::MakeDataSet();
    if (!mapfix::WriteDataSet(set, ctx.folder + sub + QLatin1Char('/'), error, names))
        return false;
    // Names as the configuration gives them: relative to the game folder, with '\'.
    auto name = [&](const QString &file) {
        return sub + QLatin1Char('\\') + QString(file).replace(QLatin1Char('/'), QLatin1Char('\\'));
    };
    QStringList layers;
    for (const QString &l : names.layers)
        layers << name(l);
    TIniFile ini(ctx.ini);
    const QString file = QStringLiteral("file");
    struct Key {
        const char *key;
        QString value;
        bool always; // the main map is this set's; the battle maps and palette only where none is named
    };
    const Key keys[] = {
        {"MMAPStruct", layers.join(QLatin1Char(',')), true},
        {"MMAPIDX", name(names.tileIdx), true},
        {"MMAPGRP", name(names.tileGrp), true},
        {"MMAPIMZ", name(names.tileImz), true},
        {"MMAPPNGPATH", name(names.tilePng), true},
        {"WarMAPDefIDX", name(names.warIdx), false},
        {"WarMAPDefGRP", name(names.warGrp), false},
        {"palette", name(names.palette), false},
    };
    for (const Key &k : keys) {
        const QString key = QString::fromLatin1(k.key);
        if (!k.always && ini.ValueExists(file, key))
            continue;
        if (!ini.WriteString(file, key, k.value)) {
            error = QStringLiteral("cannot write [file] %1 to %2").arg(key, ctx.ini);
            return false;
        }
    }
    return true;
}

} // namespace

TARNIX_DEMO_STEP(50, WriteDemoMaps);
