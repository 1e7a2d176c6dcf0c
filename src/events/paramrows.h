// Short builders for the rows of dialog tables, so that a table reads like the
// form it describes: one call per control, captions in UTF-8.
#pragma once

#include "events/paramtable.h"

#include <initializer_list>

namespace paramrows {

inline QString U(const char *text)
{
    return QString::fromUtf8(text);
}

inline QStringList Entries(std::initializer_list<const char *> texts)
{
    QStringList out;
    for (const char *t : texts)
        out << U(t);
    return out;
}

inline ParamRow Row(ParamVariant variant, int word, const char *name, const char *label)
{
    ParamRow r;
    r.variant = variant;
    r.word = word;
    r.objectName = U(name);
    r.label = U(label);
    return r;
}

// An edit box of a word.
inline ParamRow Edit(int word, const char *name, const char *label)
{
    return Row(ParamVariant::Edit, word, name, label);
}

// A list of a word: its fixed (or leading) entries, then the source's.
inline ParamRow List(ParamVariant variant, int word, const char *name, const char *label, ListSource source,
                     QStringList fixed = {})
{
    ParamRow r = Row(variant, word, name, label);
    r.source = std::move(source);
    r.fixed = std::move(fixed);
    return r;
}

inline ParamRow Fixed(ParamVariant variant, int word, const char *name, const char *label,
                      std::initializer_list<const char *> entries)
{
    return List(variant, word, name, label, {}, Entries(entries));
}

// A check box: the word is 1 or 0.
inline ParamRow Check(int word, const char *name, const char *label)
{
    return Row(ParamVariant::B, word, name, label);
}

// A "变量" box for bit of the flag word (word 2), beside the operand's control.
inline ParamRow Variable(int bit, const char *name, const char *beside)
{
    ParamRow r = Row(ParamVariant::V, 2, name, "变量");
    r.bit = bit;
    r.beside = U(beside);
    return r;
}

// A "变量" box on the whole flag word (word 2): checked when the word is not 0; 1 or 0.
inline ParamRow WholeFlag(const char *name, const char *beside)
{
    ParamRow r = Row(ParamVariant::B, 2, name, "变量");
    r.beside = U(beside);
    return r;
}

// The count in bits 8 to 15 of the flag word.
inline ParamRow HighByte(const char *name, const char *label)
{
    return Row(ParamVariant::HighByte, 2, name, label);
}

// A 32-bit address in upper-case hexadecimal: word the low half, word2 the high half.
inline ParamRow Address(int word, int word2, const char *name, const char *label)
{
    ParamRow r = Row(ParamVariant::Hex, word, name, label);
    r.word2 = word2;
    return r;
}

// A list with a mapping of its own between values and entries.
inline ParamRow MappedList(int word, const char *name, const char *label, std::initializer_list<const char *> entries,
                           int (*toIndex)(int), int (*toValue)(int), ParamWidget widget = ParamWidget::Auto)
{
    ParamRow r = Row(ParamVariant::Mapped, word, name, label);
    r.fixed = Entries(entries);
    r.toIndex = toIndex;
    r.toValue = toValue;
    r.widget = widget;
    return r;
}

// A list that names the operand of an edit box; guard is its "变量" box.
inline ParamRow QuickPick(int word, const char *name, const char *label, ListSource source, const char *target,
                          const char *guard, ParamVariant pickAs = ParamVariant::P)
{
    ParamRow r = List(ParamVariant::QuickPick, word, name, label, std::move(source));
    r.target = U(target);
    r.guard = U(guard);
    r.pickAs = pickAs;
    return r;
}

inline ParamRow Beside(ParamRow row, const char *beside)
{
    row.beside = U(beside);
    return row;
}

// A caption without a control.
inline ParamRow Note(const char *text, const char *beside = "")
{
    ParamRow r = Row(ParamVariant::Note, -1, "", text);
    r.beside = U(beside);
    return r;
}

// The jump sense.
inline ParamRow Jump(const char *name, const char *label, const char *yes = "满足条件跳转",
                     const char *no = "不满足跳转")
{
    ParamRow r = Row(ParamVariant::J, -1, name, label);
    r.fixed = Entries({yes, no});
    return r;
}

// A text shown for the entry chosen in list (the user may edit it); never read back.
inline ParamRow Shown(const char *name, const char *list, QString (*display)(int index))
{
    ParamRow r = Row(ParamVariant::Display, -1, name, "");
    r.target = U(list);
    r.display = display;
    return r;
}

// A control the dialog's own code builds (ParamDialog::SetExtension), on a line of its
// own or beside an earlier control.
inline ParamRow Custom(const char *name, const char *beside = "")
{
    ParamRow r = Row(ParamVariant::Custom, -1, name, "");
    r.beside = U(beside);
    return r;
}

inline ParamRow InGroup(ParamRow row, const char *group)
{
    row.group = U(group);
    return row;
}

// Words from to to, in order.
inline std::vector<int> Words(int from, int to)
{
    std::vector<int> w;
    for (int i = from; i <= to; ++i)
        w.push_back(i);
    return w;
}

inline DialogTable Table(const char *name, const char *form, const char *caption, std::vector<ParamRow> rows,
                         std::vector<int> readBack)
{
    DialogTable t;
    t.name = U(name);
    t.formName = U(form);
    t.caption = U(caption);
    t.rows = std::move(rows);
    t.readBack = std::move(readBack);
    return t;
}

} // namespace paramrows
