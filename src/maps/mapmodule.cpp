/*
 * Converts maps between their in-memory rows and the little-endian bytes of the map and module
 * files, and reads the tile archives that go with them. AppendMapLayer and FillMapLayer are the
 * two halves of the cell format; the encoders and decoders add sizes or offsets around them and
 * check those sizes in 64 bits before allocating. Results are built in memory first and then
 * handed to SafeWriteFile, or moved to the caller once complete. Failures come back as a message,
 * through an optional pointer or inside SaveResult.
 */
#include "maps/mapmodule.h"

#include "head/globals.h"
#include "platform/fileread.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cstring>
#include <limits>

namespace {

void appendLe32(QByteArray &out, int32_t v)
{
    char b[4];
    qToLittleEndian<int32_t>(v, b);
    out.append(b, 4);
}

int32_t le32At(QByteArrayView bytes, qsizetype offset)
{
    return qFromLittleEndian<int32_t>(bytes.data() + offset);
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

void AppendMapLayer(const Tmap &map, int layer, QByteArray &out)
{
    const qsizetype rowBytes = qsizetype(map.x) * 2;
    const qsizetype start = out.size();
    // Grows the buffer once for the whole layer and then writes in place: 3 columns by 2 rows add
    // 12 bytes. Each row must really hold map.x cells, which is why callers check MapIsWhole
    // first.
    out.resize(start + rowBytes * map.y);
    char *dst = out.data() + start;
    for (const std::vector<int16_t> &row : map.maplayer[size_t(layer)].pic) {
        qToLittleEndian<int16_t>(row.data(), map.x, dst);
        dst += rowBytes;
    }
}

bool EncodeMapSet(const Tmapstruct &maps, QByteArray &idx, QByteArray &grp, QString *error,
                  const QString &notWholeText, const QString &tooLargeText)
{
    idx.clear();
    grp.clear();
    int64_t total = 0;
    for (size_t i = 0; i < maps.map.size(); ++i) {
        const Tmap &m = maps.map[i];
        if (!MapIsWhole(m)) {
            setError(error, notWholeText.arg(i));
            return false;
        }
        // An index entry is the end of its map in `grp`, not the start. Two maps of 2 layers at 64
        // x 64 take 16384 bytes each and give the entries 16384 and 32768. The total is checked
        // before the map is appended, so after a failure both buffers hold just the maps before
        // the refused one.
        total += int64_t(m.layernum) * m.x * m.y * 2;
        if (total > std::numeric_limits<int32_t>::max()) {
            setError(error, tooLargeText);
            return false;
        }
        for (int k = 0; k < m.layernum; ++k)
            AppendMapLayer(m, k, grp);
        appendLe32(idx, int32_t(total));
    }
    return true;
}

void FillMapLayer(Tmap &map, int layer, QByteArrayView bytes, qsizetype offset)
{
    const qsizetype rowBytes = qsizetype(map.x) * 2;
    for (std::vector<int16_t> &row : map.maplayer[size_t(layer)].pic) {
        // An offset already past the end is a normal case: the later layers of a short module
        // start there and keep their cells.
        if (offset >= bytes.size() || rowBytes == 0)
            return;
        // Halving drops an odd last byte. With 5 columns (10 bytes a row) and 7 bytes left, 3
        // cells are read; the next offset then lies past the end and stops the loop.
        const qsizetype cells = std::min(rowBytes, bytes.size() - offset) / 2;
        qFromLittleEndian<int16_t>(bytes.data() + offset, cells, row.data());
        offset += rowBytes;
    }
}

QByteArray MapLayerBytes(const Tmap &map)
{
    QByteArray out;
    out.reserve(qsizetype(map.layernum) * map.x * map.y * 2);
    for (int k = 0; k < map.layernum; ++k)
        AppendMapLayer(map, k, out);
    return out;
}

bool ReadWholeFile(const QString &path, QByteArray &bytes, QString &error, bool *missing)
{
    const QFileInfo info(path);
    // Set before any attempt to open, so it is valid on each return. A directory counts as
    // existing: it fails with the "does not exist" message below, yet `missing` stays false.
    if (missing)
        *missing = !info.exists();
    QFile file(path);
    if (path.isEmpty() || !info.exists() || info.isDir()) {
        error = QStringLiteral("文件“%1”不存在！").arg(path);
        return false;
    }
    if (QString why; !OpenFileToRead(file, why)) {
        error = QStringLiteral("无法打开文件“%1”：%2").arg(path, why);
        return false;
    }
    bytes = file.readAll();
    // readAll returns whatever it got before an error, so only the file's error state tells a full
    // read from a partial one. `bytes` has been overwritten by then.
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("读取文件“%1”出错：%2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// ---- Module files ----

QString ModuleFileName(const QString &name, const QString &extension)
{
    const QString suffix = QFileInfo(name).suffix();
    // The dot is put back because suffix() leaves it out. "a.WMD" stays as it is for ".wmd", while
    // "a.smd" becomes "a.smd.wmd" and a bare "a" becomes "a.wmd".
    if (QString(QLatin1Char('.') + suffix).compare(extension, Qt::CaseInsensitive) == 0)
        return name;
    return name + extension;
}

bool EncodeMapModule(const Tmap &block, QByteArray &bytes, QString *error)
{
    if (!MapIsWhole(block) || block.x <= 0 || block.y <= 0) {
        setError(error, QStringLiteral("没有可导出的图块。"));
        return false;
    }
    // The 8 bytes are the width and height. A block of 2 layers at 10 x 10 takes 8 + 400 = 408
    // bytes. `bytes` is cleared only after this check, so a refusal leaves it alone.
    const int64_t size = 8 + int64_t(block.layernum) * block.x * block.y * 2;
    if (size > std::numeric_limits<int32_t>::max()) {
        setError(error, QStringLiteral("图块太大，无法写入模块文件。"));
        return false;
    }
    bytes.clear();
    bytes.reserve(qsizetype(size));
    appendLe32(bytes, block.x);
    appendLe32(bytes, block.y);
    for (int k = 0; k < block.layernum; ++k)
        AppendMapLayer(block, k, bytes);
    return true;
}

bool DecodeMapModule(QByteArrayView bytes, int layers, Tmap &block, QString *error, TShortModule shortModule)
{
    if (bytes.size() < 8) {
        setError(error,
                 QStringLiteral("模块文件错误：文件只有 %1 字节，不足 8 字节的大小信息。").arg(bytes.size()));
        return false;
    }
    const int32_t w = le32At(bytes, 0), h = le32At(bytes, 4);
    if (w < 1 || h < 1) {
        setError(error, QStringLiteral("模块文件错误：%1 列 %2 行不是有效的大小。").arg(w).arg(h));
        return false;
    }
    // Both sizes are at least 1; each is compared with a bound before their product is
    // formed, and the product before anything is allocated. A file that holds every cell
    // may be as large as it is; one that stops short is read only when its block could
    // be a block of a map at all.
    const int64_t cellBytes = bytes.size() - 8;
    // A layer count of 0 or less gives 0 here, which makes both tests below false and also keeps
    // the division from running.
    const int64_t perCell = int64_t(std::max(layers, 0)) * 2;
    // Dividing the bytes avoids multiplying all three sizes. For 4 layers perCell is 8; a 104-byte
    // file has 96 cell bytes, so at most 12 cells a layer: 4 x 3 passes and 5 x 3 does not. Bytes
    // left over after the last cell are accepted.
    const bool whole =
        perCell > 0 && w <= cellBytes && h <= cellBytes && int64_t(w) * h <= cellBytes / perCell;
    const bool plausible = perCell > 0 && shortModule == TShortModule::ZeroFill && w <= MaxModuleSide &&
                           h <= MaxModuleSide && int64_t(w) * h <= MaxModuleCells;
    if (!whole && !plausible) {
        setError(error, QStringLiteral("模块文件错误：%1 列 %2 行的 %3 层超出文件的 %4 字节。")
                            .arg(w)
                            .arg(h)
                            .arg(layers)
                            .arg(bytes.size()));
        return false;
    }
    // Decoded into a local map and moved out at the end, so `block` changes only on success. The
    // layer count has to come from the caller, since the file does not store it.
    Tmap read = NewMap(layers, w, h);
    const qsizetype layerBytes = qsizetype(w) * h * 2;
    for (int k = 0; k < layers; ++k)
        FillMapLayer(read, k, bytes, 8 + k * layerBytes);
    block = std::move(read);
    return true;
}

bool ReadMapModule(const QString &path, int layers, Tmap &block, QString *error, TShortModule shortModule)
{
    QByteArray bytes;
    QString e;
    if (!ReadWholeFile(path, bytes, e)) {
        setError(error, e);
        return false;
    }
    return DecodeMapModule(bytes, layers, block, error, shortModule);
}

SaveResult WriteMapModule(const QString &path, const Tmap &block)
{
    QByteArray bytes;
    SaveResult r;
    // The encoder's message lands directly in the result, and no file is touched when encoding
    // fails.
    if (!EncodeMapModule(block, bytes, &r.error))
        return r;
    return SafeWriteFile(path, bytes);
}

SaveResult WriteModulePreviews(const QString &modulePath, const Tmap &block, const TMapTiles &tiles,
                               const TTileMetrics &metrics, std::span<const TMapLayerDraw> layers)
{
    QImage canvas = DrawMapPicture(block, tiles, metrics, layers, true, true);
    if (canvas.isNull()) {
        SaveResult r;
        r.error = QStringLiteral("无法建立 %1 x %2 的预览图。").arg(block.x).arg(block.y);
        return r;
    }
    // The PNG has to be saved first: the colour swap below overwrites the key in the same canvas,
    // after which the transparent cells could no longer be told from black ones. If the PNG fails,
    // no BMP is written.
    if (SaveResult r = savekeyedpng(canvas, modulePath + QStringLiteral(".png")); !r)
        return r;
    swapbmpcolor(canvas, transcolor, 0);
    return SaveBmp24(canvas, modulePath + QStringLiteral(".bmp"));
}

SaveResult WriteModuleWithPreviews(const QString &modulePath, const Tmap &block, const TMapTiles &tiles,
                                   const TTileMetrics &metrics, std::span<const TMapLayerDraw> layers)
{
    if (SaveResult r = WriteMapModule(modulePath, block); !r)
        return r;
    // A failure here is returned as the result although the module file itself has already been
    // written.
    return WriteModulePreviews(modulePath, block, tiles, metrics, layers);
}

// ---- Pictures and tiles ----

QByteArray EncodeBmp24(const QImage &picture)
{
    const QImage img =
        picture.format() == QImage::Format_BGR888 ? picture : picture.convertToFormat(QImage::Format_BGR888);
    const int w = img.width(), h = img.height();
    // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16, a
    // width of 4 takes exactly 12.
    const qsizetype stride = (qsizetype(w) * 3 + 3) / 4 * 4;
    const qsizetype dataSize = stride * h;
    // The zero fill supplies the row padding and the header fields not set below, such as the
    // compression type, where 0 means uncompressed. 54 is the 14-byte file header plus the 40-byte
    // info header.
    QByteArray out(54 + dataSize, '\0');
    uchar *p = reinterpret_cast<uchar *>(out.data());
    p[0] = 'B';
    p[1] = 'M';
    qToLittleEndian<uint32_t>(uint32_t(out.size()), p + 2);
    qToLittleEndian<uint32_t>(54, p + 10);
    qToLittleEndian<uint32_t>(40, p + 14);
    qToLittleEndian<int32_t>(w, p + 18);
    qToLittleEndian<int32_t>(h, p + 22);
    qToLittleEndian<uint16_t>(1, p + 26);
    qToLittleEndian<uint16_t>(24, p + 28);
    qToLittleEndian<uint32_t>(uint32_t(dataSize), p + 34);
    qToLittleEndian<int32_t>(2835, p + 38); // 72 dpi
    qToLittleEndian<int32_t>(2835, p + 42);
    // BGR888 rows already hold the bytes in BMP order (blue first).
    for (int y = 0; y < h; ++y)
        std::memcpy(p + 54 + qsizetype(h - 1 - y) * stride, img.constScanLine(y), size_t(w) * 3);
    return out;
}

SaveResult SaveBmp24(const QImage &picture, const QString &path)
{
    if (picture.isNull()) {
        SaveResult r;
        r.error = QStringLiteral("没有可保存的图片。");
        return r;
    }
    return SafeWriteFile(path, EncodeBmp24(picture));
}

int ReadMapTileArchive(const QString &idxPath, const QString &grpPath, std::vector<Tgrppic> &tiles,
                       bool missingIsEmpty, QString *error, ConfigProblems *problems)
{
    if (problems)
        problems->clear();
    SafeReadLock hold; // no save of the pair starts while it is read
    // Runs under the lock and before either file is opened, so that index and data are read as one
    // settled pair.
    if (const SaveResult settled = RecoverPair(idxPath, grpPath, hold); !settled) {
        setError(error, settled.error);
        return 0;
    }
    QByteArray idx, grp;
    QString e;
    bool missing = false;
    // `missing` describes the file that failed: the data file is tried only after the index was
    // read. An index that exists but cannot be read is therefore an error even with
    // `missingIsEmpty`.
    if (!ReadWholeFile(idxPath, idx, e, &missing) ||
        (!missing && !ReadWholeFile(grpPath, grp, e, &missing))) {
        if (missing && missingIsEmpty) {
            tiles.clear();
            return 1;
        }
        setError(error, missing ? GrpMissingText() : e);
        return 0;
    }
    // A remainder of one to three bytes after the last offset is not an entry.
    const qsizetype whole = idx.size() / 4;
    TGrpArchive archive = ReadGrpArchiveBytes(QByteArrayView(idx).first(4 * whole), grp, idxPath, grpPath);
    if (!archive.ok()) {
        setError(error, archive.error);
        return 0;
    }
    if (problems) {
        if (idx.size() % 4 != 0) {
            ConfigProblem cut = GrpIdxCutProblem(idxPath, idx.size());
            cut.reason += QStringLiteral("，只读取前 %1 项").arg(whole);
            problems->push_back(std::move(cut));
        }
        problems->insert(problems->end(), archive.problems.begin(), archive.problems.end());
    }
    tiles = std::move(archive.items);
    return 1;
}
