#include "core/recordrows.h"

#include "core/rfile.h"
#include "head/codecs.h"
#include "head/rdata.h"

#include <QHash>
#include <QMultiHash>
#include <QSet>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

namespace {

bool IsTrueWord(const QString &text)
{
    return text == QLatin1String("True") || text == QLatin1String("TRUE") || text == QLatin1String("true");
}
bool IsFalseWord(const QString &text)
{
    return text == QLatin1String("False") || text == QLatin1String("FALSE") || text == QLatin1String("false");
}

bool IsBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}
bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// A text as pandas' parser reads a number: blanks around it, a sign, digits
// with or without a decimal point, an exponent. False for any other text, and
// for one past a double's range.
bool PandasNumber(const QString &text, double &value)
{
    qsizetype b = 0, e = text.size();
    while (b < e && IsBlank(text[b]))
        ++b;
    while (e > b && IsBlank(text[e - 1]))
        --e;
    qsizetype i = b, digits = 0;
    if (i < e && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    for (; i < e && IsDigit(text[i]); ++i)
        ++digits;
    if (i < e && text[i] == u'.')
        for (++i; i < e && IsDigit(text[i]); ++i)
            ++digits;
    if (digits == 0)
        return false;
    if (i < e && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < e && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        qsizetype exponent = 0;
        for (; i < e && IsDigit(text[i]); ++i)
            ++exponent;
        if (exponent == 0)
            return false;
    }
    if (i != e)
        return false;
    bool ok = false;
    value = QStringView(text).mid(b, e - b).toDouble(&ok);
    return ok && std::isfinite(value);
}

// The value openpyxl writes of a number: 16 significant digits ("%.16g").
double WrittenBySixteenDigits(double value)
{
    return QByteArray::number(value, 'g', 16).toDouble();
}

// Below 10^16 openpyxl's 16 digits are the value itself.
constexpr int64_t SixteenDigits = 10000000000000000;

// A hash of a number member's value under the forms PandasReadShows takes:
// from 10^16 on, by the 16 digits openpyxl writes of it.
size_t NumberKey(int64_t value)
{
    if (value > -SixteenDigits && value < SixteenDigits)
        return qHash(value);
    return qHash(WrittenBySixteenDigits(double(value)));
}
// The same of a cell; none when it holds no integer.
std::optional<size_t> CellNumberKey(const QString &text)
{
    if (int64_t value = 0; ParseImportInteger(text, value))
        return NumberKey(value);
    bool ok = false;
    const double d = text.toDouble(&ok);
    if (!ok || !(std::fabs(d) >= double(SixteenDigits)))
        return std::nullopt;
    return qHash(WrittenBySixteenDigits(d));
}

// A hash of a text member's value under every form pandas' default read
// leaves of it: a missing-value word as the empty text, a number by the value
// openpyxl writes, a truth value by itself.
size_t TextKey(const QString &text)
{
    if (text.isEmpty() || IsPandasMissingWord(text))
        return qHash(QString());
    if (double v = 0; PandasNumber(text, v))
        return qHash(WrittenBySixteenDigits(v));
    if (IsTrueWord(text))
        return qHash(QLatin1String("\1true"));
    if (IsFalseWord(text))
        return qHash(QLatin1String("\1false"));
    return qHash(text);
}

// The rows read by position, set against the records of the working copy
// they are taken for.
class RowsAgainstRecords {
  public:
    RowsAgainstRecords(const RecordRows &rows, const std::vector<TRdata> &before,
                       const std::vector<TRdata> &read, size_t readRows)
        : rows_(rows), before_(before), read_(read), readRows_(std::min(readRows, read.size()))
    {
        const std::shared_ptr<const TRshape> shape = RShapeOf(rows.layout);
        for (size_t g = 0; g < shape->groups().size(); ++g)
            for (int r = 0; r < shape->groups()[g].len; ++r)
                for (int m = 0; m < shape->groups()[g].incnum; ++m)
                    places_.push_back({int(g), r, m});
        numbers_ = RNumberColumns(rows.layout);
        numbers_.resize(places_.size(), false);
        // The columns that tell one record from another: all but the first,
        // which a sort of the other columns leaves in place; a type of one
        // column by that one.
        rest_ = cells() >= 2 ? 1 : 0;
    }

    size_t rows() const { return rows_.count; }
    int cells() const { return int(places_.size()); }
    int rest() const { return rest_; }
    int rowNumber(size_t line) const { return rows_.rowNumber ? rows_.rowNumber(line) : int(line) + 1; }

    // The integer in the first column of row i, when it holds one.
    std::optional<int64_t> number(size_t i) const
    {
        int64_t value = 0;
        if (cells() == 0 || !numbers_[0] || !readable(i, 0) ||
            !ParseImportInteger(TextFromInput(rows_.cell(i, 0)), value))
            return std::nullopt;
        return value;
    }

    // Whether cell k of row i shows value: as the export writes it, or as
    // pandas' default read leaves it (a text as a number or a truth value, a
    // missing-value word as an empty cell, a number of 17 digits or more as
    // openpyxl rounds it).
    bool cellShows(size_t i, int k, TRconstsingle value) const
    {
        const XlsxCellKind kind = rows_.kind(i, k);
        if (kind != XlsxCellKind::Text && kind != XlsxCellKind::Number && kind != XlsxCellKind::Boolean)
            return false;
        const QString text = TextFromInput(rows_.cell(i, k));
        if (RdataShowsAs(value, text))
            return true;
        if (value.datatype == 1 && kind == XlsxCellKind::Text)
            return text.isEmpty() && IsPandasMissingWord(RdataToText(value));
        return PandasReadShows(value, text, kind);
    }

    // How many cells of row i from column from on show the value of record at
    // their places; counted only while needed of them may still be reached
    // (fewer than needed when they cannot).
    int agreement(size_t i, const TRdata &record, int from = 0, int needed = 0) const
    {
        int agree = 0;
        for (int k = from; k < cells(); ++k) {
            if (agree + (cells() - k) < needed)
                return agree;
            const auto &[g, r, m] = places_[size_t(k)];
            const std::optional<TRconstsingle> value = record.find(g, r, m);
            if (value && cellShows(i, k, *value))
                ++agree;
        }
        return agree;
    }
    bool shows(size_t i, const TRdata &record, int from = 0) const
    {
        return agreement(i, record, from, cells() - from) == cells() - from;
    }

    // Whether row i came back as the working copy's record at its place.
    bool same(size_t i)
    {
        if (i >= before_.size() || i >= rows())
            return false;
        if (same_.size() <= i)
            same_.resize(rows(), -1);
        if (same_[i] < 0) {
            const TRdata &was = before_[i];
            if (i < readRows_ &&
                (read_[i].sharedShape() == was.sharedShape() || read_[i].shape() == was.shape()))
                same_[i] = read_[i].size() == was.size() &&
                           std::memcmp(was.bytes(), read_[i].bytes(), size_t(was.size())) == 0;
            else
                same_[i] = shows(i, was);
        }
        return same_[i] != 0;
    }
    // Whether row i shows its own record in the columns that tell records apart.
    bool showsOwn(size_t i)
    {
        return i < before_.size() && i < rows() && (same(i) || shows(i, before_[i], rest_));
    }

    // The one record of the working copy, not row i's own, whose values row i
    // shows in the columns that tell records apart, when that record's own row
    // does not show it (it stands elsewhere or is gone); -1 when there is none,
    // or when the row shows several (values that many records share tell no
    // record).
    int displacedRecord(size_t i)
    {
        const std::optional<size_t> key = rowKey(i);
        if (!key)
            return -1;
        if (keys_.isEmpty())
            for (size_t s = 0; s < before_.size(); ++s)
                keys_.insert(recordKey(before_[s]), int(s));
        int found = -1;
        for (auto it = keys_.constFind(*key); it != keys_.constEnd() && it.key() == *key; ++it) {
            const size_t s = size_t(it.value());
            if (s == i || !shows(i, before_[s], rest_))
                continue;
            if (found >= 0)
                return -1;
            found = int(s);
        }
        return found >= 0 && !showsOwn(size_t(found)) ? found : -1;
    }

    // A later record, up to missing rows on, that row i agrees with in most of
    // its columns and more than with its own; -1 when there is none.
    int laterRecord(size_t i, size_t missing) const
    {
        const int own = i < before_.size() ? agreement(i, before_[i]) : 0;
        const int needed = std::max(cells() / 2 + 1, own + 1);
        for (size_t j = i + 1; j < before_.size() && j <= i + missing; ++j)
            if (agreement(i, before_[j], 0, needed) >= needed)
                return int(j);
        return -1;
    }

  private:
    bool readable(size_t i, int k) const
    {
        const XlsxCellKind kind = rows_.kind(i, k);
        return kind == XlsxCellKind::Text || kind == XlsxCellKind::Number || kind == XlsxCellKind::Boolean;
    }

    // A hash of the row's values from column rest_ on as cellShows compares
    // them: numbers by their integer, texts by TextKey.
    std::optional<size_t> rowKey(size_t i) const
    {
        size_t h = 0;
        for (int k = rest_; k < cells(); ++k) {
            if (!readable(i, k))
                return std::nullopt;
            const QString text = TextFromInput(rows_.cell(i, k));
            if (numbers_[size_t(k)]) {
                const std::optional<size_t> key = CellNumberKey(text);
                if (!key)
                    return std::nullopt;
                h = qHashMulti(h, *key);
                continue;
            }
            const XlsxCellKind kind = rows_.kind(i, k);
            double v = 0;
            if (kind == XlsxCellKind::Number && PandasNumber(text, v))
                h = qHashMulti(h, qHash(WrittenBySixteenDigits(v)));
            else if (kind == XlsxCellKind::Boolean)
                h = qHashMulti(h, TextKey(text == QLatin1String("1") ? QStringLiteral("true")
                                                                     : QStringLiteral("false")));
            else
                h = qHashMulti(h, TextKey(text));
        }
        return h;
    }
    size_t recordKey(const TRdata &record) const
    {
        size_t h = 0;
        for (int k = rest_; k < cells(); ++k) {
            const auto &[g, r, m] = places_[size_t(k)];
            const std::optional<TRconstsingle> value = record.find(g, r, m);
            if (!value)
                return ~h;
            h = qHashMulti(h, numbers_[size_t(k)] ? NumberKey(GetRdataInt(*value))
                                                  : TextKey(RdataToText(*value)));
        }
        return h;
    }

    const RecordRows &rows_;
    const std::vector<TRdata> &before_, &read_;
    size_t readRows_;
    std::vector<bool> numbers_;
    std::vector<std::array<int, 3>> places_;
    int rest_ = 1;
    std::vector<signed char> same_; // -1 not known yet
    QMultiHash<size_t, int> keys_;  // the working copy's records by their values
};

// Whether the first member can number the records: a number that names no
// other type's records.
bool MayNumberRecords(const TRini &layout, int type)
{
    const std::vector<RecordField> first = RecordFields(layout, 1);
    if (first.empty())
        return false;
    const TRtermini &line = layout.Rterm[size_t(first[0].line)];
    return line.isstr == 0 && (line.quote < 0 || line.quote == type);
}

// Whether the working copy numbers its records in the first member: two
// records or more, each holding its own number there.
bool RecordsHoldTheirNumbers(const std::vector<TRdata> &before)
{
    if (before.size() < 2)
        return false;
    for (size_t r = 0; r < before.size(); ++r) {
        const std::optional<TRconstsingle> first = before[r].find(0, 0, 0);
        if (!first || first->datatype != 0 || GetRdataInt(*first) != int64_t(r))
            return false;
    }
    return true;
}

// Whether the first column numbers its rows by itself, as the export writes
// it: three rows at least, each a different integer from 0 to the row count
// (a sort moves them all, a deleted row leaves one missing), 0 among them. A
// number twice is no sign of a numbering (a column of levels or flags holds
// 0, 1, 1, 2), nor are two rows (most pairs of numbers up to 2 are out of
// place), nor numbers from 1 (a column of ids counted from 1).
bool RowsNumberThemselves(const RowsAgainstRecords &rows)
{
    const size_t count = rows.rows();
    if (count < 3)
        return false;
    std::vector<bool> seen(count + 1, false);
    for (size_t i = 0; i < count; ++i) {
        const std::optional<int64_t> v = rows.number(i);
        if (!v || *v < 0 || *v > int64_t(count) || seen[size_t(*v)])
            return false;
        seen[size_t(*v)] = true;
    }
    return seen[0];
}

// The reason of a row that holds another record's number, after the place of
// record r's cell in the first column.
QString RowOutOfOrderText(int record, const QString &cell, const QString &again)
{
    return QStringLiteral(
               "：这一列是各记录的序号，此行应为 %1，却是“%2”；行的顺序被改动（排序、插入或删除了行），"
               "请按序号的顺序排列各行后")
               .arg(record)
               .arg(cell.left(64)) +
           again;
}

QString Reordered(const QString &again)
{
    return QStringLiteral("行的顺序被改动（排序、插入或删除了行），请恢复各行原来的顺序后") + again;
}

} // namespace

