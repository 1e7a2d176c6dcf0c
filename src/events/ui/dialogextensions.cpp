// Every parameter dialog with controls of its own registers them here, before the
// first dialog is made.
#include "events/ui/colouredtextdialogs.h"
#include "events/ui/dialoguedialogs.h"
#include "events/ui/paramdialog.h"

void InstallParamDialogExtensions()
{
    RegisterDialogueDialogs();
    RegisterColouredTextDialogs();
}
