#include "shell/aboutbox.h"

#include "head/globals.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

QPointer<AboutBox> TheAboutBox;

namespace {

QLabel *MakeLabel(QWidget *parent, const char *name, const QString &text, const QRect &place)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(place);
    return label;
}

} // namespace

AboutBox::AboutBox(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
    setFixedSize(333, 271);

    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setGeometry(8, 8, 317, 217);

    ProgramIcon = MakeLabel(panel, "ProgramIcon", QString(), QRect(8, 8, 65, 57));
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_ComputerIcon);
    ProgramIcon->setPixmap(icon.pixmap(64, 64));
    ProgramIcon->setScaledContents(true);
    ProgramIcon->setCursor(Qt::PointingHandCursor);
    ProgramIcon->installEventFilter(this);

    MakeLabel(panel, "ProductName", QStringLiteral("Tarnix青原编辑器"), QRect(88, 16, 220, 16));
    MakeLabel(panel, "Version", VersionTitle, QRect(88, 40, 220, 16));
    MakeLabel(panel, "Comments", QStringLiteral("欢迎使用"), QRect(8, 80, 300, 16));
    MakeLabel(panel, "Copyright", QStringLiteral("制作：Tarnix 开发组"), QRect(8, 104, 300, 16));

    Label3 = MakeLabel(panel, "Label3", QStringLiteral("社区"), QRect(8, 128, 300, 16));
    Label3->setStyleSheet(QStringLiteral("color: #800000;"));
    QFont linkFont = Label3->font();
    linkFont.setUnderline(true);
    Label3->setFont(linkFont);
    Label3->setCursor(Qt::PointingHandCursor);
    Label3->installEventFilter(this);

    MakeLabel(panel, "Label1", QStringLiteral("主页：未设置"), QRect(8, 160, 300, 16));
    MakeLabel(panel, "Label2", QStringLiteral("社区：未设置"), QRect(8, 184, 300, 16));

    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("OKButton"));
    ok->setGeometry(130, 236, 75, 25);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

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
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        if (watched == ProgramIcon)
            openMakerPage();
        else if (watched == Label3)
            openCommunityPage();
    }
    return QDialog::eventFilter(watched, event);
}

AboutBox *GetAboutBox()
{
    if (!TheAboutBox)
        TheAboutBox = new AboutBox;
    return TheAboutBox;
}