bool IsPandasMissingWord(const QString &text)
{
    // pandas 1.x's default missing values (its STR_NA_VALUES), compared whole.
    static const QSet<QString> words{
        QStringLiteral("#N/A"),    QStringLiteral("#N/A N/A"), QStringLiteral("#NA"),
        QStringLiteral("-1.#IND"), QStringLiteral("-1.#QNAN"), QStringLiteral("-NaN"),
        QStringLiteral("-nan"),    QStringLiteral("1.#IND"),   QStringLiteral("1.#QNAN"),
        QStringLiteral("<NA>"),    QStringLiteral("N/A"),      QStringLiteral("NA"),
        QStringLiteral("NULL"),    QStringLiteral("NaN"),      QStringLiteral("n/a"),
        QStringLiteral("nan"),     QStringLiteral("null")};
    return words.contains(text);
}

bool PandasReadShows(TRconstsingle prior, const QString &cell, XlsxCellKind kind)
{
    bool ok = false;
    if (prior.datatype != 1) {
        const int64_t value = GetRdataInt(prior);
        if (kind != XlsxCellKind::Number || (value > -SixteenDigits && value < SixteenDigits))
            return false;
        const double shown = cell.toDouble(&ok);
        return ok && shown == WrittenBySixteenDigits(double(value));
    }
    const QString text = RdataToText(prior);
    if (kind == XlsxCellKind::Boolean)
        return (cell == QLatin1String("1") && IsTrueWord(text)) ||
               (cell == QLatin1String("0") && IsFalseWord(text));
    double want = 0;
    if (kind != XlsxCellKind::Number || !PandasNumber(text, want))
        return false;
    const double shown = cell.toDouble(&ok);
    return ok && (shown == want || shown == WrittenBySixteenDigits(want));
}

