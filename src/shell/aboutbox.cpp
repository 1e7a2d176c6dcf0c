/*
 * Builds the about box once in its constructor and shares that one instance through GetAboutBox.
 * The icon and the community label are plain labels without a click signal, so an event filter on
 * both turns a left click into a call of the matching slot. Each slot opens its page only when the
 * address is not empty, and both addresses are empty here.
 */
#include "shell/aboutbox.h"

#include "head/globals.h"
#include "platform/ui/controls.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

QPointer<AboutBox> TheAboutBox;

AboutBox::AboutBox(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
    // A box that cannot be resized: 333 x 271, or as large as its texts need at a larger font.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSizeConstraint(QLayout::SetFixedSize);

    auto *panel = Place(column, Named(new QFrame(this), "Panel1"));
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setMinimumSize(317, 217);
    auto *grid = new QGridLayout(panel);

    ProgramIcon = MakeLabel(grid, "ProgramIcon", QString(), {0, 0, 2, 1});
    // Without an application icon the style's computer icon stands in, so the label still has a
    // picture to click.
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_ComputerIcon);
    ProgramIcon->setPixmap(icon.pixmap(64, 64));
    ProgramIcon->setFixedSize(65, 57);
    // The 64 x 64 picture is stretched to the label's 65 x 57 instead of being cut off.
    ProgramIcon->setScaledContents(true);
    ProgramIcon->setCursor(Qt::PointingHandCursor);
    ProgramIcon->installEventFilter(this);

    MakeLabel(grid, "ProductName", QStringLiteral("Tarnix青原编辑器"), {0, 1});
    MakeLabel(grid, "Version", VersionTitle, {1, 1});
    MakeLabel(grid, "Comments", QStringLiteral("欢迎使用"), {2, 0, 1, 2});
    MakeLabel(grid, "Copyright", QStringLiteral("制作：Tarnix 开发组"), {3, 0, 1, 2});

    Label3 = MakeLabel(grid, "Label3", QStringLiteral("社区"), {4, 0, 1, 2});
    Label3->setStyleSheet(QStringLiteral("color: #800000;"));
    QFont linkFont = Label3->font();
    linkFont.setUnderline(true);
    Label3->setFont(linkFont);
    Label3->setCursor(Qt::PointingHandCursor);
    Label3->installEventFilter(this);

    MakeLabel(grid, "Label1", QStringLiteral("主页：未设置"), {5, 0, 1, 2});
    MakeLabel(grid, "Label2", QStringLiteral("社区：未设置"), {6, 0, 1, 2});
    grid->setColumnStretch(1, 1);
    // Row 7 lies below the last label in row 6 and takes the spare height, which keeps the texts
    // together at the top.
    grid->setRowStretch(7, 1);

    QHBoxLayout *buttons = NestedRow(column);
    buttons->addStretch();
    QPushButton *ok = MakeButton(buttons, "OKButton", QStringLiteral("OK"));
    buttons->addStretch();
    ok->setDefault(true);
    // accept hides the box without deleting it, so the shared instance can be shown again.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    // The size must be settled before the move, which centres by it. A box of 333 x 271 has its
    // centre at (166, 135); on a 1920 x 1080 screen with centre (959, 539) its corner goes to
    // (793, 404).
    adjustSize();
    if (QScreen *screen = QApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

QUrl AboutBox::MakerPage()
{
    return QUrl();
}

QUrl AboutBox::CommunityPage()
{
    return QUrl();
}

void AboutBox::openMakerPage()
{
    if (!MakerPage().isEmpty())
        QDesktopServices::openUrl(MakerPage());
}

void AboutBox::openCommunityPage()
{
    if (!CommunityPage().isEmpty())
        QDesktopServices::openUrl(CommunityPage());
}

bool AboutBox::eventFilter(QObject *watched, QEvent *event)
{
    // The type is tested first because only a mouse event may be cast to QMouseEvent.
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        if (watched == ProgramIcon)
            openMakerPage();
        else if (watched == Label3)
            openCommunityPage();
    }
    // The click is not swallowed: the base class decides whether the event goes on to the label.
    return QDialog::eventFilter(watched, event);
}

AboutBox *GetAboutBox()
{
    // The QPointer becomes null when the box is deleted, so the next call makes a new one instead
    // of returning a dangling pointer.
    if (!TheAboutBox)
        TheAboutBox = new AboutBox;
    return TheAboutBox;
}
