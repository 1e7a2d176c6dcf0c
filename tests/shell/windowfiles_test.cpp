// Every editor window of the registry on the demo game folder, with each file
// it reads (and saves, but for the tile archives, IMZ containers and PNG
// folders the map windows draw with, in each of their tile modes) cut inside
// its last record, grown by 100 bytes past its layout, and its
// index cut by 2 bytes: the window says the file at read (by
// its name), and a save with no edit, then one with one edit, keeps the bytes
// the file held, or writes back only what the read said it would (the bytes it
// said it read as zero, or without the bytes it said it does not write back),
// or refuses naming the file. The untouched demo folder is a row of its own:
// a save with no edit writes every file back byte for byte, and one edit
// changes only its own bytes (a zip archive or a .pic file, which their
// writers lay out afresh, by what a reader takes from them). The table is
// walked from the registry, so a window added later fails until its rows are
// written.
#include "core/config.h"
#include "events/ui/eventeditor.h"
#include "head/globals.h"
#include "maps/tilesource.h"
#include "maps/ui/battledataeditor.h"
#include "maps/ui/mainmapeditor.h"
#include "maps/ui/scenemapeditor.h"
#include "maps/ui/warmapeditor.h"
#include "pictures/imzzip.h"
#include "pictures/picfile.h"
#include "pictures/picimport.h"
#include "pictures/ui/archiveviewer.h"
#include "pictures/ui/imzeditor.h"
#include "pictures/ui/piceditor.h"
#include "pictures/ui/pictureimportwindow.h"
#include "pictures/ui/pngimportwindow.h"
#include "pictures/ui/toolfiles.h"
#include "pictures/ui/wlheadeditor.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editorregistry.h"
#include "records/remakelists.h"
#include "records/ui/recordeditor.h"
#include "records/ui/remakelisteditor.h"
#include "shell/registry.h"
#include "test_app.h"
#include "test_files.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

void FlushEvents()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// What of a file's bytes a save is held to: the bytes themselves, or for a file
// whose writer lays it out afresh (libzip rebuilds an archive, a .pic's offsets
// follow its entries) what a reader takes from it, with the bytes it does not
// read.
using TContent = QByteArray (*)(const QByteArray &bytes);

// The entries of a zip archive by name, and the bytes past its end record.
QByteArray ZipContent(const QByteArray &bytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.zip"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return bytes;
    }
    std::unique_ptr<TImzZip> zip = openzip(path, ZIP_RDONLY);
    if (!zip)
        return bytes;
    std::map<QByteArray, QByteArray> entries;
    for (int64_t i = 0; i < zip->count(); ++i)
        entries[zip->name(i)] = readzipfile(*zip, zip->name(i));
    QByteArray content;
    for (const auto &[name, data] : entries)
        content += name + '\0' + QByteArray::number(data.size()) + '\0' + data;
    return content + bytes.right(zip->bytesPastEnd());
}

// The entries of a .pic file, and the bytes past the last whole one.
QByteArray PicContent(const QByteArray &bytes)
{
    const TPicRead read = ReadPicBytes(bytes);
    QByteArray content;
    for (const TPicdata &e : read.entries)
        content += QByteArray::number(e.xs) + ',' + QByteArray::number(e.ys) + ',' +
                   QByteArray::number(e.blackground) + ',' + QByteArray::number(e.data.size()) + '\0' +
                   e.data;
    return content + bytes.mid(read.reach);
}

// A data file and its index (either may be empty), relative to the game folder.
struct TFilePair {
    QString data, index;
    TContent content = nullptr; // of the data file
};

// One way a window reads a set of files: what it reads, and how it is pointed
// at them once it is open (nothing: it reads them as it opens). A map window
// reads its tiles from the source its mode key names as it opens.
struct TOpening {
    std::vector<TFilePair> pairs;
    std::function<void(QWidget *)> point;
    QString tileModeKey = {};
    TMapEditMode tileMode = RLEMode;
};

