// StartupCheckThread, the start-up check thread of the main window (its
// notice and update check), started once the main window is shown. It fills the notice text of
// the main window's notice bar; it asks no server and checks nothing, so the
// text is empty. It touches the window only through one call that runs on the
// GUI thread, and frees itself when it ends.
#pragma once

#include <QPointer>
#include <QString>
#include <QThread>

class QLabel;

// The notice text of the notice bar; written by the thread only.
extern QString NoticeText;

class StartupCheckThread : public QThread {
    Q_OBJECT
  public:
    // label: the notice label (Label2 of the main window); it may be gone by the time
    // the thread gets to it.
    explicit StartupCheckThread(QLabel *label, QObject *parent = nullptr);

    // Waits for the thread to end, answering its pending call to the GUI thread so
    // that a window being destroyed on that thread does not wait for ever.
    void Finish();

  protected:
    void run() override;

  private:
    QPointer<QLabel> label_; // read on the GUI thread only
};
