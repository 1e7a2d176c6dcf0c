#include "pictures/imzformat.h"

#include "core/filefit.h"
#include "head/codecs.h"

#include "pictures/imzzip.h"
#include "platform/fileread.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/safewritefiles.h"
#include "platform/threads.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// No container comes near this many pictures; a count above it is damage, and
// refusing it keeps a small damaged file from claiming gigabytes of records.
constexpr int64_t MaxPictures = int64_t(1) << 20;

int32_t GetI32(const char *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return int32_t(qFromLittleEndian(v));
}

int16_t GetI16(const char *p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return int16_t(qFromLittleEndian(v));
}

void PutI32(char *&p, int32_t value)
{
    const uint32_t v = qToLittleEndian(uint32_t(value));
    std::memcpy(p, &v, 4);
    p += 4;
}

void PutI16(char *&p, int16_t value)
{
    const uint16_t v = qToLittleEndian(uint16_t(value));
    std::memcpy(p, &v, 2);
    p += 2;
}

QString Damaged(qint64 at)
{
    return QStringLiteral("IMZ文件已损坏：位置 %1 处的数据超出文件范围").arg(at);
}

int32_t PictureCount(const Timz &imz)
{
    return int32_t(std::clamp<int64_t>(imz.PNGnum, 0, int64_t(imz.imzPNG.size())));
}

// Blanks as the text routines trim them: every character up to the space.
QByteArrayView TrimBlanks(QByteArrayView text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && uchar(text[b]) <= ' ')
        ++b;
    while (e > b && uchar(text[e - 1]) <= ' ')
        --e;
    return text.sliced(b, e - b);
}

// A decimal integer with an optional sign and nothing else, within 32 bits.
bool ParseDecimal(QByteArrayView text, int32_t &value)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size())
        return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
        if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1)
            return false;
    }
    if (negative)
        v = -v;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return false;
    value = int32_t(v);
    return true;
}

