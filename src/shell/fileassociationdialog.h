// FileAssociationDialog, the dialog "文件关联设置": nine check boxes for the extensions the
// program can be registered for, the four recommended ones checked at every
// showing; OK registers the checked ones in a fixed order. Created once at
// start-up and reused.
#pragma once

#include <QDialog>

#include <array>
#include <cstdint>

class QCheckBox;
class QLabel;
class QPushButton;

// One extension of the dialog: its box, extension and document icon.
struct TAssocChoice {
    const char *box; // "CheckBox1"
    const char *ext; // "grp"
    int32_t iconIndex;
};
// The boxes in the order OK registers them (grp, idx, pic, txt, bmp, png, jpg, gif, imz).
const std::array<TAssocChoice, 9> &AssocRegistrationOrder();

class FileAssociationDialog : public QDialog {
    Q_OBJECT
  public:
    explicit FileAssociationDialog(QWidget *parent = nullptr);
    ~FileAssociationDialog() override;

    QLabel *Label1;
    QLabel *Label2;
    std::array<QCheckBox *, 9> CheckBoxes{}; // CheckBox1 to CheckBox9
    QPushButton *Button1;
    QPushButton *Button2;

  public Q_SLOTS:
    void FormCreate();
    void FormShow();
    void registerChecked();
    void cancel();

  public:
    void done(int result) override; // every way of closing runs FormClose
    void FormClose();

  protected:
    void showEvent(QShowEvent *event) override;
};

extern FileAssociationDialog *TheFileAssociationDialog;
// The factory for the creation list; it also enters the dialog in the main window's table.
FileAssociationDialog *CreateFileAssociationDialog();
