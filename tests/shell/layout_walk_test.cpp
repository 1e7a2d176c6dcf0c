// Every window the editor registry can create and every window the start-up's
// creation list makes, and Qt's file and colour dialogs as the program shows
// them, in Chinese, shown at its default size with the program's fonts and
// again with every font half as large again: no visible label, button, check
// box, radio button or group box may get less room than its text needs (size
// hint against geometry), stand outside the room of its parent or of a scroll
// area that cannot scroll that way, or overlap another such control; no column
// of a list is narrower than what it shows. Each panel that a check box shows
// is walked too, with the box ticked. Editors must open showing their main
// view: maximised or filling the document area, a map editor on its map; a map
// editor's tile picker opens below the map, both whole inside the area without a
// scroll bar, in a large main window and in a small one, also when its window was
// open already, and gives the map editor its room back when it closes. The
// game folder holds the maps the map editors need to open. The walk takes
// whatever the registry and the creation list hold, so windows added later
// are walked as well.
#include "fixtures/imz_fixture.h"
#include "fixtures/sceneeditor_fixture.h"
#include "head/globals.h"
#include "maps/ui/scenemapeditor.h"
#include "maps/ui/warmapeditor.h"
#include "pictures/ui/archiveviewer.h"
#include "pictures/ui/imzpictureeditor.h"
#include "platform/ini.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editorregistry.h"
#include "shell/creationlist.h"
#include "shell/mainwindow.h"
#include "shell/registry.h"
#include "shell/startup.h"
#include "test_app.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

