// .pic files and their editor: the format's round trip and its bounds, the
// anchor diamond, GIF frames drawn alone, the transparent pick, export and names (engine),
// then the window headless: inserting GIF frames, the spin boxes and deleting,
// the widths of its number fields and the name its save dialog starts with.
#include "pictures/picfile.h"
#include "pictures/gifframes.h"
#include "pictures/ui/piceditor.h"

#include "fixtures/pictures_fixture.h"
#include "pictures/headportraits.h"
#include "pictures/picimport.h"
#include "pictures/pngcodec.h"
#include "pictures/ui/toolfiles.h"
#include "platform/ui/dialogs.h"
#include "test_app.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageWriter>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtEndian>

#include <set>
#include <sys/stat.h>

namespace {

QByteArray ReadBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray Int32s(std::initializer_list<int32_t> v)
{
    QByteArray b;
    for (int32_t x : v) {
        const int32_t le = qToLittleEndian(x);
        b.append(reinterpret_cast<const char *>(&le), 4);
    }
    return b;
}

TPicdata Entry(QByteArray bytes, int xs = 0, int ys = 0, int bg = 0)
{
    TPicdata e = MakePicdata(std::move(bytes));
    e.xs = xs;
    e.ys = ys;
    e.blackground = bg;
    return e;
}

QByteArray Jpeg(const QImage &picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    writer.setQuality(100);
    writer.write(picture);
    return bytes;
}

// A GIF of `count` frames of 4 x 2: frame k colours the columns 0 .. k % 4 with
// index 1 + k % 3 and leaves the rest transparent (index 0).
QByteArray StripedGif(int count)
{
    std::vector<std::vector<uint8_t>> frames;
    for (int k = 0; k < count; ++k) {
        std::vector<uint8_t> f(8, 0);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x <= k % 4; ++x)
                f[size_t(y * 4 + x)] = uint8_t(1 + k % 3);
        frames.push_back(f);
    }
    return picfix::MakeGif(4, 2, frames, {0xFF000000u, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu}, 0);
}

} // namespace

