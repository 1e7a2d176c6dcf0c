// Ctrl+Z (undo) and Ctrl+Shift+Z (redo) for a whole map editor window, also
// while one of its edits has the focus (a line edit would otherwise take the
// keys for its own text undo). Ctrl+Alt+Z does nothing.
#pragma once

#include <QObject>

#include <functional>

class QKeyEvent;
class QWidget;

// The step the keys ask for.
enum class TUndoKey { None, Undo, Redo };
TUndoKey UndoKeyOf(const QKeyEvent *event);

class UndoKeyFilter : public QObject {
  public:
    // Watches `window` and every widget inside it now; `step` runs for the keys.
    UndoKeyFilter(QWidget *window, std::function<void(TUndoKey)> step);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    std::function<void(TUndoKey)> step_;
};
