#include "shell/splashwindow.h"

#include <QBitmap>
#include <QFile>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>

#include <stdexcept>

#if QT_CONFIG(xcb)
#include <dlfcn.h>
#include <xcb/xcb.h>
#endif

// Outside any namespace, as Qt's resource initialiser requires.
static void InitShellResources()
{
    Q_INIT_RESOURCE(shell);
}

int SplashWidth = 0;
int SplashHeight = 0;

namespace {

// What the opaque fallback lays the picture on.
const QColor opaqueBackdrop(36, 30, 72);

#if QT_CONFIG(xcb)
// Asks the X server whether a compositing manager owns _NET_WM_CM_S0. The
// xcb functions are looked up in the already loaded platform plugin, so the
// program does not link xcb itself and runs where X is absent.
bool XcbCompositing()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    using InternAtom = decltype(&xcb_intern_atom);
    using InternAtomReply = decltype(&xcb_intern_atom_reply);
    using GetOwner = decltype(&xcb_get_selection_owner);
    using GetOwnerReply = decltype(&xcb_get_selection_owner_reply);
    auto internAtom = reinterpret_cast<InternAtom>(dlsym(RTLD_DEFAULT, "xcb_intern_atom"));
    auto internAtomReply = reinterpret_cast<InternAtomReply>(dlsym(RTLD_DEFAULT, "xcb_intern_atom_reply"));
    auto getOwner = reinterpret_cast<GetOwner>(dlsym(RTLD_DEFAULT, "xcb_get_selection_owner"));
    auto getOwnerReply =
        reinterpret_cast<GetOwnerReply>(dlsym(RTLD_DEFAULT, "xcb_get_selection_owner_reply"));
    if (!internAtom || !internAtomReply || !getOwner || !getOwnerReply)
        return false;
    static const char name[] = "_NET_WM_CM_S0";
    xcb_intern_atom_reply_t *atom =
        internAtomReply(connection, internAtom(connection, 1, sizeof name - 1, name), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t selection = atom->atom;
    free(atom);
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t *owner =
        getOwnerReply(connection, getOwner(connection, selection), nullptr);
    if (!owner)
        return false;
    const bool running = owner->owner != XCB_WINDOW_NONE;
    free(owner);
    return running;
}
#endif

} // namespace

bool DesktopHasCompositing()
{
    const QString platform = QGuiApplication::platformName();
    // The off-screen platform draws into images that keep their alpha.
    if (platform.startsWith(QLatin1String("wayland")) || platform == QLatin1String("offscreen"))
        return true;
#if QT_CONFIG(xcb)
    if (platform == QLatin1String("xcb"))
        return XcbCompositing();
#endif
    return false;
}

QByteArray LoadProgramResource(const QString &name)
{
    InitShellResources();
    QFile file(QStringLiteral(":/shell/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

SplashWindow::SplashWindow(QWidget *parent, bool composited)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint), composited_(composited)
{
    setObjectName(QStringLiteral("FlashForm"));
    setWindowTitle(QStringLiteral("FlashForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    if (composited_) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    const QByteArray bytes = LoadProgramResource(QStringLiteral("PNGimage_1"));
    QImage picture;
    if (bytes.isEmpty() || !picture.loadFromData(bytes, "PNG") || picture.isNull())
        throw std::runtime_error("The splash picture PNGimage_1 cannot be read.");
    SplashHeight = picture.height();
    SplashWidth = picture.width();
    PNGForm_FromGraphic(picture);
}

void SplashWindow::PNGForm_FromGraphic(const QImage &AGraphic)
{
    flashbmp_ = AGraphic.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ptDst_ = pos();
    size_ = flashbmp_.size();
    // The window takes the picture's size, whatever size it had.
    setFixedSize(size_);
    if (!composited_) {
        // No translucency: the picture is cut out along its half-opaque pixels.
        setMask(QBitmap::fromImage(flashbmp_.createAlphaMask()));
    }
    blendAlpha_ = 1;
    UpdateLayered();
}

void SplashWindow::SetFormAlpha(uint8_t alpha)
{
    ptDst_ = pos();
    blendAlpha_ = alpha;
    UpdateLayered();
}

void SplashWindow::UpdateLayered()
{
    // Without a compositor the window stays opaque; the opacity is then only kept.
    if (composited_)
        setWindowOpacity(blendAlpha_ / 255.0);
    update();
}

void SplashWindow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (composited_) {
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(0, 0, flashbmp_);
        return;
    }
    p.fillRect(rect(), opaqueBackdrop);
    p.drawImage(0, 0, flashbmp_);
}

void SplashWindow::mousePressEvent(QMouseEvent *event)
{
    // A click does not close the splash.
    event->accept();
}