namespace {

void FlushEvents()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The text a control shows, empty for controls that show none (pictures, swatches).
QString ShownText(const QWidget *w)
{
    if (const auto *label = qobject_cast<const QLabel *>(w))
        return label->pixmap().isNull() ? label->text() : QString();
    if (const auto *button = qobject_cast<const QAbstractButton *>(w))
        return button->text();
    if (const auto *box = qobject_cast<const QGroupBox *>(w))
        return box->title();
    return QString();
}

bool Checked(const QWidget *w)
{
    return (qobject_cast<const QLabel *>(w) || qobject_cast<const QAbstractButton *>(w) ||
            qobject_cast<const QGroupBox *>(w)) &&
           !ShownText(w).isEmpty();
}

QString Describe(const QWidget *w)
{
    QString name = w->objectName().isEmpty() ? QStringLiteral("(unnamed)") : w->objectName();
    return name + QStringLiteral(" (") + QLatin1String(w->metaObject()->className()) + QStringLiteral(" \"") +
           ShownText(w) + QStringLiteral("\")");
}

QString SizeText(const QSize &s)
{
    return QString::number(s.width()) + QLatin1Char('x') + QString::number(s.height());
}

// The room a control needs for its text.
QSize Needed(const QWidget *w)
{
    if (const auto *label = qobject_cast<const QLabel *>(w); label && label->wordWrap())
        return QSize(label->minimumSizeHint().width(), label->heightForWidth(label->width()));
    if (qobject_cast<const QGroupBox *>(w))
        return w->minimumSizeHint();
    return w->sizeHint();
}

// Inside a scroll area's viewport the content may be larger than the room shown.
bool InScrolledContent(const QWidget *w, const QWidget *root)
{
    for (const QWidget *p = w->parentWidget(); p && p != root; p = p->parentWidget()) {
        if (const auto *area = qobject_cast<const QAbstractScrollArea *>(p->parentWidget()))
            if (area->viewport() == p)
                return true;
    }
    return false;
}

// Inside a scroll area that cannot scroll one way the content must fit the room shown
// that way: what stands beyond it is never seen.
QString CutByScrollArea(const QWidget *w, const QWidget *root)
{
    for (const QWidget *p = w->parentWidget(); p && p != root; p = p->parentWidget()) {
        const auto *area = qobject_cast<const QAbstractScrollArea *>(p->parentWidget());
        if (!area || area->viewport() != p)
            continue;
        const QRect at(w->mapTo(p, QPoint(0, 0)), w->size());
        if (area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
            (at.left() < 0 || at.right() > p->rect().right()))
            return QStringLiteral(" is cut off by ") + Describe(area) +
                   QStringLiteral(", which does not scroll across");
        if (area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
            (at.top() < 0 || at.bottom() > p->rect().bottom()))
            return QStringLiteral(" is cut off by ") + Describe(area) +
                   QStringLiteral(", which does not scroll down");
    }
    return QString();
}

// Every column of a shown list with a header is as wide as what it shows.
QStringList ColumnProblems(QWidget *root, const QString &window)
{
    QStringList problems;
    for (QTreeView *list : root->findChildren<QTreeView *>()) {
        if (!list->isVisibleTo(root) || list->isHeaderHidden() || !list->model())
            continue;
        const QHeaderView *header = list->header();
        for (int column = 0; column < header->count(); ++column) {
            if (header->isSectionHidden(column))
                continue;
            const int need = static_cast<const QAbstractItemView *>(list)->sizeHintForColumn(column);
            if (header->sectionSize(column) < need)
                problems << window + QStringLiteral(": column \"") +
                                list->model()->headerData(column, Qt::Horizontal).toString() +
                                QStringLiteral("\" of ") + Describe(list) + QStringLiteral(" needs ") +
                                QString::number(need) + QStringLiteral(", has ") +
                                QString::number(header->sectionSize(column));
        }
    }
    return problems;
}

QStringList Problems(QWidget *root, const QString &window)
{
    // A timer of the window (a map editor's cell under the mouse) may have
    // changed a text since the last layout: measure what its layout makes of
    // it, as the next pass of the event loop would.
    for (int i = 0; i < 4; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QStringList problems;
    const QList<QWidget *> all = root->findChildren<QWidget *>();
    std::map<QWidget *, QList<QWidget *>> byParent;
    for (QWidget *w : all) {
        if (!Checked(w) || !w->isVisibleTo(root))
            continue;
        byParent[w->parentWidget()].push_back(w);
        const QSize need = Needed(w);
        if (w->width() < need.width() || w->height() < need.height())
            problems << window + QStringLiteral(": ") + Describe(w) + QStringLiteral(" needs ") +
                            SizeText(need) + QStringLiteral(", has ") + SizeText(w->size());
        if (const QString cut = CutByScrollArea(w, root); !cut.isEmpty()) {
            problems << window + QStringLiteral(": ") + Describe(w) + cut;
            continue;
        }
        if (InScrolledContent(w, root))
            continue;
        for (const QWidget *c = w; c != root && c->parentWidget(); c = c->parentWidget()) {
            if (!c->parentWidget()->rect().contains(c->geometry())) {
                problems << window + QStringLiteral(": ") + Describe(w) + QStringLiteral(" is cut off by ") +
                                Describe(c->parentWidget()) + QStringLiteral(" at ") + Describe(c);
                break;
            }
        }
    }
    for (const auto &[parent, siblings] : byParent) {
        for (qsizetype i = 0; i < siblings.size(); ++i)
            for (qsizetype j = i + 1; j < siblings.size(); ++j)
                if (siblings[i]->geometry().intersects(siblings[j]->geometry()))
                    problems << window + QStringLiteral(": ") + Describe(siblings[i]) +
                                    QStringLiteral(" overlaps ") + Describe(siblings[j]);
    }
    return problems + ColumnProblems(root, window);
}

// Makes every font of the window (its own and each one a control sets) factor times as
// large, and puts them back when it goes.
class ScaledFonts {
  public:
    ScaledFonts(QWidget *top, double factor)
    {
        if (factor == 1.0)
            return;
        saved_.push_back({top, top->font(), top->testAttribute(Qt::WA_SetFont)});
        for (QWidget *w : top->findChildren<QWidget *>())
            if (w->testAttribute(Qt::WA_SetFont))
                saved_.push_back({w, w->font(), true});
        for (const Saved &s : saved_) {
            QFont f = s.font;
            if (f.pixelSize() > 0)
                f.setPixelSize(int(f.pixelSize() * factor + 0.5));
            else
                f.setPointSizeF(f.pointSizeF() * factor);
            s.widget->setFont(f);
        }
        FlushEvents();
    }
    ~ScaledFonts()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            if (it->widget)
                it->widget->setFont(it->own ? it->font : QFont());
        FlushEvents();
    }

  private:
    struct Saved {
        QPointer<QWidget> widget;
        QFont font;
        bool own;
    };
    std::vector<Saved> saved_;
};

const double FontScales[] = {1.0, 1.5};

// A window shown for the first time at a larger font takes its own size grown to what
// its layout needs, the height for its width included; a window already shown only
// keeps its minimum. This gives the shown window the size its first showing would.
void GrowToLayout(QWidget *window)
{
    QSize size = window->size().expandedTo(window->minimumSizeHint());
    if (QLayout *layout = window->layout(); layout && layout->hasHeightForWidth())
        size.setHeight(std::max(size.height(), layout->totalHeightForWidth(size.width())));
    window->resize(size);
    FlushEvents();
}

QString ScaleText(double factor)
{
    return QStringLiteral(" at ") + QString::number(int(factor * 100)) + QStringLiteral("%");
}

QList<QWidget *> ShownChecked(QWidget *root)
{
    QList<QWidget *> shown;
    for (QWidget *w : root->findChildren<QWidget *>())
        if (Checked(w) && w->isVisibleTo(root))
            shown << w;
    return shown;
}

// Each check box of the window that shows more controls when clicked (the panel of
// "更多设置"): the window is walked with it clicked, at both font sizes (set on
// fontRoot; grown to its layout when it is a window of its own), and the box clicked back.
QStringList WalkPanelsOfCheckBoxes(QWidget *window, QWidget *fontRoot, const QString &name, bool grow)
{
    QStringList problems;
    QList<QPointer<QCheckBox>> boxes;
    for (QCheckBox *box : window->findChildren<QCheckBox *>())
        if (box->isVisibleTo(window) && box->isEnabled())
            boxes << box;
    for (const QPointer<QCheckBox> &box : boxes) {
        if (!box)
            continue;
        const QList<QWidget *> before = ShownChecked(window);
        box->click();
        FlushEvents();
        const QList<QWidget *> after = ShownChecked(window);
        const bool more =
            std::any_of(after.begin(), after.end(), [&](QWidget *w) { return !before.contains(w); });
        if (more) {
            const QString shown =
                name + QStringLiteral(" with \"") + box->text() +
                (box->isChecked() ? QStringLiteral("\" ticked") : QStringLiteral("\" unticked"));
            for (double factor : FontScales) {
                const ScaledFonts scaled(fontRoot, factor);
                if (grow)
                    GrowToLayout(window);
                problems << Problems(window, shown + ScaleText(factor));
            }
        }
        if (box) {
            box->click();
            FlushEvents();
        }
    }
    return problems;
}

// The corners and the middle of the part of a fixed map view that shows lie on the map.
QStringList MapViewProblems(QWidget *editor, const QString &name)
{
    auto *frame = qobject_cast<MapEditorFrame *>(editor);
    if (!frame || frame->ScrollBox1->widgetResizable())
        return {};
    const Tmap *map = nullptr;
    if (auto *war = qobject_cast<WarMapEditor *>(editor))
        map = war->shownMap();
    else if (auto *scene = qobject_cast<SceneMapEditor *>(editor))
        map = scene->document.shownMap();
    if (!map)
        return {name + QStringLiteral(": no map shown")};
    const QWidget *viewport = frame->ScrollBox1->viewport();
    const QRect shown(frame->Image1->mapFrom(viewport, QPoint(0, 0)) + frame->Image1->shownOffset,
                      viewport->size());
    QStringList problems;
    for (const QPoint p :
         {shown.center(), shown.topLeft(), shown.topRight(), shown.bottomLeft(), shown.bottomRight()}) {
        const QPoint cell = frame->CellAt(p);
        if (cell.x() < 0 || cell.y() < 0 || cell.x() >= map->x || cell.y() >= map->y)
            problems << name + QStringLiteral(": the view shows no cell at ") + QString::number(p.x()) +
                            QLatin1Char(',') + QString::number(p.y()) + QStringLiteral(" (cell ") +
                            QString::number(cell.x()) + QLatin1Char(',') + QString::number(cell.y()) +
                            QStringLiteral(")");
    }
    return problems;
}

class LayoutWalk : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(base.isValid());
        // Qt's file dialog keeps its columns in the user's settings; the walk starts from none.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(base.path() + QStringLiteral("/config")));
        EnsureApplication();
        // Qt's own texts as the program shows them.
        InstallQtTranslations();
        ResetGlobals();
        BaseDir = base.path() + QLatin1Char('/');
        GamePath = base.path() + QStringLiteral("/game/");
        QDir().mkpath(GamePath);
        QFile ini(ConfigFilePath());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[run]\r\ngamepath=" + GamePath.toUtf8() + "\r\n");
        ini.close();
        // Every message the windows give for the empty game folder is answered at once.
        DialogAnswerHook = [](const DialogRequest &request, QString &answer) {
            answer = request.def;
            return false;
        };
        EndProcessHook = [](int) {};
        // The map editors open only on a game folder that holds their maps.
        QString error;
        ASSERT_TRUE(scenefix::MakeSceneEditorFolder(GamePath, error)) << error.toStdString();
        RegisterBuiltInEditors(true);
    }
    void TearDown() override
    {
        for (int slot = 0; slot < EditorSlotCount; ++slot)
            CloseEditor(slot);
        FlushEvents();
        delete TheMainWindow;
        FlushEvents();
        DialogAnswerHook = nullptr;
        EndProcessHook = [](int code) { QCoreApplication::exit(code); };
    }

    QTemporaryDir base;
};

