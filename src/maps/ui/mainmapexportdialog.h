// "导出大地图": the settings of the whole-map export (scale, file, scene-name
// font and colour, layers) and its progress lines. Made once and shown
// modally by the main-map editor; a run draws and writes on a worker thread
// (every core) and cannot be stopped: while it runs the window takes no input
// and refuses to close, so nothing changes the map or the tiles under it.
#pragma once

#include "maps/mainmapexport.h"

#include <QDialog>

#include <atomic>
#include <thread>

class QCheckBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class MainMapExportDialog : public QDialog {
    Q_OBJECT
  public:
    explicit MainMapExportDialog(QWidget *parent = nullptr);
    ~MainMapExportDialog() override;

    // The editor's map, tiles and tile source (null when no editor hands them over).
    void SetSource(const Tmap *map, const TMapTiles *tiles, TMapEditMode mode);
    // "导出" (Button1): the checks, then the worker. False when nothing started.
    bool startExport();
    bool running() const { return running_; }
    // The settings the next run takes from the controls.
    TMainExportSettings settings() const { return settings_; }
    // Button4: the file name through SaveDialog1.
    void chooseFile();
    void chooseFont();
    void chooseColour();

    QLabel *Label1 = nullptr; // "缩放比例"
    QLineEdit *Edit2 = nullptr;
    QLabel *Label2 = nullptr; // "% (1~100)%"
    QPushButton *Button4 = nullptr; // "修改保存文件名"
    QLineEdit *Edit1 = nullptr;
    QCheckBox *CheckBox1 = nullptr; // "绘制场景名称"
    QPushButton *Button2 = nullptr; // "修改字体"
    QPushButton *Button3 = nullptr; // "更改字体色"
    QLabel *Image1 = nullptr;       // the font colour
    QCheckBox *CheckBox2 = nullptr, *CheckBox3 = nullptr, *CheckBox4 = nullptr;
    QPlainTextEdit *Memo1 = nullptr;
    QPushButton *Button1 = nullptr; // "导出"
    QPushButton *Button5 = nullptr; // "关闭"
    QFileDialog *SaveDialog1 = nullptr;

  public Q_SLOTS:
    void reject() override;

  protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void addLine(const QString &line);
    void finished(const SaveResult &result);
    void showColour();

    TMainExportSettings settings_;
    const Tmap *map_ = nullptr;
    const TMapTiles *tiles_ = nullptr;
    TMapEditMode mode_ = RLEMode;
    bool running_ = false;
    std::thread worker_;
};

// The one export window of the program, made when first needed.
MainMapExportDialog *SharedMainMapExportDialog();
