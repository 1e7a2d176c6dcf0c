// Head portraits of the other engine: the editor's open, save, steps and
// replace, and the export dialog "雾岭头像导出" on its worker (files numbered from
// 1 around an empty item, alpha through the game palette, stop and close).
#include "pictures/ui/wlheadeditor.h"
#include "pictures/wlhead.h"

#include "fixtures/pictures_fixture.h"
#include "head/globals.h"
#include "pictures/pngcodec.h"
#include "pictures/ui/pngexportdialog.h"
#include "pictures/ui/toolfiles.h"
#include "platform/ui/dialogs.h"
#include "test_app.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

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

QByteArray Rle8(int w, int h, const std::vector<QByteArray> &rows)
{
    QByteArray b;
    for (int v : {w, h, 0, 0}) {
        b.append(char(v & 0xFF));
        b.append(char((v >> 8) & 0xFF));
    }
    for (const QByteArray &r : rows) {
        b.append(char(r.size()));
        b.append(r);
    }
    return b;
}

struct Answers {
    QStringList texts;
    QString label; // Label1 of the export dialog when a message came
    PngExportDialog *dialog = nullptr;
    Answers()
    {
        DialogAnswerHook = [this](const DialogRequest &r, QString &) {
            texts << r.text;
            if (dialog)
                label = dialog->Label1->text();
            return true;
        };
    }
    ~Answers() { DialogAnswerHook = nullptr; }
};

// Game palette entry 5 is the transparent colour (12, 28, 28 as .col values), 6 is red.
struct GamePaletteSet {
    std::array<uint8_t, 256> r = PaletteR, g = PaletteG, b = PaletteB;
    GamePaletteSet()
    {
        PaletteR[5] = 12 * 4;
        PaletteG[5] = 28 * 4;
        PaletteB[5] = 28 * 4;
        PaletteR[6] = 252;
        PaletteG[6] = 0;
        PaletteB[6] = 0;
    }
    ~GamePaletteSet()
    {
        PaletteR = r;
        PaletteG = g;
        PaletteB = b;
    }
};

} // namespace

TEST(WLHead, StepsAndReplacement)
{
    struct Step {
        int n, by, count, to;
    };
    for (const Step &s : {Step{95, 10, 100, 100}, Step{4, -10, 100, 1}, Step{1, -1, 3, 1}, Step{3, 1, 3, 3},
                          Step{2, 1, 3, 3}})
        EXPECT_EQ(WLHeadStep(s.n, s.by, s.count), s.to) << s.n << " " << s.by;
    EXPECT_EQ(WLHeadNumberText(3, 7), QStringLiteral("当前编号：3/7"));
    QString error;
    EXPECT_TRUE(CheckWLHeadReplacement(picfix::SolidPng(2, 2, 0xFF00FF00u), &error));
    EXPECT_FALSE(CheckWLHeadReplacement(Rle8(1, 1, {QByteArray("\x00\x01\x06", 3)}), &error));
    EXPECT_FALSE(CheckWLHeadReplacement(picfix::SolidPng(2, 2, 0).left(20), &error));
    EXPECT_EQ(error, QStringLiteral("所选文件不是可以读取的PNG图片，未替换。"));
    // A valid picture past what the view decodes is refused for its size, not as unreadable.
    EXPECT_FALSE(CheckWLHeadReplacement(picfix::ZeroPng(6000, 6000), &error));
    EXPECT_EQ(error, QStringLiteral("所选图片为 6000 x 6000 像素，超过此处能显示的 33554432 像素，未替换。"));
}

