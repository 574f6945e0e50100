// Whether a decoded code picture shows a given code: it must match, pixel for pixel within the grey
// palette's rounding, the picture drawn afresh for that code.
#pragma once

#include "engine/CodePicture.h"

#include <QImage>

#include <cstdlib>

inline bool PictureShowsCode(const QImage& decoded, int code)
{
    const QImage expected = DrawCodePicture(code);
    if (decoded.size() != expected.size())
        return false;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            if (std::abs(qGray(decoded.pixel(x, y)) - qGray(expected.pixel(x, y))) > 10)
                return false;
    return true;
}
