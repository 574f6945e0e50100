// The picture that carries a control code in a challenge mail: "Code: " in the regular style followed by the
// code in bold, black on white, so that a person can read it and a simple script cannot.
#pragma once

#include <QFont>
#include <QImage>
#include <QString>

// Also the attachment's name in the mail: short, since spam filters count a long lower-case picture name as
// a sign of image spam.
inline const QString kCodePictureFileName = QStringLiteral("code.gif");

// Needs a QGuiApplication (the offscreen platform serves).
QImage DrawCodePicture(int code);
QFont CodePictureFont(bool bold); // the fonts it draws with
QString CodePictureCaption();     // "Code: "