TEST(PicFile, RoundTripAndBounds)
{
    const QByteArray png = picfix::SolidPng(3, 2, 0xFF336699u);
    const std::vector<TPicdata> entries{Entry(png, 3, -2, 1), Entry("abc", 70000, 5), Entry({})};
    QByteArray bytes;
    ASSERT_TRUE(EncodePicFile(entries, bytes));
    EXPECT_EQ(bytes.left(16), Int32s({3, 16 + 12 + int32_t(png.size()), 16 + 24 + int32_t(png.size()) + 3,
                                      16 + 36 + int32_t(png.size()) + 3}));
    const TPicRead back = ReadPicBytes(bytes);
    ASSERT_TRUE(back.error.isEmpty());
    ASSERT_EQ(back.entries.size(), 3u);
    EXPECT_EQ(back.entries[0].pictype, 1);
    EXPECT_EQ(back.entries[0].blackground, 1);
    EXPECT_EQ(back.entries[1].pictype, 0); // short data count as JPEG
    EXPECT_EQ(back.entries[1].xs, 70000);
    QByteArray again;
    ASSERT_TRUE(EncodePicFile(back.entries, again));
    EXPECT_EQ(again, bytes);

    struct Case {
        const char *name;
        QByteArray bytes;
        size_t entries;
        bool error;
    };
    const QByteArray one = Int32s({1, 8 + 12 + 3}) + Int32s({1, 2, 0}) + "xyz";
    const Case cases[] = {
        {"too short for a count", "ab", 0, false},
        {"count 0", Int32s({0}), 0, false},
        {"negative count", Int32s({-5, 0}), 0, false},
        {"a count the file cannot hold", Int32s({1000000, 0, 0}), 0, true},
        {"one whole entry", one, 1, false},
        {"the second entry runs past the end",
         Int32s({2, 12 + 12 + 3, 12 + 24 + 3 + 50}) + Int32s({1, 2, 0}) + "xyz" + Int32s({0, 0, 0}) + "short", 1,
         true},
        {"an end below its start + 12 reads no picture", Int32s({1, 4}) + Int32s({1, 2, 0}), 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TPicRead r = ReadPicBytes(c.bytes);
        EXPECT_EQ(r.entries.size(), c.entries);
        EXPECT_EQ(!r.error.isEmpty(), c.error) << r.error.toStdString();
    }
    EXPECT_TRUE(ReadPicBytes(Int32s({1, 4}) + Int32s({1, 2, 0})).entries[0].data.isEmpty());

    // A file with bytes past its last entry, or one too short for a count: its
    // entries are read, and the bytes a save would not write back are said.
    QTemporaryDir dir;
    const QString path = dir.filePath("grown.pic");
    for (const auto &[content, said] : {std::pair{bytes, QString()},
                                        std::pair{bytes + "tail", QStringLiteral("多出的 4 字节")},
                                        std::pair{QByteArray("ab"), QStringLiteral("多出的 2 字节")}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size());
        f.close();
        const TPicRead r = ReadPicFile(path);
        EXPECT_EQ(r.entries.size(), content.size() > 2 ? 3u : 0u);
        EXPECT_EQ(r.error.isEmpty(), said.isEmpty()) << r.error.toStdString();
        if (!said.isEmpty()) {
            EXPECT_TRUE(r.error.contains(said) && r.error.contains(QDir::toNativeSeparators(path)))
                << r.error.toStdString();
        }
    }
}

TEST(PicFile, AnchorDiamondHas70Pixels)
{
    const int X = 30, Y = 20;
    std::set<std::pair<int, int>> expected;
    auto row = [&](int dy, std::initializer_list<int> xs) {
        for (int dx : xs)
            expected.insert({X + dx, Y - dy});
    };
    row(0, {-1, 0});
    for (int i = 1; i <= 8; ++i)
        row(i, {-2 * i - 1, -2 * i, 2 * i - 1, 2 * i});
    row(9, {-18, 17});
    for (int i = 1; i <= 8; ++i)
        row(9 + i, {2 * i - 19, 2 * i - 18, -2 * i + 17, -2 * i + 18});
    row(17, {-1, 0});
    ASSERT_EQ(expected.size(), 70u);
    QImage white(60, 30, QImage::Format_RGB32);
    white.fill(Qt::white);
    const QImage marked = DrawAnchorMark(white, X, Y);
    std::set<std::pair<int, int>> red;
    for (int y = 0; y < marked.height(); ++y)
        for (int x = 0; x < marked.width(); ++x)
            if (marked.pixel(x, y) == 0xFFFF0000u)
                red.insert({x, y});
    EXPECT_EQ(red, expected);
    // At the picture's corner only the pixels inside are drawn.
    const QImage corner = DrawAnchorMark(white, 0, 0);
    EXPECT_EQ(corner.pixel(0, 0), 0xFFFF0000u);
}

TEST(PicFile, GifFramesDrawnAloneOverTheBackground)
{
    // A 6 x 4 screen with background index 5: a whole frame without transparency;
    // a 3 x 2 frame at (2, 1) whose index 1 draws nothing; an interlaced 4 x 3
    // frame at (4, 2) with its own colours and transparent index 0, half off the screen.
    const std::vector<QRgb> global{0xFF000000u, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u, 0xFF336699u};
    const std::vector<QRgb> local{0xFFFFFFFFu, 0xFFFF00FFu, 0xFF00FFFFu};
    std::vector<picfix::GifFrame> frames(3);
    frames[0] = {0, 0, 6, 4, {}, -1, {}, false};
    for (int i = 0; i < 24; ++i)
        frames[0].indices.push_back(uint8_t((i % 6 + i / 6) % 5));
    frames[1] = {2, 1, 3, 2, {1, 2, 1, 3, 1, 4}, 1, {}, false};
    frames[2] = {4, 2, 4, 3, {1, 2, 0, 1, 0, 1, 2, 2, 2, 0, 1, 1}, 0, local, true};
    const QSize screen(6, 4);
    TGifFrames gif;
    QString why;
    ASSERT_TRUE(gif.read(picfix::MakeGif(6, 4, frames, global, 5), &why)) << why.toStdString();
    ASSERT_EQ(gif.frameCount(), 3);
    EXPECT_EQ(gif.size(), screen);
    EXPECT_EQ(gif.background(), global[5]);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        // The reference: the background, then this frame's pixels that are on the
        // screen and not transparent, in its own colours or the global ones.
        const picfix::GifFrame &f = frames[size_t(k)];
        QImage ref(screen, QImage::Format_RGB32);
        ref.fill(global[5]);
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x) {
                const int i = f.indices[size_t(y * f.width + x)];
                if (i != f.transparent && QRect(QPoint(), screen).contains(f.left + x, f.top + y))
                    ref.setPixel(f.left + x, f.top + y, (f.palette.empty() ? global : f.palette)[size_t(i)]);
            }
        const QImage bitmap = gif.frameBitmap(k);
        ASSERT_EQ(bitmap.size(), screen);
        // The entry: the same colours, alpha 0 wherever the colour at (0, 0) is.
        const QImage entry = DecodePngImage(PicGifFramePng(bitmap));
        ASSERT_EQ(entry.size(), screen);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) {
                EXPECT_EQ(bitmap.pixel(x, y), ref.pixel(x, y)) << x << "," << y;
                EXPECT_EQ(entry.pixel(x, y) | 0xFF000000u, ref.pixel(x, y)) << x << "," << y;
                EXPECT_EQ(qAlpha(entry.pixel(x, y)), ref.pixel(x, y) == ref.pixel(0, 0) ? 0 : 255) << x << "," << y;
            }
    }
    EXPECT_TRUE(gif.frameBitmap(3).isNull());

    // Bytes that are no whole GIF are refused before anything is drawn.
    const QByteArray good = picfix::MakeGif(6, 4, frames, global, 5);
    QByteArray huge = good;
    huge[6] = huge[7] = huge[8] = huge[9] = char(0xFF); // a 65535 x 65535 screen
    QByteArray hugeFrame = picfix::MakeGif(6, 4, {picfix::GifFrame{0, 0, 1, 1, {0}, -1, {}, false}}, global);
    const qsizetype desc = hugeFrame.indexOf(char(0x2C), 13 + 768);
    hugeFrame[desc + 5] = hugeFrame[desc + 6] = hugeFrame[desc + 7] = hugeFrame[desc + 8] = char(0xFF);
    const struct {
        const char *name;
        QByteArray bytes;
    } bad[] = {
        {"no GIF", "PNG, not GIF"},
        {"cut short", good.left(good.size() / 2)},
        {"a screen too large", huge},
        {"a frame too large", hugeFrame},
        {"no frame", picfix::MakeGif(6, 4, std::vector<picfix::GifFrame>{}, global)},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(b.name);
        TGifFrames refused;
        QString error;
        EXPECT_FALSE(refused.read(b.bytes, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(refused.frameCount(), 0);
    }
}

TEST(PicFile, TransparentPickExportAndNames)
{
    EnsureApplication();
    QTemporaryDir dir;
    // A JPEG's pick: a PNG whose alpha is 0 exactly where the pixel is that colour.
    QImage half(16, 8, QImage::Format_RGB32);
    half.fill(Qt::white);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            half.setPixel(x, y, 0xFF000000u);
    TPicdata jpeg = Entry(Jpeg(half), 4, 5);
    ASSERT_EQ(jpeg.pictype, 0);
    const QImage shown = PicEntryBitmap(jpeg);
    ASSERT_FALSE(shown.isNull());
    ASSERT_TRUE(PickPicTransparentColour(jpeg, 15, 0));
    EXPECT_EQ(jpeg.pictype, 1);
    EXPECT_TRUE(ispicpng(jpeg.data));
    const QImage keyed = PicEntryImage(jpeg);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(qAlpha(keyed.pixel(x, y)), shown.pixel(x, y) == shown.pixel(15, 0) ? 0 : 255) << x << "," << y;
    EXPECT_FALSE(PickPicTransparentColour(jpeg, 16, 0)); // outside the picture
    // A PNG keeps its own alpha and loses the picked colour.
    QImage argb(2, 1, QImage::Format_ARGB32);
    argb.setPixel(0, 0, 0x80FF0000u);
    argb.setPixel(1, 0, 0xFF00FF00u);
    TPicdata png = Entry(EncodePngImage(argb));
    ASSERT_TRUE(PickPicTransparentColour(png, 1, 0));
    EXPECT_EQ(PicEntryImage(png).pixel(0, 0), 0x80FF0000u);
    EXPECT_EQ(qAlpha(PicEntryImage(png).pixel(1, 0)), 0);

    // "全部导出": the bytes unchanged, xs 70000 as 4464 in index.ka.
    const std::vector<TPicdata> entries{Entry(picfix::SolidPng(1, 1, 0xFF000000u), 70000, -1),
                                        Entry(Jpeg(half), 2, 3)};
    const TPicExportResult r = ExportPicEntries(dir.filePath("out"), entries);
    EXPECT_EQ(r.failed, 3); // the folder does not exist: reported, not silent
    QDir().mkpath(dir.filePath("out"));
    const TPicExportResult ok = ExportPicEntries(dir.filePath("out"), entries);
    EXPECT_EQ(ok.failed, 0);
    EXPECT_EQ(ReadBytes(dir.filePath("out/0.png")), entries[0].data);
    EXPECT_EQ(ReadBytes(dir.filePath("out/1.jpg")), entries[1].data);
    const QByteArray ka = ReadBytes(dir.filePath("out/index.ka"));
    ASSERT_EQ(ka.size(), 8);
    EXPECT_EQ(qFromLittleEndian<int16_t>(ka.constData()), 4464);
    EXPECT_EQ(qFromLittleEndian<int16_t>(ka.constData() + 2), -1);

    struct Name {
        const char *in;
        bool png;
        const char *out;
    };
    for (const Name &n : {Name{"a.PNG", true, "a.PNG"}, Name{"a.bmp", true, "a.bmp.png"},
                          Name{"a.JPEG", false, "a.JPEG"}, Name{"a.jpg", false, "a.jpg"},
                          Name{"a.bmp", false, "a.bmp.jpg"}})
        EXPECT_EQ(PicSaveAsName(n.in, n.png), QString::fromLatin1(n.out)) << n.in;
    EXPECT_EQ(PicFileName("x.PIC"), "x.PIC");
    EXPECT_EQ(PicFileName("x.dat"), "x.dat.pic");
}

TEST(PicEditorWindow, InsertGifFramesSpinBoxesAndDelete)
{
    EnsureApplication();
    QTemporaryDir dir;
    std::vector<TPicdata> six;
    for (int i = 0; i < 6; ++i)
        six.push_back(Entry(picfix::SolidPng(2 + i, 4, 0xFF000000u | uint32_t(i)), i, i, i % 2));
    six[2].xs = 70000;
    const QString path = dir.filePath("a.pic");
    ASSERT_TRUE(WritePicFile(path, six).ok);
    WriteBytes(dir.filePath("g3.gif"), StripedGif(3));
    WriteBytes(dir.filePath("g10.gif"), StripedGif(10));
    WriteBytes(dir.filePath("g11.gif"), StripedGif(11));
    QString chosen;
    PictureToolFileHook = [&](const QString &, TFileChoice) { return QStringList{chosen}; };
    QStringList asked;
    bool answer = false;
    DialogAnswerHook = [&](const DialogRequest &r, QString &) {
        asked << r.text;
        return answer;
    };

    PicEditor form;
    // Nothing loaded: no command starts a new file.
    chosen = dir.filePath("g3.gif");
    form.addlast();
    EXPECT_TRUE(form.entries().empty());
    form.openfile(path);
    ASSERT_EQ(form.entries().size(), 6u);
    // Showing entry 2 writes nothing back, though its anchor lies beyond the box.
    form.SpinEdit1->setValue(2);
    EXPECT_EQ(form.current(), 2);
    EXPECT_EQ(form.SpinEdit2->value(), 10000);
    EXPECT_EQ(form.entries()[2].xs, 70000);
    form.SpinEdit1->setValue(3);
    EXPECT_EQ(form.SpinEdit3->value(), 3);
    EXPECT_TRUE(form.CheckBox1->isChecked());
    EXPECT_EQ(form.shownPicture().pixel(3, 3), 0xFFFF0000u); // the mark's bottom tip
    form.SpinEdit2->setValue(-7);
    EXPECT_EQ(form.entries()[3].xs, -7);
    EXPECT_TRUE(form.HasUnsavedEdits());

    // Three frames at entry 5: frames at 5, 6, 7 and the old entry 5 at 8.
    form.SpinEdit1->setValue(5);
    form.Addone();
    EXPECT_TRUE(asked.isEmpty());
    ASSERT_EQ(form.entries().size(), 9u);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(PicEntryImage(form.entries()[size_t(5 + k)]).pixel(k, 0) | 0xFF000000u,
                  k == 1 ? 0xFF00FF00u : k == 0 ? 0xFFFF0000u : 0xFF0000FFu);
    EXPECT_EQ(form.entries()[8].data, six[5].data);
    EXPECT_EQ(form.current(), 5);
    // Ten frames ask nothing; eleven ask, and Cancel imports nothing.
    chosen = dir.filePath("g10.gif");
    form.addlast();
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(form.entries().size(), 19u);
    EXPECT_EQ(form.current(), 18);
    chosen = dir.filePath("g11.gif");
    form.addlast();
    EXPECT_EQ(asked, QStringList{PicGifQuestionText()});
    EXPECT_EQ(form.entries().size(), 19u);

    // Deleting the last entry shows the new last one.
    form.deleteCurrent();
    EXPECT_EQ(form.entries().size(), 18u);
    EXPECT_EQ(form.current(), 17);
    EXPECT_EQ(form.SpinEdit1->value(), 17);

    // Saved and read again: the same entries.
    chosen = dir.filePath("b");
    form.saveFile();
    EXPECT_FALSE(form.HasUnsavedEdits());
    const TPicRead back = ReadPicFile(dir.filePath("b.pic"));
    ASSERT_EQ(back.entries.size(), 18u);
    EXPECT_EQ(back.entries[2].xs, 70000);
    EXPECT_EQ(back.entries[3].xs, -7);

    // An entry that cannot be decoded is said in a message when it is shown, and stays.
    ASSERT_TRUE(WritePicFile(path, {six[0], Entry("not a picture")}).ok);
    asked.clear();
    form.openfile(path);
    EXPECT_TRUE(asked.isEmpty());
    form.SpinEdit1->setValue(1);
    EXPECT_EQ(asked, QStringList{PicUndecodableText(1)});
    EXPECT_EQ(form.entries().size(), 2u);

    // The only entry deleted leaves an empty list.
    ASSERT_TRUE(WritePicFile(path, {six[0]}).ok);
    form.openfile(path);
    form.deleteCurrent();
    EXPECT_TRUE(form.entries().empty());
    EXPECT_EQ(form.current(), -1);
    PictureToolFileHook = nullptr;
    DialogAnswerHook = nullptr;
}

// Pictures the view cannot draw: a header that claims 100000 x 100000 over a
// body of 10 bytes, a real 20000 x 20000 of zeros, 8000 x 6000, a BMP header and
// a GIF screen past the view's pixels, a PNG whose body is damaged, and the same
// from the clipboard. Each is refused with the picture import's message and the
// list stays as it was; pictures that fit still go in.
TEST(PicEditorWindow, PicturesTheViewCannotDrawStayOut)
{
    EnsureApplication();
    QTemporaryDir dir;
    const QString path = dir.filePath("a.pic");
    const std::vector<TPicdata> two{Entry(picfix::SolidPng(3, 3, 0xFF102030u), 4, 5),
                                    Entry(picfix::SolidPng(5, 2, 0xFF405060u))};
    ASSERT_TRUE(WritePicFile(path, two).ok);
    // A BMP's two headers for 3000 x 2000 at 24 bits, and no pixels.
    QByteArray bmpHeader(54, '\0');
    bmpHeader[0] = 'B';
    bmpHeader[1] = 'M';
    qToLittleEndian<uint32_t>(54, bmpHeader.data() + 10);
    qToLittleEndian<uint32_t>(40, bmpHeader.data() + 14);
    qToLittleEndian<int32_t>(3000, bmpHeader.data() + 18);
    qToLittleEndian<int32_t>(2000, bmpHeader.data() + 22);
    qToLittleEndian<uint16_t>(1, bmpHeader.data() + 26);
    qToLittleEndian<uint16_t>(24, bmpHeader.data() + 28);
    picfix::GifFrame dot;
    dot.width = dot.height = 1;
    dot.indices = {1};
    std::vector<picfix::PictureBomb> bombs = picfix::PngBombs();
    bombs.push_back({"large.bmp", bmpHeader, {3000, 2000}});
    bombs.push_back(
        {"large.gif", picfix::MakeGif(3000, 2000, {dot}, {0xFF000000u, 0xFFFFFFFFu}), {3000, 2000}});
    bombs.push_back({"empty.gif", QByteArray(), {}});
    QString chosen;
    PictureToolFileHook = [&](const QString &, TFileChoice) { return QStringList{chosen}; };
    QStringList messages;
    DialogAnswerHook = [&](const DialogRequest &r, QString &) {
        messages << r.text;
        return false;
    };
    PicEditor form;
    form.openfile(path);
    form.SpinEdit1->setValue(1);
    const auto unchanged = [&] {
        EXPECT_FALSE(form.HasUnsavedEdits());
        ASSERT_EQ(form.entries().size(), 2u);
        EXPECT_EQ(form.current(), 1);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(form.entries()[i].data, two[i].data);
            EXPECT_EQ(form.entries()[i].xs, two[i].xs);
        }
    };
    for (const picfix::PictureBomb &b : bombs) {
        SCOPED_TRACE(b.file);
        chosen = dir.filePath(b.file);
        WriteBytes(chosen, b.bytes);
        for (const bool last : {false, true}) {
            messages.clear();
            last ? form.addlast() : form.Addone();
            ASSERT_EQ(messages.size(), 1);
            if (b.size.isValid()) {
                EXPECT_EQ(messages[0],
                          ImportUnreadableText(chosen, ImportTooLargeText(b.size, HeadPortraitMaxPixels)));
            } else {
                EXPECT_TRUE(messages[0].startsWith(ImportUnreadableText(chosen, QString())))
                    << messages[0].toStdString();
            }
            unchanged();
        }
    }
    // A FIFO at the name chosen, of a picture read whole and of a GIF: named at once.
    for (const char *name : {"fifo.png", "fifo.gif"}) {
        SCOPED_TRACE(name);
        chosen = dir.filePath(name);
        ASSERT_EQ(::mkfifo(QFile::encodeName(chosen).constData(), 0666), 0);
        const FifoWatch watch(chosen);
        messages.clear();
        form.addlast();
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].contains(chosen) && messages[0].contains(QStringLiteral("命名管道")))
            << messages[0].toStdString();
        unchanged();
    }
    // The clipboard's picture, one row past the view's pixels.
    QImage wide(2049, 2048, QImage::Format_RGB32);
    wide.fill(Qt::gray);
    QApplication::clipboard()->setImage(wide);
    messages.clear();
    form.pasteFromClipboard();
    EXPECT_EQ(messages, QStringList{QStringLiteral("剪贴板中的") +
                                    ImportTooLargeText(wide.size(), HeadPortraitMaxPixels)});
    unchanged();

    // A PNG goes in as its bytes, a BMP as a PNG, a small clipboard picture replaces the entry.
    messages.clear();
    const QByteArray small = picfix::SolidPng(4, 3, 0xFF708090u);
    chosen = dir.filePath("small.png");
    WriteBytes(chosen, small);
    form.addlast();
    chosen = dir.filePath("small.bmp");
    ASSERT_TRUE(PicEntryImage(MakePicdata(small)).save(chosen, "BMP"));
    form.addlast();
    EXPECT_TRUE(messages.isEmpty());
    ASSERT_EQ(form.entries().size(), 4u);
    EXPECT_EQ(form.entries()[2].data, small);
    EXPECT_EQ(form.entries()[3].pictype, 1);
    EXPECT_EQ(PicEntryBitmap(form.entries()[3]).pixel(3, 2), 0xFF708090u);
    QImage two2(2, 2, QImage::Format_RGB32);
    two2.fill(Qt::gray);
    QApplication::clipboard()->setImage(two2);
    form.pasteFromClipboard();
    EXPECT_EQ(PicEntryImage(form.entries()[3]).size(), QSize(2, 2));
    EXPECT_TRUE(messages.isEmpty());
    PictureToolFileHook = nullptr;
    DialogAnswerHook = nullptr;
}