// A map window opened on its IMZ container or its PNG folder (of which it
// reads the binary index and the pictures; the text index is the IMZ
// editor's) in place of its tile archive.
TOpening TileOpening(const QString &key, TMapEditMode mode, const TFilePair &source)
{
    return {{source}, {}, key, mode};
}

// A window of the registry: the sets it reads and saves, its save, and one
// edit of a value in place. A window whose edit is its save (an import into
// an archive) has no save of its own. A window that reads and saves none of
// the game's files says why it has no rows.
struct TWindowRows {
    int slot;
    std::vector<TOpening> openings;
    std::function<void(QWidget *)> save;
    std::function<void(QWidget *)> edit;
    int editBytes = 8; // the most bytes the edit may change
    const char *noRows = nullptr;
};

template <class T> T *As(QWidget *w)
{
    auto *t = qobject_cast<T *>(w);
    EXPECT_NE(t, nullptr);
    return t;
}

QString Game(const QString &name)
{
    return GameFile(name);
}

// Takes each row of a list with edit() until the window holds an edit.
template <class W> void EditSomeRow(W *w, QListWidget *rows, const std::function<void()> &edit)
{
    for (int r = 0; r < rows->count() && !w->HasUnsavedEdits(); ++r) {
        rows->setCurrentRow(r);
        edit();
    }
}

// One batch offset: picture 0's x offset one more.
void OffsetOfPictureZero(QWidget *w)
{
    auto *grid = qobject_cast<PictureGridWindow *>(w);
    ASSERT_NE(grid, nullptr);
    grid->Edit4->setText(QStringLiteral("0"));
    grid->Edit5->setText(QStringLiteral("0"));
    grid->ComboBox3->setCurrentIndex(1); // "+"
    grid->Edit6->setText(QStringLiteral("1"));
    grid->Button8->click();
}

