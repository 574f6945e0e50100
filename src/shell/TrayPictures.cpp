/*
 * Turns the SVG files compiled into the resource bundle into the program's icons and pixmaps.
 * Every lookup goes through PicturePath, which first makes sure the resources are registered. The
 * result is then either wrapped in a QIcon or rendered into a transparent pixmap of the size the
 * caller asks for.
 */
#include "shell/TrayPictures.h"

#include "shell/SchedulerState.h"

#include <QPainter>
#include <QSvgRenderer>

// The pictures are compiled into this static library; naming their initialiser makes the linker keep them.
static void RegisterPictures()
{
    // The function-local static runs the registration only once, on the first picture asked for,
    // however many lookups follow.
    static const bool registered = [] {
        Q_INIT_RESOURCE(pictures);
        return true;
    }();
    Q_UNUSED(registered);
}

namespace {

QString PicturePath(const char* file)
{
    RegisterPictures();
    return QStringLiteral(":/pictures/") + QLatin1String(file);
}

QIcon Picture(const char* file)
{
    return QIcon(PicturePath(file));
}

// Draws the picture over the whole size (the windows stretch theirs over their client area).
QPixmap Rendered(const char* file, const QSize& size)
{
    QPixmap pixmap(size);
    // A new QPixmap's contents are undefined, so filling it first keeps whatever the SVG leaves
    // undrawn see-through.
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(PicturePath(file));
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

} // namespace

QIcon TrayPicture(TTrayImage image)
{
    switch (image) {
    case TTrayImage::Normal:
        return Picture("tray_normal.svg");
    case TTrayImage::Inactive:
        return Picture("tray_inactive.svg");
    case TTrayImage::Error:
        return Picture("tray_error.svg");
    case TTrayImage::Checking:
        return Picture("tray_checking.svg");
    case TTrayImage::Animated:
        break;
    }
    // Animated, and any value outside the listed cases, falls through to the first animation
    // frame, so the tray still gets a picture.
    return TrayAnimationFrames().constFirst();
}

QList<QIcon> TrayAnimationFrames()
{
    return {Picture("tray_new_1.svg"), Picture("tray_new_2.svg"), Picture("tray_new_3.svg"),
            Picture("tray_new_4.svg")};
}

QIcon ApplicationIcon()
{
    return Picture("sift-gate.svg");
}

QPixmap SplashPicture(const QSize& size)
{
    return Rendered("splash.svg", size);
}

QPixmap LogoPicture(const QSize& size)
{
    return Rendered("logo.svg", size);
}
