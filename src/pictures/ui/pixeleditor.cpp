/*
 * Runs the dialog that edits one picture, held in EditBitmap, for an import selection or an
 * archive item. A caller starts with BeginSelectionEdit or BeginArchiveEdit, which fill the state
 * and prepare the controls, then calls ShowModal, which clears the picture when it returns. The
 * two small views hold no logic: they pass clicks to the editor, and the picture view also has the
 * editor paint it. Each handler changes EditBitmap, EditColor, EditZoom or the offsets and then
 * refreshes what shows them. Nothing reaches the import picture or the archive list before
 * saveAndClose.
 */
#include "pictures/ui/pixeleditor.h"
#include "platform/ui/controls.h"

#include "head/rdata.h"
#include "pictures/grpgrid.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/modalwait.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

// Empty by default, and then ShowModal runs the ordinary exec loop.
TPixelEditorShowHook PixelEditorShowHook;

namespace {

// QPointer turns null when the dialog is destroyed, so GetPixelEditor makes a new one instead of
// returning a dangling pointer.
QPointer<PixelEditor> ThePixelEditor;

// Shown on the picture only while SpeedButton3 is down, the one tool that gives the left and right
// buttons different jobs.
const QString DrawHint = QStringLiteral("鼠标左键拾取，右键绘图");

} // namespace

// ---- Image1 ----

PixelEditView::PixelEditView(PixelEditor *editor, QWidget *parent) : QWidget(parent), editor_(editor)
{
    // Qt no longer erases the background before a paint, which avoids flicker but obliges
    // paintEvent to cover the exposed area itself. paintView does so with an image of that area's
    // size.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PixelEditView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    // Only the exposed rectangle is rendered, so scrolling a large zoomed picture costs no more
    // than the part that comes into sight.
    editor_->paintView(painter, event->rect());
}

void PixelEditView::mousePressEvent(QMouseEvent *event)
{
    // The position is in view pixels, zoom included. pictureMouseDown hands it on together with
    // EditZoom to find the picture's pixel.
    const QPoint p = event->position().toPoint();
    editor_->pictureMouseDown(event->button(), p.x(), p.y());
}

// ---- Image2 ----

PaletteGridView::PaletteGridView(PixelEditor *editor, QWidget *parent) : QWidget(parent), editor_(editor)
{
    // The view has the grid's own side and draws it unscaled at 0,0, so mouse positions can go to
    // PaletteGridEntry as they are.
    setFixedSize(PaletteGridSide, PaletteGridSide);
}

void PaletteGridView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The grid is null until the first Drawpallet.
    if (grid.isNull())
        painter.fillRect(rect(), Qt::white);
    else
        painter.drawImage(0, 0, grid);
}

void PaletteGridView::mousePressEvent(QMouseEvent *event)
{
    const QPoint p = event->position().toPoint();
    editor_->paletteMouseDown(p.x(), p.y());
}

// ---- PixelEditor ----

