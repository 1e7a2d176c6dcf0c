/*
 * Lets the user pick a PNG from disk and edit one picture, its frames and its anchor, in a modal
 * dialog. Initial hands the picture behind imzPNG to edit_, the handlers change edit_ and redraw
 * from it, and savePicture writes the result back through imzPNG. So imzPNG has to be set before
 * Initial and stay valid until the save. Frame numbers in edit_ and the spin box count from 1,
 * while DrawPNG, showFrame and framedata count from 0, hence the "- 1" in the calls.
 */
#include "pictures/ui/imzpictureeditor.h"

#include "pictures/picimport.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/modalwait.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

TImzFileHook ImzFileHook;

// An empty result means that no file was chosen.
QString ChooseImzFile(QWidget *owner, const QString &title, const QString &filter, bool save)
{
    // Lives until the function returns, so the hook's call falls inside it as well as the
    // dialog's.
    const TModalScope modal;
    if (ImzFileHook)
        return ImzFileHook(title, filter, save);
    // Checked after the hook, so a hook still answers on these platforms, where exec would wait
    // for input that cannot come.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return QString(); // no one to answer a dialog: cancelled
    QFileDialog dialog(owner, title);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilter(filter);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // AnyFile accepts a name that does not exist yet, which saving needs.
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    PrepareFileDialog(&dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

// On false, bytes is left as it was. A cancelled choice or a path that is not a file ends
// silently; a failed read or decode shows its error first.
bool ChooseImzPng(QWidget *owner, QByteArray &bytes)
{
    const QString name = ChooseImzFile(owner, QStringLiteral("选择PNG图片"),
                                       QStringLiteral("*.png (*.png);;All files (*.*) (*)"), false);
    if (name.isEmpty() || !QFileInfo(name).isFile())
        return false;
    QString error;
    QByteArray read;
    // Decoded first, within what the views' PNG decoder takes: a PNG no view could draw stays out.
    if (!ReadImzPngFile(name, read, error) || DecodeImportImage(read, name, error, PngMaxPixels).isNull()) {
        ShowMessage(error, owner);
        return false;
    }
    // The file's own PNG bytes are handed over; the decoded image served only as a test.
    bytes = std::move(read);
    return true;
}

// ---- Image1 and Image2 ----

ImzPictureCanvas::ImzPictureCanvas(QWidget *parent, Click onRelease, Click onPress)
    : QWidget(parent), onRelease_(std::move(onRelease)), onPress_(std::move(onPress))
{
}

// The widget takes the picture's size and paints it unscaled from the top left, so a mouse
// position is also a pixel of the picture.
void ImzPictureCanvas::SetPicture(const QImage &picture)
{
    picture_ = picture;
    if (picture.size() != size())
        setFixedSize(picture.size());
    // A picture of the same size causes no resize, so the repaint has to be asked for.
    update();
}

void ImzPictureCanvas::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawImage(0, 0, picture_);
}

void ImzPictureCanvas::mousePressEvent(QMouseEvent *event)
{
    // Either callback may be empty, and calling an empty std::function throws.
    if (onPress_)
        onPress_(event->button(), event->position().toPoint());
}

// Qt sends the release to the widget where the button went down, so the position can lie outside
// the canvas.
void ImzPictureCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (onRelease_)
        onRelease_(event->button(), event->position().toPoint());
}

// ---- The dialog ----

