#include "maps/ui/mapframe.h"

#include "maps/isometric.h"
#include "maps/mapedit.h"
#include "maps/mapmodule.h"
#include "maps/ui/undokeys.h"
#include "pictures/imzgrid.h"
#include "pictures/ui/archiveviewer.h"
#include "pictures/ui/imzeditor.h"
#include "platform/filechanges.h"
#include "platform/ini.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editorregistry.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

bool HoldsPictureDrag(const QMimeData *mime)
{
    TPictureDragSource source;
    int number = 0;
    return ReadPictureDrag(mime, source, number);
}

// A window inside the main window's area goes back from maximised to normal.
void ShowNormal(QWidget *editor)
{
    if (auto *sub = qobject_cast<QMdiSubWindow *>(editor->parentWidget()))
        sub->showNormal();
    else if (editor->isWindow())
        editor->showNormal();
}

// The editors' file dialog for opening or saving, made on first use in
// `dialog`, which keeps it (a file dialog is slow to build); Qt's own dialog,
// so that tests can drive it.
QFileDialog *MapFileDialog(QWidget *owner, QFileDialog *&dialog, bool save)
{
    if (!dialog) {
        dialog = Named(new QFileDialog(owner), save ? "SaveDialog1" : "OpenDialog1");
        dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        dialog->setOption(QFileDialog::DontUseNativeDialog);
    }
    return dialog;
}

// The rows of pictures a tile picker shows at most beside the map.
constexpr int PickerRows = 3;
// The part of the area's height that the map editor keeps beside its tile
// picker, at least (two fifths): the map stays large enough to drop on.
constexpr int MapShareFifths = 2;

// A window of the main window's area as an item of a layout: the area's
// windows are in no layout of their own, so a box layout over the area's
// rectangle stacks those the tile picker places, `least` to `most` high and
// as wide as the area.
class TAreaWindowItem : public QWidgetItem {
  public:
    TAreaWindowItem(QWidget *window, int least, int most) : QWidgetItem(window), least_(least), most_(most) {}
    QSize sizeHint() const override { return QSize(0, least_); }
    QSize minimumSize() const override { return QSize(0, least_); }
    QSize maximumSize() const override { return QSize(QWIDGETSIZE_MAX, most_); }
    Qt::Orientations expandingDirections() const override
    {
        return most_ > least_ ? Qt::Vertical : Qt::Orientations();
    }
    // The height is the caller's, whatever the window's contents would make of the width.
    bool hasHeightForWidth() const override { return false; }
    bool isEmpty() const override { return false; } // placed also before it shows

  private:
    int least_, most_;
};

// Stands the picker's window along the bottom of the area, across its width,
// `height` high, and the map editor's window (when given) in the room above
// it, at least `mapLeast` high.
void StackInArea(const QSize &room, QMdiSubWindow *picker, int height, QMdiSubWindow *map = nullptr,
                 int mapLeast = 0)
{
    QVBoxLayout stack;
    stack.setContentsMargins(0, 0, 0, 0);
    stack.setSpacing(0);
    if (map)
        stack.addItem(new TAreaWindowItem(map, mapLeast, QWIDGETSIZE_MAX));
    else
        stack.addStretch();
    stack.addItem(new TAreaWindowItem(picker, height, height));
    stack.setGeometry(QRect(QPoint(0, 0), room));
}

// The room of the area for the windows `placed` to stand in: the viewport as
// it is once no scroll bar is needed (it shrinks by a bar's width while one
// shows, and the area takes its bars away only later), less the bars that
// the area's other windows keep shown by standing beyond it.
QSize AreaRoom(QMdiArea *area, std::initializer_list<const QMdiSubWindow *> placed)
{
    const QSize whole = area->maximumViewportSize();
    QRect others;
    for (const QMdiSubWindow *w : area->subWindowList())
        if (std::find(placed.begin(), placed.end(), w) == placed.end() && w->isVisible() && !w->isMaximized())
            others |= w->geometry();
    QSize room = whole;
    if (others.isNull())
        return room;
    const int bar = area->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area);
    // A bar one way takes room the other way, which may call for the other bar too.
    for (int pass = 0; pass < 2; ++pass) {
        if (others.left() < 0 || others.right() >= room.width())
            room.setHeight(whole.height() - bar);
        if (others.top() < 0 || others.bottom() >= room.height())
            room.setWidth(whole.width() - bar);
    }
    return room;
}