PixelEditor::PixelEditor(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(EditCaption());
    setSizeGripEnabled(true);

    // Makes one checkable tool button. The group rule is kept by toolClicked rather than by Qt's
    // exclusive mode, which would not let the user release the last tool. It hangs on clicked,
    // which setChecked does not emit, so changing a button from code does not run it.
    auto tool = [this](QBoxLayout *column, const char *name, const QString &caption) {
        QToolButton *b = Place(column, Named(new QToolButton(this), name));
        b->setText(caption);
        b->setCheckable(true);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(b, &QToolButton::clicked, this, [this, b] { toolClicked(b); });
        return b;
    };

    // The tools in a column on the left, the picture filling the rest.
    auto *outer = new QHBoxLayout(this);
    auto *tools = new QVBoxLayout;
    outer->addLayout(tools);

    QHBoxLayout *clipRow = NestedRow(tools);
    Button1 = MakeButton(clipRow, "Button1", QStringLiteral("复制到剪切板"));
    Button2 = MakeButton(clipRow, "Button2", QStringLiteral("从剪切板复制"));

    QHBoxLayout *zoomRow = NestedRow(tools);
    MakeLabel(zoomRow, nullptr, QStringLiteral("贴图放大倍数"));
    ComboBox1 = Place(zoomRow, NewList(zoomRow, "ComboBox1"), 1);
    // The rows follow the order of PixelEditZooms, because chooseZoom uses the row number as the
    // index into it.
    for (int z : PixelEditZooms)
        ComboBox1->addItem(QString::number(z));
    // The signals are connected at the end of the constructor. Were ComboBox1 connected already,
    // this could reach display while Image1 is still null.
    ComboBox1->setCurrentIndex(0);

    Panel2 = Place(tools, Named(new QWidget(this), "Panel2"));
    auto *size = new QGridLayout(Panel2);
    size->setContentsMargins(0, 0, 0, 0);
    MakeLabel(size, nullptr, QStringLiteral("宽"), {0, 0});
    Edit1 = MakeEdit(size, "Edit1", QString(), {0, 1});
    MakeLabel(size, nullptr, QStringLiteral("高"), {0, 2});
    Edit2 = MakeEdit(size, "Edit2", QString(), {0, 3});
    MakeLabel(size, nullptr, QStringLiteral("x偏移"), {1, 0});
    Edit3 = MakeEdit(size, "Edit3", QString(), {1, 1});
    MakeLabel(size, nullptr, QStringLiteral("y偏移"), {1, 2});
    Edit4 = MakeEdit(size, "Edit4", QString(), {1, 3});
    Button5 = MakeButton(size, "Button5", QStringLiteral("确认宽高"), {2, 0, 1, 2});
    CheckBox1 =
        Place(size, Named(new QCheckBox(QStringLiteral("显示偏移"), Panel2), "CheckBox1"), {2, 2, 1, 2});
    Button8 = MakeButton(size, "Button8", QStringLiteral("逆时针转90"), {3, 0, 1, 2});
    Button9 = MakeButton(size, "Button9", QStringLiteral("顺时针转90"), {3, 2, 1, 2});
    Panel2->hide();

    QHBoxLayout *mirrorRow = NestedRow(tools);
    Button6 = MakeButton(mirrorRow, "Button6", QStringLiteral("水平翻转"));
    Button7 = MakeButton(mirrorRow, "Button7", QStringLiteral("上下翻转"));

    SpeedButton3 = tool(tools, "SpeedButton3", QStringLiteral("左键拾取右键绘图"));
    SpeedButton1 = tool(tools, "SpeedButton1", QStringLiteral("以当前颜色绘图"));
    SpeedButton2 = tool(tools, "SpeedButton2", QStringLiteral("从图中选取颜色"));
    SpeedButton4 = tool(tools, "SpeedButton4", QStringLiteral("把颜色改为透明色"));
    SpeedButton3->setChecked(true);

    QHBoxLayout *colourRow = NestedRow(tools);
    Button4 = MakeButton(colourRow, "Button4", QStringLiteral("自定义颜色"));
    Panel5 = Place(colourRow, Named(new QWidget(this), "Panel5"));
    auto *swatchRow = new QHBoxLayout(Panel5);
    swatchRow->setContentsMargins(0, 0, 0, 0);
    MakeLabel(swatchRow, nullptr, QStringLiteral("当前颜色"));
    Image3 = Place(swatchRow, Named(new QLabel(Panel5), "Image3"));
    Image3->setFixedSize(65, 33);
    Image3->setFrameShape(QFrame::Box);
    // Needed for the swatch: setEditColor changes only the label's Window colour, which is painted
    // only with the background filled.
    Image3->setAutoFillBackground(true);
    colourRow->addStretch();

    Label8 = MakeLabel(tools, "Label8",
                       QStringLiteral("自定义颜色会自动匹配到最接近的调色板中的颜色，所以可能掉色。"));
    Image2 = Named(new PaletteGridView(this, this), "Image2");
    tools->addWidget(Image2, 0, Qt::AlignHCenter);
    Label7 = MakeLabel(tools, "Label7", QString());
    tools->addStretch(1);
    Button3 = MakeButton(tools, "Button3", QStringLiteral("保存当前贴图"));

    ScrollBox1 = Named(new QScrollArea(this), "ScrollBox1");
    ScrollBox1->setBackgroundRole(QPalette::Dark);
    Image1 = Named(new PixelEditView(this, ScrollBox1), "Image1");
    Image1->setToolTip(DrawHint);
    ScrollBox1->setWidget(Image1);
    // A wheel turn over the picture would otherwise scroll the area. The filter sees it at the
    // viewport first and turns it into a zoom step.
    ScrollBox1->viewport()->installEventFilter(this);
    ScrollBox1->setMinimumSize(200, 200);
    outer->addWidget(ScrollBox1, 1);

    connect(Button1, &QPushButton::clicked, this, [this] { copyToClipboard(); });
    connect(Button2, &QPushButton::clicked, this, [this] { pasteFromClipboard(); });
    connect(Button3, &QPushButton::clicked, this, [this] { saveAndClose(); });
    connect(Button4, &QPushButton::clicked, this, [this] { chooseCustomColour(); });
    connect(Button5, &QPushButton::clicked, this, [this] { confirmSize(); });
    connect(Button6, &QPushButton::clicked, this, [this] { mirrorLeftRight(); });
    connect(Button7, &QPushButton::clicked, this, [this] { mirrorTopBottom(); });
    connect(Button8, &QPushButton::clicked, this, [this] { turnAnticlockwise(); });
    connect(Button9, &QPushButton::clicked, this, [this] { turnClockwise(); });
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this](int i) { chooseZoom(i); });
    connect(CheckBox1, &QCheckBox::clicked, this, [this] { toggleOffsetCross(); });

    // Passing the current value changes nothing in the state but paints the swatch for the first
    // time.
    setEditColor(EditColor);
    resize(960, 680);
}

