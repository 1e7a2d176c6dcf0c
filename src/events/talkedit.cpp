/*
 * Changes the caller's lists in place, encoding text before it is stored, so entries hold encoded
 * bytes and not QStrings. Disk is touched only by SaveNames, which hands the whole name list to
 * savename.
 */
#include "events/talkedit.h"

#include "events/eventedit.h"
#include "events/talkfile.h"
#include "head/codecs.h"

int AddDialogue(std::vector<TTalkStr> &list)
{
    list.push_back(EncodeTalkText(NewTalkText()));
    return int(list.size()) - 1;
}

bool ChangeDialogue(std::vector<TTalkStr> &list, int i, const QString &text)
{
    if (i < 0 || size_t(i) >= list.size())
        return false;
    // Dialogue text passes through TextFromInput before encoding; ChangeName encodes its text as
    // given.
    list[size_t(i)] = EncodeTalkText(TextFromInput(text));
    return true;
}

DeleteDialogueResult DeleteLastDialogue(std::vector<TTalkStr> &list)
{
    if (list.empty())
        return DeleteDialogueResult::Empty;
    if (list.size() == 1)
        return DeleteDialogueResult::OnlyOneLeft;
    list.pop_back();
    return DeleteDialogueResult::Deleted;
}

int AddName(std::vector<TTalkStr> &list, const QString &text)
{
    list.push_back(EncodeTalkText(text));
    return int(list.size()) - 1;
}

bool ChangeName(std::vector<TTalkStr> &list, int i, const QString &text)
{
    if (i < 0 || size_t(i) >= list.size())
        return false;
    list[size_t(i)] = EncodeTalkText(text);
    return true;
}

SaveNamesResult SaveNames(const std::vector<TTalkStr> &list)
{
    QList<int> unkept;
    const SaveResult saved = savename(list, &unkept);
    SaveNamesResult out;
    out.ok = saved.ok;
    if (!saved) {
        out.message = QStringLiteral("保存失败！");
        if (!saved.error.isEmpty())
            out.message += QLatin1Char('\n') + saved.error;
        return out;
    }
    // Reached only after a successful write, so a failed save leaves SavedNameList as it was and
    // the edits still count as unsaved.
    SavedNameList = list;
    out.message = QStringLiteral("保存成功！");
    out.warning = UnkeptTalkWarning(unkept);
    return out;
}
