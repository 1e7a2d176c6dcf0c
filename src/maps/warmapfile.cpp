/*
 * Converts a set of battle maps between memory and an index and data file pair, and passes tile
 * pictures and modules to shared readers and writers. ReadWarMaps settles and loads both files,
 * then DecodeWarMaps builds the maps and, on request, a list of what did not fit. Saving goes the
 * other way, through EncodeWarMaps to the pair writer. Decoding fills a local set and moves it out
 * at the end, so a refused index leaves the caller's maps alone.
 */
#include "maps/warmapfile.h"

#include "core/filefit.h"
#include "head/globals.h"
#include "platform/paths.h"

#include <QDir>
#include <QtEndian>

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// How many zero maps beyond the data file's bytes a reader may fill in.
constexpr int64_t kInventedMapSlack = 64;

} // namespace

bool DecodeWarMaps(QByteArrayView idx, QByteArrayView grp, Tmapstruct &maps, QString *error,
                   ConfigProblems *problems, const QString &idxName, const QString &grpName)
{
    // The list ends at the first entry below 1, even when later entries are positive.
    const qsizetype entries = idx.size() / 4;
    // An entry is where its map ends; the start is the entry before it, or 0 for the first map.
    std::vector<int32_t> ends;
    for (qsizetype i = 0; i < entries; ++i) {
        const int32_t e = qFromLittleEndian<int32_t>(idx.data() + i * 4);
        if (e < 1)
            break;
        ends.push_back(e);
    }
    // Cells beyond the data file read as 0; so many of them at once can only
    // come from a damaged index.
    int64_t invented = 0;
    int64_t start = 0;
    for (int32_t e : ends) {
        // Counts the bytes this map lacks, from none to a whole map. With 20000 data bytes, a map
        // starting at 16384 would end at 32768 and lacks 12768.
        invented += std::clamp<int64_t>(start + WarMapBytes - grp.size(), 0, WarMapBytes);
        start = e;
    }
    // With an empty data file the limit is 64 maps: an index of 64 still passes and one of 65 is
    // refused.
    if (invented > (int64_t(grp.size()) + kInventedMapSlack * WarMapBytes)) {
        setError(error, QStringLiteral("战斗地图索引文件错误：%1：%2 个地图远超出数据文件 %3 的 %4 字节。")
                            .arg(QDir::toNativeSeparators(idxName))
                            .arg(ends.size())
                            .arg(QDir::toNativeSeparators(grpName))
                            .arg(grp.size()));
        return false;
    }
    Tmapstruct read;
    read.num = int32_t(ends.size());
    read.map.reserve(ends.size());
    // Each map is read from where the one before it ends, one map long.
    TIndexedDataFit fit;
    fit.idxSize = idx.size();
    fit.dataSize = grp.size();
    int64_t firstOdd = -1, lastOdd = -1;
    start = 0;
    for (size_t i = 0; i < ends.size(); ++i) {
        Tmap m = NewMap(WarMapLayerCount, WarMapSize, WarMapSize);
        // Layer 0 begins at the map's start and layer 1 follows 64 * 64 * 2 = 8192 bytes later.
        for (int k = 0; k < WarMapLayerCount; ++k)
            FillMapLayer(m, k, grp, qsizetype(start) + k * WarMapSize * WarMapSize * 2);
        read.map.push_back(std::move(m));
        fit.Item(qint64(i), start + WarMapBytes);
        // Ends of 16384 and 40000 give the second map a span of 23616: it is read from 16384 for
        // 16384 bytes, and the next map starts at 40000. An end below the one before gives a
        // negative span and is noted as well.
        if (ends[i] - start != WarMapBytes) {
            if (firstOdd < 0)
                firstOdd = qint64(i);
            lastOdd = qint64(i);
        }
        start = ends[i];
    }
    if (problems) {
        ConfigProblems found;
        // Entries past one below 1 are not read.
        if (qsizetype(ends.size()) < entries)
            found.push_back(
                LongFileProblem(idxName, idx.size(), 4 * qint64(ends.size()), TExtraBytes::Dropped,
                                QStringLiteral("是结束位置小于 1 的第 %1 项及其后各项").arg(ends.size())));
        else if (idx.size() % 4 != 0)
            found.push_back(LongFileProblem(idxName, idx.size(), idx.size() / 4 * 4, TExtraBytes::Dropped,
                                            QStringLiteral("不足一项")));
        if (firstOdd >= 0)
            found.push_back(
                {QString(), QDir::toNativeSeparators(idxName),
                 QStringLiteral("%1 在数据文件中所占的字节不是一个地图的 %2 字节，每个地图从前一个地图的"
                                "结束位置读取 %2 字节，保存时各占 %2 字节")
                     .arg(NumberedItems(QStringLiteral("地图"), firstOdd, lastOdd))
                     .arg(WarMapBytes)});
        // Rounded down to whole entries, 10 bytes to 8, so that the leftover index bytes are not
        // reported a second time.
        fit.idxSize = idx.size() / 4 * 4; // said above
        const ConfigProblems data = IndexedDataProblems(idxName, grpName, fit, QStringLiteral("地图"));
        found.insert(found.end(), data.begin(), data.end());
        *problems = std::move(found);
    }
    maps = std::move(read);
    return true;
}

