#include "platform/ui/editorregistry.h"

#include "platform/paths.h"
#include "platform/sharedstate.h"
#include "platform/ui/dialogs.h"

#include <QEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QWidget>

#include <array>
#include <exception>

namespace {

constexpr std::array<TEditorSlotInfo, EditorSlotCount> SlotTable{{
    {3, "TForm5", "R文件编辑", true, true},
    {4, "TForm7", "对话事件编辑", true, true},
    {0, "TForm1", "图片导入", true, false},
    {1, "TForm3", "grp查看", true, false},
    {2, "TForm4", "pic图片编辑", false, false},
    {5, "TForm10", "战斗数据编辑", true, true},
    {6, "TForm11", "战斗地图编辑", true, true},
    {7, "TForm12", "场景地图编辑", true, true},
    {8, "TForm13", "主地图编辑", true, true},
    {9, "TForm86", "复刻版列表文件编辑", false, true},
    {10, "TForm89", "雾岭头像编辑", false, false},
    {11, "TForm91", "剧本导入", true, false},
    {12, "TForm94", "PNG批量导入", false, false},
    {13, "TImzForm", "PNG文件夹/压缩包编辑", false, false},
}};

struct TSlotState {
    TEditorFactory create;
    QString caption;
    QPointer<QWidget> window; // the editor widget while it lives
};

std::array<TSlotState, EditorSlotCount> &Slots()
{
    static std::array<TSlotState, EditorSlotCount> slots;
    return slots;
}

QPointer<QMdiArea> &Host()
{
    static QPointer<QMdiArea> host;
    return host;
}

// A window inside the document area is no top-level window, so its layout does not
// keep it as large as its controls need. This keeps the frame at least that large,
// also when the controls grow later (a larger font).
class TKeepMinimumSize : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) {
            if (auto *sub = qobject_cast<QMdiSubWindow *>(watched))
                sub->setMinimumSize(sub->minimumSizeHint());
        }
        return false;
    }
};

bool ValidSlot(int slot)
{
    return slot >= 0 && slot < EditorSlotCount;
}

// Frees the slot when its window goes, however it goes (closed by the user, deleted by
// its owner, or by the end of the program).
void ReleaseSlot(int slot, QObject *window)
{
    TSlotState &state = Slots()[slot];
    if (state.window && state.window != window)
        return; // an older window of the slot, already replaced
    EditorMayCreate[EditorFlagIndex(slot)] = true;
    // The raw pointer would dangle and might match a later window at the same address.
    EditorWindowHandles[slot] = nullptr;
    state.window = nullptr;
    Q_EMIT EditorRegistryNotifier()->editorClosed(slot);
}

QWidget *CreateWindow(int slot)
{
    TSlotState &state = Slots()[slot];
    QMdiArea *host = Host();
    // Without a game folder its files would be looked for at the root.
    if (SlotTable[slot].readsGameFiles && !GameFolderSet()) {
        ShowMessage(NoGameFolderText(), host);
        return nullptr;
    }
    QWidget *editor = nullptr;
    try {
        editor = state.create(host);
    } catch (const std::exception &error) {
        ShowMessage(QString::fromUtf8(error.what()), host);
        return nullptr;
    } catch (...) {
        return nullptr;
    }
    if (!editor)
        return nullptr;
    editor->setAttribute(Qt::WA_DeleteOnClose);
    if (editor->windowTitle().isEmpty())
        editor->setWindowTitle(state.caption);

    state.window = editor;
    EditorMayCreate[EditorFlagIndex(slot)] = false;
    EditorWindowHandles[slot] = editor;
    QObject::connect(editor, &QObject::destroyed, EditorRegistryNotifier(),
                     [slot, editor](QObject *) { ReleaseSlot(slot, editor); });

    if (host) {
        QMdiSubWindow *sub = host->addSubWindow(editor);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        sub->setWindowTitle(editor->windowTitle());
        sub->installEventFilter(new TKeepMinimumSize(sub));
        // An editor that deletes itself would leave an empty frame behind. The frame is
        // closed later, never from inside its own destruction.
        QObject::connect(editor, &QObject::destroyed, sub, [sub] {
            QMetaObject::invokeMethod(
                sub, [sub] { sub->close(); }, Qt::QueuedConnection);
        });
        if (SlotTable[slot].maximised) {
            sub->showMaximized();
        } else {
            // A normal window over the whole area; it grows past it when its controls need more.
            sub->move(0, 0);
            sub->resize(host->viewport()->size());
            sub->show();
        }
        host->setActiveSubWindow(sub);
    } else {
        if (SlotTable[slot].maximised)
            editor->showMaximized();
        else
            editor->show();
    }
    Q_EMIT EditorRegistryNotifier()->editorOpened(slot);
    return editor;
}