// A tile picker shown as a normal window stands along the bottom of the main
// window's area, across its width, high enough for PickerRows rows of its
// picture grid where the area has the room: never into the map editor's share
// unless its first row needs it, never into the map editor's smallest height.
// The map editor, when it is a normal window too, takes the room above it, so
// that the map stays in sight for the drop. Both stay inside the area, in
// room that needs no scroll bar.
void PlacePicker(QWidget *picker, TPictureGridHost *host, QWidget *grid, QWidget *mapEditor)
{
    auto *sub = qobject_cast<QMdiSubWindow *>(picker->parentWidget());
    QMdiArea *area = sub ? sub->mdiArea() : nullptr;
    if (!area || sub->isMaximized() || sub->isMinimized())
        return;
    auto *mapSub = qobject_cast<QMdiSubWindow *>(mapEditor->parentWidget());
    const QSize room = AreaRoom(area, {sub, mapSub});
    const bool mapPlaced =
        mapSub && mapSub->mdiArea() == area && !mapSub->isMaximized() && !mapSub->isMinimized();
    const int mapKeeps = room.height() * MapShareFifths / 5;
    const auto settle = [sub, picker] {
        for (QLayout *layout : {sub->layout(), picker->layout()})
            if (layout)
                layout->activate();
    };
    const int row = host->gridFrameSize().height();
    const int mapLeast = mapPlaced ? mapSub->minimumHeight() : 0;
    int height = std::min(sub->height(), room.height());
    // Twice: the window tells how much it needs beside its grid once it has the
    // area's width (its upper panel scrolls across in a narrow area).
    for (int pass = 0; pass < 2; ++pass) {
        StackInArea(room, sub, height);
        settle();
        const int beside = sub->height() - grid->height();
        // Up to PickerRows rows outside the map's share, one row at least, never
        // into the map editor's smallest height.
        height = std::min(beside + PickerRows * row, room.height() - mapKeeps);
        height = std::min(std::max(height, beside + row), room.height() - mapLeast);
        height = std::clamp(height, std::min(sub->minimumHeight(), room.height()), room.height());
    }
    StackInArea(room, sub, height, mapPlaced ? mapSub : nullptr, mapLeast);
}

// How a window of the area stands: maximised, minimised or where.
struct TAreaWindowState {
    QMdiSubWindow *sub = nullptr;
    bool maximised = false, minimised = false;
    QRect geometry;
    bool operator==(const TAreaWindowState &) const = default;
};

TAreaWindowState AreaWindowState(QWidget *window)
{
    TAreaWindowState state;
    state.sub = window ? qobject_cast<QMdiSubWindow *>(window->parentWidget()) : nullptr;
    if (state.sub) {
        state.maximised = state.sub->isMaximized();
        state.minimised = state.sub->isMinimized();
        state.geometry = state.sub->geometry();
    }
    return state;
}

// How a window of the area stood before the tile picker placed it: the map
// editor stands so again once the picker's window goes, an archive viewer or
// IMZ editor that was open before the picker came once the map editor goes
// (see chooseTiles); unless the user moved or sized it since.
class TPickerReturn : public QObject {
  public:
    // Once for each pair of windows: the first call's state is the one given
    // back; later calls only note where the window stands now.
    static void Note(const TAreaWindowState &was, QMdiSubWindow *gone)
    {
        QMdiSubWindow *back = was.sub;
        if (!back || !gone || back == gone)
            return;
        TPickerReturn *r = nullptr;
        for (QObject *child : back->children())
            if (auto *c = dynamic_cast<TPickerReturn *>(child); c && c->gone_ == gone)
                r = c;
        if (!r)
            r = new TPickerReturn(was, gone);
        r->placed_ = back->geometry();
    }

