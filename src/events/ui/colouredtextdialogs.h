// The coloured-text dialogs: "显示字幕" of code 70 (a dialogue and a colour
// word) and "显示字符串" of instruction 50's codes 33 and 36 (a string variable
// shown at X, Y in a colour, each of the last three a constant or a variable
// number), with the colour picker that they share with the new-dialogue dialog.
// The picker composes the word and writes it into the dialog's word box, which
// is what OK reads back.
#pragma once

#include "events/ui/colourpicker.h"

class ParamDialog;

// How a picker sits in its dialog: the edit of the word it writes, the check box that,
// while ticked, says the word names a variable (picks are then ignored; empty for none),
// and whether the grid paints all 256 entries or only the loaded palette's.
struct ColourWordBinding {
    ColourPickerNames names;
    const char *row = "ColourPicker"; // the Custom row of the picker
    const char *wordEdit = "Edit3";
    const char *variableBox = "";
    bool allCells = false;
};

// Builds the picker of a Custom row, bound to its dialog.
ColourPicker *MakeColourWordPicker(ParamDialog &dialog, const ColourWordBinding &binding);
// After a Prepare: the grid, the index fields and the swatches from the word box (both
// fields 0 while the variable box is ticked); the picker takes part only while the word
// exists.
void ShowColourWord(ParamDialog &dialog, const ColourWordBinding &binding);

// Registers the extensions of the coloured-text dialogs.
void RegisterColouredTextDialogs();
