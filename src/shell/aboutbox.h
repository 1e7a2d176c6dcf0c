// AboutBox, the about box "About": program name, version and the maker's credit, shown modally by
// the main window's help menu, its tray menu and the system-menu command.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QUrl>

class QLabel;
class QPushButton;

class AboutBox : public QDialog {
    Q_OBJECT
  public:
    explicit AboutBox(QWidget *parent = nullptr);

    // The addresses that a click on the program icon and on Label3 opens; an empty one
    // opens nothing.
    static QUrl MakerPage();
    static QUrl CommunityPage();

  public Q_SLOTS:
    void openMakerPage();
    void openCommunityPage();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    QLabel *ProgramIcon = nullptr;
    QLabel *Label3 = nullptr;
};

// The about box of the program; created at start-up, or by its first user.
extern QPointer<AboutBox> TheAboutBox;
AboutBox *GetAboutBox();