const std::vector<TWindowRows> &Windows()
{
    static const TFilePair hdgrp{QStringLiteral("hdgrp.grp"), QStringLiteral("hdgrp.idx")};
    // The battle maps, and the tile archive the battle windows draw them with.
    static const TFilePair warfld{QStringLiteral("warfld.grp"), QStringLiteral("warfld.idx")};
    static const TFilePair wmap{QStringLiteral("wmap.grp"), QStringLiteral("wmap.idx")};
    static const TFilePair warImz{QStringLiteral("imz/war.imz"), QString()};
    static const TFilePair warPng{QString(), QStringLiteral("imz/warpng/index.ka")};
    static const std::vector<TWindowRows> windows = {
        {SlotREditor,
         {{{{QStringLiteral("save/r0.grp"), QStringLiteral("save/r0.idx")}}, {}}},
         [](QWidget *w) { As<RecordEditor>(w)->writeSaveSlot(); },
         [](QWidget *w) {
             auto *e = As<RecordEditor>(w);
             e->ComboBox1->setCurrentIndex(1);
             e->chooseType();
             EditSomeRow(e, e->CheckListBox1, [e] { e->editRow(); });
         }},
        {SlotEventEditor,
         {{{{QStringLiteral("kdef.grp"), QStringLiteral("kdef.idx")},
            {QStringLiteral("talk.grp"), QStringLiteral("talk.idx")},
            {QStringLiteral("name.grp"), QStringLiteral("name.idx")}},
           {}}},
         [](QWidget *w) { As<EventEditor>(w)->saveFiles(); },
         [](QWidget *w) {
             // The first dialogue's last character another of as many bytes.
             auto *e = As<EventEditor>(w);
             e->ComboBox1->setCurrentIndex(0);
             e->chooseDialogue();
             QString text = e->Edit1->text();
             if (text.isEmpty())
                 return;
             const QChar last = text.back();
             text.back() = last.unicode() < 128 ? QChar(last == u'A' ? u'B' : u'A')
                                                : QChar(last == u'甲' ? u'乙' : u'甲');
             e->Edit1->setText(text);
             e->changeDialogue();
         }},
        {SlotPicImport,
         {{{hdgrp},
           [](QWidget *w) {
               auto *p = As<PictureImportWindow>(w);
               ImportFileName = Game(QStringLiteral("png/fighter0.png"));
               p->picdisplay();
               p->chooseCommonArchive(0);
           }}},
         nullptr,
         [](QWidget *w) { As<PictureImportWindow>(w)->importToArchive(); },
         -1},
        {SlotGrpViewer,
         {{{hdgrp},
           [](QWidget *w) {
               As<ArchiveViewer>(w)->SetArchiveFiles(Game(hdgrp.index), Game(hdgrp.data));
               As<ArchiveViewer>(w)->displaygrplist();
           }},
          {{{QStringLiteral("fight/fight000.grp"), QStringLiteral("fight/fight000.idx")}},
           [](QWidget *w) {
               As<ArchiveViewer>(w)->SetArchiveFiles(Game(QStringLiteral("fight/fight000.idx")),
                                                     Game(QStringLiteral("fight/fight000.grp")));
               As<ArchiveViewer>(w)->displaygrplist();
           }}},
         [](QWidget *w) { As<ArchiveViewer>(w)->saveArchive(); },
         OffsetOfPictureZero},
        {SlotPicEditor,
         {{{{QStringLiteral("head.pic"), QString(), PicContent}},
           [](QWidget *w) { As<PicEditor>(w)->openfile(Game(QStringLiteral("head.pic"))); }}},
         [](QWidget *w) {
             // The save asks where: the file it read.
             PictureToolFileHook = [](const QString &, TFileChoice) {
                 return QStringList{Game(QStringLiteral("head.pic"))};
             };
             As<PicEditor>(w)->saveFile();
             PictureToolFileHook = nullptr;
         },
         [](QWidget *w) {
             auto *p = As<PicEditor>(w);
             p->SpinEdit2->setValue(p->SpinEdit2->value() + 1);
             p->anchorChanged();
         }},
        {SlotWarEditor,
         {{{{QStringLiteral("War.sta"), QString()}, warfld, wmap}, {}},
          TileOpening(WarModeKey, IMZMode, warImz),
          TileOpening(WarModeKey, PNGMode, warPng)},
         [](QWidget *w) { As<BattleDataEditor>(w)->saveBattleFile(); },
         [](QWidget *w) {
             auto *e = As<BattleDataEditor>(w);
             EditSomeRow(e, e->ListBox1, [e] { e->editRow(); });
         }},
        {SlotWarMapEditor,
         {{{warfld, wmap}, {}},
          TileOpening(WarModeKey, IMZMode, warImz),
          TileOpening(WarModeKey, PNGMode, warPng)},
         [](QWidget *w) { As<WarMapEditor>(w)->saveMaps(); },
         [](QWidget *w) {
             auto *e = As<WarMapEditor>(w);
             e->warmaps.map[0].cell(0, 1, 1) += 2;
             e->modified = true;
         }},
        {SlotSceneMapEditor,
         {{{{QStringLiteral("save/S0.grp"), QStringLiteral("save/S0.idx")},
            {QStringLiteral("save/D0.grp"), QStringLiteral("save/D0.idx")},
            {QStringLiteral("smap.grp"), QStringLiteral("smap.idx")}},
           {}},
          TileOpening(SceneModeKey, IMZMode, {QStringLiteral("imz/scene.zip"), QString(), ZipContent}),
          TileOpening(SceneModeKey, PNGMode, {QString(), QStringLiteral("imz/scenepng/index.ka")})},
         [](QWidget *w) { As<SceneMapEditor>(w)->saveSlot(); },
         [](QWidget *w) {
             auto *e = As<SceneMapEditor>(w);
             e->document.scenemaps.map[0].cell(0, 1, 1) += 2;
             e->document.modified = true;
         }},
        {SlotMainMapEditor,
         {{{{QStringLiteral("mainmap/earth.002"), QString()},
            {QStringLiteral("mainmap/surface.002"), QString()},
            {QStringLiteral("mainmap/building.002"), QString()},
            {QStringLiteral("mainmap/buildx.002"), QString()},
            {QStringLiteral("mainmap/buildy.002"), QString()},
            {QStringLiteral("mmap.grp"), QStringLiteral("mmap.idx")}},
           {}},
          TileOpening(MainMapModeKey, IMZMode, {QStringLiteral("imz/main.imz"), QString()}),
          TileOpening(MainMapModeKey, PNGMode, {QString(), QStringLiteral("imz/mainpng/index.ka")})},
         [](QWidget *w) { As<MainMapEditor>(w)->saveMap(); },
         [](QWidget *w) {
             auto *e = As<MainMapEditor>(w);
             e->mainmaps.map[0].cell(0, 1, 1) += 2;
             e->modified = true;
         }},
        {SlotRemakeList,
         {{{{QStringLiteral("list/leave.bin"), QString()},
            {QStringLiteral("list/effect.bin"), QString()},
            {QStringLiteral("list/match.bin"), QString()},
            {QStringLiteral("list/exp.bin"), QString()}},
           {}}},
         [](QWidget *w) { As<RemakeListEditor>(w)->saveLists(); },
         [](QWidget *w) {
             auto *e = As<RemakeListEditor>(w);
             e->storeExpText(QString::number(ExpList[size_t(e->ScrollBar4->value())] + 1));
         }},
        {SlotWLHead,
         {{{hdgrp}, [](QWidget *w) { As<WLHeadEditor>(w)->openArchive(); }}},
         [](QWidget *w) { As<WLHeadEditor>(w)->saveArchive(); },
         nullptr},
        {SlotScriptImport,
         {},
         nullptr,
         nullptr,
         0,
         "reads only the play text; the files the script writes are the script's"},
        {SlotPngImport,
         {{{hdgrp},
           [](QWidget *w) {
               auto *p = As<PngImportWindow>(w);
               p->chooseCommonArchive(0);
               PictureToolFileHook = [](const QString &, TFileChoice) {
                   return QStringList{Game(QStringLiteral("png/fighter0.png"))};
               };
               p->addFiles();
               PictureToolFileHook = nullptr;
           }}},
         nullptr,
         [](QWidget *w) {
             auto *p = As<PngImportWindow>(w);
             p->startImport();
             p->WaitForImport();
         },
         -1},
        {SlotImzEditor,
         {{{{QStringLiteral("imz/war.imz"), QString()}},
           [](QWidget *w) {
               auto *e = As<ImzEditor>(w);
               e->SetEditMode(zIMZmode);
               e->Edit2->setText(Game(QStringLiteral("imz/war.imz")));
               e->showContainer();
           }},
          {{{QStringLiteral("imz/scene.zip"), QString(), ZipContent}},
           [](QWidget *w) {
               auto *e = As<ImzEditor>(w);
               e->SetEditMode(zZIPmode);
               e->Edit2->setText(Game(QStringLiteral("imz/scene.zip")));
               e->showContainer();
           }},
          {{{QString(), QStringLiteral("imz/warpng/index.ka")},
            {QStringLiteral("imz/warpng/index.txt"), QString()}},
           [](QWidget *w) {
               auto *e = As<ImzEditor>(w);
               e->SetEditMode(zPNGmode);
               e->Edit2->setText(Game(QStringLiteral("imz/warpng/")));
               e->showContainer();
           }}},
         [](QWidget *w) { As<ImzEditor>(w)->saveContainer(); },
         OffsetOfPictureZero},
    };
    return windows;
}

