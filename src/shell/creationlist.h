// The long-lived windows that the start-up creates, in their fixed order: the
// main window, the about box and every dialog (not the editors, which the main
// window creates on demand). Each row names the window's class and holds the
// factory that creates it and stores it where its users find it. A row whose
// window is not built into the program yet has no factory; it is left out of
// the count and of the progress. Adding a window means filling in its row.
#pragma once

#include <functional>
#include <vector>

class QWidget;

struct TFormCreationRow {
    int position;         // 1-based place in the full list of 85
    const char *formName; // the original form's class, "TForm8"
    // Creates the window (owner: the application) and stores it; it may throw
    // or give nullptr to report that the window could not be made.
    std::function<QWidget *()> create;
};

// All 85 rows in order, built or not.
const std::vector<TFormCreationRow> &FormCreationList();
// The rows that have a factory, in order.
std::vector<TFormCreationRow> BuiltFormRows();