std::vector<bool> RNumberColumns(const TRini &layout)
{
    std::vector<bool> numbers;
    for (const RecordField &f : RecordFields(layout, SIZE_MAX))
        numbers.push_back(layout.Rterm[size_t(f.line)].isstr == 0);
    return numbers;
}

bool NumbersRecords(const RecordRows &rows, const std::vector<TRdata> &before)
{
    if (!MayNumberRecords(rows.layout, rows.type))
        return false;
    if (before.size() >= 2)
        return RecordsHoldTheirNumbers(before);
    const std::vector<TRdata> none;
    return RowsNumberThemselves(RowsAgainstRecords(rows, before, none, 0));
}

QString RecordRowsOutOfPlace(const RecordRows &rows, const std::vector<TRdata> &before,
                             const std::vector<TRdata> &read, size_t readRows, size_t judged)
{
    RowsAgainstRecords sheetRows(rows, before, read, readRows);
    const size_t count = sheetRows.rows(), n = before.size();
    judged = std::min(judged, count);
    const bool numbered = NumbersRecords(rows, before);
    const bool byRecords = numbered && n >= 2, bySheet = numbered && n < 2;
    const size_t missing = count < n ? n - count : 0;
    QString why;
    size_t out = judged;
    for (size_t i = 0; i < judged && why.isEmpty(); ++i) {
        const std::optional<int64_t> v = numbered ? sheetRows.number(i) : std::nullopt;
        if (bySheet && v && *v != int64_t(i)) {
            why = RowOutOfOrderText(int(i), QString::number(*v), rows.again);
        } else if (byRecords && v && *v != int64_t(i) && *v >= 0 && *v < int64_t(n)) {
            // Another record's number: that record's row, unless the rest of
            // the row is more the record's at its place (an edit of the number).
            const int other = sheetRows.agreement(i, before[size_t(*v)]);
            if (i < n ? other > sheetRows.agreement(i, before[i]) : 2 * other > sheetRows.cells())
                why = RowOutOfOrderText(int(i), QString::number(*v), rows.again);
        }
        if (why.isEmpty() && n >= 2 && i < n && !sheetRows.showsOwn(i)) {
            if (const int s = sheetRows.displacedRecord(i); s >= 0) {
                const bool whole = sheetRows.rest() == 0 || sheetRows.shows(i, before[size_t(s)]);
                why = (whole ? QStringLiteral("：此行的各项数值与记录 %1（%3时在第 %2 行）的完全相同，")
                             : QStringLiteral(
                                   "：此行除第一列外的各项数值与记录 %1（%3时在第 %2 行）的完全相同，"))
                          .arg(s)
                          .arg(s + rows.firstRecordRow)
                          .arg(rows.written) +
                      QStringLiteral("而记录 %1 已不在它的行上；").arg(s) +
                      (whole ? Reordered(rows.again)
                             : QStringLiteral(
                                   "行的顺序被改动（只排序了第一列以外的列，或排序、插入、删除了行），"
                                   "请恢复各行原来的顺序后") +
                                   rows.again);
            }
        }
        if (why.isEmpty() && missing > 0 && i < n && !sheetRows.same(i)) {
            if (const int j = sheetRows.laterRecord(i, missing); j >= 0)
                why = QStringLiteral(
                          "：此行的大多数数值与记录 %1（%5时在第 %2 行）的相同，而当前进度有 %3 个记录，"
                          "这里只有 %4 行：此行之前似乎删除了一行，其后各行上移、被当作前一个记录；"
                          "请补回删除的行（删除记录只能删除最后的行）后")
                          .arg(j)
                          .arg(j + rows.firstRecordRow)
                          .arg(n)
                          .arg(count)
                          .arg(rows.written) +
                      rows.again;
        }
        if (!why.isEmpty())
            out = i;
    }
    // An empty row (cleared, or inserted) before a record's row moves every
    // later row up by one record: refused unless nothing is out of place and
    // every record of the working copy still has its row.
    for (size_t i = 0; i < std::min(judged, out + 1); ++i) {
        const int empty = sheetRows.rowNumber(i) + 1;
        if (empty == sheetRows.rowNumber(i + 1))
            continue;
        if (out < judged || (n == 0 ? !bySheet : count < n))
            return rows.place(empty, 0) +
                   QStringLiteral(
                       "：此行是空行（一行的内容被清空，或插入了空行）；按位置读入时，其后各行会前移一位、"
                       "被当作前一个记录；请填回此行原来的记录，或删除插入的空行后") +
                   rows.again;
        break;
    }
    if (out < judged)
        return rows.place(sheetRows.rowNumber(out + 1), 0) + why;
    return QString();
}