ImzPictureEditor::ImzPictureEditor(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ImzPNGeditForm"));
    setWindowTitle(QStringLiteral("图片编辑"));
    setModal(true);
    auto *column = new QVBoxLayout(this);

    QHBoxLayout *anchor = NestedRow(column);
    MakeLabel(anchor, nullptr, QStringLiteral("x偏移"));
    Edit1 = Place(anchor, NewEdit(anchor, "Edit1", QString()));
    MakeLabel(anchor, nullptr, QStringLiteral("y偏移"));
    Edit2 = Place(anchor, NewEdit(anchor, "Edit2", QString()));
    Button2 = MakeButton(anchor, "Button2", QStringLiteral("确认偏移"));
    anchor->addStretch();

    QHBoxLayout *strip = NestedRow(column);
    Button3 = MakeButton(strip, "Button3", QStringLiteral("<<"));
    Image1 = Place(strip, Named(new ImzPictureCanvas(
                                    this, [this](Qt::MouseButton b, QPoint at) { stripReleased(b, at); }, {}),
                                "Image1"));
    Image1->setFixedSize(StripWidth, StripHeight);
    Button4 = MakeButton(strip, "Button4", QStringLiteral(">>"));
    strip->addStretch();

    QHBoxLayout *frames = NestedRow(column);
    MakeLabel(frames, nullptr, QStringLiteral("当前帧"));
    SpinEdit1 = Place(frames, Named(new QSpinBox(this), "SpinEdit1"));
    Button8 = MakeButton(frames, "Button8", QStringLiteral("替换当前帧"));
    Button5 = MakeButton(frames, "Button5", QStringLiteral("插入帧"));
    Button6 = MakeButton(frames, "Button6", QStringLiteral("添加帧到最后"));
    Button7 = MakeButton(frames, "Button7", QStringLiteral("删除当前帧"));
    frames->addStretch();

    ScrollBox1 = Place(column, Named(new QScrollArea(this), "ScrollBox1"), 1);
    Image2 = Named(new ImzPictureCanvas(
                       ScrollBox1, {}, [this](Qt::MouseButton, QPoint at) { anchorClicked(at); }),
                   "Image2");
    ScrollBox1->setWidget(Image2);
    // Keeps Image2 at its picture's size, so a larger picture scrolls instead of being fitted to
    // the box.
    ScrollBox1->setWidgetResizable(false);
    ScrollBox1->setMinimumSize(ImzFrameViewMin + 4, ImzFrameViewMin + 4);

    QHBoxLayout *save = NestedRow(column);
    save->addStretch();
    Button1 = MakeButton(save, "Button1", QStringLiteral("保存"));

    // Enter in a box confirms the anchor and goes no further (no button is the default).
    for (QPushButton *b : findChildren<QPushButton *>())
        b->setAutoDefault(false);
    Edit1->installEventFilter(this);
    Edit2->installEventFilter(this);

    connect(Button2, &QPushButton::clicked, this, [this] { confirmAnchor(); });
    connect(Button3, &QPushButton::clicked, this, [this] { stripBack(); });
    connect(Button4, &QPushButton::clicked, this, [this] { stripForward(); });
    connect(SpinEdit1, &QSpinBox::valueChanged, this, [this](int v) { frameChosen(v); });
    connect(Button8, &QPushButton::clicked, this, [this] { replaceFrame(); });
    connect(Button5, &QPushButton::clicked, this, [this] { insertFrame(); });
    connect(Button6, &QPushButton::clicked, this, [this] { appendFrame(); });
    connect(Button7, &QPushButton::clicked, this, [this] { deleteFrame(); });
    connect(Button1, &QPushButton::clicked, this, [this] { savePicture(); });
}

bool ImzPictureEditor::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == Edit1 || watched == Edit2) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Key_Return is the main key, Key_Enter the one on the keypad.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            confirmAnchor();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ImzPictureEditor::Initial(TIMZEditMode EMode)
{
    // Outside zIMZmode the frame buttons are off and only the anchor can be edited.
    const bool framesEditable = EMode == zIMZmode;
    for (QPushButton *b : {Button5, Button6, Button7, Button8})
        b->setEnabled(framesEditable);
    edit_.Initial(imzPNG ? *imzPNG : TimzPng());
    showAnchor();
    setFrameRange();
    DrawPNG(edit_.framenum() - 1);
    DrawprePNG();
}

void ImzPictureEditor::setFrameRange()
{
    // Without the blocker these calls could run frameChosen midway: with the box at 5, setRange(1,
    // 4) clamps it to 4 and emits valueChanged.
    const QSignalBlocker blocker(SpinEdit1);
    if (edit_.framenum() < 1) {
        // With no frames the box is pinned to -1.
        SpinEdit1->setRange(-1, -1);
        SpinEdit1->setValue(-1);
    } else {
        // The range goes first because setValue clamps to it: with an old range ending at 4,
        // setting 5 would leave 4.
        SpinEdit1->setRange(1, edit_.picture().frame);
        SpinEdit1->setValue(edit_.framenum());
    }
}

void ImzPictureEditor::showAnchor()
{
    Edit1->setText(QString::number(edit_.picture().x));
    Edit2->setText(QString::number(edit_.picture().y));
}

