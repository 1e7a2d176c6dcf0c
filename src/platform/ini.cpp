/*
 * Reads ini files in three text forms and changes single values while leaving the other bytes as
 * they are. Parse picks the form from the byte order mark, splits raw into lines by byte offset
 * and builds sections whose entries point back to their lines. Reads use this index alone.
 * WriteString first refreshes it from the disk, splices the new text into a copy of raw, saves
 * that and parses it again, so offsets and bytes keep matching. The functions at the end split
 * list values and set the global folder and file name from which ConfigFilePath is built.
 */
#include "platform/ini.h"

#include "platform/fileread.h"
#include "platform/paths.h"
#include "platform/safewrite.h"
#include "platform/sharedstate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unicode/ucnv.h>

#include <cerrno>
#include <sys/stat.h>

#include <vector>

namespace {

// More than an ini file of the game holds by far: what is larger is no ini
// file and is not read.
constexpr qint64 IniMaxBytes = 16 << 20;

// In UTF-16 units. The cut is made when a value is read; the index keeps the whole value, and
// writes are not cut.
constexpr int MaxValueLength = 2047;

// Parse chooses by the byte order mark alone: a file without one is taken as Ansi936, even if it
// holds UTF-8.
enum class IniForm { Ansi936, Utf8, Utf16Le };

// Code page 936 through ICU, privately: the configuration must not wait for
// the game-text codecs and never uses their settings.
class Cp936 {
  public:
    Cp936()
    {
        UErrorCode status = U_ZERO_ERROR;
        cnv = ucnv_open("windows-936-2000", &status);
        if (U_FAILURE(status)) {
            // With no converter, Decode and Encode fall back on Latin-1, so ASCII names and values
            // still work.
            cnv = nullptr;
            return;
        }
        status = U_ZERO_ERROR;
        // A character the code page lacks is written as '?'.
        ucnv_setSubstChars(cnv, "?", 1, &status);
    }
    ~Cp936()
    {
        if (cnv)
            ucnv_close(cnv);
    }
    // A copy would close the same converter a second time.
    Cp936(const Cp936 &) = delete;
    Cp936 &operator=(const Cp936 &) = delete;

    QString Decode(const char *bytes, int length)
    {
        if (length <= 0)
            return QString();
        bool ascii = true;
        // Pure ASCII is the same in Latin-1 and needs no converter.
        for (int i = 0; i < length && ascii; ++i)
            ascii = static_cast<unsigned char>(bytes[i]) < 0x80;
        if (ascii || !cnv)
            return QString::fromLatin1(bytes, length);
        QString out(length, Qt::Uninitialized); // never more UTF-16 units than bytes
        UErrorCode status = U_ZERO_ERROR;
        ucnv_resetToUnicode(cnv);
        const int32_t n = ucnv_toUChars(cnv, reinterpret_cast<UChar *>(out.data()), int32_t(out.size()),
                                        bytes, length, &status);
        // ICU gives this warning when the text fills the buffer and leaves no room for a final
        // zero. That is fine here, since the length comes from n.
        if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING)
            return QString::fromLatin1(bytes, length);
        // The bytes D6 D0 31 are one Chinese character and a digit: 3 units were reserved, n is 2,
        // and the third is cut off.
        out.truncate(n);
        return out;
    }

    QByteArray Encode(const QString &text)
    {
        if (text.isEmpty())
            return QByteArray();
        if (!cnv)
            return text.toLatin1();
        QByteArray out(text.size() * 2 + 8, Qt::Uninitialized);
        UErrorCode status = U_ZERO_ERROR;
        ucnv_resetFromUnicode(cnv);
        int32_t n =
            ucnv_fromUChars(cnv, out.data(), int32_t(out.size()),
                            reinterpret_cast<const UChar *>(text.constData()), int32_t(text.size()), &status);
        // On overflow ICU still returns the full length needed, so the second try with n bytes has
        // room for all of the text.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(n);
            status = U_ZERO_ERROR;
            ucnv_resetFromUnicode(cnv);
            n = ucnv_fromUChars(cnv, out.data(), int32_t(out.size()),
                                reinterpret_cast<const UChar *>(text.constData()), int32_t(text.size()),
                                &status);
        }
        if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING)
            return text.toLatin1();
        out.truncate(n);
        return out;
    }

  private:
    UConverter *cnv = nullptr;
};