void BringToFront(QWidget *editor)
{
    QMdiArea *host = Host();
    auto *sub = qobject_cast<QMdiSubWindow *>(editor->parentWidget());
    if (host && sub && sub->mdiArea() == host) {
        sub->show();
        host->setActiveSubWindow(sub);
        sub->raise();
        return;
    }
    editor->show();
    editor->raise();
    editor->activateWindow();
}

} // namespace

const TEditorSlotInfo *EditorSlotInfo(int slot)
{
    return ValidSlot(slot) ? &SlotTable[slot] : nullptr;
}

int EditorFlagIndex(int slot)
{
    return ValidSlot(slot) ? SlotTable[slot].flagIndex : -1;
}

void RegisterEditor(int slot, const QString &caption, TEditorFactory create)
{
    if (!ValidSlot(slot))
        return;
    TSlotState &state = Slots()[slot];
    state.create = std::move(create);
    state.caption = caption.isEmpty() ? QString::fromUtf8(SlotTable[slot].caption) : caption;
    Q_EMIT EditorRegistryNotifier()->editorsChanged(slot);
}

void UnregisterEditor(int slot)
{
    if (!ValidSlot(slot))
        return;
    Slots()[slot].create = nullptr;
    Q_EMIT EditorRegistryNotifier()->editorsChanged(slot);
}

bool EditorRegistered(int slot)
{
    return ValidSlot(slot) && static_cast<bool>(Slots()[slot].create);
}

void SetEditorHost(QMdiArea *area)
{
    Host() = area;
}

QMdiArea *EditorHost()
{
    return Host();
}

QWidget *OpenEditor(int slot, bool *created)
{
    if (created)
        *created = false;
    if (!ValidSlot(slot))
        return nullptr;
    TSlotState &state = Slots()[slot];
    if (EditorMayCreate[EditorFlagIndex(slot)]) {
        if (!state.create)
            return nullptr;
        QWidget *editor = CreateWindow(slot);
        if (created)
            *created = editor != nullptr;
        return editor;
    }
    // The flag is taken but the window is not ours: it was made by code that sets the
    // globals directly. Find it by the stored widget only.
    QWidget *editor = state.window ? state.window.data() : nullptr;
    if (!editor && EditorHost()) {
        for (QMdiSubWindow *sub : EditorHost()->subWindowList()) {
            if (sub->widget() && sub->widget() == EditorWindowHandles[slot]) {
                editor = sub->widget();
                break;
            }
        }
    }
    if (!editor)
        return nullptr;
    BringToFront(editor);
    return editor;
}

QWidget *EditorWindow(int slot)
{
    if (!ValidSlot(slot))
        return nullptr;
    return Slots()[slot].window.data();
}

void CloseEditor(int slot)
{
    QWidget *editor = EditorWindow(slot);
    if (!editor)
        return;
    if (auto *sub = qobject_cast<QMdiSubWindow *>(editor->parentWidget()))
        sub->close();
    else
        editor->close();
}

TEditorRegistryNotifier *EditorRegistryNotifier()
{
    static TEditorRegistryNotifier *notifier = new TEditorRegistryNotifier;
    return notifier;
}