  private:
    TPickerReturn(const TAreaWindowState &was, QMdiSubWindow *gone) : QObject(was.sub), was_(was), gone_(gone)
    {
        setObjectName(QStringLiteral("PickerReturn"));
        // Once the other window is gone from the area, never from inside its destruction.
        connect(gone, &QObject::destroyed, this, [this] {
            QMetaObject::invokeMethod(
                this, [this] { giveBack(); }, Qt::QueuedConnection);
        });
    }

    void giveBack()
    {
        QMdiSubWindow *back = was_.sub;
        if (!back->isMinimized() && !back->isMaximized() && back->geometry() == placed_) {
            if (was_.maximised)
                back->showMaximized();
            else if (was_.minimised)
                back->showMinimized();
            else { // the place and size it had
                back->move(was_.geometry.topLeft());
                back->resize(was_.geometry.size());
            }
        }
        deleteLater();
    }

    TAreaWindowState was_;
    QMdiSubWindow *gone_; // compared only: it may be gone
    QRect placed_;
};

} // namespace

QLabel *MakeMapPreview(QWidget *parent, const char *name, QSize size)
{
    auto *image = Named(new QLabel(parent), name);
    image->setFixedSize(size);
    QPixmap white(size);
    white.fill(Qt::white);
    image->setPixmap(white);
    return image;
}

void PlaceMapPreview(QGridLayout *grid, int row, int column, QLabel *caption, QLabel *number, QLabel *image)
{
    grid->addWidget(caption, row, column);
    grid->addWidget(number, row, column + 1);
    grid->addWidget(image, row + 1, column, 1, 2, Qt::AlignLeft | Qt::AlignTop);
}

QStringList DialogNameFilters(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        if (patterns == QLatin1String("*.*"))
            patterns = QStringLiteral("*");
        // The text already ends in its pattern in brackets; Qt reads the last brackets.
        filters << (parts[i].contains(QLatin1Char('(')) && patterns != QLatin1String("*")
                        ? parts[i]
                        : parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')'));
    }
    return filters;
}

QString TileSourceCaption(TMapEditMode mode)
{
    switch (mode) {
    case IMZMode:
        return QStringLiteral("PNG打包");
    case PNGMode:
        return QStringLiteral("PNG文件夹");
    case RLEMode:
        break;
    }
    return QStringLiteral("原始rle贴图");
}

// ---- Image1 ----

MapCanvas::MapCanvas(MapEditorFrame *frame, QWidget *parent) : QWidget(parent), frame_(frame)
{
    setMouseTracking(true);
    setAcceptDrops(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void MapCanvas::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRect r = event->rect();
    if (!frame_ || frame_->view().isNull()) {
        painter.fillRect(r, Qt::black);
        return;
    }
    // Painted straight from the view's bitmaps; only what lies beyond them is filled.
    const QRect source = r.translated(shownOffset);
    if (!frame_->view().rect().contains(source))
        painter.fillRect(r, Qt::black);
    frame_->view().Paint(painter, r.topLeft(), source);
}

void MapCanvas::mouseMoveEvent(QMouseEvent *event)
{
    if (frame_)
        frame_->SetMousePosition(event->position().toPoint() + shownOffset);
}

void MapCanvas::mousePressEvent(QMouseEvent *event)
{
    if (!frame_)
        return;
    const QPoint p = event->position().toPoint() + shownOffset;
    frame_->SetMousePosition(p);
    Q_EMIT pressed(event->button(), p);
}

void MapCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (!frame_)
        return;
    const QPoint p = event->position().toPoint() + shownOffset;
    frame_->SetMousePosition(p);
    Q_EMIT released(event->button(), p);
}