// One converter per thread, opened at its first use: a converter keeps state while it works and
// must not serve two threads at once.
Cp936 &ThreadCp936()
{
    thread_local Cp936 converter;
    return converter;
}

// The profile rules trim blanks only; a full-width blank is part of a Chinese value.
inline bool IsBlank(QChar c)
{
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\r' || u == '\n' || u == '\v' || u == '\f' || u == 0x1A;
}

// The result is a view into s, so the string behind s must outlive it. Text of blanks alone gives
// an empty view: b reaches e, and the second loop does not start.
QStringView Trimmed(QStringView s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

// For names that are trimmed already; names from callers go through LookupKey, which gives the
// same form.
inline QString Fold(const QString &s)
{
    return s.toCaseFolded();
}

// The lookup form of a name given by a caller: blanks around it do not count.
QString LookupKey(const QString &s)
{
    // The test for empty comes first, because front() and back() need at least one character.
    if (s.isEmpty() || (!IsBlank(s.front()) && !IsBlank(s.back())))
        return s.toCaseFolded(); // no copy when the name is already folded
    return Trimmed(s).toString().toCaseFolded();
}

// Offsets count from the start of raw, byte order mark included. offset + length + endLength is
// where the next line starts, which WriteString uses as its place to insert.
struct Line {
    qsizetype offset = 0;    // byte offset of the content
    qsizetype length = 0;    // bytes of the content, without the line ending
    qsizetype endLength = 0; // 0 (last line), 1 or 2 bytes (LF / CRLF), doubled in UTF-16
};

// key keeps the spelling of the file, while the folded form stands in Section::keys. line is an
// index into Impl::lines and leads a write back to the bytes.
struct Entry {
    QString key;
    QString value; // after trimming and quote removal, before the length cut
    int line = 0;
};

struct Section {
    QString name;
    int headerLine = -1;
    // Starts as the heading's own line, so that the first key of an empty section goes right below
    // the heading.
    int lastKeyLine = -1;       // where a new key goes after
    std::vector<Entry> entries; // first occurrence of each key, file order
    QHash<QString, int> keys;   // folded key -> index into entries
};

} // namespace

// lines, sections and sectionIndex describe exactly the bytes in raw. Changing raw without a new
// Parse would leave offsets that point at the wrong text.
struct TIniFile::Impl {
    QString path;
    bool exists = false;
    IniForm form = IniForm::Ansi936;
    int bomLength = 0;
    QByteArray eol = QByteArrayLiteral("\r\n"); // in the file's text form
    QByteArray raw;
    std::vector<Line> lines;
    std::vector<Section> sections;
    QHash<QString, int> sectionIndex; // folded name -> first section of that name
    QString lastError;                // why the last write failed

    QString DecodeLine(const Line &line) const;
    QByteArray Encode(const QString &text) const;
    void Parse(const QByteArray &bytes, bool fileExists);
    const Entry *Find(const QString &section, const QString &key) const;
    bool RefreshFromDisk(QString &why);
};

QString TIniFile::Impl::DecodeLine(const Line &line) const
{
    const char *p = raw.constData() + line.offset;
    switch (form) {
    case IniForm::Utf16Le:
        // length counts bytes, and the call wants 16-bit units. Parse cuts lines at whole units,
        // so nothing is lost in the division.
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(p), line.length / 2);
    case IniForm::Utf8:
        return QString::fromUtf8(p, line.length);
    case IniForm::Ansi936:
        break;
    }
    return ThreadCp936().Decode(p, int(line.length));
}

QByteArray TIniFile::Impl::Encode(const QString &text) const
{
    switch (form) {
    case IniForm::Utf16Le: {
        QByteArray out(text.size() * 2, Qt::Uninitialized);
        // Low byte first: '=' (U+003D) becomes 3D 00. No byte order mark is added, because the
        // result is spliced into the middle of a file.
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t u = text[i].unicode();
            out[2 * i] = char(u & 0xFF);
            out[2 * i + 1] = char(u >> 8);
        }
        return out;
    }
    case IniForm::Utf8:
        return text.toUtf8();
    case IniForm::Ansi936:
        break;
    }
    return ThreadCp936().Encode(text);
}

