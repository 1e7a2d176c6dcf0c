// What the dialogue dialogs do to the editor's dialogue and name lists while
// they are open: add, change and remove dialogues, add and change names, and
// write the name pair. Every change takes effect in the list at once; a
// dialog's Cancel does not undo it.
#pragma once

#include "head/records.h"

#include <QString>

#include <vector>

inline QString OnlyOneDialogueText()
{
    return QStringLiteral("只剩一个对话，不可删除");
}

// "增加对话": a new last dialogue with the default text; returns its number.
int AddDialogue(std::vector<TTalkStr> &list);
// "修改对话": dialogue i takes the typed text; false when i is no dialogue.
bool ChangeDialogue(std::vector<TTalkStr> &list, int i, const QString &text);
enum class DeleteDialogueResult { Deleted, OnlyOneLeft, Empty };
// "删除对话": the LAST dialogue goes, whichever is chosen, unless it is the only one.
DeleteDialogueResult DeleteLastDialogue(std::vector<TTalkStr> &list);

// "新增名字": a new last name; returns its number.
int AddName(std::vector<TTalkStr> &list, const QString &text);
// "修改名字": name i takes the text; false when i is no name.
bool ChangeName(std::vector<TTalkStr> &list, int i, const QString &text);

// "保存修改": the name pair written whole through the safe pair writer (both files
// replaced or neither); once written the list is SavedNameList. message is what the
// dialog shows; warning names the names whose bytes 0xFF the inversion cannot keep
// (empty when none).
struct SaveNamesResult {
    bool ok = false;
    QString message;
    QString warning;
};
SaveNamesResult SaveNames(const std::vector<TTalkStr> &list);