TEST_F(LayoutWalk, EveryStartUpWindowShowsEveryCaptionWhole)
{
    QStringList problems;
    int walked = 0;
    for (const TFormCreationRow &row : BuiltFormRows()) {
        QWidget *window = row.create();
        ASSERT_NE(window, nullptr) << row.formName;
        const QString name = QString::number(row.position) + QLatin1Char(' ') + QLatin1String(row.formName) +
                             QStringLiteral(" \"") + window->windowTitle() + QLatin1Char('"');
        window->show();
        FlushEvents();
        for (double factor : FontScales) {
            const ScaledFonts scaled(window, factor);
            GrowToLayout(window);
            problems << Problems(window, name + ScaleText(factor));
        }
        problems << WalkPanelsOfCheckBoxes(window, window, name, true);
        window->hide();
        ++walked;
    }
    EXPECT_GE(walked, 2);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

// Dialogs that a window makes for one use, each made as its window makes it.
struct TOnDemandDialog {
    const char *name;
    std::function<std::unique_ptr<QWidget>()> create;
};

// Qt's file dialog as the windows show it, on the game folder, with its list filled.
std::unique_ptr<QWidget> MakeFileDialog()
{
    auto dialog = std::make_unique<QFileDialog>();
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setDirectory(QDir::currentPath());
    PrepareFileDialog(dialog.get());
    return dialog;
}

void WaitForFileList(QWidget *window)
{
    auto *model = window->findChild<QFileSystemModel *>();
    auto *list = window->findChild<QTreeView *>(QStringLiteral("treeView"));
    if (!model || !list)
        return;
    bool loaded = false;
    QObject::connect(model, &QFileSystemModel::directoryLoaded, window, [&loaded] { loaded = true; });
    QElapsedTimer clock;
    clock.start();
    while (!(loaded && model->rowCount(list->rootIndex()) > 0) && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    FlushEvents();
}

std::vector<TOnDemandDialog> OnDemandDialogs()
{
    return {
        {"QFileDialog", MakeFileDialog},
        {"QColorDialog", [] { return std::unique_ptr<QWidget>(new QColorDialog); }},
        {"ImzPictureEditor",
         [] {
             static TimzPng picture = MakeImzContainer(4).imzPNG[3]; // an animated picture
             auto editor = std::make_unique<ImzPictureEditor>();
             editor->imzPNG = &picture;
             editor->Initial(zIMZmode);
             return std::unique_ptr<QWidget>(std::move(editor));
         }},
    };
}

TEST_F(LayoutWalk, EveryDialogMadeForOneUseShowsEveryCaptionWhole)
{
    QStringList problems;
    for (const TOnDemandDialog &d : OnDemandDialogs()) {
        std::unique_ptr<QWidget> window = d.create();
        const QString name = QLatin1String(d.name) + QStringLiteral(" \"") + window->windowTitle() + QLatin1Char('"');
        window->show();
        WaitForFileList(window.get());
        FlushEvents();
        for (double factor : FontScales) {
            const ScaledFonts scaled(window.get(), factor);
            GrowToLayout(window.get());
            // A window shown again: what it does on showing (the file dialog making room) is done again.
            window->hide();
            window->show();
            FlushEvents();
            problems << Problems(window.get(), name + ScaleText(factor));
        }
        problems << WalkPanelsOfCheckBoxes(window.get(), window.get(), name, true);
        window->hide();
    }
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

TEST_F(LayoutWalk, EveryEditorOpensShowingItsMainViewWithEveryCaptionWhole)
{
    auto *main = new MainWindow;
    main->show();
    FlushEvents();
    QMdiArea *area = main->MdiArea();
    ASSERT_EQ(EditorHost(), area);
    QStringList problems;
    int walked = 0;
    for (int slot = 0; slot < EditorSlotCount; ++slot) {
        if (!EditorRegistered(slot))
            continue;
        QWidget *editor = OpenEditor(slot);
        ASSERT_NE(editor, nullptr) << slot;
        FlushEvents();
        const QString name = QStringLiteral("slot ") + QString::number(slot) + QLatin1Char(' ') +
                             QLatin1String(EditorSlotInfo(slot)->formName) + QStringLiteral(" \"") +
                             editor->windowTitle() + QLatin1Char('"');
        auto *sub = qobject_cast<QMdiSubWindow *>(editor->parentWidget());
        ASSERT_NE(sub, nullptr) << name.toStdString();
        const QSize room = area->viewport()->size();
        EXPECT_TRUE(sub->isMaximized() || (sub->width() >= room.width() && sub->height() >= room.height()))
            << name.toStdString() << " opens at " << SizeText(sub->size()).toStdString() << " in "
            << SizeText(room).toStdString();
        EXPECT_EQ(sub->isMaximized(), EditorSlotInfo(slot)->maximised) << name.toStdString();
        problems << MapViewProblems(editor, name);
        for (double factor : FontScales) {
            const ScaledFonts scaled(main, factor);
            problems << Problems(editor, name + ScaleText(factor));
        }
        problems << WalkPanelsOfCheckBoxes(editor, main, name, false);
        CloseEditor(slot);
        FlushEvents();
        ++walked;
    }
    EXPECT_GE(walked, 2);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

// "选择贴图" of the scene editor with "更多设置" ticked, from the archive and from the
// IMZ container, in the main window of a common desktop and in a small one, with
// the picker's window not yet open, or open already (maximised, or as a normal
// window elsewhere): the picker stands below the map, both whole inside the
// area and no scroll bar shown, the picker with room for several rows of
// pictures where the area has it (one at least), the map with a usable share of
// the height. Once the picker is closed the scene editor stands as it stood
// before; once the scene editor is closed, a picker that was open before stands
// as it stood before.
TEST_F(LayoutWalk, TilePickersFitBesideTheMapAndGiveItBackItsRoom)
{
    struct Case {
        QSize mainWindow;
        int rows; // of pictures the picker shows at least
    };
    // The larger is larger than the headless screen: the viewer alone is wider than
    // that at the program's font.
    const Case cases[] = {{QSize(1920, 1040), 3}, {QSize(1024, 700), 1}};
    enum class Before { Closed, Maximised, Normal };
    struct Opening {
        Before before;
        bool mapNormal;     // the scene editor a normal window too, else maximised as it opens
        bool closeMapFirst; // else the picker is closed first
    };
    // A maximised picker is taken out of that state by the maximised scene editor as
    // it opens, as a normal one stays: both are placed; each window's state comes
    // back, whichever closes first.
    const Opening openings[] = {{Before::Closed, false, false},
                                {Before::Maximised, false, true},
                                {Before::Normal, false, false},
                                {Before::Normal, true, false},
                                {Before::Normal, true, true}};
    auto *main = new MainWindow;
    main->setWindowState(Qt::WindowNoState);
    main->show();
    QMdiArea *area = main->MdiArea();
    QStringList problems;
    for (const Case &c : cases) {
        main->resize(c.mainWindow);
        FlushEvents();
        for (double factor : FontScales) {
            const ScaledFonts scaled(main, factor);
            for (const TMapEditMode mode : {RLEMode, IMZMode}) {
                for (const Opening &opening : openings) {
                    // The larger font is walked with a new picker only.
                    if (factor != 1.0 && opening.before != Before::Closed)
                        continue;
                    const int slot = mode == RLEMode ? SlotGrpViewer : SlotImzEditor;
                    QRect pickerWasAt;
                    if (opening.before != Before::Closed) {
                        QWidget *open = OpenEditor(slot);
                        ASSERT_NE(open, nullptr) << slot;
                        auto *openSub = qobject_cast<QMdiSubWindow *>(open->parentWidget());
                        ASSERT_NE(openSub, nullptr);
                        if (opening.before == Before::Maximised) {
                            openSub->showMaximized();
                        } else {
                            openSub->showNormal();
                            // Where it is to stand again inside the area, else partly beyond it, as a
                            // window dragged aside: the area shows a scroll bar until the picker stands.
                            const QPoint at(opening.closeMapFirst ? 30 : -150, 20);
                            openSub->setGeometry(QRect(at, area->viewport()->size() * 2 / 3));
                        }
                        FlushEvents();
                        pickerWasAt = openSub->geometry();
                    }
                    auto *scene = qobject_cast<SceneMapEditor *>(OpenEditor(SlotSceneMapEditor));
                    ASSERT_NE(scene, nullptr);
                    FlushEvents();
                    ASSERT_TRUE(scene->SetEditMode(mode));
                    auto *more = scene->findChild<QCheckBox *>(QStringLiteral("CheckBox2"));
                    ASSERT_NE(more, nullptr);
                    more->setChecked(true);
                    FlushEvents();
                    auto *sceneSub = qobject_cast<QMdiSubWindow *>(scene->parentWidget());
                    ASSERT_NE(sceneSub, nullptr);
                    if (opening.mapNormal) {
                        sceneSub->showNormal();
                        sceneSub->setGeometry(QRect(QPoint(60, 40), area->viewport()->size() * 3 / 4));
                        FlushEvents();
                    }
                    const bool wasMaximised = sceneSub->isMaximized();
                    const QRect wasAt = sceneSub->geometry();
                    scene->Button1->click();
                    FlushEvents();
                    QWidget *picker = EditorWindow(slot);
                    ASSERT_NE(picker, nullptr) << slot;
                    const char *const befores[] = {"", ", open before maximised",
                                                   ", open before as a normal window"};
                    const QString name =
                        QLatin1String(EditorSlotInfo(slot)->formName) + QStringLiteral(" \"") +
                        picker->windowTitle() + QStringLiteral("\" as the tile picker in ") +
                        SizeText(c.mainWindow) + ScaleText(factor) +
                        QString::fromUtf8(befores[int(opening.before)]) +
                        (opening.mapNormal ? QStringLiteral(", the scene editor a normal window")
                                           : QString());
                    auto *grid = dynamic_cast<TPictureGridHost *>(picker);
                    ASSERT_NE(grid, nullptr);
                    const auto *image = picker->findChild<QWidget *>(QStringLiteral("Image1"));
                    ASSERT_NE(image, nullptr);
                    const int rows = image->height() / grid->gridFrameSize().height();
                    if (rows < c.rows)
                        problems << name + QStringLiteral(": room for ") + QString::number(rows) +
                                        QStringLiteral(" rows");
                    const QRect room = area->viewport()->rect();
                    auto *sub = qobject_cast<QMdiSubWindow *>(picker->parentWidget());
                    ASSERT_NE(sub, nullptr);
                    if (sub->isMaximized())
                        problems << name + QStringLiteral(": stays maximised");
                    for (const QMdiSubWindow *shown : {sub, sceneSub})
                        if (!room.contains(shown->geometry()))
                            problems << name + QStringLiteral(": ") + shown->widget()->windowTitle() +
                                            QStringLiteral(" stands outside the area at ") +
                                            SizeText(shown->size()) + QStringLiteral(" in ") +
                                            SizeText(room.size());
                    for (const QScrollBar *bar : {area->horizontalScrollBar(), area->verticalScrollBar()})
                        if (bar->isVisible())
                            problems << name + QStringLiteral(": the area shows a scroll bar");
                    if (sub->geometry().intersects(sceneSub->geometry()))
                        problems << name + QStringLiteral(": covers the map");
                    if (area->activeSubWindow() != sub)
                        problems << name + QStringLiteral(": not in front");
                    const int mapHeight = scene->ScrollBox1->viewport()->height();
                    if (mapHeight < room.height() / 4)
                        problems << name + QStringLiteral(": the map shows ") + QString::number(mapHeight) +
                                        QStringLiteral(" pixels high in ") + SizeText(room.size());
                    problems << Problems(picker, name)
                             << Problems(scene, name + QStringLiteral(", the scene editor"));
                    if (opening.closeMapFirst) {
                        // As the area shows the next window once a maximised one closes:
                        // maximised, else where it stood.
                        CloseEditor(SlotSceneMapEditor);
                        FlushEvents();
                        const bool maximised = wasMaximised;
                        if (sub->isMaximized() != maximised || (!maximised && sub->geometry() != pickerWasAt))
                            problems << name + QStringLiteral(": stays at ") + SizeText(sub->size()) +
                                            QStringLiteral(" once the scene editor is closed");
                        CloseEditor(slot);
                        FlushEvents();
                        continue;
                    }
                    CloseEditor(slot);
                    FlushEvents();
                    if (sceneSub->isMaximized() != wasMaximised ||
                        (!wasMaximised && sceneSub->geometry() != wasAt))
                        problems << name + QStringLiteral(": the scene editor stays at ") +
                                        SizeText(sceneSub->size()) +
                                        QStringLiteral(" once the picker is closed");
                    CloseEditor(SlotSceneMapEditor);
                    FlushEvents();
                }
            }
        }
    }
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

} // namespace