void MapCanvas::dragEnterEvent(QDragEnterEvent *event)
{
    if (frame_ && HoldsPictureDrag(event->mimeData()))
        event->acceptProposedAction();
}

void MapCanvas::dragMoveEvent(QDragMoveEvent *event)
{
    if (frame_ && HoldsPictureDrag(event->mimeData())) {
        frame_->SetMousePosition(event->position().toPoint() + shownOffset);
        event->acceptProposedAction();
    }
}

void MapCanvas::dropEvent(QDropEvent *event)
{
    if (!frame_ || !HoldsPictureDrag(event->mimeData()))
        return;
    event->acceptProposedAction();
    frame_->DropPicture(event->mimeData());
}

void MapCanvas::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    update();
}

// ---- The frame ----

MapEditorFrame::MapEditorFrame(const QString &modeKey, QSize viewSize, QWidget *parent)
    : QWidget(parent), modeKey_(modeKey), viewSize_(viewSize)
{
    Image1 = Named(new MapCanvas(this, nullptr), "Image1");
    ScrollBox1 = Named(new QScrollArea(this), "ScrollBox1");
    ScrollBox1->setBackgroundRole(QPalette::Dark);
    if (!viewSize_.isEmpty()) {
        Image1->setFixedSize(viewSize_);
        ScrollBox1->setWidget(Image1);
    } else {
        Image1->setMinimumSize(1, 1);
        Image1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        ScrollBox1->setWidgetResizable(true);
        ScrollBox1->setWidget(Image1);
    }

    StatusBar1 = Named(new QStatusBar(this), "StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    StatusText = Named(new QLabel(StatusBar1), "StatusText");
    StatusBar1->addWidget(StatusText, 1);

    // The buttons' ids are the TMapEditMode values.
    RadioGroup1 =
        MakeRadioColumn(this, "RadioGroup1", QStringLiteral("贴图模式选择"),
                        {TileSourceCaption(RLEMode), TileSourceCaption(IMZMode), TileSourceCaption(PNGMode)},
                        RadioGroup1Buttons);
    Button1 = Named(new QPushButton(QStringLiteral("选择贴图"), this), "Button1");

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(25);

    connect(RadioGroup1Buttons, &QButtonGroup::idClicked, this, [this](int id) {
        const TMapEditMode mode = MapEditModeFromInt(id, mode_);
        if (!(source_.loaded() && mode == source_.mode()))
            SetEditMode(mode);
    });
    connect(Button1, &QPushButton::clicked, this, [this] { chooseTiles(); });
    connect(Timer1, &QTimer::timeout, this, [this] { liveViewTick(); });
    // The maps the editor reads again come with the new folder's tiles and palette.
    connect(FileChangeNotifier(), &TFileChangeNotifier::gameFolderChanged, this, [this] {
        if (opened_)
            OpenTileSource();
    });
    showModeInRadio(mode_);
}

MapEditorFrame::~MapEditorFrame()
{
    Timer1->stop();
    Image1->Detach();
}

namespace {

// Keeps the control column as wide as its controls need, also when a panel in it
// is shown later (a check box's settings): it grows, so no control is cut at its
// right edge, which never scrolls.
class TColumnWidth : public QObject {
  public:
    TColumnWidth(QScrollArea *column, QWidget *controls)
        : QObject(column), column_(column), controls_(controls)
    {
        controls->installEventFilter(this);
        fit();
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == controls_ && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show))
            fit();
        return false;
    }

  private:
    void fit()
    {
        const int wanted = controls_->sizeHint().width() + column_->verticalScrollBar()->sizeHint().width();
        if (wanted > column_->minimumWidth())
            column_->setMinimumWidth(wanted);
    }

    QScrollArea *column_;
    QWidget *controls_;
};

} // namespace