void TIniFile::Impl::Parse(const QByteArray &bytes, bool fileExists)
{
    raw = bytes;
    exists = fileExists;
    lines.clear();
    sections.clear();
    sectionIndex.clear();
    form = IniForm::Ansi936;
    bomLength = 0;
    // The casts matter: where char is signed, a byte 0xFF would compare as -1 and never equal
    // 0xFF.
    if (raw.size() >= 2 && uchar(raw[0]) == 0xFF && uchar(raw[1]) == 0xFE) {
        form = IniForm::Utf16Le;
        bomLength = 2;
    } else if (raw.size() >= 3 && uchar(raw[0]) == 0xEF && uchar(raw[1]) == 0xBB && uchar(raw[2]) == 0xBF) {
        form = IniForm::Utf8;
        bomLength = 3;
    }
    const int unit = form == IniForm::Utf16Le ? 2 : 1;
    eol.clear();

    // Split into lines at LF (CRLF kept as the ending), in code units of the form.
    const char *data = raw.constData();
    // Rounded down to whole units. A UTF-16 file of 9 bytes gives 2 + (9 - 2) / 2 * 2 = 8, and the
    // ninth byte belongs to no line but stays in raw.
    const qsizetype end = bomLength + (raw.size() - bomLength) / unit * unit;
    qsizetype start = bomLength;
    auto isUnit = [&](qsizetype at, char c) {
        // In UTF-16 both bytes must fit: U+4E0A is stored as 0A 4E and would pass for a line feed
        // by its first byte alone.
        return unit == 1 ? data[at] == c : (data[at] == c && data[at + 1] == 0);
    };
    for (qsizetype at = bomLength; at < end; at += unit) {
        if (!isUnit(at, '\n'))
            continue;
        Line line;
        line.offset = start;
        qsizetype contentEnd = at;
        // For "a=1\r\n" at offset 0 the line feed is at 4, so contentEnd becomes 3, length 3,
        // endLength 2, and the next line starts at 5. The comparison with start keeps the step
        // back inside this line.
        if (contentEnd - unit >= start && isUnit(contentEnd - unit, '\r'))
            contentEnd -= unit;
        line.length = contentEnd - start;
        line.endLength = at + unit - contentEnd;
        // The file's first line ending is the one that added lines get, copied as bytes and so
        // already in the right form.
        if (eol.isEmpty())
            eol = raw.mid(contentEnd, line.endLength);
        lines.push_back(line);
        start = at + unit;
    }
    // A file that ends with a line ending gets no extra empty line; endLength 0 therefore marks a
    // last line that is not closed.
    if (start < end)
        lines.push_back(Line{start, end - start, 0});
    if (eol.isEmpty())
        eol = Encode(QStringLiteral("\r\n"));

    Section *current = nullptr;
    for (int i = 0; i < int(lines.size()); ++i) {
        // t is a view into text, so whatever is kept beyond this round is copied with toString().
        const QString text = DecodeLine(lines[i]);
        const QStringView t = Trimmed(text);
        if (t.isEmpty() || t[0] == QLatin1Char(';'))
            continue;
        if (t[0] == QLatin1Char('[')) {
            const qsizetype close = t.indexOf(QLatin1Char(']'));
            // Text after ']' is ignored. A line with '[' but no ']' is no heading and goes on to
            // the key test below.
            if (close > 0) {
                Section s;
                s.name = Trimmed(t.mid(1, close - 1)).toString();
                s.headerLine = i;
                s.lastKeyLine = i;
                sections.push_back(std::move(s));
                const int index = int(sections.size()) - 1;
                const QString folded = Fold(sections.back().name);
                // A later section of the same name stays in sections and collects its own keys,
                // but lookups by name reach the first one.
                if (!sectionIndex.contains(folded))
                    sectionIndex.insert(folded, index);
                // push_back may have moved all sections, so the pointer is taken anew; the old one
                // is not used again.
                current = &sections.back();
                continue;
            }
        }
        const qsizetype eq = t.indexOf(QLatin1Char('='));
        if (eq < 0 || !current)
            continue; // neither a key nor inside a section: kept, never read
        // Set before the test for duplicates, so that a new key also goes after a repeated one.
        current->lastKeyLine = i;
        QString key = Trimmed(t.left(eq)).toString();
        const QString folded = Fold(key);
        if (current->keys.contains(folded))
            continue; // the first of duplicate keys wins
        // The first '=' divides: "a=b=c" is the key a with the value b=c. A ';' behind a value is
        // part of it.
        QStringView value = Trimmed(t.mid(eq + 1));
        // One matching pair is removed, and blanks inside it survive. The size test keeps a lone
        // quote, which is both first and last character, from being taken for a pair.
        if (value.size() >= 2 && (value[0] == QLatin1Char('"') || value[0] == QLatin1Char('\'')) &&
            value.back() == value[0])
            value = value.mid(1, value.size() - 2);
        // Must come before the push_back: the size at this point is the index the new entry will
        // get.
        current->keys.insert(folded, int(current->entries.size()));
        current->entries.push_back(Entry{std::move(key), value.toString(), i});
    }
}

