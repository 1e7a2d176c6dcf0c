/*
 * Turns a count of created windows into a percentage and text, and shows that text as a bar
 * filling from the left. ProgressStep does the arithmetic without touching a widget, and ShowStep
 * puts its result into three stacked labels whose widths make the filled part. Where the window is
 * not composited, each change of text or width must end in UpdateShape, or the mask would keep the
 * old outline.
 */
#include "shell/startupprogresswindow.h"

#include "platform/color.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>

#include <cmath>

// Set back to 0 by each new StartupProgressWindow, so a count is valid for one window's run only.
int32_t FormsCreated = 0;

namespace {

// A TColor holds blue, green, red from the high byte down: 0x000080 is red 128, and 0x601070 is
// red 0x70, green 0x10, blue 0x60.
constexpr uint32_t maroon = 0x000080; // TColor clMaroon
constexpr uint32_t labelColor = 0x601070;

QLabel *MakeLabel(QWidget *parent, const char *name, const QPoint &at)
{
    auto *label = new QLabel(QStringLiteral("Tarnix加载中..."), parent);
    label->setObjectName(QLatin1String(name));
    QFont font;
    // 幼圆 where it is installed, else a CJK face that is.
    font.setFamilies(
        {QStringLiteral("幼圆"), QStringLiteral("YouYuan"), QStringLiteral("WenQuanYi Micro Hei")});
    font.setPixelSize(52);
    font.setBold(true);
    font.setItalic(true);
    label->setFont(font);
    label->move(at);
    label->setAutoFillBackground(false);
    label->setAttribute(Qt::WA_TranslucentBackground);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colorFromTColor(labelColor));
    label->setPalette(pal);
    return label;
}

} // namespace

// For 3 of 8 the percentage is 37.5, which rounds to the even 38, and the opacity is 765 / 8 = 95.
// A total of 0 or less gives the default step with an empty text and avoids the division.
TProgressStep ProgressStep(int created, int total)
{
    TProgressStep step;
    if (total <= 0)
        return step;
    step.percent = int(std::nearbyint(double(created) * 100.0 / double(total)));
    step.opacity = uint8_t(std::clamp(created * 255 / total, 0, 255));
    step.text = QStringLiteral("Tarnix已载入") + QString::number(step.percent) + QStringLiteral("% ");
    return step;
}

StartupProgressWindow::StartupProgressWindow(QWidget *parent, bool composited)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint), composited_(composited)
{
    setObjectName(QStringLiteral("processForm"));
    setWindowTitle(QStringLiteral("processForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(768, 65);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, colorFromTColor(maroon));
    setPalette(pal);
    if (composited_) {
        // The maroon ground is the transparent colour: only the text is seen.
        setAttribute(Qt::WA_TranslucentBackground);
    } else {
        setAutoFillBackground(true);
    }
    setWindowOpacity(195 / 255.0);
    // Declared in this order, so each later label lies above the earlier ones.
    Label3 = MakeLabel(this, "Label3", QPoint(3, 3));
    Label3->adjustSize();
    Label2 = MakeLabel(this, "Label2", QPoint(1, 1));
    Label2->setFixedSize(523, 66);
    Label2->hide();
    Label1 = MakeLabel(this, "Label1", QPoint(0, 0));
    Label1->setFixedSize(535, 65);
    Label1->hide();
    FormsCreated = 0;
    CenterOnScreen();
    UpdateShape();
}

void StartupProgressWindow::ShowStep(const TProgressStep &step)
{
    Label3->setText(step.text);
    Label3->adjustSize();
    Label2->setText(step.text);
    Label1->setText(step.text);
    // Label3 has to be resized to the new text first, since its width is the measure: at 50
    // percent of 401 pixels the result is 200.5, rounded to 200.
    const int width = int(std::nearbyint(step.percent / 100.0 * Label3->width()));
    Label2->setFixedWidth(width);
    Label1->setFixedWidth(width);
    Label2->show();
    Label1->show();
    UpdateShape();
}

void StartupProgressWindow::CenterOnScreen()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Half of the text's width is used, not half of the window's 768 pixels: a 500 pixel text on a
    // 1920 pixel screen puts the left edge at 710.
    move(screen->geometry().width() / 2 - Label3->width() / 2, y());
}

void StartupProgressWindow::UpdateShape()
{
    if (composited_)
        return;
    // Without translucency the window keeps only the pixels its labels draw.
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    for (QLabel *label : {Label3, Label2, Label1}) {
        // isHidden asks for the label's own state. isVisible would be false for all three while
        // the window is not shown yet, as in the constructor, and the mask would come out empty.
        if (label->isHidden())
            continue;
        QPainter p(&image);
        p.setFont(label->font());
        p.setPen(Qt::black);
        p.setClipRect(label->geometry());
        p.drawText(label->geometry(), int(label->alignment()), label->text());
    }
    setMask(QBitmap::fromImage(image.createAlphaMask()));
}