enum class TCut { None, DataCut, DataGrown, IndexCut };

const char *CutName(TCut cut)
{
    switch (cut) {
    case TCut::None:
        return "as the demo has it";
    case TCut::DataCut:
        return "cut inside its last record";
    case TCut::DataGrown:
        return "grown by 100 bytes";
    case TCut::IndexCut:
        return "its index cut by 2 bytes";
    }
    return "";
}

bool Names(const QString &text, const QString &path)
{
    return text.contains(QFileInfo(path).fileName(), Qt::CaseInsensitive);
}

// What a save may leave of a file that held `before`, by what the read said
// of it: the bytes as they were; the bytes it said it reads as zero added, or
// those it said it does not write back dropped, to the length it said; or the
// file as the demo had it, after a read that named it.
std::vector<QByteArray> Explained(const QString &path, const QByteArray &before, const QByteArray &demo,
                                  const QStringList &said)
{
    std::vector<QByteArray> may{before};
    static const QRegularExpression number(QStringLiteral("\\d+"));
    for (const QString &text : said)
        for (const QString &line : text.split(QLatin1Char('\n'))) {
            if (!Names(line, path))
                continue;
            if (may.size() == 1)
                may.push_back(demo);
            for (auto m = number.globalMatch(line); m.hasNext();) {
                const qsizetype n = m.next().captured().toLongLong();
                if (n < before.size() && line.contains(QStringLiteral("不写回")))
                    may.push_back(before.left(n));
                if (n > before.size() && n < before.size() + (qsizetype(1) << 24) &&
                    line.contains(QStringLiteral("按 0 读取")))
                    may.push_back(before + QByteArray(n - before.size(), '\0'));
            }
        }
    return may;
}