TEST(WLHeadEditor, OpenSaveReplaceAndDraw)
{
    EnsureApplication();
    GamePaletteSet palette;
    QTemporaryDir dir;
    const QString idx = dir.filePath("hdgrp.idx"), grp = dir.filePath("hdgrp.grp");
    const std::vector<Tgrppic> items{MakeGrppic(Rle8(2, 1, {QByteArray("\x00\x02\x06\x06", 4)})),
                                     MakeGrppic(picfix::SolidPng(3, 2, 0xFF0000FFu)),
                                     MakeGrppic(QByteArray("\x89PNG\r\n\x1a\nbroken", 14))};
    ASSERT_TRUE(WriteGrpArchive(items, idx, grp).ok);
    const QByteArray idxBytes = ReadBytes(idx), grpBytes = ReadBytes(grp);
    Answers a;
    WLHeadEditor form;
    // Nothing read: no save.
    form.Edit1->setText(idx);
    form.Edit2->setText(grp);
    form.saveArchive();
    EXPECT_EQ(a.texts.size(), 1);
    EXPECT_FALSE(a.texts.back().contains(QStringLiteral("保存成功")));
    form.openArchive();
    EXPECT_EQ(form.Label3->text(), QStringLiteral("当前编号：1/3"));
    EXPECT_EQ(form.shownPortrait().pixel(1, 0), 0xFFFC0000u); // palette entry 6
    EXPECT_EQ(form.shownPortrait().pixel(2, 0), 0xFFFFFFFFu);
    form.step(1);
    EXPECT_EQ(form.shownPortrait().pixel(2, 1), 0xFF0000FFu);
    form.step(1);
    EXPECT_EQ(a.texts.back(), WLHeadPngErrorText());
    EXPECT_EQ(form.shownPortrait().pixel(2, 1), 0xFF0000FFu); // the view keeps what it showed
    // Saving right after opening writes the same bytes.
    form.saveArchive();
    EXPECT_EQ(a.texts.back(), QStringLiteral("保存成功！"));
    EXPECT_EQ(ReadBytes(idx), idxBytes);
    EXPECT_EQ(ReadBytes(grp), grpBytes);
    // Replace: only a PNG.
    WriteBytes(dir.filePath("x.png"), "not a png at all");
    WriteBytes(dir.filePath("y.png"), picfix::SolidPng(1, 1, 0xFF00FF00u));
    QString chosen = dir.filePath("x.png");
    PictureToolFileHook = [&](const QString &, TFileChoice) { return QStringList{chosen}; };
    form.replacePortrait();
    EXPECT_EQ(headpics[2].data, items[2].data);
    EXPECT_FALSE(form.HasUnsavedEdits());
    // A FIFO chosen is named at once.
    chosen = dir.filePath("fifo.png");
    ASSERT_EQ(::mkfifo(QFile::encodeName(chosen).constData(), 0666), 0);
    {
        const FifoWatch watch(chosen);
        form.replacePortrait();
    }
    EXPECT_TRUE(a.texts.back().contains(chosen) && a.texts.back().contains(QStringLiteral("命名管道")))
        << a.texts.back().toStdString();
    EXPECT_EQ(headpics[2].data, items[2].data);
    EXPECT_FALSE(form.HasUnsavedEdits());
    chosen = dir.filePath("y.png");
    form.replacePortrait();
    EXPECT_EQ(headpics[2].data, picfix::SolidPng(1, 1, 0xFF00FF00u));
    EXPECT_TRUE(form.HasUnsavedEdits());
    PictureToolFileHook = nullptr;
    // A save that cannot be written says so.
    form.Edit1->setText(dir.filePath("no/such/folder/a.idx"));
    form.saveArchive();
    EXPECT_TRUE(a.texts.back().startsWith(QStringLiteral("保存出错！")));
    // Decreasing offsets read on sequentially; a missing file gives the reader's message.
    WriteBytes(idx, QByteArray("\x0a\0\0\0\x04\0\0\0", 8));
    WriteBytes(grp, QByteArray(14, 'z'));
    form.Edit1->setText(idx);
    form.openArchive(); // asks about the replaced portrait first (answered OK)
    ASSERT_EQ(headpics.size(), 2u);
    EXPECT_EQ(headpics[0].size, 10);
    EXPECT_EQ(headpics[1].size, 0);
    // An archive of no portraits: portrait 1 of 0, and the steps do nothing.
    WriteBytes(idx, QByteArray());
    WriteBytes(grp, QByteArray());
    form.openArchive();
    EXPECT_EQ(form.Label3->text(), QStringLiteral("当前编号：1/0"));
    form.step(10);
    EXPECT_EQ(form.Label3->text(), QStringLiteral("当前编号：1/0"));
    form.Edit2->setText(dir.filePath("none.grp"));
    form.openArchive();
    EXPECT_EQ(a.texts.back(), GrpMissingText());
    EXPECT_FALSE(form.loaded());
}

TEST(WLHeadExport, NumberedFilesAlphaStopAndClose)
{
    EnsureApplication();
    GamePaletteSet palette;
    QTemporaryDir dir;
    // Portrait 1: index 5 (the transparent colour), index 6, one pixel not drawn.
    headpics = {MakeGrppic(Rle8(3, 1, {QByteArray("\x00\x02\x05\x06", 4)})), MakeGrppic(QByteArray(8, '\x01')),
                MakeGrppic(picfix::SolidPng(2, 2, 0xFF123456u))};
    Answers a;
    PngExportDialog *dialog = GetWLHeadExportDialog();
    a.dialog = dialog;
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("雾岭头像导出"));
    dialog->Edit1->setText(dir.path()); // no trailing separator: the files still go inside
    dialog->startExport();
    headpics.clear(); // the worker has its own copy
    ASSERT_TRUE(dialog->WaitForExport());
    EXPECT_EQ(a.texts, QStringList{QStringLiteral("导出完成！")});
    EXPECT_EQ(a.label, QStringLiteral("进度3/3"));
    const QStringList files = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files, (QStringList{QStringLiteral("雾岭头像1.png"), QStringLiteral("雾岭头像3.png")}));
    const QImage first = DecodePngImage(ReadBytes(dir.filePath(QStringLiteral("雾岭头像1.png"))));
    ASSERT_EQ(first.size(), QSize(3, 1));
    EXPECT_EQ(qAlpha(first.pixel(0, 0)), 0);
    EXPECT_EQ(first.pixel(1, 0), 0xFFFC0000u);
    EXPECT_EQ(qAlpha(first.pixel(2, 0)), 0);
    EXPECT_EQ(ReadBytes(dir.filePath(QStringLiteral("雾岭头像3.png"))), picfix::SolidPng(2, 2, 0xFF123456u));

    // Stop during a long export: "终止导出！" and fewer files; close: no message.
    for (bool closeIt : {false, true}) {
        SCOPED_TRACE(closeIt ? "close" : "stop");
        QTemporaryDir out;
        headpics.assign(3000, MakeGrppic(picfix::EncodeRle8Item(picfix::DrawHeadPortrait(1))));
        a.texts.clear();
        dialog->Edit1->setText(out.path());
        dialog->startExport();
        if (closeIt)
            dialog->stopAndClose();
        else
            dialog->stopExport();
        ASSERT_TRUE(dialog->WaitForExport());
        EXPECT_EQ(a.texts, closeIt ? QStringList() : QStringList{QStringLiteral("终止导出！")});
        EXPECT_LT(QDir(out.path()).entryList(QDir::Files).size(), 3000);
        EXPECT_FALSE(dialog->running());
    }
    headpics.clear();
}