void MapEditorFrame::LayOutFrame(QWidget *controls, QWidget *mapArea)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The control column keeps its width and scrolls when it is taller than the window.
    auto *column = Named(new QScrollArea(this), "ControlColumn");
    column->setWidget(controls);
    column->setWidgetResizable(true);
    column->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->setFrameShape(QFrame::NoFrame);
    controls->adjustSize();
    new TColumnWidth(column, controls);
    column->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(column);
    row->addWidget(mapArea ? mapArea : ScrollBox1, 1);
    outer->addLayout(row, 1);
    outer->addWidget(StatusBar1);
}

void MapEditorFrame::showModeInRadio(TMapEditMode mode)
{
    mode_ = mode;
    if (QAbstractButton *b = RadioGroup1Buttons->button(int(mode))) {
        const QSignalBlocker blocker(RadioGroup1Buttons);
        b->setChecked(true);
    }
}

void MapEditorFrame::useSource(TMapEditMode mode)
{
    view_.Setup(ViewBitmapSize(), mode);
    showModeInRadio(mode);
    redraw_ = true;
    // The previews and ghosts of the cell under the mouse are drawn again with the new tiles.
    cell_ = QPoint(std::numeric_limits<int>::min(), std::numeric_limits<int>::min());
    TileSourceLoaded();
}

bool MapEditorFrame::SetEditMode(TMapEditMode mode)
{
    QString message;
    if (!source_.Load(mode, TileFiles(), &message)) {
        ShowMessage(message, this);
        showModeInRadio(mode_);
        return false;
    }
    useSource(mode);
    WriteMapModeSetting(modeKey_, mode);
    // Tiles read from an archive that does not fit its index are said at once.
    if (!source_.foundText().isEmpty())
        ShowMessage(source_.foundText(), this);
    return true;
}

bool MapEditorFrame::OpenTileSource()
{
    // One reading of the configuration serves both settings: it may hold thousands of keys.
    const TIniFile ini(ConfigFilePath());
    metrics_.scale =
        clamptilescale(ini.ReadInteger(QStringLiteral("Run"), QStringLiteral("TileScale"), metrics_.scale));
    const TMapEditMode stored = ReadMapModeSetting(ini, modeKey_, mode_);
    QStringList failures;
    const std::optional<TMapEditMode> loaded = source_.LoadFirstAvailable(stored, TileFiles(), &failures);
    if (loaded) {
        useSource(*loaded);
        QStringList said;
        if (*loaded != stored)
            said << failures << QStringLiteral("已改用“%1”贴图。").arg(TileSourceCaption(*loaded));
        if (!source_.foundText().isEmpty())
            said << source_.foundText();
        if (!said.isEmpty())
            ShowMessage(said.join(QLatin1Char('\n')), this);
        return true;
    }
    // Nothing of tiles read before (another game folder's) stays to draw with.
    source_.Clear();
    view_.Setup(ViewBitmapSize(), stored);
    showModeInRadio(stored);
    redraw_ = true;
    failures.removeDuplicates();
    ShowMessage(
        failures.join(QLatin1Char('\n')) + QLatin1Char('\n') +
            QStringLiteral("没有能读取的贴图：地图只能查看，不能编辑。请在“贴图模式选择”中选择可用的贴图。"),
        this);
    return false;
}

void MapEditorFrame::FinishOpening()
{
    opened_ = true;
    busy_ = false;
    Timer1->start();
    if (viewSize_.isEmpty())
        return;
    // The map lies in the middle of a fixed view, its corners are empty: the view
    // opens on the middle and stays there while the window settles its size,
    // until the user scrolls.
    auto scrolled = std::make_shared<bool>(false);
    for (QScrollBar *bar : {ScrollBox1->horizontalScrollBar(), ScrollBox1->verticalScrollBar()}) {
        const auto centre = [bar, scrolled] {
            if (!*scrolled)
                bar->setValue(bar->minimum() + (bar->maximum() - bar->minimum()) / 2);
        };
        centre();
        connect(bar, &QAbstractSlider::rangeChanged, this, centre);
        connect(bar, &QAbstractSlider::actionTriggered, this, [scrolled] { *scrolled = true; });
    }
}

