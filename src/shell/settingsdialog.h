// SettingsDialog, the settings dialog "设置编辑器配置": the encodings of record and
// dialogue texts, whether dialogue bytes are stored inverted, the update check
// at start-up and the tile scale of the map editors. Created once at start-up
// and reused; the main window presets its radio groups before each showing,
// OK stores the choices in the shared settings and in section [run] of the
// configuration file at once.
#pragma once

#include "platform/ui/radiogroup.h"

#include <QDialog>

#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
struct TSettingsPreset;

// The values the dialog stores, worked out from its controls.
struct TSettingsChoice {
    int TalkCode = 0;
    int DataCode = 0;
    int TalkInvert = 0;
    int CheckUpdateMode = 0;
    int TileScale = 1;
};

// RadioGroup3's item as CheckUpdateMode: 0 gives 1, 1 gives 2, anything else 0.
int CheckUpdateModeOfItem(int item);
// The tile-scale text as stored: a decimal integer ('$' hex as well), 1 when it
// is no integer, then limited to 1 to 8.
int TileScaleOfText(const QString &text);

class SettingsDialog : public QDialog {
    Q_OBJECT
  public:
    explicit SettingsDialog(QWidget *parent = nullptr);
    ~SettingsDialog() override;

    // What the main window does before showing: select the radio items of the preset.
    void ApplyPreset(const TSettingsPreset &preset);
    TSettingsChoice Choice() const;

    RadioGroup *RadioGroup2; // game data encoding
    RadioGroup *RadioGroup1; // dialogue data encoding
    RadioGroup *RadioGroup4; // dialogue bytes inverted
    RadioGroup *RadioGroup3; // update check
    QLabel *Label1;
    QLabel *Label2;
    QLineEdit *Edit1;
    QPushButton *Button1;
    QPushButton *Button2;

  public Q_SLOTS:
    void FormCreate();
    void storeSettings();
    void cancel();

  public:
    void reject() override; // closing the window stores nothing and ends with 2

  protected:
    void showEvent(QShowEvent *event) override; // centred on the main window
};

// The dialog created at start-up, and its factory for the creation list (it
// also enters the dialog and its preset hook in the main window's table).
extern SettingsDialog *TheSettingsDialog;
SettingsDialog *CreateSettingsDialog();