QString Unexplained(const QString &path, const QByteArray &before, const QByteArray &after,
                    const QByteArray &demo, const QStringList &said, TContent content, bool appended = false)
{
    const auto form = [content](const QByteArray &b) { return content ? content(b) : b; };
    const QByteArray now = form(after);
    for (const QByteArray &may : Explained(path, before, demo, said))
        if (appended ? after.startsWith(may) : now == form(may))
            return QString();
    return QStringLiteral("%1 bytes became %2 bytes, and no message said so")
        .arg(before.size())
        .arg(after.size());
}

// Bytes that differ between two versions of a file (the length difference counts).
qsizetype Changed(const QByteArray &a, const QByteArray &b)
{
    if (a == b)
        return 0;
    const qsizetype common = std::min(a.size(), b.size());
    const char *p = a.constData(), *q = b.constData();
    qsizetype n = std::abs(a.size() - b.size());
    for (qsizetype i = 0; i < common; ++i)
        n += p[i] != q[i];
    return n;
}

class WindowFiles : public ::testing::Test {
  protected:
    void SetUp() override
    {
        EnsureApplication();
        savedBase = BaseDir;
        savedIni = IniFileName;
    }
    void TearDown() override
    {
        DialogAnswerHook = nullptr;
        ModalDialogHook = nullptr;
        SetEditorHost(nullptr);
        BaseDir = savedBase;
        IniFileName = savedIni;
        ResetGlobals();
    }
    QString savedBase, savedIni;
};

