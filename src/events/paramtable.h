// The parameter dialogs of the event editor as data. A dialog is a table: its
// caption and its rows, each row one control with the word it edits, the way
// the word maps onto the control (the variant), its label, the list it offers
// and its objectName, plus the order in which the words are written back. One
// binding layer fills a widget-free state of the controls from an instruction
// (FillDialog), follows the user's changes between controls (ControlChanged:
// quick picks, lists that follow another list, shown texts) and writes the
// words back (ReadBack). The window side (events/ui/paramdialog.h) only mirrors
// that state in widgets, so fill and read-back are tested without a window.
//
// Two rules hold for every dialog, whatever its variants say:
// - ReadBack parses every field before it writes anything; a field that is no
//   integer leaves every word as it was and names the field.
// - A control the user did not change writes its word back as it was. A list
//   can only show values it has entries for, so a value outside the list (or
//   one that a clamped variant shows as another entry) would otherwise be
//   replaced by what the list happens to show. In a flag word the same holds
//   bit by bit: only the bits of changed boxes (and a changed count) change;
//   bits without a box stay as stored. Choosing an entry is a change even when
//   it is the entry the list already showed: the user chose that entry's value.
#pragma once

#include "events/eventmodel.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// How a control shows and writes its word.
enum class ParamVariant {
    Edit,      // the word in decimal; read as a 32-bit integer, low 16 bits stored
    Hex,       // a 32-bit address: word the low half, word2 the high half, upper-case hexadecimal
    P,         // list entry = value; outside the list nothing selected; nothing reads back as -1
    C,         // list entry = value, 0 for a negative value; reads back as the entry (-1 none)
    CPlus,     // filled like C; reads back as the entry, 0 when none
    S1,        // one leading entry: negative -> 0, else value + 1; entry 0 or none -> -2, entry i -> i - 1
    S2,        // two leading entries: value + 2; reads back entry - 2, never below -2
    B,         // check box: checked when the word is not 0; 1 or 0
    J,         // jump sense: entry 0 yes offset in use, entry 1 no offset; moves the offset
    V,         // "变量" check box for bit `bit` of the flag word; a changed box sets or clears its bit
    HighByte,  // bits 8 to 15 of the flag word, 0 to 255; a changed count replaces them (mod 256)
    Lead2,     // two leading entries ("-2保持不变", "-1无"): value + 2, entry 0 below -2; (entry or 0) - 2
    Values,    // entries that carry their own values: the first entry whose value equals the word
    Mapped,    // a list with its own pair of mapping functions
    QuickPick, // a list that shows names for another row's edit and writes the chosen entry there
    Display,   // a text shown for another row's choice (the user may edit it); never read back
    Note,      // a caption without a control
    Custom,    // a control the dialog's own code builds (colour picker, portrait, name list)
    GuideJump, // the guide's jump condition: exchanges the two offset fields and keeps one in use
};

// The widget of a row when it is not the variant's usual one.
enum class ParamWidget {
    Auto,     // edit, drop-down list or check box by the variant
    ListBox,  // a list box instead of a drop-down list
    Radio,    // a radio group, the entries its items
};

// Where a list's entries come from; read at the moment of the call.
enum class ListKind {
    None,             // only the row's fixed entries
    Records,          // RItemCaption(arg, i) for every record of R type arg
    Battles,          // WarItemCaption(i) for every battle
    Dialogues,        // i ":" text of the editor's dialogue list
    Names,            // the same for the name list
    GuideDialogues,   // i followed directly by the dialogue text
    GuideNames,       // the same for the names
    SubCodes,         // i ":" name of sub-code i of instruction 50
    SceneEventFields, // i ":" name of scene-event field i
    Memory,           // address in upper-case hexadecimal followed by its note
    RTypeNames,       // names of R types arg to last (last -1: the last type of the R file)
    RecordsOfRow,     // records of R type (entry of row `of`) + 1
    FieldsOfRow,      // fields of a record of R type (entry of row `of`) + 1, "偏移:" offset " " name
    Built,            // the row's own builder function
};