// Splits at any of the separator bytes, dropping empty pieces.
std::vector<QByteArrayView> SplitAny(QByteArrayView text, const char *separators)
{
    std::vector<QByteArrayView> parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || (text[i] != '\0' && std::strchr(separators, text[i]))) {
            if (i > start)
                parts.push_back(text.sliced(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// Splits at one separator, keeping empty pieces.
std::vector<QByteArrayView> SplitAt(QByteArrayView text, char separator)
{
    std::vector<QByteArrayView> parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == separator) {
            parts.push_back(text.sliced(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

ImzResult Ok()
{
    ImzResult r;
    r.ok = true;
    return r;
}

ImzResult Fail(const QString &error)
{
    ImzResult r;
    r.error = error;
    return r;
}

bool ReadWholeFile(const QString &path, QByteArray &bytes, QString &error)
{
    if (QString why; !ReadFileToEnd(path, bytes, why, PictureFileMaxBytes)) {
        error = OpenFailureText(path, why);
        return false;
    }
    return true;
}

QString IndexTooLarge()
{
    return QStringLiteral("IMZ索引文件过大，贴图数超过 %1").arg(MaxPictures);
}

// The frames a picture is written as: (name, bytes) for every frame, an empty
// one too, so that the frames after it are still found and the count stays.
struct FrameFile {
    QString name;
    const QByteArray *bytes;
};

std::vector<FrameFile> FramesToWrite(int picture, const TimzPng &png)
{
    std::vector<FrameFile> files;
    const int frames = int(std::min<size_t>(std::max(png.frame, 0), png.framedata.size()));
    if (frames == 1) {
        files.push_back({ImzSingleFrameName(picture), &png.framedata[0].data});
    } else {
        for (int k = 0; k < frames; ++k)
            files.push_back({ImzFrameName(picture, k), &png.framedata[k].data});
    }
    return files;
}

// Names of picture i that a reader would take for frames it does not have:
// the single name before numbered frames, and the number after the last frame.
std::vector<QString> StaleFrameNames(int picture, const TimzPng &png)
{
    const int frames = int(std::min<size_t>(std::max(png.frame, 0), png.framedata.size()));
    if (frames == 1)
        return {};
    return {ImzSingleFrameName(picture), ImzFrameName(picture, frames)};
}

// Runs work(i) for every i below count on all cores; the first failure (in
// picture order) is the result, and no picture after a failure is started.
template <class Work> SaveResult ForEachPicture(int32_t count, TImzProgress *progress, const Work &work)
{
    if (progress)
        progress->total = std::max(count, 0);
    std::atomic<int32_t> next{0};
    std::atomic<int32_t> failedAt{std::numeric_limits<int32_t>::max()};
    std::mutex lock;
    SaveResult failure;
    auto run = [&]() {
        for (int32_t i = next++; i < count && i < failedAt.load(); i = next++) {
            SaveResult one = work(i);
            if (!one) {
                const std::lock_guard<std::mutex> guard(lock);
                if (i < failedAt.load()) {
                    failedAt = i;
                    failure = std::move(one);
                }
            }
            if (progress)
                ++progress->done;
        }
    };
    std::vector<std::thread> threads = StartThreads(std::min(CoreCount(), std::max(count, 1)) - 1, run);
    run();
    for (std::thread &t : threads)
        t.join();
    if (failedAt.load() < count)
        return failure;
    failure.ok = true;
    return failure;
}

} // namespace

QString ImzIndexName()
{
    const TIniFile ini(ConfigFilePath());
    const QString name = ini.ReadString(QStringLiteral("File"), QStringLiteral("ImzIndexFileName"),
                                        QStringLiteral("index.ka"));
    return name.trimmed().isEmpty() ? QStringLiteral("index.ka") : name;
}

QString ImzTextIndexName(const QString &indexName)
{
    for (qsizetype i = indexName.size() - 1; i >= 0; --i) {
        const QChar c = indexName[i];
        if (c == QLatin1Char('.'))
            return indexName.left(i) + QStringLiteral(".txt");
        if (c == QLatin1Char('\\') || c == QLatin1Char('/') || c == QLatin1Char(':'))
            break;
    }
    return indexName + QStringLiteral(".txt");
}

QString ImzSingleFrameName(int picture)
{
    return QString::number(picture) + QStringLiteral(".png");
}

QString ImzFrameName(int picture, int frame)
{
    return QString::number(picture) + QLatin1Char('_') + QString::number(frame) + QStringLiteral(".png");
}

void CalImzLen(Timz &imz)
{
    if (imz.PNGnum < 0)
        imz.PNGnum = 0;
    imz.imzPNG.resize(size_t(imz.PNGnum));
    for (TimzPng &png : imz.imzPNG) {
        if (png.frame < 0)
            png.frame = 0;
        png.framedata.resize(size_t(png.frame));
        png.framelen.resize(size_t(png.frame));
        int64_t len = 8 + 8 * int64_t(png.frame);
        for (int k = 0; k < png.frame; ++k) {
            png.framelen[k] = int32_t(
                std::min<qsizetype>(png.framedata[k].data.size(), std::numeric_limits<int32_t>::max()));
            len += png.framelen[k];
        }
        png.len = int32_t(std::min<int64_t>(len, std::numeric_limits<int32_t>::max()));
    }
}

ImzResult ReadImzBytes(const QByteArray &bytes, Timz &imz)
{
    imz = Timz();
    const qint64 size = bytes.size();
    const char *base = bytes.constData();
    if (size < 4)
        return Fail(Damaged(0));
    int32_t num = GetI32(base);
    if (num < 0)
        num = 0;
    if (num == 0)
        return Ok();
    if (4 + 4 * qint64(num) > size)
        return Fail(Damaged(4));
    if (num > MaxPictures)
        return Fail(IndexTooLarge());

    Timz result;
    result.PNGnum = num;
    result.imzPNG.resize(size_t(num));
    // A well-formed file gives every frame bytes of its own; identical frame
    // ranges share one copy, and distinct frames together cannot claim more
    // bytes than the file holds.
    QHash<quint64, QByteArray> shared;
    qint64 frameBytes = 0;
    qint64 frameCount = 0;
    for (int32_t i = 0; i < num; ++i) {
        const qint64 at = 4 + 4 * qint64(i);
        const qint64 entry = GetI32(base + at);
        if (entry < 0 || entry + 8 > size)
            return Fail(Damaged(at));
        TimzPng &png = result.imzPNG[size_t(i)];
        png.x = GetI16(base + entry);
        png.y = GetI16(base + entry + 2);
        int32_t frame = GetI32(base + entry + 4);
        if (frame < 0)
            frame = 0;
        const qint64 table = entry + 8;
        if (qint64(frame) > (size - table) / 8)
            return Fail(Damaged(entry + 4));
        frameCount += frame;
        if (frameCount > size / 8)
            return Fail(Damaged(entry + 4));
        png.frame = frame;
        png.framelen.resize(size_t(frame));
        png.framedata.resize(size_t(frame));
        for (int32_t k = 0; k < frame; ++k) {
            const qint64 record = table + 8 * qint64(k);
            const qint64 offset = GetI32(base + record);
            const qint64 length = GetI32(base + record + 4);
            if (offset < 0 || length < 0 || offset + length > size)
                return Fail(Damaged(record));
            const quint64 key = (quint64(offset) << 32) | quint64(length);
            auto found = shared.constFind(key);
            if (found == shared.constEnd()) {
                frameBytes += length;
                if (frameBytes > size)
                    return Fail(Damaged(record));
                found = shared.insert(key, bytes.mid(offset, length));
            }
            png.framelen[size_t(k)] = int32_t(length);
            png.framedata[size_t(k)].data = found.value();
        }
    }
    CalImzLen(result);
    imz = std::move(result);
    return Ok();
}

namespace {

// Where a file read into imz ends when it is laid out as a save lays it (each
// picture's entry, its frame table and its frames one after another from the
// start); -1 when its offsets go elsewhere. The file was checked by the read.
qint64 SavedLayoutEnd(const QByteArray &bytes, const Timz &imz)
{
    const char *base = bytes.constData();
    const int32_t num = PictureCount(imz);
    qint64 at = 4 + 4 * qint64(num);
    for (int32_t i = 0; i < num; ++i) {
        if (GetI32(base + 4 + 4 * qint64(i)) != at)
            return -1;
        const TimzPng &png = imz.imzPNG[size_t(i)];
        qint64 frameAt = at + 8 + 8 * qint64(png.frame);
        for (int32_t k = 0; k < png.frame; ++k) {
            if (GetI32(base + at + 8 + 8 * qint64(k)) != frameAt)
                return -1;
            frameAt += png.framelen[size_t(k)];
        }
        at = frameAt;
    }
    return at;
}

} // namespace

ImzResult ReadImzSingleFile(const QString &path, Timz &imz)
{
    imz = Timz();
    // The temporary of a save that was killed goes (a running one keeps its
    // own), and no save of the file starts while it is read.
    SafeReadLock hold;
    if (const SaveResult settled = RecoverFile(path, hold); !settled)
        return Fail(settled.error);
    QByteArray bytes;
    QString error;
    if (!ReadWholeFile(path, bytes, error))
        return Fail(error);
    ImzResult r = ReadImzBytes(bytes, imz);
    if (!r) {
        r.error = QDir::toNativeSeparators(path) + QStringLiteral("：") + r.error;
        return r;
    }
    // A save lays the pictures out one after another from the start: what it
    // would not give back as it stands is said.
    const qint64 end = SavedLayoutEnd(bytes, imz);
    if (end >= 0 && end < bytes.size())
        r.problems.push_back(LongFileProblem(path, bytes.size(), end, TExtraBytes::Dropped,
                                             QStringLiteral("在最后一张贴图之后")));
    else if (end < 0)
        r.problems.push_back(
            {QString(), QDir::toNativeSeparators(path),
             QStringLiteral("文件长 %1 字节，贴图数据之间有空隙、重叠或顺序不同，保存时按贴图顺序重写")
                 .arg(bytes.size())});
    return r;
}

bool ImzToBytes(Timz &imz, QByteArray &bytes, QString *error)
{
    CalImzLen(imz);
    const int32_t num = imz.PNGnum;
    int64_t total = 4 + 4 * int64_t(num);
    for (const TimzPng &png : imz.imzPNG) {
        total += 8 + 8 * int64_t(png.frame);
        for (const TPNGdata &d : png.framedata)
            total += d.data.size();
    }
    if (total > std::numeric_limits<int32_t>::max()) {
        if (error)
            *error = QStringLiteral("IMZ文件超过2GB，无法保存");
        return false;
    }
    bytes = QByteArray(qsizetype(total), Qt::Uninitialized);
    char *p = bytes.data();
    PutI32(p, num);
    int64_t entry = 4 + 4 * int64_t(num);
    for (const TimzPng &png : imz.imzPNG) {
        PutI32(p, int32_t(entry));
        entry += png.len;
    }
    entry = 4 + 4 * int64_t(num);
    for (const TimzPng &png : imz.imzPNG) {
        PutI16(p, png.x);
        PutI16(p, png.y);
        PutI32(p, png.frame);
        int64_t frameAt = entry + 8 + 8 * int64_t(png.frame);
        for (int k = 0; k < png.frame; ++k) {
            PutI32(p, int32_t(frameAt));
            PutI32(p, png.framelen[k]);
            frameAt += png.framelen[k];
        }
        for (const TPNGdata &d : png.framedata) {
            if (!d.data.isEmpty())
                std::memcpy(p, d.data.constData(), size_t(d.data.size()));
            p += d.data.size();
        }
        entry += png.len;
    }
    return true;
}

SaveResult WriteImzSingleFile(const QString &path, Timz &imz)
{
    QByteArray bytes;
    SaveResult result;
    if (!ImzToBytes(imz, bytes, &result.error))
        return result;
    return SafeWriteFile(path, bytes);
}

void ParseImzIndex(const QByteArray &bytes, Timz &imz)
{
    imz = Timz();
    const int64_t count = std::min<int64_t>(bytes.size() / 4, MaxPictures);
    imz.PNGnum = int32_t(count);
    imz.imzPNG.resize(size_t(count));
    const char *p = bytes.constData();
    for (int64_t i = 0; i < count; ++i) {
        imz.imzPNG[size_t(i)].x = GetI16(p + 4 * i);
        imz.imzPNG[size_t(i)].y = GetI16(p + 4 * i + 2);
    }
    CalImzLen(imz);
}

namespace {

// One line of a text index as the reader takes it.
struct TextIndexLine {
    int number = 0;          // counted from 1, blank lines too
    QByteArrayView text;     // trimmed
    bool open = false;       // the last line, without a line end
    bool read = false;       // picture, x and y read, the picture within the limit
    bool outOfRange = false; // read, but the picture is not
    bool extra = false;      // parts past x,y, not read
    int32_t n = -1, x = 0, y = 0;
    int32_t numbered = -1; // the picture a line that was not read names, when that much reads
};

// The lines that are not blank, each split as the readers split it: at ":",
// then the part after it at ",", the picture number without blanks around it,
// x and y trimmed.
std::vector<TextIndexLine> TextIndexLines(QByteArrayView bytes, int64_t limit)
{
    std::vector<TextIndexLine> lines;
    int number = 0;
    for (qsizetype at = 0; at < bytes.size();) {
        qsizetype end = at;
        while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n')
            ++end;
        TextIndexLine l;
        l.number = ++number;
        l.text = TrimBlanks(bytes.sliced(at, end - at));
        l.open = end == bytes.size();
        at = end + (end + 1 < bytes.size() && bytes[end] == '\r' && bytes[end + 1] == '\n' ? 2 : 1);
        if (l.text.isEmpty())
            continue;
        const std::vector<QByteArrayView> head = SplitAt(l.text, ':');
        const std::vector<QByteArrayView> xy =
            head.size() >= 2 ? SplitAt(head[1], ',') : std::vector<QByteArrayView>{};
        int32_t n = 0;
        const bool numbered = head.size() >= 2 && ParseDecimal(head[0], n);
        const bool inRange = numbered && n >= 0 && n < limit;
        if (inRange)
            l.numbered = n;
        if (numbered && xy.size() >= 2 && ParseDecimal(TrimBlanks(xy[0]), l.x) &&
            ParseDecimal(TrimBlanks(xy[1]), l.y)) {
            l.read = inRange;
            l.outOfRange = !inRange;
            l.n = inRange ? n : -1;
            l.extra = head.size() > 2 || xy.size() > 2;
        }
        lines.push_back(l);
    }
    return lines;
}

// The pictures the lines read, in file order (a later line for a picture wins).
void TakeTextIndexLines(const std::vector<TextIndexLine> &lines, Timz &imz)
{
    imz = Timz();
    int64_t count = 0;
    for (const TextIndexLine &l : lines)
        if (l.read)
            count = std::max<int64_t>(count, int64_t(l.n) + 1);
    imz.PNGnum = int32_t(count);
    imz.imzPNG.resize(size_t(count));
    for (const TextIndexLine &l : lines) {
        if (l.read) {
            imz.imzPNG[size_t(l.n)].x = int16_t(l.x);
            imz.imzPNG[size_t(l.n)].y = int16_t(l.y);
        }
    }
    CalImzLen(imz);
}

int64_t TextIndexLimit(int32_t binaryCount)
{
    return std::max<int64_t>(binaryCount, ImzTextIndexMaxPictures);
}

} // namespace

void ParseImzTextIndex(const QByteArray &bytes, Timz &imz, int32_t binaryCount)
{
    TakeTextIndexLines(TextIndexLines(bytes, TextIndexLimit(binaryCount)), imz);
}

void ReadImzOffsets(const QByteArray &binary, const QByteArray *text, Timz &imz, ConfigProblems *problems,
                    const QString &textName, const QString &binaryName)
{
    Timz fromBinary;
    ParseImzIndex(binary, fromBinary);
    if (!text) {
        imz = std::move(fromBinary);
        return;
    }
    const int64_t limit = TextIndexLimit(fromBinary.PNGnum);
    std::vector<TextIndexLine> lines = TextIndexLines(*text, limit);
    // What is said, a line each: the first few, and how many more. A file of
    // many such lines is said by its first few.
    constexpr qsizetype Shown = 5;
    QStringList said;
    qsizetype more = 0;
    const auto note = [&](const TextIndexLine &l, auto &&what) {
        if (!problems)
            return;
        if (said.size() == Shown) {
            ++more;
            return;
        }
        QString t = DecodeGameText(l.text.first(std::min<qsizetype>(l.text.size(), 40)).toByteArray());
        if (l.text.size() > 40)
            t += QStringLiteral("…");
        said << QStringLiteral("第 %1 行“%2”").arg(l.number).arg(t) + what();
    };
    // A last line without its line end may have been cut inside: the picture
    // it names keeps the offset of the binary index beside it, when that one
    // holds the picture; else the line is read as it stands.
    if (!lines.empty() && lines.back().open) {
        TextIndexLine &last = lines.back();
        const int32_t n = last.read ? last.n : last.numbered;
        if (n >= 0 && n < fromBinary.PNGnum) {
            const TimzPng &kept = fromBinary.imzPNG[size_t(n)];
            if (!last.read || last.extra || int16_t(last.x) != kept.x || int16_t(last.y) != kept.y)
                note(last, [&] {
                    return QStringLiteral("没有行尾，可能不完整，未读取；图片 %1 的偏移按 %2 取 %3,%4")
                        .arg(n)
                        .arg(QDir::toNativeSeparators(binaryName))
                        .arg(kept.x)
                        .arg(kept.y);
                });
            last.read = true;
            last.extra = false;
            last.n = n;
            last.x = kept.x;
            last.y = kept.y;
        } else if (last.read) {
            note(last, [] { return QStringLiteral("没有行尾，可能不完整，按此读取"); });
        }
    }
    // What the save, which writes one line a picture from the offsets read,
    // does not give back as the line had it.
    int32_t count = 0;
    for (const TextIndexLine &l : lines)
        count = std::max(count, l.read ? l.n + 1 : 0);
    std::vector<int> lineOf(size_t(count), -1); // the line that last named each picture
    for (size_t i = 0; i < lines.size(); ++i) {
        const TextIndexLine &l = lines[i];
        if (!l.read) {
            note(l, [&] {
                return (l.outOfRange ? QStringLiteral("的图片号不在 0 至 %1 之间").arg(limit - 1)
                                     : QStringLiteral("无法识别")) +
                       QStringLiteral("，未读取，保存时不写回");
            });
            continue;
        }
        if (const int before = lineOf[size_t(l.n)]; before >= 0)
            note(lines[size_t(before)], [&] {
                return QStringLiteral("与第 %1 行是同一张图片，按第 %1 行读取，这一行保存时不写回")
                    .arg(l.number);
            });
        lineOf[size_t(l.n)] = int(i);
        if (l.extra)
            note(l, [] { return QStringLiteral("在 x,y 之后的部分未读取，保存时不写回"); });
        if (int16_t(l.x) != l.x || int16_t(l.y) != l.y)
            note(l, [&] {
                return QStringLiteral("的偏移超出 16 位，按 %1,%2 读取").arg(int16_t(l.x)).arg(int16_t(l.y));
            });
    }
    TakeTextIndexLines(lines, imz);
    if (imz.PNGnum < fromBinary.PNGnum) {
        imz.PNGnum = fromBinary.PNGnum;
        CalImzLen(imz);
    }
    if (more > 0)
        said << QStringLiteral("另有 %1 处与此相同或相似").arg(more);
    if (!said.isEmpty())
        problems->push_back({QString(), QDir::toNativeSeparators(textName), said.join(QStringLiteral("；"))});
}

QByteArray ImzIndexBytes(const Timz &imz)
{
    const int32_t count = PictureCount(imz);
    QByteArray bytes(qsizetype(count) * 4, Qt::Uninitialized);
    char *p = bytes.data();
    for (int32_t i = 0; i < count; ++i) {
        PutI16(p, imz.imzPNG[size_t(i)].x);
        PutI16(p, imz.imzPNG[size_t(i)].y);
    }
    return bytes;
}

QByteArray ImzTextIndexBytes(const Timz &imz)
{
    QByteArray text;
    const int32_t count = PictureCount(imz);
    for (int32_t i = 0; i < count; ++i) {
        const TimzPng &png = imz.imzPNG[size_t(i)];
        if (png.x != 0 || png.y != 0) {
            text += QByteArray::number(i) + ':' + QByteArray::number(png.x) + ',' +
                    QByteArray::number(png.y) + "\r\n";
        }
    }
    return text;
}

TFightFrames ParseFightFrame(const QByteArray &bytes)
{
    TFightFrames counts{};
    const std::vector<QByteArrayView> tokens = SplitAny(bytes, "\n\r,");
    for (size_t i = 0; i + 1 < tokens.size(); i += 2) {
        int32_t kind, count;
        // Leading blanks are allowed, as "k, n" has one before the count.
        auto lead = [](QByteArrayView t) {
            qsizetype b = 0;
            while (b < t.size() && uchar(t[b]) <= ' ')
                ++b;
            return t.sliced(b);
        };
        if (!ParseDecimal(lead(tokens[i]), kind) || !ParseDecimal(lead(tokens[i + 1]), count))
            continue;
        if (kind >= 0 && kind < int32_t(counts.size()))
            counts[size_t(kind)] = count;
    }
    return counts;
}

QByteArray FightFrameBytes(const TFightFrames &counts)
{
    QByteArray text;
    for (size_t k = 0; k < counts.size(); ++k) {
        if (counts[k] != 0)
            text += QByteArray::number(qulonglong(k)) + ", " + QByteArray::number(counts[k]) + '\n';
    }
    return text;
}

// ---- folder form ----

TImzFolder::TImzFolder(const QString &path)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (p.isEmpty())
        p = QStringLiteral(".");
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    p = ResolveCaseInsensitive(p);
    present = QFileInfo(p).isDir();
    folder = p.endsWith(QLatin1Char('/')) ? p : p + QLatin1Char('/');
    if (!present)
        return;
    const QStringList entries =
        QDir(p).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    files.reserve(entries.size());
    for (const QString &entry : entries) {
        const QString key = entry.toCaseFolded();
        if (!files.contains(key))
            files.insert(key, entry);
    }
}

QString TImzFolder::find(const QString &name) const
{
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) {
        const QString resolved = ResolvePath(folder, name);
        return QFileInfo(resolved).isFile() ? resolved : QString();
    }
    const auto it = files.constFind(name.toCaseFolded());
    return it == files.constEnd() ? QString() : folder + it.value();
}

QString TImzFolder::target(const QString &name) const
{
    const QString existing = find(name);
    return existing.isEmpty() ? folder + name : existing;
}

ImzResult TImzFolder::readPicture(int picture, TimzPng &png) const
{
    png.frame = 0;
    png.framelen.clear();
    png.framedata.clear();
    png.PNG.clear();
    std::vector<QString> paths;
    const QString single = find(ImzSingleFrameName(picture));
    if (!single.isEmpty()) {
        paths.push_back(single);
    } else {
        for (int k = 0;; ++k) {
            const QString name = find(ImzFrameName(picture, k));
            if (name.isEmpty())
                break;
            paths.push_back(name);
        }
    }
    std::vector<TPNGdata> frames(paths.size());
    for (size_t k = 0; k < paths.size(); ++k) {
        QString error;
        if (!ReadWholeFile(paths[k], frames[k].data, error))
            return Fail(error);
    }
    png.frame = int32_t(frames.size());
    png.framedata = std::move(frames);
    png.framelen.resize(png.framedata.size());
    for (size_t k = 0; k < png.framedata.size(); ++k)
        png.framelen[k] = int32_t(png.framedata[k].data.size());
    png.len = 8 + 8 * png.frame;
    for (int32_t l : png.framelen)
        png.len += l;
    return Ok();
}

namespace {

// True when a save of the two indexes as a pair, or an unpack, left files in
// the folder, or a save or a reading of the container holds its lock.
bool SaveLeftFiles(const TImzFolder &folder, const QString &binaryTarget, const QString &textTarget,
                   const QString &owner)
{
    for (const QString &left :
         {PairCommitRecordName(binaryTarget), PairRollbackMarkName(binaryTarget),
          PairBackupName(binaryTarget), PairTemporaryName(binaryTarget), PairTemporaryName(textTarget),
          SafeLockName(binaryTarget), SafeLockName(textTarget), SafeLockName(owner), FolderSetPlanName(owner),
          FolderSetRecordName(owner)})
        if (!folder.find(QFileInfo(left).fileName()).isEmpty())
            return true;
    const QStringList names = folder.names();
    return std::any_of(names.begin(), names.end(), IsFolderSetFileName);
}

// Settles an interrupted unpack (the container's folder set), then an
// interrupted save of the two indexes as a pair; hold keeps the locks.
SaveResult SettleContainer(const QString &owner, const QString &binaryTarget, const QString &textTarget,
                           SafeReadLock &hold)
{
    if (SaveResult r = RecoverFolderSet(owner, hold); !r)
        return r;
    return RecoverPair(binaryTarget, textTarget, hold);
}

} // namespace

QString ImzFolderSetOwner(const TImzFolder &folder, const QString &indexName)
{
    if (!indexName.contains(QLatin1Char('/')) && !indexName.contains(QLatin1Char('\\')))
        return folder.target(indexName);
    QString name = indexName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return folder.path() + name.section(QLatin1Char('/'), -1);
}

namespace {

// A binary index whose last entry is cut short: its bytes are not read, so not written back.
void NoteIndexCut(const QByteArray &binary, const QString &name, ConfigProblems &problems)
{
    if (binary.size() % 4 != 0)
        problems.push_back(LongFileProblem(name, binary.size(), binary.size() / 4 * 4, TExtraBytes::Dropped,
                                           QStringLiteral("不足一项")));
}

} // namespace

ImzResult ReadImzFolderIndex(const TImzFolder &listed, const QString &indexName, bool honourTextIndex,
                             Timz &imz)
{
    imz = Timz();
    // An interrupted unpack, or save of the two indexes, is settled before
    // they are read (an unpack still running is waited for), and the folder is
    // listed again after it. No unpack or index save starts while they are read.
    const QString binaryTarget = listed.target(indexName);
    const QString textTarget = listed.target(ImzTextIndexName(indexName));
    const QString owner = ImzFolderSetOwner(listed, indexName);
    std::optional<TImzFolder> relisted;
    SafeReadLock hold;
    if (listed.exists()) {
        const bool left = SaveLeftFiles(listed, binaryTarget, textTarget, owner);
        if (const SaveResult settled = SettleContainer(owner, binaryTarget, textTarget, hold); !settled)
            return Fail(settled.error);
        if (left)
            relisted.emplace(listed.path());
    }
    const TImzFolder &folder = relisted ? *relisted : listed;
    const QString binaryPath = folder.find(indexName);
    const QString textPath = honourTextIndex ? folder.find(ImzTextIndexName(indexName)) : QString();
    if (binaryPath.isEmpty() && textPath.isEmpty()) {
        ImzResult missing = Fail(QStringLiteral("索引文件:") + QDir::toNativeSeparators(folder.path()) +
                                 indexName + QStringLiteral("不存在！"));
        missing.missing = true;
        return missing;
    }
    QByteArray binary, text;
    QString error;
    if (!binaryPath.isEmpty()) {
        if (QFileInfo(binaryPath).size() / 4 > MaxPictures)
            return Fail(QDir::toNativeSeparators(binaryPath) + QStringLiteral("：") + IndexTooLarge());
        if (!ReadWholeFile(binaryPath, binary, error))
            return Fail(error);
    }
    if (!textPath.isEmpty() && !ReadWholeFile(textPath, text, error))
        return Fail(error);
    ImzResult r = Ok();
    NoteIndexCut(binary, binaryPath, r.problems);
    ReadImzOffsets(binary, textPath.isEmpty() ? nullptr : &text, imz, &r.problems, textPath,
                   binaryPath.isEmpty() ? folder.target(indexName) : binaryPath);
    return r;
}

ImzResult ReadImzFolder(const QString &path, const QString &indexName, bool honourTextIndex, Timz &imz,
                        TImzProgress *progress)
{
    imz = Timz();
    // The container is read while no unpack or index save of it can start, so
    // that its index and its pictures are of one save.
    SafeReadLock hold;
    {
        const TImzFolder listed(path);
        if (listed.exists()) {
            const SaveResult settled =
                SettleContainer(ImzFolderSetOwner(listed, indexName), listed.target(indexName),
                                listed.target(ImzTextIndexName(indexName)), hold);
            if (!settled)
                return Fail(settled.error);
        }
    }
    const TImzFolder folder(path);
    Timz result;
    ImzResult r = ReadImzFolderIndex(folder, indexName, honourTextIndex, result);
    if (!r)
        return r;
    const SaveResult read = ForEachPicture(result.PNGnum, progress, [&](int32_t i) {
        const ImzResult one = folder.readPicture(i, result.imzPNG[size_t(i)]);
        SaveResult s;
        s.ok = one.ok;
        s.error = one.error;
        return s;
    });
    if (!read)
        return Fail(read.error);
    CalImzLen(result);
    imz = std::move(result);
    return r; // with what the indexes held that was not taken as it stood
}

namespace {

SaveResult WriteIndexesInto(const TImzFolder &folder, const Timz &imz, const QString &indexName)
{
    const QString binaryPath = folder.target(indexName);
    const QString textName = ImzTextIndexName(indexName);
    const QByteArray text = ImzTextIndexBytes(imz);
    if (!text.isEmpty())
        return SafeWritePair(binaryPath, ImzIndexBytes(imz), folder.target(textName), text);
    // What a save of the indexes as a pair left is settled before the index alone is written.
    SaveResult result = RecoverPair(binaryPath, folder.target(textName));
    if (result)
        result = SafeWriteFile(binaryPath, ImzIndexBytes(imz));
    if (!result)
        return result;
    const QString stale = folder.find(textName);
    if (!stale.isEmpty() && !QFile::remove(stale)) {
        result.ok = false;
        result.error = QStringLiteral("无法删除旧的文本索引 %1").arg(QDir::toNativeSeparators(stale));
    }
    return result;
}

// The folder the container goes into, made when it is not there; a missing
// parent of it is not made (a parent named in another encoding would
// otherwise get a look-alike beside it).
SaveResult MakeFolder(const QString &path, TImzFolder &folder)
{
    SaveResult result;
    folder = TImzFolder(path);
    if (!folder.exists()) {
        QString p = path;
        p.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (SaveResult made = SafeMakeFolder(p); !made)
            return made;
        folder = TImzFolder(p);
    }
    result.ok = folder.exists();
    if (!result.ok)
        result.error = QStringLiteral("无法创建目录 %1").arg(QDir::toNativeSeparators(path));
    return result;
}

} // namespace

SaveResult WriteImzFolderIndexes(const QString &path, const Timz &imz, const QString &indexName)
{
    TImzFolder folder(path);
    SaveResult result = MakeFolder(path, folder);
    if (!result)
        return result;
    return WriteIndexesInto(folder, imz, indexName);
}

SaveResult WriteImzFolder(const QString &path, const Timz &imz, const QString &indexName,
                          TImzProgress *progress)
{
    TImzFolder folder(path);
    SaveResult result = MakeFolder(path, folder);
    if (!result)
        return result;
    // The whole container is one set of the folder (SafeWriteFolderSet): every
    // frame, the indexes, and the removal of the names that would read back as
    // frames a picture does not have (and of a text index no longer wanted).
    // After a kill at any moment the next open gives the old container or the
    // new one, and no temporary stays.
    std::vector<SafeFileBytes> files;
    std::vector<int32_t> pictureOf; // of each file; -1 for the indexes
    std::vector<QString> remove;
    const int32_t count = PictureCount(imz);
    for (int32_t i = 0; i < count; ++i) {
        const TimzPng &png = imz.imzPNG[size_t(i)];
        for (const FrameFile &f : FramesToWrite(i, png)) {
            files.push_back({folder.target(f.name), *f.bytes});
            pictureOf.push_back(i);
        }
        for (const QString &name : StaleFrameNames(i, png))
            if (const QString found = folder.find(name); !found.isEmpty())
                remove.push_back(found);
    }
    const QString owner = ImzFolderSetOwner(folder, indexName);
    const QString binaryTarget = folder.target(indexName);
    const QString textName = ImzTextIndexName(indexName);
    const bool indexInside = owner == binaryTarget;
    if (indexInside) {
        files.push_back({binaryTarget, ImzIndexBytes(imz)});
        const QByteArray text = ImzTextIndexBytes(imz);
        if (!text.isEmpty())
            files.push_back({folder.target(textName), text});
        else if (const QString stale = folder.find(textName); !stale.isEmpty())
            remove.push_back(stale);
    }
    // A picture is done once all its frames are written; one without frames at once.
    std::vector<std::atomic<int>> left(size_t(std::max(count, 0)));
    for (int32_t p : pictureOf)
        ++left[size_t(p)];
    if (progress) {
        progress->total = std::max(count, 0);
        progress->done =
            int(std::count_if(left.begin(), left.end(), [](const std::atomic<int> &n) { return n == 0; }));
    }
    // What a save of the indexes as a pair left is settled first.
    if (!(result = RecoverPair(binaryTarget, folder.target(textName))))
        return result;
    result = SafeWriteFolderSet(owner, files, remove, [&](size_t file) {
        if (progress && file < pictureOf.size() && --left[size_t(pictureOf[file])] == 0)
            ++progress->done;
    });
    if (!result || indexInside)
        return result;
    // An index outside the folder (a name with a folder in it) follows the pictures.
    return WriteIndexesInto(folder, imz, indexName);
}

// ---- zip form ----

ImzResult ReadImzZipIndex(TImzZip &zip, const QString &indexName, bool honourTextIndex, Timz &imz)
{
    imz = Timz();
    const QByteArray binary = readzipfile(zip, indexName.toUtf8());
    if (binary.size() / 4 > MaxPictures)
        return Fail(IndexTooLarge());
    QByteArray text;
    const QString textName = ImzTextIndexName(indexName);
    if (honourTextIndex)
        text = readzipfile(zip, textName.toUtf8());
    ImzResult r = Ok();
    const auto entry = [&zip](const QString &name) {
        return QStringLiteral("%1 中的 %2").arg(QDir::toNativeSeparators(zip.fileName()), name);
    };
    NoteIndexCut(binary, entry(indexName), r.problems);
    ReadImzOffsets(binary, text.isEmpty() ? nullptr : &text, imz, &r.problems, entry(textName),
                   entry(indexName));
    if (const qint64 past = zip.bytesPastEnd(); past > 0)
        r.problems.push_back(LongFileProblem(zip.fileName(), zip.fileSize(), zip.fileSize() - past,
                                             TExtraBytes::Dropped, QStringLiteral("在压缩包的目录之后")));
    return r;
}

void ReadImzZipPicture(TImzZip &zip, int picture, TimzPng &png)
{
    png.frame = 0;
    png.framelen.clear();
    png.framedata.clear();
    png.PNG.clear();
    std::vector<QByteArray> names;
    const QByteArray single = ImzSingleFrameName(picture).toUtf8();
    if (zipfileexists(zip, single)) {
        names.push_back(single);
    } else {
        for (int k = 0;; ++k) {
            const QByteArray name = ImzFrameName(picture, k).toUtf8();
            if (!zipfileexists(zip, name))
                break;
            names.push_back(name);
        }
    }
    png.frame = int32_t(names.size());
    png.framedata.resize(names.size());
    png.framelen.resize(names.size());
    png.len = 8 + 8 * png.frame;
    for (size_t k = 0; k < names.size(); ++k) {
        png.framedata[k].data = readzipfile(zip, names[k]);
        png.framelen[k] = int32_t(png.framedata[k].data.size());
        png.len += png.framelen[k];
    }
}

ImzResult ReadImzZip(const QString &path, const QString &indexName, bool honourTextIndex, Timz &imz)
{
    imz = Timz();
    // As the single file: what a killed save left is settled first, and no
    // save of the archive starts while it is read.
    SafeReadLock hold;
    if (const SaveResult settled = RecoverFile(path, hold); !settled)
        return Fail(settled.error);
    QString why;
    std::unique_ptr<TImzZip> zip = openzip(path, ZIP_RDONLY, &why);
    if (!zip)
        return Fail(why.isEmpty() ? QStringLiteral("无法打开压缩包 %1").arg(QDir::toNativeSeparators(path))
                                  : why);
    Timz result;
    ImzResult r = ReadImzZipIndex(*zip, indexName, honourTextIndex, result);
    if (!r)
        return r;
    for (int32_t i = 0; i < result.PNGnum; ++i)
        ReadImzZipPicture(*zip, i, result.imzPNG[size_t(i)]);
    closezip(zip);
    CalImzLen(result);
    imz = std::move(result);
    return r; // with what the index and the archive held that a save does not write back
}

namespace {

bool WriteZipIndexes(TImzZip &zip, const Timz &imz, const QString &indexName)
{
    if (writezipfile(zip, indexName.toUtf8(), ImzIndexBytes(imz)) < 0)
        return false;
    const QByteArray textName = ImzTextIndexName(indexName).toUtf8();
    const QByteArray text = ImzTextIndexBytes(imz);
    if (!text.isEmpty())
        return writezipfile(zip, textName, text) >= 0;
    deletezipfile(zip, textName);
    return true;
}

SaveResult ZipFailure(const QString &path)
{
    SaveResult result;
    result.error = QStringLiteral("无法写入压缩包 %1").arg(QDir::toNativeSeparators(path));
    return result;
}

} // namespace

SaveResult WriteImzZipIndexes(const QString &path, const Timz &imz, const QString &indexName, bool create)
{
    std::unique_ptr<TImzZip> zip = openzip(path, create ? ZIP_CREATE : 0);
    if (!zip) {
        SaveResult result;
        result.error = QStringLiteral("无法打开压缩包 %1").arg(QDir::toNativeSeparators(path));
        return result;
    }
    if (!WriteZipIndexes(*zip, imz, indexName))
        return ZipFailure(path); // the archive is discarded unchanged
    return closezip(zip);
}

SaveResult WriteImzZip(const QString &path, const Timz &imz, const QString &indexName)
{
    std::unique_ptr<TImzZip> zip = openzip(path, ZIP_TRUNCATE);
    if (!zip)
        return ZipFailure(path);
    if (!WriteZipIndexes(*zip, imz, indexName))
        return ZipFailure(path);
    const int32_t count = PictureCount(imz);
    for (int32_t i = 0; i < count; ++i) {
        for (const FrameFile &f : FramesToWrite(i, imz.imzPNG[size_t(i)])) {
            if (writezipfile(*zip, f.name.toUtf8(), *f.bytes) < 0)
                return ZipFailure(path);
        }
    }
    return closezip(zip);
}