// The pointer leads into sections and is valid until the next Parse. nullptr means that the
// section or the key is missing; a key with an empty value is found.
const Entry *TIniFile::Impl::Find(const QString &section, const QString &key) const
{
    const auto s = sectionIndex.constFind(LookupKey(section));
    if (s == sectionIndex.constEnd())
        return nullptr;
    const Section &sec = sections[size_t(*s)];
    const auto k = sec.keys.constFind(LookupKey(key));
    if (k == sec.keys.constEnd())
        return nullptr;
    return &sec.entries[size_t(*k)];
}

// A write starts from the file as it is now, so that a change made through
// another object or program since this one was opened is not undone; where
// what stands at the name cannot be read (no regular file, too large), the
// write does not go ahead: false with why.
bool TIniFile::Impl::RefreshFromDisk(QString &why)
{
    struct stat st;
    // A file that is gone is no obstacle: the index is emptied and the write makes a new file.
    // With any other error the read below decides and gives the reason.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT) {
        if (exists || !raw.isEmpty())
            Parse(QByteArray(), false);
        return true;
    }
    QByteArray now;
    if (!ReadFileToEnd(path, now, why, IniMaxBytes))
        return false;
    // Equal bytes need no new index. exists is tested as well, because an empty file that has just
    // appeared has the same bytes as no file.
    if (!exists || now != raw)
        Parse(now, true);
    return true;
}

TIniFile::TIniFile(const QString &path) : d(std::make_unique<Impl>())
{
    d->path = path;
    QByteArray bytes;
    QString why;
    // A file that cannot be read gives an empty index, and FileExists then says false. why is
    // dropped; WriteString reads again and reports its own reason.
    const bool found = ReadFileToEnd(path, bytes, why, IniMaxBytes);
    d->Parse(found ? bytes : QByteArray(), found);
}

TIniFile::~TIniFile() = default;

const QString &TIniFile::FileName() const
{
    return d->path;
}

bool TIniFile::FileExists() const
{
    // As of the last read or write through this object, not a fresh look at the disk.
    return d->exists;
}

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &def) const
{
    const Entry *e = d->Find(section, key);
    // def stands for a missing key only; a key with nothing after '=' gives an empty string.
    if (!e)
        return def;
    return e->value.size() > MaxValueLength ? e->value.left(MaxValueLength) : e->value;
}

namespace {

// Decimal with an optional sign, or '$' / "0x" hexadecimal of up to 32 bits.
bool ParseIniInteger(QStringView text, int32_t &value)
{
    QStringView t = Trimmed(text);
    bool negative = false;
    if (!t.isEmpty() && (t[0] == QLatin1Char('-') || t[0] == QLatin1Char('+'))) {
        negative = t[0] == QLatin1Char('-');
        t = t.mid(1);
    }
    int base = 10;
    if (t.startsWith(QLatin1Char('$'))) {
        base = 16;
        t = t.mid(1);
    } else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        t = t.mid(2);
    }
    // A sign or a hexadecimal prefix alone is no number.
    if (t.isEmpty())
        return false;
    uint64_t n = 0;
    for (QChar c : t) {
        const char16_t u = c.unicode();
        int digit;
        if (u >= '0' && u <= '9')
            digit = u - '0';
        else if (base == 16 && u >= 'a' && u <= 'f')
            digit = u - 'a' + 10;
        else if (base == 16 && u >= 'A' && u <= 'F')
            digit = u - 'A' + 10;
        else
            return false;
        n = n * uint64_t(base) + uint64_t(digit);
        // Tested after every digit, so n is at most 0xFFFFFFFF before the next step, and times 16
        // plus 15 still fits in 64 bits.
        if (n > 0xFFFFFFFFull)
            return false;
    }
    if (base == 10) {
        // The negative side reaches one further: -2147483648 is accepted, 2147483648 is not.
        if (negative ? n > 0x80000000ull : n > 0x7FFFFFFFull)
            return false;
        // Negated in 64 bits, because 2147483648 itself does not fit in an int32_t.
        value = negative ? int32_t(-int64_t(n)) : int32_t(n);
        return true;
    }
    // $FFFFFFFF gives -1, and -$10 gives -16.
    const int32_t bits = int32_t(uint32_t(n)); // hex gives the 32-bit pattern
    value = negative ? int32_t(-int64_t(bits)) : bits;
    return true;
}

} // namespace

