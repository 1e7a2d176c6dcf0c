// tarnix_fuzzseeds FUZZFOLDER: writes the seed corpus of every fuzz target into
// FUZZFOLDER/corpus/<target>/, each seed a small file our own fixture code
// makes, in the shape the target reads its input (see fuzzframing.h and the
// comment at the top of each target). Each target's folder is written anew;
// every seed comes out the same each time except the exported workbook, which
// carries the time it was written.
#include "fuzzframing.h"

#include "core/rfile.h"
#include "core/wfile.h"
#include "events/eventfile.h"
#include "events/talkfile.h"
#include "fixtures/events_fixture.h"
#include "fixtures/imz_fixture.h"
#include "fixtures/mapfiles_fixture.h"
#include "fixtures/pictures_fixture.h"
#include "fixtures/records_fixture.h"
#include "fixtures/update_fixture.h"
#include "head/globals.h"
#include "maps/mainmapfile.h"
#include "maps/scenefile.h"
#include "maps/warmapfile.h"
#include "pictures/imzformat.h"
#include "pictures/picfile.h"
#include "platform/codepage.h"
#include "platform/ini.h"
#include "platform/instancemessages.h"
#include "events/scripthost/scriptchannel.h"
#include "records/rxlsx.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include <zip.h>

#include <cstdio>
#include <map>

