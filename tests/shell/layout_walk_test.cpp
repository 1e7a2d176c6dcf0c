// Every window the editor registry can create and every window the start-up's
// creation list makes, shown at its default size with the program's fonts and
// again with every font half as large again: no visible label, button, check
// box, radio button or group box may get less room than its text needs (size
// hint against geometry), stand outside the room of its parent, or overlap
// another such control. Editors must open showing their main view: maximised
// or filling the document area. The game folder holds the maps the map editors
// need to open. The walk takes whatever the registry and the
// creation list hold, so windows added later are walked as well.
#include "fixtures/imz_fixture.h"
#include "fixtures/sceneeditor_fixture.h"
#include "head/globals.h"
#include "pictures/ui/imzpictureeditor.h"
#include "platform/ini.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/editorregistry.h"
#include "shell/creationlist.h"
#include "shell/mainwindow.h"
#include "shell/registry.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

namespace {

void EnsureApplication()
{
    if (!QApplication::instance()) {
        static int argc = 1;
        static char name[] = "tests_shell";
        static char *argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
}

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

QStringList Problems(QWidget *root, const QString &window)
{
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
    return problems;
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

class LayoutWalk : public ::testing::Test {
  protected:
    void SetUp() override
    {
        EnsureApplication();
        ASSERT_TRUE(base.isValid());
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

std::vector<TOnDemandDialog> OnDemandDialogs()
{
    return {
        {"ImzPictureEditor", [] {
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
        FlushEvents();
        for (double factor : FontScales) {
            const ScaledFonts scaled(window.get(), factor);
            GrowToLayout(window.get());
            problems << Problems(window.get(), name + ScaleText(factor));
        }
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
        for (double factor : FontScales) {
            const ScaledFonts scaled(main, factor);
            problems << Problems(editor, name + ScaleText(factor));
        }
        CloseEditor(slot);
        FlushEvents();
        ++walked;
    }
    EXPECT_GE(walked, 2);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

} // namespace