int ReadWarMaps(const QString &idxPath, const QString &grpPath, Tmapstruct &maps, QString *error,
                ConfigProblems *problems)
{
    SafeReadLock hold; // no save of the pair starts while it is read
    // The pair must be settled under the lock before either file is opened, or the index of one
    // save could be read with the data of another.
    if (const SaveResult settled = RecoverPair(idxPath, grpPath, hold); !settled) {
        setError(error, settled.error);
        return 0;
    }
    QByteArray idx, grp;
    QString e;
    if (!ReadWholeFile(idxPath, idx, e)) {
        setError(error, e);
        return 0;
    }
    bool missing = false;
    // Only a missing data file is let through; one that exists but cannot be read ends the call.
    // Decoding then limits how many zero maps the index may ask for.
    if (!ReadWholeFile(grpPath, grp, e, &missing) && !missing) {
        setError(error, e);
        return 0;
    }
    return DecodeWarMaps(idx, grp, maps, error, problems, idxPath, grpPath) ? 1 : 0;
}

bool EncodeWarMaps(const Tmapstruct &maps, QByteArray &idx, QByteArray &grp, QString *error)
{
    return EncodeMapSet(maps, idx, grp, error, QStringLiteral("战斗地图 %1 的数据不完整，未保存。"),
                        QStringLiteral("战斗地图数据超过索引能记录的大小，未保存。"));
}

SaveResult WriteWarMaps(const Tmapstruct &maps, const QString &idxPath, const QString &grpPath)
{
    QByteArray idx, grp;
    SaveResult r;
    // Both files are built in memory first, so a map that cannot be encoded fails before anything
    // on disk is touched.
    if (!EncodeWarMaps(maps, idx, grp, &r.error))
        return r;
    return SafeWritePair(idxPath, idx, grpPath, grp);
}

SaveResult SaveWarMaps(const Tmapstruct &maps)
{
    return WriteWarMaps(maps, GameFile(WarMapDefIdxFile), GameFile(WarMapDefGrpFile));
}

int ReadWarMapPics(std::vector<Tgrppic> &warpics, QString *error)
{
    // These are the tile pictures, a different pair from the WarMapDef files that SaveWarMaps
    // writes.
    return ReadMapTileArchive(GameFile(WarMapIdxFile), GameFile(WarMapGrpFile), warpics, true, error);
}

std::vector<TMapLayerDraw> WarModulePreviewLayers()
{
    // A ground cell of 0 is still drawn, while a building cell of 0 means nothing stands there and
    // is left out.
    return {TMapLayerDraw{0, TCellTest::NonNegativeValue}, TMapLayerDraw{1, TCellTest::PositiveValue}};
}

SaveResult ExportWarModule(const QString &path, const Tmap &warblock, const TMapTiles &tiles,
                           const TTileMetrics &metrics)
{
    const std::vector<TMapLayerDraw> layers = WarModulePreviewLayers();
    return WriteModuleWithPreviews(path, warblock, tiles, metrics, layers);
}

bool ImportWarModule(const QString &path, Tmap &warblock, QString *error, int layers)
{
    // A module shorter than its sizes promise leaves the rest of the block 0.
    return ReadMapModule(path, layers, warblock, error, TShortModule::ZeroFill);
}