void MapEditorFrame::ViewResized(QSize size)
{
    view_.Setup(size, source_.loaded() ? source_.mode() : mode_);
    redraw_ = true;
}

QSize MapEditorFrame::ViewBitmapSize() const
{
    return viewSize_.isEmpty() ? Image1->size() : viewSize_;
}

QPoint MapEditorFrame::ViewOrigin() const
{
    return EditorViewOrigin(view_.size().width(), view_.size().height(), metrics_);
}

QPoint MapEditorFrame::CellAt(QPoint viewPoint) const
{
    const QPoint o = ViewOrigin();
    return HitTestCell(viewPoint.x(), viewPoint.y(), o.x(), o.y(), metrics_);
}

void MapEditorFrame::ShowView()
{
    const QRect r = view_.Show();
    if (!r.isEmpty())
        Image1->update(r.translated(-Image1->shownOffset));
}

void MapEditorFrame::RedrawNow()
{
    if (view_.isNull())
        return;
    redraw_ = false;
    DrawBase(&redraw_);
    view_.Refresh();
    ShowView();
}

void MapEditorFrame::liveViewTick()
{
    if (!opened_ || busy_ || view_.isNull())
        return;
    const QPoint cell = CellAt(mouse_);
    const bool moved = cell != cell_;
    if (moved)
        cell_ = cell;
    if (redraw_ || refresh_) {
        // The map is drawn again only when it changed; either way the overlays go.
        const bool draw = redraw_;
        redraw_ = refresh_ = false;
        if (draw)
            DrawBase(&redraw_);
        view_.Refresh();
        AfterRedraw();
        ShowView();
    }
    if (moved) {
        StatusText->setText(QStringLiteral("X=%1,Y=%2").arg(cell.x()).arg(cell.y()));
        view_.Refresh();
        CursorCellChanged(cell);
        DrawCursorOverlays(cell);
        ShowView();
    }
}

void MapEditorFrame::InstallUndoKeys()
{
    new UndoKeyFilter(this, [this](TUndoKey key) {
        if (MapInitial() && !busy())
            UndoStep(key == TUndoKey::Redo);
    });
}

// ---- File dialogs ----

QString MapEditorFrame::chooseFile(bool save, const QString &filter, int *filterIndex)
{
    QFileDialog *dialog = MapFileDialog(this, save ? SaveDialog1 : OpenDialog1, save);
    const QStringList filters = DialogNameFilters(filter);
    dialog->setNameFilters(filters);
    PrepareFileDialog(dialog);
    // The live view and the mouse wait while the dialog is open.
    const bool wasBusy = busy_;
    busy_ = true;
    const bool chosen = RunModal(*dialog) == QDialog::Accepted && !dialog->selectedFiles().isEmpty();
    busy_ = wasBusy;
    if (!chosen)
        return QString();
    if (filterIndex)
        *filterIndex = int(filters.indexOf(dialog->selectedNameFilter())) + 1;
    return dialog->selectedFiles().constFirst();
}

// ---- Tile picker ----

void MapEditorFrame::openArchivePicker(const TTileSourceFiles &files)
{
    bool created = false;
    auto *viewer = qobject_cast<ArchiveViewer *>(OpenEditor(SlotGrpViewer, &created));
    if (!viewer)
        return;
    if (!created)
        viewer->ClearArchiveChoice();
    viewer->SetArchiveFiles(files.archiveIdx, files.archiveGrp);
    viewer->displaygrplist();
    // A viewer that was open stands as a new one: out of its maximised state,
    // below the map, in front.
    ShowNormal(this);
    ShowNormal(viewer);
    PlacePicker(viewer, viewer, viewer->Image1, this);
    OpenEditor(SlotGrpViewer);
}