TEST_F(WindowFiles, EveryWindowSaysAFileCutOrGrownAndItsSaveKeepsWhatItDidNotSay)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("demo"));
    {
        QProcess demo;
        demo.start(QStringLiteral(TARNIX_DEMO_BINARY), {folder});
        ASSERT_TRUE(demo.waitForFinished(60000) && demo.exitCode() == 0);
    }
    const QStringList arguments{QStringLiteral("tarnix"), folder + QStringLiteral("/Tarnix.ini")};
    FixConfigLocation(arguments);
    ASSERT_TRUE(LoadConfiguration(arguments).ok);
    RegisterBuiltInEditors(true);
    QMdiArea host;
    host.resize(400, 300);
    SetEditorHost(&host);

    // Every question is answered Yes, but one that names the file of the row:
    // that one keeps the file. An input box gets 77.
    QStringList said;
    QString rowFile;
    bool closing = false;
    DialogAnswerHook = [&](const DialogRequest &request, QString &answer) {
        if (closing)
            return true;
        said << request.text;
        if (request.kind == DialogKind::Input) {
            answer = QStringLiteral("77");
            return true;
        }
        return request.kind == DialogKind::Message || rowFile.isEmpty() || !Names(request.text, rowFile);
    };
    ModalDialogHook = [](QDialog &) { return 2; };

    for (int slot = 0; slot < EditorSlotCount; ++slot) {
        if (!EditorRegistered(slot))
            continue;
        const TWindowRows *window = nullptr;
        for (const TWindowRows &w : Windows())
            if (w.slot == slot)
                window = &w;
        const char *caption = EditorSlotInfo(slot)->caption;
        if (!window) {
            ADD_FAILURE() << "no rows for the window " << caption;
            continue;
        }
        if (window->noRows)
            continue;
        // An import reads its archive when it writes: what it says then is said in time.
        const bool appends = !window->save;
        for (const TOpening &opening : window->openings) {
            QStringList files;
            std::map<QString, TContent> contents;
            std::vector<std::pair<QString, TCut>> cuts{{QString(), TCut::None}};
            for (const TFilePair &pair : opening.pairs) {
                if (!pair.data.isEmpty()) {
                    files << Game(pair.data);
                    contents[files.back()] = pair.content;
                    cuts.emplace_back(files.back(), TCut::DataCut);
                    cuts.emplace_back(files.back(), TCut::DataGrown);
                }
                if (!pair.index.isEmpty()) {
                    files << Game(pair.index);
                    contents[files.back()] = nullptr;
                    cuts.emplace_back(files.back(), TCut::IndexCut);
                }
            }
            std::map<QString, QByteArray> demo;
            for (const QString &f : files) {
                demo[f] = FileBytes(f);
                ASSERT_FALSE(demo[f].isEmpty()) << f.toStdString();
            }
            const auto form = [&](const QString &f, const QByteArray &bytes) {
                return contents[f] ? contents[f](bytes) : bytes;
            };
            const auto snapshot = [&] {
                std::map<QString, QByteArray> now;
                for (const QString &f : files)
                    now[f] = FileBytes(f);
                return now;
            };
            for (const auto &[file, cut] : cuts) {
                const QString row =
                    QString::fromUtf8(caption) + QStringLiteral("，") +
                    (file.isEmpty() ? QStringLiteral("its files") : QFileInfo(file).fileName()) +
                    QLatin1Char(' ') + QLatin1String(CutName(cut)) +
                    (opening.tileModeKey.isEmpty()
                         ? QString()
                         : QStringLiteral(", tiles of mode %1").arg(int(opening.tileMode)));
                for (const QString &f : files) {
                    QByteArray bytes = demo[f];
                    if (f == file && cut == TCut::DataGrown)
                        bytes += QByteArray(100, 'Z');
                    else if (f == file)
                        bytes.chop(cut == TCut::IndexCut ? 2 : 3);
                    QFile out(f);
                    ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
                }
                const auto namedIn = [&](const QStringList &texts) {
                    return std::any_of(texts.begin(), texts.end(),
                                       [&](const QString &t) { return Names(t, file); });
                };
                const auto joined = [](const QStringList &texts) {
                    return texts.join(QStringLiteral(" | "));
                };
                QStringList faults;
                rowFile = file;
                const auto before = snapshot();
                if (!opening.tileModeKey.isEmpty()) {
                    ASSERT_TRUE(WriteMapModeSetting(opening.tileModeKey, opening.tileMode));
                }
                said.clear();
                QWidget *w = OpenEditor(slot);
                if (w && opening.point)
                    opening.point(w);
                FlushEvents();
                const QStringList atRead = said;
                if (!appends && cut != TCut::None && !namedIn(atRead))
                    faults << QStringLiteral("not said at read: ") + joined(atRead);
                if (cut == TCut::None && !atRead.isEmpty())
                    faults << QStringLiteral("said at read: ") + joined(atRead);
                if (!w || !EditorWindow(slot)) {
                    if (cut == TCut::None)
                        faults << QStringLiteral("the window did not open");
                    if (snapshot() != before)
                        faults << QStringLiteral("a window that did not open wrote");
                } else {
                    std::map<QString, QByteArray> saved = before;
                    if (!appends) {
                        said.clear();
                        window->save(w);
                        saved = snapshot();
                        for (const QString &f : files) {
                            const QString bad =
                                cut == TCut::None
                                    ? (form(f, saved[f]) == form(f, before.at(f)) ? QString()
                                                                                  : QStringLiteral("changed"))
                                    : Unexplained(f, before.at(f), saved[f], demo[f], atRead, contents[f]);
                            if (!bad.isEmpty())
                                faults << QStringLiteral("save: ") + QFileInfo(f).fileName() +
                                              QLatin1Char(' ') + bad + QStringLiteral("; said: ") +
                                              joined(atRead);
                        }
                    }
                    if (window->edit) {
                        said.clear();
                        window->edit(w);
                        if (window->save)
                            window->save(w);
                        const QStringList atSave = said;
                        const auto edited = snapshot();
                        qsizetype changed = 0;
                        for (const QString &f : files) {
                            if (!appends) {
                                changed += Changed(form(f, saved[f]), form(f, edited.at(f)));
                                continue;
                            }
                            // What stood before the new item is kept, or changed as said.
                            const QString bad = Unexplained(f, before.at(f), edited.at(f), demo[f],
                                                            atRead + atSave, nullptr, true);
                            if (!bad.isEmpty())
                                faults << QStringLiteral("import: ") + QFileInfo(f).fileName() +
                                              QLatin1Char(' ') + bad + QStringLiteral("; said: ") +
                                              joined(atRead + atSave);
                        }
                        if (!appends && changed > window->editBytes)
                            faults << QStringLiteral("the save of one edit changed %1 bytes; said: ")
                                              .arg(changed) +
                                          joined(atSave);
                        // A save that wrote nothing refused: it names the file.
                        if (cut != TCut::None && edited == before && !namedIn(atRead + atSave))
                            faults << QStringLiteral("the save wrote nothing and named no file: ") +
                                          joined(atRead + atSave);
                    }
                }
                // Closing drops the edits.
                rowFile.clear();
                closing = true;
                CloseEditor(slot);
                FlushEvents();
                closing = false;
                if (!faults.isEmpty())
                    ADD_FAILURE() << row.toStdString() << ":\n  "
                                  << faults.join(QStringLiteral("\n  ")).toStdString();
            }
            for (const QString &f : files) {
                QFile out(f);
                ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(demo[f]) == demo[f].size());
            }
            if (!opening.tileModeKey.isEmpty()) {
                ASSERT_TRUE(WriteMapModeSetting(opening.tileModeKey, RLEMode));
            }
        }
    }
}

