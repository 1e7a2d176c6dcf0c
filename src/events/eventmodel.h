// The event model: an event as raw bytes (TEventData) and decoded into lines
// (Tevent of Tattrib), with a label line at every jump target so that the user
// sees where each conditional instruction lands. Decoding, labelling, encoding
// and the structural edits (insert, delete, move) that keep every jump distance
// right. Instruction lengths and jump words come from the instruction table
// (kdef.h); every routine takes the table, defaulting to the editor's one.
//
// A jump's offset is a signed word count from the END of the jump: 0 goes on
// with the next instruction, -parcount lands on the jump itself. Label lines
// count 0 words. Offsets are 16-bit and wrap in the fix-ups.
#pragma once

#include "events/kdef.h"

#include <QByteArray>

#include <cstdint>
#include <vector>

// One line of a decoded event: an instruction or a label line.
struct Tattrib {
    int16_t attribnum = 0;    // the code word; 0 in a label line
    int16_t parcount = 0;     // words, code word included; 0 in a label line
    int16_t labelstatus = 0;  // -1 label line, >= 0 label number of a jump, -2 other instruction
    int16_t labelway = 0;     // jump: 1 yes offset in use, -1 no offset in use
    int16_t labelfrom = 0;    // label line: the label number it marks
    int16_t labelto = 0;      // jump: its label number once placed, -1 before
    std::vector<int16_t> par; // all words, par[0] the code word
};
using Pattrib = Tattrib *;

// One decoded event. attribamount mirrors attrib.size() (kept by every routine here;
// the routines themselves go by attrib.size()).
struct Tevent {
    int16_t attribamount = 0;
    std::vector<Tattrib> attrib;
};
using Pevent = Tevent *;

// One event as raw bytes.
struct TEventData {
    int32_t datalen = 0;
    QByteArray data;
};

constexpr int16_t LabelLineStatus = -1;
constexpr int16_t PlainStatus = -2;

inline bool IsLabelLine(const Tattrib &a)
{
    return a.labelstatus == LabelLineStatus;
}
inline bool IsJumpLine(const Tattrib &a)
{
    return a.labelstatus >= 0;
}

// Decodes bytes into instruction lines (no label lines). Never fails; the source is not changed.
void DataToEvent(Tevent &target, const TEventData &source, const TKDEFini &kdef = KDEFini);

// calevent: copies noworievent into nowevent, numbers the jumps in order,
// normalises and snaps their offsets and inserts their label lines. Returns the
// label counter (highest label number, -1 without jumps). noworievent is not changed.
int32_t calevent(const Tevent &noworievent, Tevent &nowevent, const TKDEFini &kdef = KDEFini);

// Encodes an event back into bytes, label lines leaving no trace. Like the
// editor always did, it first clears the offset not in use of every jump in
// the source event itself.
void EventToData(TEventData &target, Tevent &source, const TKDEFini &kdef = KDEFini);

void CopyAttrib(Tattrib &target, const Tattrib &source);
void CopyEvent(Tevent &target, const Tevent &source);

// Inserts one line before position (clamped), fixing the offsets of jumps that now
// span it; a new jump (labelstatus >= 0, number given by the caller) gets its label line.
void InsertAttrib(Tevent &event, const Tattrib &line, int position, const TKDEFini &kdef = KDEFini);
// Puts the label line of the jump at jumpIndex where its offset lands, counting the
// lines as they stand; an offset that ends inside an instruction is snapped to that
// instruction's start. The jump must have no label line yet.
void PlaceLabelLine(Tevent &event, int jumpIndex, const TKDEFini &kdef = KDEFini);
// Removes one line, fixing the offsets of jumps that spanned it; a jump takes its
// label line along and the labels above it close the gap (labelcount decreases).
void DeleteAttrib(Tevent &event, int position, int32_t &labelcount, const TKDEFini &kdef = KDEFini);
// Swap a line with its neighbour, fixing the offsets the swap changes. False (and
// nothing changed) at the edge of the event.
bool MoveAttribUp(Tevent &event, int index, const TKDEFini &kdef = KDEFini);
bool MoveAttribDown(Tevent &event, int index, const TKDEFini &kdef = KDEFini);

// The offset in use of a jump line (yes offset for labelway >= 0, else no offset);
// 0 for a line without offset words.
int16_t OffsetInUse(const Tattrib &line, const TKDEFini &kdef = KDEFini);
// Adds delta (16-bit wrap) to the offset in use; nothing for a line without offset words.
void AddToOffsetInUse(Tattrib &line, int delta, const TKDEFini &kdef = KDEFini);
// Index of the jump with label number L / of the first label line marking L, -1 if none.
int FindJumpOfLabel(const Tevent &event, int label);
int FindLabelLine(const Tevent &event, int label);
// A label line marking label.
Tattrib MakeLabelLine(int label);

// The new line of the insert command from the add-instruction dialog's choice:
// row 0 is the end word -1, row r code r - 1. A jump takes label number labelcount + 1
// (labelcount grows); radioCondition 1 selects the no offset, radioDirection 1 makes the
// jump lead back to its own start.
Tattrib MakeNewAttrib(int row, int radioCondition, int radioDirection, int32_t &labelcount,
                      const TKDEFini &kdef = KDEFini);

// The editor's model state: the event list, the decoded and the working event of the
// current event, the label counter and the current event number.
struct TEventEditState {
    std::vector<TEventData> eventlist;
    Tevent noworievent;
    Tevent nowevent;
    int32_t labelcount = -1;
    int32_t nowEventNum = -1;
};
extern TEventEditState KdefEdit;

// Decodes and labels event n into the working event and makes it current; false
// (nothing changed) when n is no event of the list.
bool ShowEvent(TEventEditState &state, int n, const TKDEFini &kdef = KDEFini);
// Rebuild: encodes the working event into entry n, then decodes and labels entry n again.
bool RebuildEvent(TEventEditState &state, int n, const TKDEFini &kdef = KDEFini);