PixelEditor::~PixelEditor() = default;

// Keeps the pointer, not a copy, since saveAndClose writes the result through it. The bitmap must
// therefore stay alive until ShowModal returns. A null pointer gives an empty picture and a save
// that writes nothing back.
void PixelEditor::BeginSelectionEdit(QImage *importBitmap, const TImportSelection &selection)
{
    importTarget_ = importBitmap;
    selection_ = selection;
    editNumber_ = -1;
    EditBitmap = importBitmap ? SelectionForEdit(*importBitmap, selection) : QImage();
    // Must be set before Initial, which chooses the controls by it.
    EditSource = 0;
    setWindowTitle(EditCaption());
    Initial();
    Drawpallet();
}

// Works on a picture of its own; the item in grppics is replaced only by saveAndClose. The offsets
// must be stored before showSizeEdits, which reads them and the bitmap's size.
void PixelEditor::BeginArchiveEdit(int number, const QImage &picture, int xoffset, int yoffset)
{
    importTarget_ = nullptr;
    editNumber_ = number;
    EditBitmap = ToEditBitmap(picture);
    EditSource = 1;
    grpxoffset = xoffset;
    grpyoffset = yoffset;
    Initial();
    Panel2->show();
    Drawpallet();
    showSizeEdits();
    setWindowTitle(EditCaption() + QStringLiteral(" - ") + QString::number(number));
}

int PixelEditor::ShowModal()
{
    const TModalScope modal;
    // The dialog is reused, so without this a cancelled edit would report the save of an earlier
    // one.
    saved_ = false;
    if (PixelEditorShowHook) {
        PixelEditorShowHook(*this);
        // A hook that returns with the dialog still open has it closed as cancelled.
        if (isVisible())
            reject();
    } else {
        exec();
    }
    // The picture goes with the edit; the caller makes a new one for the next.
    EditBitmap = QImage();
    // The pointer is only borrowed for one edit; dropping it here keeps a later call from writing
    // to a bitmap that may be gone.
    importTarget_ = nullptr;
    Image1->setFixedSize(0, 0);
    // The result comes from saved_, which only saveAndClose sets, and not from exec's return
    // value. Closing the dialog in another way thus gives 2.
    return saved_ ? 1 : 2;
}

