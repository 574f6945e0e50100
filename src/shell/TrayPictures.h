// The program's pictures, drawn as SVG in the repository: the tray pictures (normal, inactive, error,
// checking), the frames of the tray animation, the application icon, the splash and the logo.
#pragma once

#include <QIcon>
#include <QList>
#include <QPixmap>

enum class TTrayImage : unsigned char;

QIcon TrayPicture(TTrayImage image); // Normal, Inactive, Error, Checking
QList<QIcon> TrayAnimationFrames();  // the icons the Animated picture cycles through
QIcon ApplicationIcon();
QPixmap SplashPicture(const QSize& size);
QPixmap LogoPicture(const QSize& size);