int32_t TIniFile::ReadInteger(const QString &section, const QString &key, int32_t def) const
{
    const Entry *e = d->Find(section, key);
    if (!e)
        return def;
    int32_t value = 0;
    // Text that is no number, or one out of range, gives def just like a missing key.
    return ParseIniInteger(QStringView(e->value).left(MaxValueLength), value) ? value : def;
}

bool TIniFile::ReadBool(const QString &section, const QString &key, bool def) const
{
    // Any number but 0 is true. A word such as "true" is no number, so it gives def.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool TIniFile::ValueExists(const QString &section, const QString &key) const
{
    return d->Find(section, key) != nullptr;
}

bool TIniFile::SectionExists(const QString &section) const
{
    return d->sectionIndex.contains(LookupKey(section));
}

QStringList TIniFile::ReadSection(const QString &section) const
{
    QStringList keys;
    const auto s = d->sectionIndex.constFind(LookupKey(section));
    if (s == d->sectionIndex.constEnd())
        return keys;
    const Section &sec = d->sections[size_t(*s)];
    keys.reserve(qsizetype(sec.entries.size()));
    // Keys come in file order and in the file's spelling, each once, since Parse keeps the first
    // of duplicates.
    for (const Entry &e : sec.entries)
        keys.append(e.key);
    return keys;
}

QStringList TIniFile::ReadSections() const
{
    QStringList names;
    for (const Section &s : d->sections) {
        // Lets through only the section the index leads to, so a repeated name is listed once. s
        // has to be a reference into the vector for the pointer difference to be its index.
        if (d->sectionIndex.value(Fold(s.name)) == int(&s - d->sections.data()))
            names.append(s.name);
    }
    return names;
}

bool TIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    d->lastError.clear();
    if (QString why; !d->RefreshFromDisk(why)) {
        d->lastError = QStringLiteral("无法读取 %1：%2；未写入").arg(QDir::toNativeSeparators(d->path), why);
        return false;
    }
    Impl &m = *d;
    // Trimmed as Parse would trim them, so that a name written now is found under the same key
    // afterwards.
    const QString sectionName = Trimmed(section).toString();
    const QString keyName = Trimmed(key).toString();
    // The work is done on a copy; raw and the index change only after the save has succeeded.
    QByteArray bytes = m.raw;
    const int unit = m.form == IniForm::Utf16Le ? 2 : 1;
    auto isUnit = [&](qsizetype at, char c) {
        return unit == 1 ? bytes[at] == c : (bytes[at] == c && bytes[at + 1] == 0);
    };
    if (const Entry *e = m.Find(sectionName, keyName)) {
        // Only the value part of the key's own line changes: the key's spelling,
        // the blanks around '=' and the line ending stay byte for byte. '=' is
        // never part of a multi-byte character in these forms.
        const Line &line = m.lines[size_t(e->line)];
        const qsizetype end = line.offset + line.length;
        qsizetype at = line.offset;
        // Parse made the entry from this line, so the '=' is there.
        while (at < end && !isUnit(at, '='))
            at += unit;
        at += unit;
        while (at < end && (isUnit(at, ' ') || isUnit(at, '\t')))
            at += unit;
        const QByteArray encoded = m.Encode(value);
        if (m.exists && bytes.mid(at, end - at) == encoded)
            return true;
        // For "Key = old" at offset 0, '=' is at 4, at becomes 6 and end is 9: bytes 6 to 8 are
        // replaced. Quotes and trailing blanks of the old value go with it.
        bytes.replace(at, end - at, encoded);
    } else {
        const QByteArray newLine = m.Encode(keyName + QLatin1Char('=') + value);
        const auto s = m.sectionIndex.constFind(Fold(sectionName));
        if (s != m.sectionIndex.constEnd()) {
            // After the section's last key, so that comments and blank lines
            // before the next heading stay where they are.
            const Line &after = m.lines[size_t(m.sections[size_t(*s)].lastKeyLine)];
            // The start of the line after the last key, or the end of the text when that was the
            // last line.
            const qsizetype at = after.offset + after.length + after.endLength;
            // An unclosed last line is closed first, and the new one takes its place as the
            // unclosed last line.
            if (after.endLength == 0)
                bytes.insert(at, m.eol + newLine);
            else
                bytes.insert(at, newLine + m.eol);
        } else {
            // A stray odd byte at the end of a UTF-16 file stays last, so that
            // the new text keeps its code-unit alignment.
            const qsizetype at = m.bomLength + (bytes.size() - m.bomLength) / unit * unit;
            QByteArray added;
            if (!m.lines.empty()) {
                const Line &last = m.lines.back();
                // After "a=1" without an ending, one ending closes the line and a second makes the
                // blank line; after a closed "a=1" one is enough; after a closed blank line none
                // is added.
                if (last.endLength == 0)
                    added += m.eol;
                if (last.endLength == 0 || !Trimmed(m.DecodeLine(last)).isEmpty())
                    added += m.eol; // a blank line between sections
            }
            added += m.Encode(QLatin1Char('[') + sectionName + QLatin1Char(']')) + m.eol + newLine + m.eol;
            bytes.insert(at, added);
        }
    }
    // If the save fails, the index still shows the file as it was read at the start of this call.
    if (const SaveResult saved = SafeWriteFile(m.path, bytes); !saved) {
        m.lastError = saved.error;
        return false;
    }
    // Every offset behind the change has shifted, so the index is built anew. Entries and lines
    // taken from it above are no longer valid.
    m.Parse(bytes, true);
    return true;
}

