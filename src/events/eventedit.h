// The commands of the event editor that need no window: which instruction a
// focused line stands for, the lines that travel with a selection, applying a
// word list to an instruction, inserting and pasting lines, re-flowing the
// asterisks of a dialogue text, and the clipboard text and text exports of
// events and dialogues. The event editor window calls these and only shows
// their results.
#pragma once

#include "events/eventmodel.h"
#include "head/records.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// The instruction a focused line stands for: the line itself, or the first jump of
// the label a label line marks; -1 when there is none.
int TargetLine(const Tevent &event, int focus);
// The selection widened so that a label line brings its jump and a jump its label lines.
std::vector<int> LinkedSelection(const Tevent &event, const std::vector<int> &selected);

// Applies the words of the word list to the instruction of the focused line and
// rebuilds event n. A changed code makes the line a plain instruction of the new
// code's length (a jump loses its label line); the jump of the new words gets its
// label again from the rebuild. Returns the index of the edited instruction in the
// rebuilt event, -1 when nothing was applied.
int ApplyWords(TEventEditState &state, int n, int focus, const std::vector<int16_t> &words,
               const TKDEFini &kdef = KDEFini);

// Inserts a new line (MakeNewAttrib) before the focused line (0 when none) of the
// working event; returns the index of the new line (one lower down when a jump that
// leads up got its label line above it).
int InsertNewLine(TEventEditState &state, int focus, const Tattrib &line, const TKDEFini &kdef = KDEFini);

// The selected lines that are instructions, in list order. A jump whose target line is
// among them gets the offset that lands on it within the copied block.
std::vector<Tattrib> CopyInstructions(const Tevent &event, const std::vector<int> &selected,
                                      const TKDEFini &kdef = KDEFini);
// Inserts the buffered instructions before the focused line (0 when none), so that they
// stand in their copied order; each jump takes a fresh label number and lands where its
// offset leads counted over the pasted block, backward jumps included.
void PasteInstructions(TEventEditState &state, int focus, const std::vector<Tattrib> &buffer,
                       const TKDEFini &kdef = KDEFini);

// Removes every "*" and, for interval above 0, puts one after every interval-th UTF-16 unit.
QString ArrangeAsterisks(const QString &text, int interval);

// The default text of a new dialogue entry.
QString NewTalkText();

// Clipboard text of an event: ";KdefEvent" + number, then one line per line of the
// event (words, a blank after each, ";" and the rendered text); every line ends with CR LF.
QString EventClipboardText(int eventNum, const Tevent &event);
enum class ClipboardParse { Ok, NoInstruction, NotANumber };
// Reads the instructions of clipboard text into event bytes: field 0 is the code, the
// next fields the words from word 1 (missing words 0, extra fields ignored), 16-bit.
ClipboardParse ParseEventClipboard(const QString &text, TEventData &target, const TKDEFini &kdef = KDEFini);
inline QString PasteFailedText()
{
    return QStringLiteral("从剪切板复制失败！");
}

// The lines of the dialogue export and of the event export (events decoded and
// labelled in scratch copies, as they stand in the list).
QStringList DialogueExportLines(const std::vector<TTalkStr> &list);
QStringList EventExportLines(const std::vector<TEventData> &events, const TKDEFini &kdef = KDEFini);
// UTF-16LE with the byte-order mark, CR LF after every line.
QByteArray ExportTextBytes(const QStringList &lines);
// The chosen name with ".txt" appended unless it already ends in .txt (any case).
QString ExportFileName(const QString &chosen);