void PixelEditor::Initial()
{
    tempindex = 0;
    if (EditSource == 1) {
        Panel2->show();
        Label7->setText(QStringLiteral("为与游戏调色板颜色区分，透明色仍使用墨绿色背景。"));
        SpeedButton4->show();
    } else {
        Label7->clear();
        SpeedButton4->hide();
        // The tool works for archive items only. Left down while hidden, it would stay the active
        // tool with no visible button to show it.
        if (SpeedButton4->isChecked())
            SpeedButton4->setChecked(false);
    }
    // The list shows the zoom the view has.
    EditZoom = 1;
    {
        // Without the blocker a change of row would run chooseZoom and its display, on top of the
        // display below.
        const QSignalBlocker blocker(ComboBox1);
        ComboBox1->setCurrentIndex(0);
    }
    display();
    setEditColor(EditColor);
}

// The grid is a drawn image, not a live view of the palette, so this must run again whenever the
// import planes change.
void PixelEditor::Drawpallet()
{
    Image2->grid = DrawPaletteGrid(ImportPalettePlanes(), ImportPaletteCount);
    Image2->update();
}

TOffsetCross PixelEditor::cross() const
{
    TOffsetCross c;
    // An import selection has no cross, whatever state the check box kept from an earlier archive
    // edit.
    c.shown = EditSource == 1 && CheckBox1->isChecked();
    c.x = grpxoffset;
    c.y = grpyoffset;
    return c;
}

void PixelEditor::display()
{
    // The product is taken in 64 bits and then cut to Qt's largest widget side, so it cannot
    // overflow an int. A width of 640 at zoom 16 gives 10240, while 2,000,000 at zoom 16 would
    // give 32,000,000 and is cut to 16,777,215. An empty picture gives a view of 0 by 0.
    const QSize view(int(std::min<qint64>(qint64(EditBitmap.width()) * EditZoom, QWIDGETSIZE_MAX)),
                     int(std::min<qint64>(qint64(EditBitmap.height()) * EditZoom, QWIDGETSIZE_MAX)));
    Image1->setFixedSize(view);
    // Setting an unchanged size repaints nothing, so edits that keep the size depend on this
    // update.
    Image1->update();
}

void PixelEditor::Drawmove()
{
    // The cross is painted with the view; only the view changes.
    Image1->update();
}

void PixelEditor::paintView(QPainter &painter, const QRect &area)
{
    if (area.isEmpty())
        return;
    // The buffer covers the exposed area only, and its top left pixel stands for area.topLeft() in
    // the view. For an area at 100,50 and zoom 4, that is the picture's pixel 25,12.
    QImage part(area.size(), QImage::Format_RGB32);
    if (part.isNull())
        return;
    PaintEditView(part, area.topLeft(), EditBitmap, EditZoom, cross(), palette().color(QPalette::Dark).rgb());
    painter.drawImage(area.topLeft(), part);
}

void PixelEditor::showNewBitmap(QImage bitmap)
{
    EditBitmap = std::move(bitmap);
    display();
}

// Overwrites whatever was typed but not yet confirmed with the values in force.
void PixelEditor::showSizeEdits()
{
    Edit1->setText(QString::number(EditBitmap.width()));
    Edit2->setText(QString::number(EditBitmap.height()));
    Edit3->setText(QString::number(grpxoffset));
    Edit4->setText(QString::number(grpyoffset));
}

void PixelEditor::setEditColor(uint32_t colour)
{
    // Keeps the three colour bytes and drops the top one: 0xFF123456 becomes 0x123456.
    EditColor = colour & 0xFFFFFFu;
    QPalette p = Image3->palette();
    p.setColor(QPalette::Window, QColor::fromRgb(Rgb32FromTColor(EditColor)));
    Image3->setPalette(p);
}

void PixelEditor::copyToClipboard()
{
    if (!EditBitmap.isNull())
        QGuiApplication::clipboard()->setImage(EditBitmap);
}

