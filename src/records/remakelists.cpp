/*
 * Holds four fixed-size tables of 16-bit values in global arrays and moves them between memory and
 * their files. Slot numbers the values of every list in file order, so that reading and
 * RemakeListData can treat all four alike. ReadRemakeLists puts bytes beyond a list into
 * RemakeListTails, and RemakeListData appends them again, so a save keeps them. After a read that
 * sets failure no save should follow, because a list whose file could not be read is zero in
 * memory.
 */
#include "records/remakelists.h"

#include "core/filefit.h"
#include "head/globals.h"
#include "platform/fileread.h"
#include "platform/paths.h"
#include "platform/safewritefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <vector>

std::array<int16_t, LeaveCount> LeaveList{};
std::array<int16_t, EffectCount> EffectList{};
std::array<TMatchEntry, MatchCount> MatchList{};
std::array<int16_t, ExpCount> ExpList{};
std::array<QByteArray, 4> RemakeListTails;

namespace {

// The bytes go through uint8_t because char may be signed, and a byte of 0x80 or more would then
// spread its sign over the high byte. FE FF gives 0xFFFE, that is -2.
int16_t ReadLe16(const char *p)
{
    return int16_t(uint16_t(uint8_t(p[0])) | uint16_t(uint16_t(uint8_t(p[1])) << 8));
}

// The inverse of ReadLe16. Shifting and masking give the same file bytes whatever the byte order
// of the machine.
void WriteLe16(char *p, int16_t value)
{
    p[0] = char(uint16_t(value) & 0xff);
    p[1] = char(uint16_t(value) >> 8);
}

// Value k of a list in file order (the three fields of match entry i are values 3i to 3i+2).
int16_t &Slot(RemakeList list, int k)
{
    switch (list) {
    case RemakeList::Leave:
        return LeaveList[size_t(k)];
    case RemakeList::Effect:
        return EffectList[size_t(k)];
    case RemakeList::Match: {
        // Value 7 is in entry 7 / 3 = 2 and, with remainder 1, is its skill. k is not checked
        // here; the callers keep it below RemakeListBytes / 2.
        TMatchEntry &e = MatchList[size_t(k / 3)];
        return k % 3 == 0 ? e.weapon : k % 3 == 1 ? e.skill : e.bonus;
    }
    case RemakeList::Exp:
        break;
    }
    return ExpList[size_t(k)];
}

const char *ConfigName(RemakeList list)
{
    switch (list) {
    case RemakeList::Leave:
        return "Leave";
    case RemakeList::Effect:
        return "Effect";
    case RemakeList::Match:
        return "Match";
    case RemakeList::Exp:
        break;
    }
    return "Exp";
}

} // namespace

int RemakeListBytes(RemakeList list)
{
    switch (list) {
    case RemakeList::Leave:
        return LeaveCount * 2;
    case RemakeList::Effect:
        return EffectCount * 2;
    case RemakeList::Match:
        // Three 16-bit fields per entry; this has to agree with the division by 3 in Slot.
        return MatchCount * 6;
    case RemakeList::Exp:
        break;
    }
    return ExpCount * 2;
}

TRemakeListFiles RemakeListFiles()
{
    TRemakeListFiles files;
    // Must stand in the order of the RemakeList enumeration, since TRemakeListFiles::of uses its
    // value as the index.
    const QString *names[] = {&LeaveFile, &EffectFile, &MatchFile, &ExpFile};
    for (size_t k = 0; k < 4; ++k)
        files.path[k] = names[k]->isEmpty() ? QString() : GameFile(*names[k]);
    return files;
}

void ClearRemakeLists()
{
    LeaveList.fill(0);
    EffectList.fill(0);
    MatchList.fill(TMatchEntry{});
    ExpList.fill(0);
    for (QByteArray &tail : RemakeListTails)
        tail.clear();
}

namespace {

// The named files in file order: the set as every save and reading names it.
std::vector<QString> NamedFiles(const TRemakeListFiles &files)
{
    std::vector<QString> named;
    for (RemakeList list : RemakeListOrder)
        if (!files.of(list).isEmpty())
            named.push_back(files.of(list));
    return named;
}

} // namespace