// Without a configuration no game folder is set: a window that reads the
// game's files as it opens does not open and says that once; no other says
// anything as it opens.
TEST_F(WindowFiles, WithoutAGameFolderNoWindowReadsTheGamesFiles)
{
    QTemporaryDir dir;
    const QStringList arguments{QStringLiteral("tarnix"), dir.filePath(QStringLiteral("Tarnix.ini"))};
    FixConfigLocation(arguments);
    LoadConfiguration(arguments);
    ASSERT_FALSE(GameFolderSet());
    RegisterBuiltInEditors(true);
    QMdiArea host;
    SetEditorHost(&host);
    QStringList said;
    bool closing = false;
    DialogAnswerHook = [&](const DialogRequest &request, QString &) {
        if (!closing)
            said << request.text;
        return closing;
    };
    ModalDialogHook = [](QDialog &) { return 2; };
    for (int slot = 0; slot < EditorSlotCount; ++slot) {
        if (!EditorRegistered(slot))
            continue;
        SCOPED_TRACE(EditorSlotInfo(slot)->caption);
        said.clear();
        QWidget *w = OpenEditor(slot);
        FlushEvents();
        if (EditorSlotInfo(slot)->readsGameFiles) {
            EXPECT_EQ(w, nullptr);
            EXPECT_EQ(said, QStringList{NoGameFolderText()});
        } else {
            EXPECT_NE(w, nullptr);
            EXPECT_TRUE(said.isEmpty()) << said.join(QStringLiteral(" | ")).toStdString();
        }
        closing = true;
        CloseEditor(slot);
        FlushEvents();
        closing = false;
    }
}

} // namespace