void ImzPictureEditor::DrawPNG(int count)
{
    showFrame(count);
    // A frame that shows for the first time and cannot be decoded is reported;
    // it stays in the list, to be replaced or deleted.
    if (!decoded_)
        ShowMessage(ImzFrameUndecodableText(count + 1), this);
}

// Redraws after an anchor change without DrawPNG's message, so moving the anchor on an undecodable
// frame does not report it each time.
void ImzPictureEditor::DrawMove()
{
    showFrame(edit_.framenum() - 1);
}

void ImzPictureEditor::showFrame(int count)
{
    const TimzPng &p = edit_.picture();
    // An index out of range, such as -1 for a picture without frames, gives a null pointer. The
    // test relies on framedata holding at least p.frame entries.
    const QByteArray *png = count >= 0 && count < p.frame ? &p.framedata[size_t(count)].data : nullptr;
    Image2->SetPicture(ImzFrameView(png, p.x, p.y, &decoded_));
}

void ImzPictureEditor::DrawprePNG()
{
    Image1->SetPicture(ImzFrameStrip(edit_, QSize(StripWidth, StripHeight)));
}

void ImzPictureEditor::confirmAnchor()
{
    edit_.SetAnchorText(Edit1->text(), Edit2->text());
    // Replaces the typed text with the values edit_ now holds.
    showAnchor();
    DrawMove();
}

// Any mouse button counts. A press at (30, 12) passes x 30 and y 12 to edit_.
void ImzPictureEditor::anchorClicked(QPoint at)
{
    edit_.SetAnchor(at.x(), at.y());
    showAnchor();
    DrawMove();
}

void ImzPictureEditor::stripReleased(Qt::MouseButton button, QPoint at)
{
    const int cellWidth = StripWidth / TImzPictureEdit::StripCells;
    // A negative x is refused here because integer division rounds toward zero: x = -5 would
    // otherwise count as cell 0.
    if (button != Qt::LeftButton || at.x() < 0)
        return;
    const int n = edit_.StripFrame(at.x() / cellWidth);
    if (n < 1 || !edit_.SelectFrame(n))
        return;
    // Sets the box with its signal blocked, so the frame has to be drawn explicitly afterwards.
    setFrameRange();
    DrawPNG(n - 1);
}

void ImzPictureEditor::stripBack()
{
    if (edit_.StripBack())
        DrawprePNG();
}

void ImzPictureEditor::stripForward()
{
    if (edit_.StripForward())
        DrawprePNG();
}

void ImzPictureEditor::frameChosen(int value)
{
    if (edit_.SelectFrame(value))
        DrawPNG(value - 1);
}

// Run after a frame is replaced, inserted, appended or deleted: the count, the selected frame and
// the strip may all differ.
void ImzPictureEditor::afterFrameChange()
{
    setFrameRange();
    DrawPNG(edit_.framenum() - 1);
    DrawprePNG();
}

void ImzPictureEditor::replaceFrame()
{
    QByteArray png;
    if (!ChooseImzPng(this, png))
        return;
    edit_.ReplaceFrame(png);
    afterFrameChange();
}

void ImzPictureEditor::insertFrame()
{
    QByteArray png;
    if (!ChooseImzPng(this, png))
        return;
    edit_.InsertFrame(png);
    afterFrameChange();
}

void ImzPictureEditor::appendFrame()
{
    QByteArray png;
    if (!ChooseImzPng(this, png))
        return;
    edit_.AppendFrame(png);
    afterFrameChange();
}

// Only Deleted refreshes the views; the other two results leave them as they are.
void ImzPictureEditor::deleteFrame()
{
    switch (edit_.DeleteFrame()) {
    case TImzPictureEdit::TDeleteResult::Nothing:
        return;
    case TImzPictureEdit::TDeleteResult::LastFrame:
        ShowMessage(QStringLiteral("最后一帧了"), this);
        return;
    case TImzPictureEdit::TDeleteResult::Deleted:
        afterFrameChange();
        return;
    }
}

void ImzPictureEditor::savePicture()
{
    // Without a target nothing is written, yet the dialog still closes as accepted.
    if (imzPNG)
        edit_.WriteBack(*imzPNG);
    accept();
}