void MapEditorFrame::openImzPicker(const TTileSourceFiles &files)
{
    auto *editor = qobject_cast<ImzEditor *>(OpenEditor(SlotImzEditor));
    if (!editor)
        return;
    const bool single = source_.loaded() ? source_.mode() == IMZMode : mode_ == IMZMode;
    // The window reads a container named ".zip" as a zip archive; the IMZ editor shows it so too.
    const bool zip = single && files.imzFile.endsWith(QStringLiteral(".zip"));
    editor->Edit2->setText(single ? files.imzFile : files.pngFolder);
    editor->SetEditMode(!single ? zPNGmode : zip ? zZIPmode : zIMZmode);
    editor->showNamedContainer();
    ShowNormal(this);
    ShowNormal(editor);
    PlacePicker(editor, editor, editor->Image1, this);
    OpenEditor(SlotImzEditor);
}

void MapEditorFrame::chooseTiles()
{
    const TTileSourceFiles files = TileFiles();
    const TMapEditMode mode = source_.loaded() ? source_.mode() : mode_;
    const int slot = mode == RLEMode ? SlotGrpViewer : SlotImzEditor;
    // How this window and a picker window that is open already stand before the picker moves them.
    const TAreaWindowState map = AreaWindowState(this);
    QWidget *open = EditorWindow(slot);
    const TAreaWindowState before = AreaWindowState(open);
    if (mode == RLEMode)
        openArchivePicker(files);
    else
        openImzPicker(files);
    QWidget *picker = EditorWindow(slot);
    if (!picker || !map.sub)
        return;
    const TAreaWindowState placed = AreaWindowState(picker);
    if (AreaWindowState(this) != map)
        TPickerReturn::Note(map, placed.sub);
    // A picker window that was open takes, once the map editor goes, the state
    // the area would have given it: maximised after a maximised editor (the
    // area shows the next window so), else the state it had.
    if (picker == open && placed != before) {
        TAreaWindowState back = before;
        back.maximised = back.maximised || map.maximised;
        TPickerReturn::Note(back, map.sub);
    }
}

// ---- Drops ----

void MapEditorFrame::DropPicture(TPictureDragSource source, int number)
{
    if (!MapInitial() || !TakesDrops())
        return;
    const bool fromImz = source == TPictureDragSource::ImzEditor;
    if (fromImz == (source_.mode() != RLEMode)) {
        if (number > MaxCellPicture)
            ShowMessage(CellPictureTooLargeText(number), this);
        else
            PictureTaken(number);
    }
    AfterDrop();
    BringToFront();
}

void MapEditorFrame::DropPicture(const QMimeData *mime)
{
    TPictureDragSource source;
    int number = 0;
    if (ReadPictureDrag(mime, source, number))
        DropPicture(source, number);
}

void MapEditorFrame::BringToFront()
{
    if (auto *sub = qobject_cast<QMdiSubWindow *>(parentWidget())) {
        if (QMdiArea *area = sub->mdiArea())
            area->setActiveSubWindow(sub);
        sub->raise();
        return;
    }
    raise();
    activateWindow();
}

// ---- Blocks ----

void MapEditorFrame::endSelection()
{
    const TCellSelection selection = Selection();
    selection.on = false;
    selection.startx = -1;
    if (selection.starty)
        *selection.starty = -1;
}

void MapEditorFrame::importModule()
{
    const QString file = chooseOpenFile(ModuleFiles().openFilter);
    if (!file.isEmpty() && QFileInfo::exists(file))
        ImportModuleFrom(file);
    endSelection();
}

bool MapEditorFrame::ImportModuleFrom(const QString &fileName)
{
    const bool read = ReadModule(fileName);
    endSelection();
    return read;
}

void MapEditorFrame::exportModule()
{
    if (!ModuleLayerChosen()) {
        ShowMessage(MapModuleLayerText(), this);
        endSelection();
        return;
    }
    const TModuleFiles files = ModuleFiles();
    const QString file = chooseSaveFile(files.saveFilter);
    if (!file.isEmpty())
        ExportModuleTo(ModuleFileName(file, files.extension));
    endSelection();
}

