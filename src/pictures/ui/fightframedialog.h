// FightFrameDialog, the dialog "FightFrame": the frame counts of the five action
// kinds of a battle animation ("医", "拳", "剑", "刀", "特"), edited as the text of
// "fightframe.txt". The caller puts the text into content, shows the dialog
// modally and, when it ends accepted, writes content back ("确定" with every
// count 0 leaves it empty). "取消" or closing the window writes nothing. One
// dialog lives for the whole run; the start-up makes it.
#pragma once

#include <QByteArray>
#include <QDialog>

#include <array>

class QLabel;
class QLineEdit;
class QPushButton;

class FightFrameDialog : public QDialog {
    Q_OBJECT
  public:
    explicit FightFrameDialog(QWidget *parent = nullptr);

    // The text of "fightframe.txt", in and out.
    QByteArray content;

    // "确定": content anew from the five boxes; a box that is no integer is
    // refused with the conversion error and the dialog stays open.
    void confirmCounts();
    // "取消": content emptied.
    void cancel();

    std::array<QLabel *, 5> Labels{};  // Label1 to Label5
    std::array<QLineEdit *, 5> Edits{}; // Edit1 to Edit5
    QPushButton *Button1 = nullptr;     // "确定"
    QPushButton *Button2 = nullptr;     // "取消"

  protected:
    // Every count "0", then the counts content gives.
    void showEvent(QShowEvent *event) override;
};

// The dialog of the run: the one the start-up made, or made here on first use.
extern FightFrameDialog *TheFightFrameDialog;
FightFrameDialog *GetFightFrameDialog();
