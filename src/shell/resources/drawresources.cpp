// Draws the program's own splash picture and animated cursor frames and
// writes them as PNG files beside this source. Built and run by hand when the
// pictures change (see build-resources.sh); the program embeds the PNGs
// through shell.qrc.
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <cstdio>

namespace {

// 512 x 384 with per-pixel alpha: a rounded panel on a soft shadow, an
// isometric tile field, the program's name. The bottom band stays quiet
// because the progress text is laid over it.
QImage DrawSplash()
{
    const int w = 512, h = 384;
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    const QRectF panel(16, 16, w - 32, h - 40);
    for (int i = 14; i > 0; --i) {
        QPainterPath shadow;
        shadow.addRoundedRect(panel.adjusted(-i, -i + 6, i, i + 6), 28 + i, 28 + i);
        p.fillPath(shadow, QColor(20, 0, 30, 6));
    }
    QPainterPath body;
    body.addRoundedRect(panel, 28, 28);
    QLinearGradient bg(panel.topLeft(), panel.bottomRight());
    bg.setColorAt(0.0, QColor(58, 18, 92, 250));
    bg.setColorAt(0.55, QColor(26, 64, 112, 245));
    bg.setColorAt(1.0, QColor(14, 96, 104, 240));
    p.fillPath(body, bg);

    p.save();
    p.setClipPath(body);
    // Isometric diamonds, brighter towards the upper right.
    const double tw = 48, th = 24;
    for (int row = -2; row < 20; ++row) {
        for (int col = -2; col < 14; ++col) {
            const double cx = col * tw + (row % 2 ? tw / 2 : 0);
            const double cy = row * th / 2;
            QPolygonF tile;
            tile << QPointF(cx, cy - th / 2) << QPointF(cx + tw / 2, cy) << QPointF(cx, cy + th / 2)
                 << QPointF(cx - tw / 2, cy);
            const double d = std::hypot(cx - w * 0.8, cy - h * 0.2) / w;
            const int a = std::clamp(int(70 - d * 90), 6, 70);
            p.setPen(QPen(QColor(170, 230, 255, a), 1.0));
            p.setBrush(QColor(255, 255, 255, ((row * 7 + col * 3) % 5 == 0) ? a / 3 : 0));
            p.drawPolygon(tile);
        }
    }
    QRadialGradient glow(QPointF(w * 0.3, h * 0.4), w * 0.5);
    glow.setColorAt(0, QColor(255, 200, 255, 60));
    glow.setColorAt(1, QColor(255, 200, 255, 0));
    p.fillRect(img.rect(), glow);
    p.restore();

    QPen rim(QColor(255, 255, 255, 90), 2);
    p.setPen(rim);
    p.setBrush(Qt::NoBrush);
    p.drawPath(body);

    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(92);
    title.setBold(true);
    title.setItalic(true);
    QPainterPath text;
    text.addText(QPointF(58, 170), title, QStringLiteral("Tarnix"));
    p.fillPath(text.translated(3, 4), QColor(10, 0, 20, 120));
    QLinearGradient tg(QPointF(0, 90), QPointF(0, 175));
    tg.setColorAt(0, QColor(255, 246, 255));
    tg.setColorAt(1, QColor(236, 150, 250));
    p.fillPath(text, tg);

    QFont sub(QStringLiteral("WenQuanYi Micro Hei"));
    sub.setPixelSize(34);
    p.setFont(sub);
    p.setPen(QColor(230, 250, 255, 235));
    p.drawText(QPointF(64, 224), QStringLiteral("青原编辑器"));
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(15);
    p.setFont(small);
    p.setPen(QColor(210, 230, 245, 190));
    p.drawText(QPointF(66, 254), QStringLiteral("Tarnix Formal"));
    p.end();
    return img.convertToFormat(QImage::Format_ARGB32);
}

// The arrow pointer of one frame: its fill runs once through the colour
// circle over the frames, and a small spark circles its tail.
QImage DrawCursorFrame(int frame, int frames)
{
    QImage img(32, 32, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPolygonF arrow;
    arrow << QPointF(1, 1) << QPointF(1, 22) << QPointF(6.5, 17) << QPointF(10.5, 26) << QPointF(14, 24.5)
          << QPointF(10, 15.5) << QPointF(17.5, 15.5);
    const double t = double(frame) / frames;
    QLinearGradient fill(QPointF(1, 1), QPointF(14, 24));
    fill.setColorAt(0, QColor::fromHsvF(t, 0.35, 1.0));
    fill.setColorAt(1, QColor::fromHsvF(std::fmod(t + 0.15, 1.0), 0.75, 0.95));
    p.setPen(QPen(QColor(20, 10, 30), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(fill);
    p.drawPolygon(arrow);
    const double angle = t * 2 * M_PI;
    const QPointF centre(22, 24);
    for (int k = 0; k < 3; ++k) {
        const double a = angle - k * 0.5;
        const QPointF at = centre + QPointF(std::cos(a) * 5.5, std::sin(a) * 5.5);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromHsvF(std::fmod(t + 0.5, 1.0), 0.6, 1.0, 1.0 - k * 0.3));
        p.drawEllipse(at, 2.2 - k * 0.5, 2.2 - k * 0.5);
    }
    p.end();
    return img;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    if (!DrawSplash().save(dir + QStringLiteral("/splash.png"))) {
        std::fprintf(stderr, "cannot write splash.png\n");
        return 1;
    }
    const int frames = 33;
    QImage strip(32 * frames, 32, QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::transparent);
    QPainter p(&strip);
    for (int i = 0; i < frames; ++i)
        p.drawImage(32 * i, 0, DrawCursorFrame(i, frames));
    p.end();
    if (!strip.convertToFormat(QImage::Format_ARGB32).save(dir + QStringLiteral("/cursor.png"))) {
        std::fprintf(stderr, "cannot write cursor.png\n");
        return 1;
    }
    return 0;
}
