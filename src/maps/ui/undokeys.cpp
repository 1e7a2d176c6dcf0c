#include "maps/ui/undokeys.h"

#include <QKeyEvent>
#include <QWidget>

TUndoKey UndoKeyOf(const QKeyEvent *event)
{
    if (event->key() != Qt::Key_Z)
        return TUndoKey::None;
    const Qt::KeyboardModifiers m =
        event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    if (m == Qt::ControlModifier)
        return TUndoKey::Undo;
    if (m == (Qt::ControlModifier | Qt::ShiftModifier))
        return TUndoKey::Redo;
    return TUndoKey::None;
}

UndoKeyFilter::UndoKeyFilter(QWidget *window, std::function<void(TUndoKey)> step)
    : QObject(window), step_(std::move(step))
{
    window->installEventFilter(this);
    for (QWidget *w : window->findChildren<QWidget *>())
        w->installEventFilter(this);
}

bool UndoKeyFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    const auto *k = static_cast<QKeyEvent *>(event);
    const TUndoKey key = UndoKeyOf(k);
    if (key == TUndoKey::None) {
        // Ctrl+Alt+Z and the like do nothing; an edit does not undo its text with them either.
        return k->key() == Qt::Key_Z && (k->modifiers() & Qt::ControlModifier);
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // The key comes to us as a key press, not to a shortcut or the edit's own undo.
        event->accept();
        return true;
    }
    step_(key);
    return true;
}