TEST(PicEditorWindow, NumberFieldsKeepTheirWidthsAndTheSaveDialogNamesTheOpenFile)
{
    EnsureApplication();
    QTemporaryDir dir;
    const QString path = dir.filePath("heads.pic");
    ASSERT_TRUE(WritePicFile(path, {Entry(picfix::SolidPng(3, 3, 0xFF102030u))}).ok);
    PicEditor form;
    form.openfile(path);
    form.show();
    const QList<QWidget *> fields = {form.SpinEdit1, form.SpinEdit2, form.SpinEdit3, form.Edit1, form.Edit2};
    std::vector<int> narrow, wide;
    for (const int width : {900, 1800}) {
        form.resize(width, 640);
        QCoreApplication::processEvents();
        for (QWidget *field : fields) {
            (width == 900 ? narrow : wide).push_back(field->width());
            EXPECT_GE(field->width(), field->minimumSizeHint().width()) << field->objectName().toStdString();
        }
    }
    // A wider window gives none of them more room.
    EXPECT_EQ(narrow, wide);
    // The range fields hold a seven-digit number whole and are no wider than the offsets' boxes need twice.
    for (QLineEdit *edit : {form.Edit1, form.Edit2}) {
        EXPECT_GT(edit->width(), edit->fontMetrics().horizontalAdvance(QStringLiteral("0000000")));
        EXPECT_LT(edit->width(), 2 * form.SpinEdit2->width());
    }

    // "保存文件" starts on the open file, in its folder.
    QStringList started;
    ModalDialogHook = [&](QDialog &dialog) {
        auto &files = static_cast<QFileDialog &>(dialog);
        started = files.selectedFiles();
        files.selectFile(dir.filePath("copy"));
        return int(QDialog::Accepted);
    };
    form.SpinEdit2->setValue(5);
    form.saveFile();
    ModalDialogHook = nullptr;
    EXPECT_EQ(started, QStringList{QFileInfo(path).absoluteFilePath()});
    const TPicRead copy = ReadPicFile(dir.filePath("copy.pic"));
    ASSERT_EQ(copy.entries.size(), 1u);
    EXPECT_EQ(copy.entries[0].xs, 5);
}
