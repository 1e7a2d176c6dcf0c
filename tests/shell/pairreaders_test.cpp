// Every reader of an index/data pair settles a save of that pair that was cut
// short after its commit record: it reads the new pair whole, and nothing the
// save made is left in the folder.
#include "shell/pairsave_versions.h"

#include "events/eventfile.h"
#include "events/talkfile.h"
#include "maps/mapmodule.h"
#include "maps/scenefile.h"
#include "maps/warmapfile.h"
#include "pictures/imzformat.h"
#include "pictures/picimport.h"
#include "platform/safewritefiles.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Stops a save right after its index was renamed, as a kill there would.
bool StopAfterIndex(SafePairStep step, const QString &, const QString &)
{
    return step != SafePairStep::IndexRenamed;
}

// The same for a save of several files as one set (a scene slot's two pairs):
// right after its first file, the scene-map index, was renamed.
bool StopAfterFirstFile(SafeFilesStep step, size_t index)
{
    return !(step == SafeFilesStep::Renamed && index == 0);
}

std::vector<Tgrppic> Pictures(int count)
{
    std::vector<Tgrppic> out(static_cast<size_t>(count));
    for (Tgrppic &p : out) {
        p.data = QByteArray(3, char('a' + count));
        p.size = 3;
    }
    return out;
}

Tmapstruct Maps(int count, int layers, int size)
{
    Tmapstruct m;
    for (int i = 0; i < count; ++i)
        m.map.push_back(NewMap(layers, size, size));
    m.num = count;
    return m;
}

Timz Indexes(int count)
{
    Timz imz;
    imz.PNGnum = count;
    imz.imzPNG.resize(size_t(count));
    for (TimzPng &p : imz.imzPNG)
        p.x = int16_t(count); // an offset not zero: the text index is written beside the binary one
    return imz;
}

// One pair reader: save(n) writes a pair of n entries; read() gives the
// entries the reader sees, or -1 when it fails.
struct Reader {
    const char *name;
    std::function<SaveResult(const QString &folder, int n)> save;
    std::function<int(const QString &folder)> read;
};

TEST(PairReaders, EachSettlesASaveCutShortAfterItsCommit)
{
    ResetGlobals();
    UsePairSaveLayout();
    const Reader readers[] = {
        {"R slot",
         [](const QString &f, int n) {
             QByteArray idx(4, '\0');
             qToLittleEndian<int32_t>(4 * n, idx.data());
             TRFile slot;
             ReadRFileBytes(idx, QByteArray(4 * n, '\1'), slot);
             return WriteRFile(f + "r.idx", f + "r.grp", slot);
         },
         [](const QString &f) {
             TRFile slot;
             return ReadRFile(f + "r.idx", f + "r.grp", slot).ok ? int(slot.Rtype[0].Rdata.size()) : -1;
         }},
        {"picture archive",
         [](const QString &f, int n) { return WriteGrpArchive(Pictures(n), f + "p.idx", f + "p.grp"); },
         [](const QString &f) {
             const TGrpArchive a = ReadGrpArchive(f + "p.idx", f + "p.grp");
             return a.ok() ? int(a.items.size()) : -1;
         }},
        {"map tiles",
         [](const QString &f, int n) { return WriteGrpArchive(Pictures(n), f + "t.idx", f + "t.grp"); },
         [](const QString &f) {
             std::vector<Tgrppic> tiles;
             return ReadMapTileArchive(f + "t.idx", f + "t.grp", tiles, false) ? int(tiles.size()) : -1;
         }},
        {"picture import",
         [](const QString &f, int n) {
             if (n == 1)
                 return WriteGrpArchive(Pictures(1), f + "i.idx", f + "i.grp");
             return AppendToArchive(f + "i.idx", f + "i.grp", {QByteArray("new")});
         },
         [](const QString &f) {
             const SaveResult again = AppendToArchive(f + "i.idx", f + "i.grp", {});
             const TGrpArchive a = ReadGrpArchive(f + "i.idx", f + "i.grp");
             return again && a.ok() ? int(a.items.size()) : -1;
         }},
        {"events",
         [](const QString &f, int n) {
             return WriteEventFile(f + "kdef.idx", f + "kdef.grp", std::vector<TEventData>(size_t(n)));
         },
         [](const QString &f) {
             std::vector<TEventData> events;
             QString error;
             return readkdef(f + "kdef.idx", f + "kdef.grp", events, error) ? int(events.size()) : -1;
         }},
        {"dialogue",
         [](const QString &f, int n) {
             return WriteTalkPair(f + "talk.idx", f + "talk.grp", std::vector<TTalkStr>(size_t(n)));
         },
         [](const QString &f) {
             std::vector<TTalkStr> talks;
             return ReadTalkPair(f + "talk.idx", f + "talk.grp", talks) == TalkReadStatus::Ok
                        ? int(talks.size())
                        : -1;
         }},
        {"battle maps",
         [](const QString &f, int n) {
             return WriteWarMaps(Maps(n, WarMapLayerCount, WarMapSize), f + "war.idx", f + "war.grp");
         },
         [](const QString &f) {
             Tmapstruct maps;
             return ReadWarMaps(f + "war.idx", f + "war.grp", maps) ? int(maps.map.size()) : -1;
         }},
        {"scenes",
         [](const QString &f, int n) {
             TDfile events;
             events.mapnum = n;
             events.mapevent.resize(size_t(n));
             return WriteSceneSlot({f + "s.idx", f + "s.grp", f + "d.idx", f + "d.grp"},
                                   Maps(n, SceneLayers, SceneSize), events);
         },
         [](const QString &f) {
             TDfile events;
             Tmapstruct maps;
             // The save of the slot's two pairs stopped after the scene-map index.
             return ReadSceneSlot({f + "s.idx", f + "s.grp", f + "d.idx", f + "d.grp"}, events, maps)
                        ? maps.num
                        : -1;
         }},
        {"IMZ indexes",
         [](const QString &f, int n) { return WriteImzFolderIndexes(f, Indexes(n), "index.ka"); },
         [](const QString &f) {
             Timz imz;
             return ReadImzFolderIndex(TImzFolder(f), "index.ka", true, imz) && imz.PNGnum > 0 &&
                            imz.imzPNG[0].x == imz.PNGnum
                        ? imz.PNGnum
                        : -1;
         }},
    };
    for (const Reader &r : readers) {
        SCOPED_TRACE(r.name);
        QTemporaryDir dir;
        const QString folder = dir.path() + QLatin1Char('/');
        ASSERT_TRUE(r.save(folder, 1).ok);
        const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        SafePairHook = StopAfterIndex;
        SafeFilesHook = StopAfterFirstFile;
        const SaveResult cut = r.save(folder, 2);
        SafePairHook = nullptr;
        SafeFilesHook = nullptr;
        EXPECT_FALSE(cut.ok);
        EXPECT_EQ(r.read(folder), 2);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), files);
    }
    ResetGlobals();
}

} // namespace