namespace {

using Seeds = std::map<QString, QByteArray>; // file name -> bytes

// Builds a set of small inputs for each fuzz target and writes each set to a folder of its own.
// One function per target returns its seeds as a map from file name to bytes, using the framing
// helpers where a target expects several parts in one input. The record layouts live in globals,
// so main resets them and loads the fixture layouts before it calls these functions. All sets are
// built in memory before the first folder is replaced. An empty set counts as a failure, which is
// how a function reports that it could not make its seeds.
QByteArray Le32(int32_t v)
{
    QByteArray b(4, '\0');
    qToLittleEndian<int32_t>(v, b.data());
    return b;
}

QByteArray Gbk(const QString &text)
{
    return EncodeCodePage(text, 936);
}

// events, mapfiles: byte 0 times 4 is the index's length, then the index and the data.
QByteArray FramedBy4(const QByteArray &idx, const QByteArray &grp)
{
    // The index length must be a multiple of 4 and at most 1020, since its quarter has to fit in
    // one byte. An index of 24 bytes gives a first byte of 6.
    return QByteArray(1, char(idx.size() / 4)) + idx + grp;
}

// rfile: byte 0 is the index's length.
QByteArray FramedBy1(const QByteArray &idx, const QByteArray &grp)
{
    // The length is stored as it is, so the index can have at most 255 bytes.
    return QByteArray(1, char(idx.size())) + idx + grp;
}

// rle8: byte 0 drawing flags, bytes 1 and 2 the index's length.
QByteArray FramedBy16(uint8_t flags, const QByteArray &idx, const QByteArray &grp)
{
    QByteArray out(3, '\0');
    out[0] = char(flags);
    // Low byte first, for an index of up to 65535 bytes: a length of 300 is stored as 0x2C, 0x01.
    out[1] = char(idx.size() & 0xFF);
    out[2] = char((idx.size() >> 8) & 0xFF);
    return out + idx + grp;
}

// The record layouts of the fixtures, read into the globals from an ini file.
bool UseFixtureLayouts(const QTemporaryDir &dir, int bag)
{
    // A later call with the same folder overwrites this file and loads the layouts again. The bag
    // length given here should match that of the records built afterwards.
    const QString path = dir.filePath(QStringLiteral("layouts.ini"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(Gbk(IniText(RecordsLayoutKeys(bag)))) < 0)
        return false;
    // Closing flushes the buffered text, which TIniFile could otherwise miss when it opens the
    // same path.
    f.close();
    const TIniFile ini(path);
    return ReadRini(ini).ok && ReadWini(ini).ok;
}

RecordsFixtureSize TinyRecords()
{
    // The bag of 4 is the length passed to UseFixtureLayouts by main and XlsxSeeds. Designated
    // initialisers must stay in the order in which the struct declares its fields.
    return {.persons = 3, .items = 3, .scenes = 2, .arts = 2, .shops = 1, .bag = 4, .battles = 2};
}

Seeds EventSeeds()
{
    Seeds seeds;
    const TKDEFini kdef = DemoKdefTable();
    QByteArray idx, grp;
    EventPairBytes(MakeEventList(6, 7, kdef), idx, grp);
    seeds["event-pair"] = FramedBy4(idx, grp);
    std::vector<TTalkStr> talks;
    for (const QString &text : {QStringLiteral("你好"), QStringLiteral("少侠请留步"), QString()}) {
        TTalkStr t;
        t.str = Gbk(text);
        // The length counts encoded bytes, not characters: the two characters of the first text
        // take 4 bytes. The last text is empty and gives an entry of length 0.
        t.len = int32_t(t.str.size());
        talks.push_back(t);
    }
    TalkPairBytes(talks, true, idx, grp);
    // Forces the first byte to be odd. It still equals the number of 4-byte index entries only
    // when that number is odd itself: 12 bytes give 3, and 3 | 1 stays 3.
    seeds["talk-pair-inverted"] = QByteArray(1, char(idx.size() / 4 | 1)) + idx + grp;
    return seeds;
}

Seeds ImzSeeds()
{
    Seeds seeds;
    Timz imz = MakeImzContainer(3);
    QByteArray bytes;
    // If the container does not encode, only this seed is left out; the others are still written.
    if (ImzToBytes(imz, bytes))
        seeds["single-file"] = bytes;
    seeds["binary-index"] = ImzIndexBytes(imz);
    seeds["text-index"] = ImzTextIndexBytes(imz);
    seeds["fightframe"] = FightFrameBytes({4, 3, 0, 2, 1});
    return seeds;
}

Tmap SmallBlock(int layers, int columns, int rows)
{
    Tmap block = NewMap(layers, columns, rows);
    for (int k = 0; k < layers; ++k)
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                block.cell(k, c, r) = int16_t(k == 3 ? c : k == 4 ? r : 2 * (k + c + r));
    // Layer 3 holds each cell's own column and layer 4 its own row. The other layers get even
    // numbers that differ between neighbouring cells: layer 1, column 2, row 1 gives 2 * (1 + 2 +
    // 1) = 8.
    return block;
}

Seeds MapFileSeeds()
{
    Seeds seeds;
    Tmapstruct maps;
    maps.map.push_back(SmallBlock(WarMapLayerCount, WarMapSize, WarMapSize));
    // Must equal the number of maps pushed above.
    maps.num = 1;
    QByteArray idx, grp;
    EncodeWarMaps(maps, idx, grp);
    seeds["battle-map-pair"] = FramedBy4(idx, grp);
    EncodeMapModule(SmallBlock(2, 3, 2), grp);
    // A module has no index, so the first byte is 0 and the module's bytes follow at once.
    seeds["war-module"] = FramedBy4(QByteArray(), grp);
    return seeds;
}

Seeds RFileSeeds()
{
    // Three types of the target's own layouts (fuzz/rfile.cpp): one record of
    // 202 bytes, two of 37 and three of 11.
    Seeds seeds;
    QByteArray grp;
    // The sum is 309 bytes. Each byte is i * 7 cut to eight bits, so the pattern wraps: byte 37 is
    // 259 - 256 = 3.
    for (int i = 0; i < 202 + 2 * 37 + 3 * 11; ++i)
        grp.append(char(i * 7));
    // Each entry is the offset at which a type ends: 202, 276 and 309. The last is taken from the
    // data itself, so it matches what was appended.
    const QByteArray idx = Le32(202) + Le32(202 + 2 * 37) + Le32(int32_t(grp.size()));
    seeds["slot"] = FramedBy1(idx, grp);
    // The index still promises 309 bytes, but the data stops at 100, inside the first record.
    seeds["short-data"] = FramedBy1(idx, grp.left(100));
    return seeds;
}

Seeds Rle8Seeds()
{
    Seeds seeds;
    QByteArray idx, grp;
    EncodeGrpArchive(picfix::MakeTileArchive(3, 2), idx, grp);
    seeds["archive"] = FramedBy16(0x35, idx, grp);
    // With no index the length bytes are 0, and the palette starts right after the three header
    // bytes.
    seeds["palette"] = FramedBy16(0x80, QByteArray(), picfix::FixtureColBytes());
    return seeds;
}

Seeds IniSeeds()
{
    Seeds seeds;
    // One text gathers many forms of entry: a comment, spaces around the equals sign, a quoted
    // path with backslashes, numbers written with $ and 0x, a key repeated in other letter case
    // and lists with and without a space after the comma. The seeds below store it in three
    // encodings.
    const QString text = QStringLiteral("; 注释\r\n[run]\r\ngamepath = \"D:\\游戏\\\"\r\ndatacode=$1\r\n"
                                        "talkcode=0x2\r\nDataCode=9\r\n\r\n[file]\r\nRIDX=r1.idx, r2.idx\r\n"
                                        "Section0=人物,0,99,物品,100,end\r\n");
    seeds["plain-936"] = Gbk(text);
    seeds["utf8-mark"] = QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    seeds["utf16-mark"] =
        QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    // Keeps at most 4000 bytes, so a longer text ends wherever the cut falls, even in the middle
    // of a line.
    seeds["layouts"] = Gbk(IniText(RecordsLayoutKeys(3))).left(4000);
    return seeds;
}

Seeds ConfigSeeds()
{
    Seeds seeds;
    // The file names come from the constants shared with the target, so the seeds ask for files
    // that exist in its small game folder. The counts must match the numbered keys after them, as
    // num=2 does with attrib0 and attrib1.
    std::vector<IniKeyValue> keys = {
        {"file", "RIDX", configfuzz::RIdx},
        {"file", "RGRP", configfuzz::RGrp},
        {"file", "WarDefine", configfuzz::War},
        {"file", "palette", configfuzz::Palette},
        {"file", "filenumber", "1"},
        {"file", "file0", "hdgrp.idx,hdgrp.grp,头像"},
        {"file", "Section0", "主角,0,9,end"},
        {"D_Modify", "num", "2"},
        {"D_Modify", "attrib0", "编号"},
        {"D_Modify", "attrib1", "类型"},
        {"50memory", "memnum", "1"},
        {"50memory", "mem0", "1A2B 金钱"},
    };
    // Two of the record types (the base record and the items, as types 0 and 1)
    // and the battle layout keep the seed small.
    const QRegularExpression typed(QStringLiteral("^(typename|typedataitem|data\\()(\\d+)(.*)$"));
    // Taken before the layout keys are added, so this seed has none of them.
    seeds["slot-and-battle"] = Gbk(IniText(keys));
    // Each entry is copied because its key or value may be changed before it is kept.
    for (IniKeyValue k : RecordsLayoutKeys(2)) {
        if (k.section == QLatin1String("R_Modify")) {
            if (k.key == QLatin1String("TypeNumber")) {
                k.value = QStringLiteral("2");
            } else if (const QRegularExpressionMatch m = typed.match(k.key); m.hasMatch()) {
                const int type = m.captured(2).toInt();
                // Types other than 0 and 2 are dropped. The two that stay must be numbered without
                // a gap to agree with TypeNumber=2, and halving does that: 0 stays 0 and 2 becomes
                // 1, so typename2 turns into typename1. Keys that match neither test are kept
                // unchanged.
                if (type != 0 && type != 2)
                    continue;
                k.key = m.captured(1) + QString::number(type / 2) + m.captured(3);
            }
        }
        keys.push_back(k);
    }
    seeds["with-layouts"] = Gbk(IniText(keys));
    return seeds;
}

// Every entry of a zip archive, by name.
std::map<QString, QByteArray> Unzip(const QByteArray &bytes)
{
    std::map<QString, QByteArray> entries;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. The source only points into bytes, which
    // therefore has to stay unchanged until the archive is discarded.
    zip_source_t *source = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
    zip_t *archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        // A successful open hands the source to the archive; after a failed one it still belongs
        // to the caller. Freeing a null source does nothing, so this covers both ways of getting
        // here, and the caller sees an empty map.
        zip_source_free(source);
        return entries;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_file_t *f = zip_fopen_index(archive, zip_uint64_t(i), 0);
        if (!f || zip_stat_index(archive, zip_uint64_t(i), 0, &st) != 0)
            continue;
        // The size in the entry's record is the uncompressed one, so the buffer holds the whole
        // content.
        QByteArray data(qsizetype(st.size), '\0');
        zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        entries[QString::fromUtf8(st.name)] = data;
    }
    // Closes the archive without writing anything back and releases the source with it.
    zip_discard(archive);
    return entries;
}

Seeds XlsxSeeds(const QTemporaryDir &dir)
{
    Seeds seeds;
    // Every early return in this function leaves the set empty, which main reports as a failure.
    if (!UseFixtureLayouts(dir, 4))
        return seeds;
    const TRFile file = MakeRecordsFile(TinyRecords(), 5);
    const QString path = dir.filePath(QStringLiteral("slot.xlsx"));
    if (!ExportRXlsx(path, file))
        return seeds;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return seeds;
    const QByteArray workbook = f.readAll();
    seeds["exported-workbook"] = workbook;
    // The same workbook as parts, two of its sheets.
    const std::map<QString, QByteArray> entries = Unzip(workbook);
    QList<QByteArray> parts;
    // Six parts are the four fixed names followed by sheet1.xml and sheet2.xml.
    for (const QString &name : xlsxfuzz::PartNames(6)) {
        const auto it = entries.find(name);
        // A part is known only by its position, so a missing one is added as an empty entry
        // instead of being skipped. Long parts are cut at 3000 bytes and may end in the middle of
        // a tag.
        parts << (it == entries.end() ? QByteArray() : it->second.left(3000));
    }
    seeds["exported-parts"] = parts.join('\0');
    // Five parts in the order of PartNames, so there is a single sheet, tied to the workbook by
    // rId1. Its cells cover a shared string, a plain number, an inline string, a skipped column
    // (A1 is followed by C1) and a cell without a reference.
    const QList<QByteArray> small = {
        R"(<Relationships><Relationship Id="r" Type="x/officeDocument" Target="xl/workbook.xml"/></Relationships>)",
        R"(<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/>)"
        R"(<Relationship Id="s" Type="x/sharedStrings" Target="sharedStrings.xml"/></Relationships>)",
        R"(<workbook><sheets><sheet name="人物" r:id="rId1" xmlns:r="r"/></sheets></workbook>)",
        R"(<sst><si><t>名字</t></si><si><r><t>甲</t></r><rPh><t>x</t></rPh></si></sst>)",
        R"(<worksheet><sheetData><row><c r="A1" t="s"><v>0</v></c><c r="C1"><v>12</v></c></row>)"
        R"(<row><c t="inlineStr"><is><t>乙</t></is></c><c r="B2" t="s"><v>1</v></c></row></sheetData></worksheet>)"};
    seeds["small-parts"] = small.join('\0');
    return seeds;
}

Seeds MessageSeeds()
{
    Seeds seeds;
    const QByteArray picture = picfix::EncodeRle8Item(picfix::DrawObjectTile(2));
    seeds["archive-picture"] = EncodeArchivePicture(picture);
    TImzPictureMessage imz;
    imz.x = 12;
    imz.y = -3;
    imz.frame = 2;
    imz.framedata = {QByteArray("\x89PNG\r\n", 6), QByteArray("frame two")};
    imz.framelen = {6, 9};
    // Adds up to 39: 8 fixed bytes, 8 for each of the two frames and the 15 bytes of frame data, 6
    // + 9. If a frame changes, framelen and this sum must change with it.
    imz.len = 8 + 8 * 2 + 15;
    seeds["imz-picture"] = EncodeImzPicture(imz);
    seeds["file-path"] = EncodeFilePath(QStringLiteral("/home/玩家/游戏/hdgrp.grp"));
    const QByteArray path = EncodeFilePath(QStringLiteral("/tmp/a.imz"));
    // Two frames back to back, each with the length of its own payload. The picture is looked up
    // by name, so it must already be stored above; otherwise the lookup would add an empty seed.
    seeds["frames"] = EncodeCopyDataFrame(uint32_t(path.size()), path) +
                      EncodeCopyDataFrame(uint32_t(seeds["imz-picture"].size()), seeds["imz-picture"]);
    return seeds;
}

// What the play-script import's child hands back, frame after frame, and the
// setup it reads.
Seeds LeadInSeeds()
{
    using namespace leadin;
    Seeds seeds;
    const QByteArray message = TPayloadWriter().text(QStringLiteral("剧本已转换")).take();
    // Fixed values instead of the stamp of a real file, so the seed is the same on every run.
    TFileStamp stamp;
    stamp.exists = true;
    stamp.size = 4;
    stamp.mtimeNs = stamp.ctimeNs = 1700000000000000000;
    stamp.device = 2049;
    stamp.inode = 1234567;
    const QByteArray staged = EncodeStaged(QStringLiteral("/游戏/kdef.grp"), stamp, 4);
    const QByteArray hello = EncodeHello(BuildIdentity());
    const QByteArray refused = EncodeRefused(QStringLiteral("/游戏/odd.bin"), QStringLiteral("是一个命名管道，不是普通文件"));
    const QByteArray end = EncodeEnd({EndKind::HostError, QStringLiteral("EConvertError"), QStringLiteral("'x'"), 2});
    // Each header carries the size of the payload that directly follows it, so header and payload
    // must be changed as a pair. Hello opens the run and End closes it.
    seeds["run"] = FrameHeader(FrameKind::Hello, uint64_t(hello.size())) + hello +
                   FrameHeader(FrameKind::Message, uint64_t(message.size())) + message +
                   FrameHeader(FrameKind::Staged, uint64_t(staged.size())) + staged +
                   FrameHeader(FrameKind::Refused, uint64_t(refused.size())) + refused +
                   FrameHeader(FrameKind::End, uint64_t(end.size())) + end;
    TSetup setup;
    setup.memoryLimit = 1 << 20;
    setup.roots = QStringList{QStringLiteral("/游戏/"), QStringLiteral("/base/")};
    setup.gameRoot = QStringLiteral("/游戏/");
    setup.maxStaged = 10000;
    // Covers three cases: a name that is present, one that is absent and a list with no names at
    // all.
    setup.recordNames = {{QStringLiteral("张三"), std::nullopt}, {}};
    setup.battleNames = {QStringLiteral("山洞")};
    setup.script = "function TXTLeadIn() end";
    seeds["setup"] = EncodeSetup(setup);
    return seeds;
}

Seeds PaletteSeeds()
{
    Seeds seeds;
    seeds["fixture-col"] = QByteArray(1, char(128)) + picfix::FixtureColBytes();
    // Only the first 40 bytes of the palette follow, for the case of a file that ends early.
    seeds["short-col"] = QByteArray(1, char(10)) + picfix::FixtureColBytes().left(40);
    return seeds;
}

// Byte 0 even: the inflated bundle follows (the target compresses it); odd: the stream.
Seeds UpdateBundleSeeds()
{
    // The second name has a subfolder and characters outside ASCII, so names are tested as well as
    // contents.
    const QByteArray two =
        updatefix::RawBundle({{QStringLiteral("Tarnix.ini"), "[a]"}, {QStringLiteral("数据/新.bin"), "12345"}});
    Seeds seeds;
    seeds["empty"] = QByteArray(1, '\0') + updatefix::RawBundle({});
    seeds["two-files"] = QByteArray(1, '\0') + two;
    // Only this seed is compressed here, because its odd first byte says that the stream follows
    // as it is.
    seeds["stream"] = QByteArray(1, '\1') + updatefix::Zlib(two);
    return seeds;
}

// pngcodec: the file itself, in the colour types our pictures come in.
Seeds PngSeeds()
{
    Seeds seeds;
    seeds["imz-tile"] = EncodeImzFixturePng(MakeImzTileImage(3, 0, 36, 18));
    seeds["archive-item"] = picfix::EncodePngItem(picfix::DrawObjectTile(1));
    seeds["solid-rgb"] = picfix::SolidPng(9, 5, qRgb(200, 40, 7));
    // The pixel format chosen here decides the colour type that Qt writes: Grayscale8 becomes a
    // grey PNG and Indexed8 one with a palette.
    QImage grey = MakeImzTileImage(5, 0, 20, 10).convertToFormat(QImage::Format_Grayscale8);
    QImage indexed = MakeImzTileImage(6, 0, 20, 10).convertToFormat(QImage::Format_Indexed8);
    for (const auto &[name, image] : {std::pair{"grey", grey}, std::pair{"palette", indexed}}) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        seeds[name] = bytes;
    }
    return seeds;
}