RecordOrder RecordsByNumber(const RecordRows &rows, const std::vector<TRdata> &before)
{
    RecordOrder order;
    if (!NumbersRecords(rows, before))
        return order;
    const std::vector<TRdata> none;
    const RowsAgainstRecords sheetRows(rows, before, none, 0);
    const size_t count = sheetRows.rows();
    std::vector<int64_t> numbers(count);
    for (size_t i = 0; i < count; ++i) {
        const std::optional<int64_t> v = sheetRows.number(i);
        if (!v)
            return order; // refused as a value where it is read
        numbers[i] = *v;
    }
    const QString column = QStringLiteral("：这一列是各记录的序号，各行按序号读入；");
    std::vector<size_t> rowOf(count, SIZE_MAX);
    std::vector<size_t> outside; // rows whose number is no row's
    for (size_t i = 0; i < count; ++i) {
        const int64_t v = numbers[i];
        if (v < 0 || v >= int64_t(count)) {
            outside.push_back(i);
            continue;
        }
        if (rowOf[size_t(v)] != SIZE_MAX) {
            order.refusal =
                rows.place(sheetRows.rowNumber(i + 1), 0) + column +
                QStringLiteral("序号 %1 已在第 %2 行出现过（一个序号出现两次：复制了行，或改动了序号）；"
                               "请让每个序号只出现一次后")
                    .arg(v)
                    .arg(sheetRows.rowNumber(rowOf[size_t(v)] + 1)) +
                rows.again;
            return order;
        }
        rowOf[size_t(v)] = i;
    }
    if (outside.empty()) {
        order.recordOf.assign(numbers.begin(), numbers.end());
        return order;
    }
    // d rows deleted from a numbering leave d numbers missing and d rows
    // numbered from the row count to the row count + d - 1.
    std::vector<int64_t> past;
    for (const size_t i : outside)
        past.push_back(numbers[i]);
    std::sort(past.begin(), past.end());
    const int64_t top = int64_t(count + outside.size());
    const bool deleted = past.front() >= int64_t(count) && past.back() < top &&
                         std::adjacent_find(past.begin(), past.end()) == past.end();
    if (deleted) {
        const size_t k = size_t(std::find(rowOf.begin(), rowOf.end(), SIZE_MAX) - rowOf.begin());
        // The row that holds the next number after the missing one.
        size_t next = outside.front();
        for (size_t i = 0; i < count; ++i)
            if (numbers[i] > int64_t(k) && numbers[i] < numbers[next])
                next = i;
        order.refusal =
            rows.place(sheetRows.rowNumber(next + 1), 0) + column +
            QStringLiteral("此行的序号是 %1，而没有序号为 %2 的行（删除了这一行）；序号为 %2 "
                           "的记录无法读入，其后的记录都会错位；请补回序号为 %2 的行（删除记录只能删除"
                           "序号最大的行）后")
                .arg(numbers[next])
                .arg(k) +
            rows.again;
        return order;
    }
    const size_t at = outside.front();
    order.refusal = rows.place(sheetRows.rowNumber(at + 1), 0) + column +
                    QStringLiteral("序号 %1 超出范围（共 %2 行，序号应为 0～%3）；请改回原来的序号后")
                        .arg(numbers[at])
                        .arg(count)
                        .arg(int64_t(count) - 1) +
                    rows.again;
    return order;
}