struct ListSource {
    ListKind kind = ListKind::None;
    int arg = 0;
    int last = 0;
    QString of;                       // RecordsOfRow, FieldsOfRow: the objectName of the category list
    QStringList (*build)() = nullptr; // Built

    ListSource() = default;
    ListSource(ListKind kind, int arg = 0, int last = 0) : kind(kind), arg(arg), last(last) {}
    // The records of the category chosen in another list.
    static ListSource RecordsOf(const QString &categoryList)
    {
        ListSource s(ListKind::RecordsOfRow);
        s.of = categoryList;
        return s;
    }
    // The fields of a record of the category chosen in another list.
    static ListSource FieldsOf(const QString &categoryList)
    {
        ListSource s(ListKind::FieldsOfRow);
        s.of = categoryList;
        return s;
    }
    static ListSource BuiltBy(QStringList (*build)())
    {
        ListSource s(ListKind::Built);
        s.build = build;
        return s;
    }
};

// The usual lists.
inline ListSource Persons() { return {ListKind::Records, 1}; }
inline ListSource ItemsList() { return {ListKind::Records, 2}; }
inline ListSource Scenes() { return {ListKind::Records, 3}; }
inline ListSource Magics() { return {ListKind::Records, 4}; }
inline ListSource Battles() { return {ListKind::Battles}; }
inline ListSource Dialogues() { return {ListKind::Dialogues}; }
inline ListSource Names() { return {ListKind::Names}; }

struct DialogState;

struct ParamRow {
    ParamVariant variant = ParamVariant::Edit;
    int word = -1;      // the word it edits (1 or more; never the code word); QuickPick: its operand
    QString objectName; // the control's name
    QString label;      // caption beside the control (check boxes: their own text)
    ListSource source;
    QStringList fixed;  // fixed entries; for S1, S2 and Lead2 the leading entries before the source's
    int word2 = -1;     // Hex: the word of the high half
    int bit = -1;       // V: the bit of the flag word
    QString beside;     // the control (an earlier row) it stands beside, on the same line
    QString target;     // QuickPick: the edit that receives the choice; Display: the list it follows
    QString guard;      // QuickPick: the "变量" box that, when checked, stops the pick and the preselect
    ParamVariant pickAs = ParamVariant::P; // QuickPick: how the operand preselects its entry (P or C)
    bool preselects = true;          // QuickPick: the fill selects the operand's entry
    bool keepWhenNone = false;       // a list left without a choice writes its word as it was
    QString group;      // title of the group box the row stands in
    ParamWidget widget = ParamWidget::Auto;
    bool readOnly = false;
    bool refillSelectsFirst = false; // RecordsOfRow, FieldsOfRow: a refill while open selects entry 0
                                     // (a quick pick then picks it)
    std::vector<int32_t> values;     // Values: the value of each entry
    int (*toIndex)(int value) = nullptr;  // Mapped: fill
    int (*toValue)(int index) = nullptr;  // Mapped: read back (index -1 when nothing is selected)
    // QuickPick: text written for an entry (default: the index).
    QString (*pickText)(const DialogState &state, int index) = nullptr;
    QString (*display)(int index) = nullptr;  // Display: text for the entry chosen in `target`
};

// A change of one row for some of the codes that share a dialog.
struct RowOverride {
    std::vector<int> codes;
    QString objectName;
    ParamVariant variant;
    ListSource source;
    QStringList fixed;
};

// The read-back order names words; JumpStep is the place of the jump sense.
constexpr int JumpStep = -1;

