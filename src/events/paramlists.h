// The lists that the parameter dialogs offer, each built whole so that a list
// control is filled in one call: records and battles by their captions, the
// dialogue and name lists, the sub-codes of instruction 50, the scene-event
// fields, the memory addresses and the R type names. They read the shared
// state at the moment of the call and change nothing. The dialogue list box
// of the event editor itself is TalkComboItems (talkfile.h).
#pragma once

#include "core/rfile.h"
#include "head/records.h"

#include <QString>
#include <QStringList>

#include <vector>

struct Tkdef50;

// RItemCaption(t, i) for every record i of R type t of BaseRFile (empty for no such type).
QStringList RecordItems(int t);
// WarItemCaption(i) for every battle of BaseWFile.
QStringList BattleItems();
// i followed directly by the decoded text, for every entry (the guide's form, no separator).
QStringList NumberedTalkItems(const std::vector<TTalkStr> &list);
// i ":" name, for every sub-code name of instruction 50.
QStringList SubCodeItems(const Tkdef50 &names);
// i ":" name, for every field of the scene events.
QStringList SceneEventFieldItems(const TDini &layout);
// The address in upper-case hexadecimal without prefix, followed directly by its note.
QStringList MemoryItems(const T50memorylist &list);
QString MemoryAddressText(uint32_t address);
// The layout's names of R types first to last (last -1: the last type of BaseRFile), as far
// as the layout names them.
QStringList RTypeNameItems(int first, int last);
// The fields of a record of R type t, walked as the R engine stores them (RecordFields), for
// a type of BaseRFile with a layout; empty for any other t. Only the fields a parameter word
// can point at are listed: those starting at 32767 or below, at most FieldRowLimit of them.
constexpr size_t FieldRowLimit = 32768;
std::vector<RecordField> RecordFieldsOf(int t);
// Their rows: "偏移:" offset, a blank when spaced, the line's name, then the repetition when
// the group repeats.
QStringList RecordFieldItems(int t, bool spaced);
// The text of dialogue i for a text box, empty when i is no dialogue.
QString DialogueText(int i);
// The numbers 0 to count - 1 of the head-portrait archive (GamePath + HeadPicFile), read
// now; none when the archive cannot be read.
QStringList HeadPortraitNumbers();