const QString &TIniFile::LastError() const
{
    // Cleared at the start of every write, so it is empty after one that succeeded; reads leave it
    // alone.
    return d->lastError;
}

bool TIniFile::WriteInteger(const QString &section, const QString &key, int32_t value)
{
    return WriteString(section, key, QString::number(value));
}

bool TIniFile::WriteBool(const QString &section, const QString &key, bool value)
{
    return WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

// Splits at the separator and at line breaks, but not inside quotes: a,"b,c",d gives a, then "b,c"
// with its quotes, then d. Empty items are dropped (a,,b gives two), and blanks are kept.
QStringList SplitIniList(const QString &value, QChar separator)
{
    QStringList items;
    QString item;
    // A null character means outside quotes; otherwise it holds the quote that must close, so the
    // other kind is plain text inside. A quote that is never closed takes in the rest of the
    // value.
    QChar quote;
    for (QChar c : value) {
        if (!quote.isNull()) {
            item += c;
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
            item += c;
        } else if (c == separator || c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            if (!item.isEmpty())
                items.append(item);
            item.clear();
        } else {
            item += c;
        }
    }
    // The last item has no separator behind it, so it is added here.
    if (!item.isEmpty())
        items.append(item);
    return items;
}

QString ConfigFilePath()
{
    // Plain joining works because FixConfigLocation, which has to run first, leaves BaseDir with a
    // trailing separator.
    return BaseDir + IniFileName;
}

void FixConfigLocation(const QStringList &arguments)
{
    // Only the first argument after the program's name is looked at, and the case counts: "X.INI"
    // leads to the default below.
    if (arguments.size() >= 2 && arguments[1].endsWith(QLatin1String(".ini"), Qt::CaseSensitive)) {
        const QFileInfo info(arguments[1]);
        // "/data/x/a.ini" gives the folder "/data/x/" and the name "a.ini". A relative name is
        // taken from the current folder, and the file need not exist.
        BaseDir = WithTrailingSeparator(info.absolutePath());
        IniFileName = info.fileName();
        return;
    }
    IniFileName = QStringLiteral("Tarnix.ini");
    BaseDir = WithTrailingSeparator(QDir::currentPath());
}
