/*
 * Holds the fixed table of start-up windows and filters out the rows that can be created.
 * FormCreationList builds the table once and hands out a reference to it; BuiltFormRows copies the
 * rows whose factory is set, in the same order. Building or filtering the table creates no window:
 * that happens when a caller runs a row's factory. The factories return QWidget pointers, so the
 * header that defines a window's class must be included here for the conversion to compile.
 */
#include "shell/creationlist.h"

#include "events/ui/addinstructiondialog.h"
#include "pictures/ui/fightframedialog.h"
#include "pictures/ui/pixeleditor.h"
#include "pictures/ui/pngexportdialog.h"
#include "pictures/ui/pngimportwindow.h"
#include "pictures/ui/wlheadeditor.h"
#include "records/ui/recordpicker.h"
#include "shell/aboutbox.h"
#include "shell/fileassociationdialog.h"
#include "shell/mainwindow.h"
#include "shell/settingsdialog.h"
#include "shell/updaterdialog.h"

#include <QWidget>

// The main window comes first: the first window created is the application's
// main window, and from then on other instances can reach it.
const std::vector<TFormCreationRow> &FormCreationList()
{
    // Built on the first call and kept until the program ends, so references to it stay valid. The
    // order of the rows decides the order of creation; position merely states it and must be kept
    // in step by hand. In rows 7 to 78 the form number is the position plus 7, so row 7 is TForm14
    // and row 78 is TForm85. After that the numbers have gaps (86, 89, 91 and 94 don't occur), and
    // the rule no longer holds.
    static const std::vector<TFormCreationRow> rows = {
        {1, "TTarnixMainForm", []() -> QWidget * { return new MainWindow; }},
        {2, "TAboutBox", []() -> QWidget * { return GetAboutBox(); }},
        {3, "TForm2", []() -> QWidget * { return GetPixelEditor(); }},          // "贴图编辑"
        {4, "TForm6", []() -> QWidget * { return GetRecordPicker(); }},         // "修改引用项数值"
        {5, "TForm8", []() -> QWidget * { return CreateSettingsDialog(); }},    // "设置编辑器配置"
        {6, "TForm9", []() -> QWidget * { return GetAddInstructionDialog(); }}, // "添加指令"
        // 7 to 78: the instruction parameter dialogs, every number from 14 to 85.
        {7, "TForm14", nullptr},
        {8, "TForm15", nullptr},
        {9, "TForm16", nullptr},
        {10, "TForm17", nullptr},
        {11, "TForm18", nullptr},
        {12, "TForm19", nullptr},
        {13, "TForm20", nullptr},
        {14, "TForm21", nullptr},
        {15, "TForm22", nullptr},
        {16, "TForm23", nullptr},
        {17, "TForm24", nullptr},
        {18, "TForm25", nullptr},
        {19, "TForm26", nullptr},
        {20, "TForm27", nullptr},
        {21, "TForm28", nullptr},
        {22, "TForm29", nullptr},
        {23, "TForm30", nullptr},
        {24, "TForm31", nullptr},
        {25, "TForm32", nullptr},
        {26, "TForm33", nullptr},
        {27, "TForm34", nullptr},
        {28, "TForm35", nullptr},
        {29, "TForm36", nullptr},
        {30, "TForm37", nullptr},
        {31, "TForm38", nullptr},
        {32, "TForm39", nullptr},
        {33, "TForm40", nullptr},
        {34, "TForm41", nullptr},
        {35, "TForm42", nullptr},
        {36, "TForm43", nullptr},
        {37, "TForm44", nullptr},
        {38, "TForm45", nullptr},
        {39, "TForm46", nullptr},
        {40, "TForm47", nullptr},
        {41, "TForm48", nullptr},
        {42, "TForm49", nullptr},
        {43, "TForm50", nullptr},
        {44, "TForm51", nullptr},
        {45, "TForm52", nullptr},
        {46, "TForm53", nullptr},
        {47, "TForm54", nullptr},
        {48, "TForm55", nullptr},
        {49, "TForm56", nullptr},
        {50, "TForm57", nullptr},
        {51, "TForm58", nullptr},
        {52, "TForm59", nullptr},
        {53, "TForm60", nullptr},
        {54, "TForm61", nullptr},
        {55, "TForm62", nullptr},
        {56, "TForm63", nullptr},
        {57, "TForm64", nullptr},
        {58, "TForm65", nullptr},
        {59, "TForm66", nullptr},
        {60, "TForm67", nullptr},
        {61, "TForm68", nullptr},
        {62, "TForm69", nullptr},
        {63, "TForm70", nullptr},
        {64, "TForm71", nullptr},
        {65, "TForm72", nullptr},
        {66, "TForm73", nullptr},
        {67, "TForm74", nullptr},
        {68, "TForm75", nullptr},
        {69, "TForm76", nullptr},
        {70, "TForm77", nullptr},
        {71, "TForm78", nullptr},
        {72, "TForm79", nullptr},
        {73, "TForm80", nullptr},
        {74, "TForm81", nullptr},
        {75, "TForm82", nullptr},
        {76, "TForm83", nullptr},
        {77, "TForm84", nullptr},
        {78, "TForm85", nullptr},
        {79, "TForm87", []() -> QWidget * { return CreateUpdaterDialog(); }},         // "下载更新"
        {80, "TForm88", []() -> QWidget * { return GetPngExportDialog(); }},          // "导出PNG"
        {81, "TForm90", []() -> QWidget * { return GetWLHeadExportDialog(); }},      // "雾岭头像导出"
        {82, "TForm92", []() -> QWidget * { return CreateFileAssociationDialog(); }}, // "文件关联设置"
        {83, "TForm93", nullptr},                                                     // "导出大地图"
        {84, "TForm95", []() -> QWidget * { return GetOffsetDialog(); }},            // "修改偏移"
        {85, "TFightFrameForm", []() -> QWidget * { return GetFightFrameDialog(); }}, // "FightFrame"
    };
    return rows;
}

// Gives a new vector at each call, with copies of the rows and their factories. As the table
// stands that is 12 of the 85 rows: 1 to 6, 79 to 82, 84 and 85. Positions aren't renumbered, so
// row 79 follows row 6; a caller that shows progress has to count by index in this vector and not
// by position.
std::vector<TFormCreationRow> BuiltFormRows()
{
    std::vector<TFormCreationRow> built;
    for (const TFormCreationRow &row : FormCreationList()) {
        // A row given nullptr holds an empty std::function, which tests false. Calling it would
        // throw std::bad_function_call, so callers that run factories should take their rows from
        // here.
        if (row.create)
            built.push_back(row);
    }
    return built;
}
