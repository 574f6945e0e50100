// Writes a picture as a GIF file with a small grey palette (the code picture is black text on white, so
// sixteen greys keep its anti-aliased edges).
#pragma once

#include <QImage>
#include <QString>

// False (and *error filled when given) when the file could not be written; no partial file is left behind.
bool WriteGifFile(const QImage& image, const QString& path, QString* error = nullptr);