struct DialogTable {
    QString name;    // what the dialog does; the dialog's objectName
    QString formName; // the original form's class ("TForm16"), as data
    QString caption;
    std::vector<ParamRow> rows;
    std::vector<int> readBack; // words in the order they are written, JumpStep for the jump sense
    std::vector<RowOverride> overrides;
    QString okCaption = QStringLiteral("确定");
    QString okName = QStringLiteral("Button1");
    QString cancelName = QStringLiteral("Button2");
    int columns = 0;                 // 0: one row per control; n: panels of label and control, n per line
    bool refreshesDialogues = false; // the editor's dialogue box is refilled after the dialog
    bool centreOnEditor = false;     // centred on the editor window instead of the desktop
    // Fills what the rows cannot (the dialogs with a fill of their own); runs after the rows' fill.
    void (*initial)(DialogState &state) = nullptr;
};

// What a control holds, without the widget.
struct ControlState {
    QStringList items; // list entries
    int index = -1;    // selected entry (-1 none); check box: 1 checked, 0 not
    QString text;      // edit text
    bool enabled = true;
    bool operator==(const ControlState &) const = default;
};

struct DialogState {
    DialogTable table;                // with the overrides of the code applied
    std::vector<ControlState> filled; // as the fill left them
    std::vector<ControlState> now;    // as they stand
    Tattrib original;                 // the instruction as it was
    int length = 0;                   // words that exist: never read or written beyond
    bool jumpUsable = false;          // the code is a jump whose offset words exist
    int yesjump = 0, nojump = 0;
    // The rows the user acted on since the fill (ChangeControl), also where that
    // left the control as the fill did.
    std::vector<bool> acted;

    // Word w of the instruction as it was; 0 for a word it does not have.
    int16_t Word(int w) const;
    // Row of a control, -1 when there is none.
    int Row(const QString &objectName) const;
    bool Changed(int row) const
    {
        return now[size_t(row)] != filled[size_t(row)] || (size_t(row) < acted.size() && acted[size_t(row)]);
    }
};

// Variants shown as a list (drop-down, list box or radio group).
bool IsListVariant(ParamVariant variant);

// The table's rows with the overrides for code applied.
DialogTable TableForCode(const DialogTable &table, int code);

// Fills every control from the instruction: lists built, entries selected, texts set.
// A word the instruction does not have shows as 0 and its control is disabled.
DialogState FillDialog(const DialogTable &table, const Tattrib &atrb, const TKDEFini &kdef = KDEFini);

// What the user did to one control: its new state, then what follows from it (a quick
// pick writes its edit, a category refills its record list, a shown text follows its
// list, the guide's jump condition exchanges the two offset fields). The row counts as
// changed from then on (a list only when an entry is chosen). Returns every row whose
// state changed, the row itself included.
std::vector<int> ChangeControl(DialogState &state, int row, const ControlState &value);
// The same for the usual acts; false when the dialog has no such control.
bool ChooseEntry(DialogState &state, const QString &objectName, int index);
bool TypeText(DialogState &state, const QString &objectName, const QString &text);
bool SetChecked(DialogState &state, const QString &objectName, bool checked);

// The entries of a list row built again because the data under it changed while the
// dialog is open (a dialogue or name added or changed): the list takes the new entries
// and the entry index (-1 none; an index beyond the list selects nothing), and what
// follows from the choice runs. The new entries count as filled, so the list's word is
// written on OK only when its choice moved. Returns every row whose state changed.
std::vector<int> RefillListEntries(DialogState &state, int row, int index);

struct ReadBackResult {
    bool ok = true;
    int row = -1;    // the field that is no integer
    QString badText; // its text
};
// Parses every field, then writes the words in the table's order into atrb (and moves
// the jump offset). Nothing is written when a field is no integer.
ReadBackResult ReadBack(const DialogState &state, Tattrib &atrb);

// Everything a table must hold for the binding to work: one line per problem.
QStringList CheckDialogTable(const DialogTable &table);

// The entries of a list source as they stand now (state gives RecordsOfRow its category).
QStringList ListEntries(const ListSource &source, const DialogState *state = nullptr);