TRemakeListsRead ReadRemakeLists(const TRemakeListFiles &files)
{
    TRemakeListsRead read;
    // Done before anything can fail, so no return path leaves values of an earlier reading behind.
    ClearRemakeLists();
    // The four are one set: a killed save of them is settled first, and no
    // save of them starts while they are read. Without their locks they are
    // read all the same (a file is always whole), stamped as they are then.
    SafeReadLock hold;
    if (SaveResult settled = RecoverFiles(NamedFiles(files), hold); !settled) {
        read.failure = settled.error;
        return read;
    }
    QStringList unreadable;
    for (RemakeList list : RemakeListOrder) {
        const QString &path = files.of(list);
        if (path.isEmpty())
            continue;
        const qint64 need = RemakeListBytes(list);
        QFile file(path);
        QString why;
        // exists follows links and is false for a link whose target is gone. The second test keeps
        // such a link from being taken as a missing file; it goes on to the opening instead.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
            read.problems.push_back({QString(), QDir::toNativeSeparators(path),
                                     QStringLiteral("文件不存在，列表按 0 读取，保存时新建")});
            continue;
        }
        if (!OpenFileToRead(file, why)) {
            // Collected rather than returned at once, so one message names all the files that
            // cannot be read.
            unreadable << QDir::toNativeSeparators(path) + QStringLiteral("：") + why;
            continue;
        }
        // Bounded: what grows while it is read is not read past the bound either.
        const QByteArray bytes = file.read(MaxRemakeListFileBytes + 1);
        // A read can fail after giving some bytes, so the error is checked before any value enters
        // the list.
        if (file.error() != QFileDevice::NoError) {
            unreadable << QDir::toNativeSeparators(path) + QStringLiteral("：") + file.errorString();
            continue;
        }
        // One byte more than the limit was asked for, which is how a larger file shows itself.
        if (bytes.size() > MaxRemakeListFileBytes) {
            unreadable << QDir::toNativeSeparators(path) +
                              QStringLiteral("：文件超过 %1 字节，不是列表文件").arg(MaxRemakeListFileBytes);
            continue;
        }
        // A value cut in half takes the byte there is, its other byte zero.
        const qsizetype have = std::min<qsizetype>(bytes.size(), need);
        // With 5 bytes, k runs over 0, 1 and 2, and the last value is made of byte 4 and a zero
        // high byte. Values after that stay 0 from the clearing.
        for (int k = 0; 2 * k < have; ++k) {
            const char pair[2] = {bytes[2 * k], 2 * k + 1 < have ? bytes[2 * k + 1] : '\0'};
            Slot(list, k) = ReadLe16(pair);
        }
        if (bytes.size() < need)
            read.problems.push_back(ShortFileProblem(path, bytes.size(), need));
        else if (bytes.size() > need) {
            // A Leave file of 206 bytes fills the list with the first 200 and keeps the last 6.
            RemakeListTails[size_t(list)] = bytes.mid(qsizetype(need));
            read.problems.push_back(LongFileProblem(path, bytes.size(), need, TExtraBytes::Kept));
        }
    }
    if (!unreadable.isEmpty())
        read.failure = RemakeUnreadableText + QLatin1Char('\n') + unreadable.join(QLatin1Char('\n'));
    return read;
}

QByteArray RemakeListData(RemakeList list)
{
    QByteArray bytes(RemakeListBytes(list), '\0');
    for (int k = 0; 2 * k < bytes.size(); ++k)
        WriteLe16(bytes.data() + 2 * k, Slot(list, k));
    return bytes + RemakeListTails[size_t(list)];
}

QStringList SaveRemakeLists(const TRemakeListFiles &files, QStringList *written)
{
    QStringList failures;
    std::vector<SafeFileBytes> set;
    for (RemakeList list : RemakeListOrder) {
        const QString &path = files.of(list);
        // A missing name does not stop the other lists from being saved, so failures may be
        // non-empty although files were written.
        if (path.isEmpty())
            failures.append(QStringLiteral("[file] %1: 未设置文件名").arg(QLatin1String(ConfigName(list))));
        else
            set.push_back({path, RemakeListData(list)});
    }
    const SaveResult saved = SafeWriteFiles(set);
    if (!saved) {
        failures.append(saved.error);
    } else if (written) {
        // The set is written as a whole or not at all, so the paths are reported only after
        // success.
        for (const SafeFileBytes &file : set)
            written->append(file.path);
    }
    return failures;
}

int16_t RemakeEditValue(const QString &text)
{
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok, 10);
    // "70000" becomes 70000 - 65536 = 4464 and "-1" stays -1. A number beyond 64 bits fails the
    // conversion and gives 0.
    return ok ? int16_t(uint16_t(uint64_t(value) & 0xffff)) : int16_t(0);
}