void PixelEditor::pasteFromClipboard()
{
    const QImage pasted = QGuiApplication::clipboard()->image();
    if (!pasted.isNull()) {
        // A refused size, like an empty clipboard or a failed conversion, leaves the picture being
        // edited as it was.
        if (!EditSizeAllowed(pasted.width(), pasted.height())) {
            ShowMessage(EditSizeRefusedText(pasted.width(), pasted.height()), this);
        } else {
            QImage bitmap = ToEditBitmap(pasted);
            if (!bitmap.isNull()) {
                EditBitmap = std::move(bitmap);
                // A paste brings a new size but no offsets, so only these two edits are refreshed.
                Edit1->setText(QString::number(EditBitmap.width()));
                Edit2->setText(QString::number(EditBitmap.height()));
            }
        }
    }
    display();
}

void PixelEditor::saveAndClose()
{
    if (EditSource == 0) {
        if (importTarget_)
            PutEditedSelection(*importTarget_, selection_, EditBitmap);
    } else if (editNumber_ >= 0 && size_t(editNumber_) < grppics.size()) {
        // Replaces the item in the open list in memory and marks the list as changed; no file is
        // written here.
        grppics[size_t(editNumber_)] = MakeGrppic(EncodeEditBitmap(EditBitmap, grpxoffset, grpyoffset));
        grpdirty = true;
    }
    saved_ = true;
    accept();
}

void PixelEditor::chooseCustomColour()
{
    const QString offer = CustomColourOffer(EditColor);
    const QString answer =
        InputBox(QStringLiteral("自定义颜色"), QStringLiteral("请以十六进制方式输入（RGB）"), offer, this);
    // The reader works on a copy, so EditColor moves only in the Changed case, and through
    // setEditColor, which also repaints the swatch.
    uint32_t colour = EditColor;
    switch (ReadCustomColour(answer, colour)) {
    case TColourInput::Same:
        break;
    case TColourInput::Changed:
        setEditColor(colour);
        break;
    case TColourInput::NotHex:
        ShowConversionError(EConvertError(answer), this);
        break;
    case TColourInput::TooLarge:
        ShowMessage(ColourTooLargeText(), this);
        break;
    }
}

void PixelEditor::confirmSize()
{
    // The numbers are taken in order; a bad one stops there and keeps what came before.
    int32_t w = 0, h = 0, x = 0, y = 0;
    // Width and height must both parse and pass the size check before anything is stored. The
    // first edit that fails supplies the text of the message.
    const QLineEdit *bad = nullptr;
    if (!TryStrToInt(Edit1->text(), w))
        bad = Edit1;
    else if (!TryStrToInt(Edit2->text(), h))
        bad = Edit2;
    if (bad) {
        ShowConversionError(EConvertError(bad->text()), this);
        return;
    }
    if (!EditSizeAllowed(w, h)) {
        ShowMessage(EditSizeRefusedText(w, h), this);
        return;
    }
    if (!TryStrToInt(Edit3->text(), x)) {
        ShowConversionError(EConvertError(Edit3->text()), this);
        return;
    }
    // Stored before the y offset is read. With "12" and "abc" in the two edits, grpxoffset becomes
    // 12 while grpyoffset and the picture stay as they were.
    grpxoffset = x;
    if (!TryStrToInt(Edit4->text(), y)) {
        ShowConversionError(EConvertError(Edit4->text()), this);
        return;
    }
    grpyoffset = y;
    QImage resized = ResizeEditBitmap(EditBitmap, w, h);
    if (resized.isNull()) {
        ShowMessage(EditSizeRefusedText(w, h), this);
        return;
    }
    showNewBitmap(std::move(resized));
}

void PixelEditor::mirrorLeftRight()
{
    // A mirror keeps width and height, so unlike the quarter turns it needs no showSizeEdits.
    showNewBitmap(MirrorEditBitmap(EditBitmap, true));
}

void PixelEditor::mirrorTopBottom()
{
    showNewBitmap(MirrorEditBitmap(EditBitmap, false));
}

void PixelEditor::turnAnticlockwise()
{
    EditBitmap = TurnEditBitmap(EditBitmap, false);
    // A quarter turn exchanges the axes, so the offsets change places along with the sides: a 30
    // by 20 picture with offsets 5 and 12 becomes 20 by 30 with 12 and 5. The edits are refilled
    // because all four numbers may have changed.
    std::swap(grpxoffset, grpyoffset);
    showSizeEdits();
    display();
}