// gif: the file itself, frames whole, smaller than the screen, interlaced and with colours of their own.
Seeds GifSeeds()
{
    const std::vector<QRgb> colours{qRgb(0, 0, 0), qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
    Seeds seeds;
    // Each frame needs width times height indices, here 4 * 2 = 8. The first frame is all index 1,
    // red, and the second all index 2, green.
    seeds["whole-frames"] = picfix::MakeGif(4, 2, {std::vector<uint8_t>(8, 1), std::vector<uint8_t>(8, 2)}, colours, 0);
    // The pixel lists must fit the frame sizes: 3 by 2 takes 6 values and 3 by 3 takes 9. The
    // first frame leaves its own colour list empty, while the second brings two colours.
    seeds["parts"] = picfix::MakeGif(
        6, 4,
        {picfix::GifFrame{1, 1, 3, 2, {1, 2, 1, 3, 1, 0}, 1, {}, false},
         picfix::GifFrame{4, 2, 3, 3, {0, 1, 2, 2, 1, 0, 1, 1, 3}, 0, {qRgb(255, 255, 255), qRgb(9, 9, 9)}, true}},
        colours, 3);
    return seeds;
}

Seeds SceneSeeds()
{
    Seeds seeds;
    const Tmap scene = mapfilesfix::MakeScene(40, 30, 5, 3);
    seeds["scene-map"] = MapLayerBytes(scene);
    TDfile events;
    // Must equal the number of entries in mapevent.
    events.mapnum = 1;
    events.mapevent = {mapfilesfix::MakeSceneEvents(scene, 30, 40, 5, 3)};
    QByteArray idx, grp;
    EncodeSceneEvents(events, idx, grp);
    // Only the data half becomes a seed; the index is made because the encoder returns both.
    seeds["scene-events"] = grp;
    EncodeMapModule(SmallBlock(SceneLayers, 4, 3), grp);
    seeds["smd-module"] = grp;
    return seeds;
}

// pic: the file itself; entries of PNG and JPEG bytes, and two damaged files.
Seeds PicSeeds()
{
    Seeds seeds;
    QByteArray jpeg;
    {
        // JPEG has no alpha channel, so the image is first converted to a format without one.
        QImage image = MakeImzTileImage(4, 0, 12, 8).convertToFormat(QImage::Format_RGB32);
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG", 60);
    }
    std::vector<TPicdata> entries = {MakePicdata(picfix::SolidPng(3, 2, qRgb(200, 30, 30))),
                                     MakePicdata(jpeg),
                                     MakePicdata(EncodeImzFixturePng(MakeImzTileImage(2, 0, 18, 9)))};
    // One offset is positive and one negative, so both signs pass through the file.
    entries[0].xs = 18;
    entries[0].ys = -4;
    entries[1].blackground = 1;
    QByteArray whole;
    if (!EncodePicFile(entries, whole))
        return seeds;
    seeds["three-entries"] = whole;
    // The count and offsets at the start still describe the whole file, but its last 30 bytes are
    // gone.
    seeds["cut-short"] = whole.left(whole.size() - 30);
    // The copy shares its bytes with whole until claims.data() detaches it, so the change below
    // does not reach the intact file.
    QByteArray claims = whole;
    qToLittleEndian<int32_t>(1000, claims.data()); // more offsets than the file holds
    seeds["count-too-large"] = claims;
    return seeds;
}

Seeds MainMapSeeds()
{
    Seeds seeds;
    // The map has full size, but only columns 200 to 204 of rows 100 to 103 are filled here.
    Tmap main = NewMap(MainMapLayers, MainMapSize, MainMapSize);
    for (int r = 100; r < 104; ++r)
        for (int c = 200; c < 205; ++c) {
            main.cell(0, c, r) = int16_t(2 * c);
            // Only the last cell of the block, column 204 and row 103, gets a value in layer 2.
            // Layers 3 and 4 of all twenty cells hold that cell's column and row, so the whole
            // block refers to it.
            main.cell(2, c, r) = r == 103 && c == 204 ? 88 : 0;
            main.cell(3, c, r) = 204;
            main.cell(4, c, r) = 103;
        }
    QByteArray module;
    EncodeMapModule(CutMainModule(main, 200, 100, 204, 103), module);
    // The corners are the first and last filled cells, so the cut must follow the loop bounds
    // above.
    seeds["mmd-module"] = QByteArray(1, char(7)) + module;
    seeds["layer-rows"] = QByteArray(1, char(2)) + MapLayerBytes(SmallBlock(1, MainMapSize, 3));
    return seeds;
}

bool WriteSeeds(const QString &folder, const Seeds &seeds)
{
    QDir dir(folder);
    // The old folder goes with everything in it, so seeds that are no longer made disappear, as
    // does any file added by hand.
    if (dir.exists() && !dir.removeRecursively())
        return false;
    if (!QDir().mkpath(folder))
        return false;
    for (const auto &[name, bytes] : seeds) {
        QFile f(dir.filePath(name));
        // A short write counts as a failure too. The folder is then left with the seeds written so
        // far.
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        std::fprintf(stderr, "usage: tarnix_fuzzseeds FUZZFOLDER\n");
        return 2;
    }
    // The closing slash is needed because target names are appended directly. A relative argument
    // is taken from the working directory.
    const QString corpus = QDir(app.arguments()[1]).absoluteFilePath(QStringLiteral("corpus")) + '/';
    QTemporaryDir scratch;
    // Must come before the layouts are loaded, since those are kept in globals as well.
    ResetGlobals();
    if (!UseFixtureLayouts(scratch, 4))
        return 1;
    // The functions run in the order listed here, but the map sorts by name, so the folders are
    // written and reported alphabetically.
    const std::map<QString, Seeds> targets = {
        {"events", EventSeeds()},
        {"imz", ImzSeeds()},
        {"mapfiles", MapFileSeeds()},
        {"rfile", RFileSeeds()},
        {"rle8", Rle8Seeds()},
        {"ini", IniSeeds()},
        {"config", ConfigSeeds()},
        {"xlsx", XlsxSeeds(scratch)},
        {"messages", MessageSeeds()},
        {"leadin", LeadInSeeds()},
        {"palette", PaletteSeeds()},
        {"scenefiles", SceneSeeds()},
        {"mainmap", MainMapSeeds()},
        {"updatebundle", UpdateBundleSeeds()},
        {"pngcodec", PngSeeds()},
        {"gif", GifSeeds()},
        {"pic", PicSeeds()},
    };
    for (const auto &[target, seeds] : targets) {
        // Stops at the first set that is empty or cannot be written; folders finished before it
        // keep their new seeds.
        if (seeds.empty() || !WriteSeeds(corpus + target, seeds)) {
            std::fprintf(stderr, "cannot write the seeds of %s\n", qPrintable(target));
            return 1;
        }
        std::printf("%-10s %zu seeds\n", qPrintable(target), seeds.size());
    }
    return 0;
}
