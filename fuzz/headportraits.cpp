// libFuzzer target for the head-portrait archive reader: the count, the bytes
// of every entry and their picture, whatever the offsets say. The count may
// never claim more offsets than the file holds, an entry never reaches past the
// file, and a decoded picture stays within the portrait limit.
//
// The seeds are written by our own fixture code at start-up: a whole archive of
// three small PNG portraits, the same with one entry in another picture format,
// and a few damaged variants; they are handed to libFuzzer with -seed_inputs.
#include "fixtures/pictures_fixture.h"
#include "pictures/headportraits.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<QByteArray> Seeds()
{
    const QByteArray a = picfix::SolidPng(3, 2, qRgb(200, 30, 30));
    const QByteArray b = picfix::SolidPng(1, 1, qRgb(0, 0, 255));
    QByteArray bmp;
    {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(qRgb(10, 200, 10));
        QBuffer buf(&bmp);
        buf.open(QIODevice::WriteOnly);
        image.save(&buf, "BMP");
    }
    const QByteArray whole = picfix::MakeHeadPortraitArchive({a, b, a});
    QByteArray falling = whole;
    qToLittleEndian<int32_t>(8, falling.data() + 8); // entry 1 ends before it starts
    QByteArray past = whole;
    qToLittleEndian<int32_t>(int32_t(whole.size() + 40), past.data() + 12);
    return {whole, picfix::MakeHeadPortraitArchive({bmp, a}), falling, past, whole.left(20)};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QTemporaryDir dir;
    if (!dir.isValid())
        return 0;
    std::string list;
    const std::vector<QByteArray> seeds = Seeds();
    for (size_t i = 0; i < seeds.size(); ++i) {
        const QString path = dir.filePath(QStringLiteral("seed%1").arg(i));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(seeds[i]) != seeds[i].size())
            return 0;
        list += (list.empty() ? "" : ",") + QDir::toNativeSeparators(path).toStdString();
    }
    static std::string flag = "-seed_inputs=" + list;
    static std::vector<char *> args;
    args.assign(*argv, *argv + *argc);
    args.push_back(flag.data());
    args.push_back(nullptr);
    *argc = int(args.size()) - 1;
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer archive(&bytes);
    if (!archive.open(QIODevice::ReadOnly))
        return 0;
    const int count = HeadPortraitCount(archive);
    if (count < 0 || (count > 0 && qint64(count) > (qint64(size) - 4) / 4))
        std::abort();
    // Every entry of a small table, and entries the count does not have.
    for (int num = -1; num <= std::min(count, 8); ++num) {
        const QByteArray picture = HeadPortraitBytes(archive, num);
        if ((num < 0 || num >= count) && !picture.isEmpty())
            std::abort();
        if (picture.size() + HeadPortraitEntryHeader + 8 > qsizetype(size) && !picture.isEmpty())
            std::abort();
        const QImage image = DecodeHeadPortrait(picture);
        if (!image.isNull() && qint64(image.width()) * image.height() > (qint64(1) << 22))
            std::abort();
    }
    return 0;
}