void PixelEditor::turnClockwise()
{
    EditBitmap = TurnEditBitmap(EditBitmap, true);
    std::swap(grpxoffset, grpyoffset);
    showSizeEdits();
    display();
}

void PixelEditor::chooseZoom(int index)
{
    // A combo box reports -1 when no row is current; that must not become an index.
    if (index < 0 || index >= int(PixelEditZooms.size()))
        return;
    EditZoom = PixelEditZooms[size_t(index)];
    display();
}

void PixelEditor::toggleOffsetCross()
{
    display();
}

// Runs after Qt has toggled the button, so isChecked gives the new state. Clicking the tool that
// is down releases it and leaves none active. The setChecked calls do not emit clicked, so this
// does not call itself.
void PixelEditor::toolClicked(QToolButton *button)
{
    // One group: at most one tool is down, and all may be up.
    if (button->isChecked()) {
        for (QToolButton *b : {SpeedButton1, SpeedButton2, SpeedButton3, SpeedButton4}) {
            if (b != button)
                b->setChecked(false);
        }
    }
    Image1->setToolTip(SpeedButton3->isChecked() ? DrawHint : QString());
}

void PixelEditor::wheelZoom(bool up)
{
    ComboBox1->setFocus();
    // The zoom changes through the list: a new row fires chooseZoom, which sets EditZoom and
    // redraws. If the step gives the same row, no signal comes and nothing is redrawn.
    ComboBox1->setCurrentIndex(ZoomWheelStep(ComboBox1->currentIndex(), up));
}

void PixelEditor::wheelEvent(QWheelEvent *event)
{
    // A purely sideways turn has a y of 0 and changes nothing, though the event is still accepted.
    if (event->angleDelta().y() != 0)
        wheelZoom(event->angleDelta().y() > 0);
    event->accept();
}

bool PixelEditor::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ScrollBox1->viewport() && event->type() == QEvent::Wheel) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        if (wheel->angleDelta().y() != 0)
            wheelZoom(wheel->angleDelta().y() > 0);
        // Swallows every wheel event at the viewport, sideways ones included, so the area does not
        // scroll while the zoom changes.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Acts on the press alone, so each click picks or draws once. With SpeedButton3 down the left
// button picks, the right draws and others do nothing; the remaining tools accept any button. With
// no tool down a click has no effect.
void PixelEditor::pictureMouseDown(Qt::MouseButton button, int x, int y)
{
    const bool split = SpeedButton3->isChecked();
    if (SpeedButton2->isChecked() || (split && button == Qt::LeftButton)) {
        // The picture's own pixel, never the cross painted over the view.
        uint32_t colour = 0;
        if (EditPixelAt(EditBitmap, x, y, EditZoom, colour))
            setEditColor(colour);
    } else if (SpeedButton1->isChecked() || (split && button == Qt::RightButton)) {
        const QRect block = SetEditPixel(EditBitmap, x, y, EditZoom, EditColor);
        // The block is in view coordinates, so only the changed square is repainted, not the whole
        // view.
        if (!block.isEmpty())
            Image1->update(block);
    } else if (SpeedButton4->isChecked() && EditSource == 1) {
        uint32_t colour = 0;
        if (EditPixelAt(EditBitmap, x, y, EditZoom, colour)) {
            // The clicked pixel only names the colour. Pixels elsewhere may change too, so the
            // whole view is redrawn.
            MakeColourTransparent(EditBitmap, colour);
            display();
        }
    }
}

// Picks a colour whichever tool is down and with any mouse button. A negative entry means the
// click met no palette entry, and the colour stays.
void PixelEditor::paletteMouseDown(int x, int y)
{
    const int entry = PaletteGridEntry(x, y, ImportPaletteCount);
    if (entry >= 0)
        setEditColor(PaletteColour(ImportPalettePlanes(), entry));
}

// The dialog has no parent, so no other window deletes it. Callers share this one instance, and
// the drawing colour carries over from one edit to the next.
PixelEditor *GetPixelEditor()
{
    if (!ThePixelEditor)
        ThePixelEditor = new PixelEditor;
    return ThePixelEditor;
}