bool MapEditorFrame::ExportModuleTo(const QString &fileName)
{
    const bool written = WriteModule(fileName);
    endSelection();
    return written;
}

// ---- Picture export ----

void MapEditorFrame::exportPicture()
{
    const TPictureExport picture = PictureExport();
    if (!picture.map)
        return;
    const TMapExportLayers &t = picture.ticked;
    if (!t.ground && !t.building && !t.sky && !t.event) {
        ShowMessage(MapExportNoLayerText(), this);
        return;
    }
    int filterIndex = 1;
    const QString file = chooseSaveFile(MapExportFilter(), &filterIndex);
    if (!file.isEmpty())
        ExportPictureTo(file, filterIndex);
}

bool MapEditorFrame::ExportPictureTo(const QString &fileName, int filterIndex)
{
    const TPictureExport picture = PictureExport();
    if (!picture.map)
        return false;
    Tmapevent none;
    const Tmapevent *events = picture.scene ? (picture.events ? picture.events : &none) : nullptr;
    const SaveResult saved = ExportMapPicture(MapExportFileName(fileName, filterIndex), *picture.map, tiles(),
                                              metrics(), picture.ticked, events);
    ShowMessage(saved ? MapExportDoneText() : saved.error, this);
    return saved.ok;
}

// ---- Saving, previews, undo, closing ----

bool MapEditorFrame::ShowSaveResult(const SaveResult &saved, bool *modified, const QString &savedText)
{
    if (saved) {
        HeldFiles().Restamp({}, SavedStamps());
        if (modified)
            *modified = false;
    }
    ShowMessage(saved ? savedText : MapSaveFailedText() + QLatin1Char('\n') + saved.error, this);
    return saved.ok;
}

void MapEditorFrame::ShowTilePreviews(std::initializer_list<std::pair<QLabel *, int>> images)
{
    for (const auto &[image, picture] : images)
        image->setPixmap(QPixmap::fromImage(DrawTilePreview(tiles(), picture, image->size())));
}

QSpinBox *MapEditorFrame::MakeUndoDepthBox(QWidget *parent, TMapUndoStack &undo)
{
    auto *box = Named(new QSpinBox(parent), "SpinEdit1");
    box->setRange(MinUndoAmount - 1, MaxUndoAmount - 1);
    box->setValue(MinUndoAmount - 1);
    connect(box, &QSpinBox::valueChanged, this, [&undo](int value) {
        const int amount = ClampUndoAmount(value + 1);
        undo.SetAmount(amount);
        WriteUndoAmountSetting(amount);
    });
    return box;
}

void MapEditorFrame::ReadUndoDepth(QSpinBox *depthBox, TMapUndoStack &undo)
{
    const int amount = ReadUndoAmountSetting();
    const QSignalBlocker blocker(depthBox);
    depthBox->setValue(amount - 1);
    undo.SetAmount(amount);
}

void MapEditorFrame::StepUndoStack(TMapUndoStack &undo, Tmap *map, Tmapevent *events, bool &modified,
                                   bool redo, QPoint cell)
{
    if (!MapInitial() || busy() || !map)
        return;
    if (redo ? undo.Redo(*map, events) : undo.Undo(*map, events))
        modified = true;
    RequestRedraw();
    updatePreviews(cell);
}

void MapEditorFrame::closeEvent(QCloseEvent *event)
{
    if (!MayDiscardEdits(this, DiscardReason::Close)) {
        event->ignore();
        return;
    }
    Timer1->stop();
    event->accept();
}

void RegisterMapEditor(int slot, MapEditorFrame *(*make)(QWidget *parent))
{
    RegisterEditor(slot, QString(), [make](QWidget *parent) -> QWidget * {
        MapEditorFrame *editor = make(parent);
        if (!editor->Open()) {
            delete editor;
            return nullptr;
        }
        return editor;
    });
}
