// Instruction definitions of the event script, as the configuration gives them:
// the length, jump words and name of every instruction code (KdefAttrib), the
// guides of codes edited through a generated dialog, the configured value lists
// and the names of the sub-codes of instruction 50 (kdef50). The decoder, the
// renderer and the parameter dialogs read the four tables below. The loader
// checks the instruction table once and repairs what would let a reader hang or
// index outside an instruction's words; the query helpers stay safe even for a
// table built by hand.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class TIniFile;

// One instruction code.
struct TKDEFitem {
    int16_t index = 0;     // the code as written in the configuration (shown in hex only)
    int16_t paramount = 0; // words of the instruction, the code word included
    int16_t ifjump = 0;    // 1: conditional jump
    int16_t yesjump = 0;   // word index of the yes offset
    int16_t nojump = 0;    // word index of the no offset
    QString note;
};

// The instruction table; entry c describes code c.
struct TKDEFini {
    int32_t KDEFnum = 0;
    std::vector<TKDEFitem> KDEFitem;
    int32_t talkarrange = 12; // asterisk interval of dialogue texts, section Kdef
};

// Names of the sub-codes of instruction 50.
struct Tkdef50 {
    int32_t num = 0;
    QString other;   // default name
    QStringList sub; // name of sub-code i
};

// One word of a guided instruction.
struct TInstructGuideParam {
    QString QuoteLabel;
    int32_t QuoteType = 0;  // 0 number, 1 R record, 2 battle, 3 dialogue, 4 name, 5 configured list
    int32_t QuoteCount = 0; // R type (kind 1) or list number (kind 5)
};

// Guide of one code.
struct TInstructGuideIterm {
    int32_t ParamAmount = 0;
    int32_t NeedGuide = 0;
    std::vector<TInstructGuideParam> Param; // entry 0 is the code word
    QString GuideStr;
};

struct TInstructGuide {
    int32_t Amount = 0;
    std::vector<TInstructGuideIterm> Instruct;
};

struct TInstructGuideComboboxList {
    int32_t Value = 0;
    QString str;
};

struct TInstructGuideCombobox {
    int32_t ListAmount = 0;
    std::vector<TInstructGuideComboboxList> List;
};

struct TInstructGuideComboboxes {
    int32_t Amount = 0;
    std::vector<TInstructGuideCombobox> Combobox;
};

// The event editor's tables; they outlive the window and are read again at each opening.
extern TKDEFini KDEFini;
extern Tkdef50 kdef50;
extern TInstructGuide InstructGuides;
extern TInstructGuideComboboxes GuideComboboxes;

// Instruction codes are 16-bit words, so no code at or above this can be configured.
constexpr int32_t MaxKdefCodes = 32768;

struct KdefReadResult {
    bool ok = false;
    QString error;        // the system's message when ok is false
    QStringList problems; // repaired definitions, one line each with its key
};

// Reads the four tables from an opened configuration. talkarrange is left as it is.
KdefReadResult ReadKdefConfig(const TIniFile &ini, TKDEFini &kdef, Tkdef50 &names, TInstructGuide &guides,
                              TInstructGuideComboboxes &lists);
// readkdefini: the configuration file (ConfigFilePath()) into the global tables.
KdefReadResult readkdefini();

// Repairs every definition that a reader could not use: a length below 1 becomes 1, a
// jump whose offset words lie outside its own words becomes a plain instruction. Returns
// one line per repaired entry (nothing when report is false). KDEFnum is made to match
// the entries present.
QStringList CheckKdefini(TKDEFini &kdef, bool report = true);

// The asterisk interval of section Kdef (default 12).
int32_t ReadTalkArrange(const TIniFile &ini);

// 0 <= code < KDEFnum (and an entry exists).
inline bool IsConfiguredCode(const TKDEFini &kdef, int code)
{
    return code >= 0 && code < kdef.KDEFnum && code < int(kdef.KDEFitem.size());
}

// Words of an instruction with this code word: the configured length, 1 for any other word.
inline int CodeLength(const TKDEFini &kdef, int code)
{
    if (!IsConfiguredCode(kdef, code))
        return 1;
    const int n = kdef.KDEFitem[size_t(code)].paramount;
    return n < 1 ? 1 : n;
}

// A configured code with ifjump 1 whose two offset words lie inside its words.
inline bool IsJumpCode(const TKDEFini &kdef, int code)
{
    if (!IsConfiguredCode(kdef, code))
        return false;
    const TKDEFitem &item = kdef.KDEFitem[size_t(code)];
    const int n = item.paramount;
    return item.ifjump == 1 && item.yesjump >= 1 && item.yesjump < n && item.nojump >= 1 && item.nojump < n;
}

// The message of a failed read.
inline QString KdefReadFailedText()
{
    return QStringLiteral("读取指令配置文件失败！");
}
