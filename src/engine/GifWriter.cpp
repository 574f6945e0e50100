/*
 * Writes an image as a one-frame GIF in sixteen evenly spaced greys, using giflib. The image is
 * converted to 32-bit RGB, and each pixel is mapped to the nearest grey index row by row; the
 * palette serves as the global colour map. GifFile owns the giflib handle so that it is closed on
 * every path. Any failure removes the file and reports giflib's error text.
 */
#include "engine/GifWriter.h"

#include <QFile>

#include <gif_lib.h>

#include <vector>

namespace {

constexpr int kPaletteSize = 16;

ColorMapObject* NewGreyPalette()
{
    ColorMapObject* map = GifMakeMapObject(kPaletteSize, nullptr);
    if (!map)
        return nullptr;
    for (int i = 0; i < kPaletteSize; ++i) {
        // Spreads the levels evenly from 0 to 255: index i gives 17*i, so 1 gives 17 and 15 gives
        // 255.
        const GifByteType level = GifByteType(i * 255 / (kPaletteSize - 1));
        map->Colors[i] = GifColorType{level, level, level};
    }
    return map;
}

std::vector<GifPixelType> GreyIndexes(const QImage& image, int row)
{
    // Reading the row as QRgb values is valid only because the caller has converted the image to
    // Format_RGB32.
    const QRgb* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(row));
    std::vector<GifPixelType> line(std::size_t(image.width()));
    for (int x = 0; x < image.width(); ++x) {
        const int grey = qGray(pixels[x]);
        // Rounds to the nearest palette index: grey 128 gives (1920+127)/255 = 8, grey 255 gives
        // 3952/255 = 15, and grey 0 gives 0.
        line[std::size_t(x)] = GifPixelType((grey * (kPaletteSize - 1) + 127) / 255);
    }
    return line;
}

class GifFile
{
public:
    explicit GifFile(const QString& path)
    {
        int error = 0;
        m_file = EGifOpenFileName(QFile::encodeName(path).constData(), false, &error);
        m_error = error;
    }
    ~GifFile() { Close(); }
    GifFile(const GifFile&) = delete;
    GifFile& operator=(const GifFile&) = delete;

    bool IsOpen() const { return m_file != nullptr; }
    GifFileType* Handle() const { return m_file; }
    // While the file is open, the handle's own error code is reported; after a close, the code
    // kept by the open or the close is reported.
    int LastError() const { return m_file ? m_file->Error : m_error; }
    bool Close()
    {
        if (!m_file)
            return true;
        int error = 0;
        const bool ok = EGifCloseFile(m_file, &error) == GIF_OK;
        // The handle is cleared even when the close fails, so a second Close or the destructor
        // does not close it again.
        m_file = nullptr;
        if (!ok)
            m_error = error;
        return ok;
    }

private:
    GifFileType* m_file = nullptr;
    int m_error = 0;
};

bool WriteFrame(GifFileType* gif, const QImage& image)
{
    ColorMapObject* palette = NewGreyPalette();
    if (!palette)
        return false;
    // The screen is described with 8 bits of colour resolution and the palette as its global map;
    // the image has no local map and is not interlaced. giflib copies the map, so it is freed
    // after both calls whether they succeeded or not.
    const bool described =
        EGifPutScreenDesc(gif, image.width(), image.height(), 8, 0, palette) == GIF_OK &&
        EGifPutImageDesc(gif, 0, 0, image.width(), image.height(), false, nullptr) == GIF_OK;
    GifFreeMapObject(palette);
    if (!described)
        return false;
    for (int row = 0; row < image.height(); ++row) {
        std::vector<GifPixelType> line = GreyIndexes(image, row);
        if (EGifPutLine(gif, line.data(), image.width()) != GIF_OK)
            return false;
    }
    return true;
}

} // namespace

bool WriteGifFile(const QImage& source, const QString& path, QString* error)
{
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    GifFile gif(path);
    bool ok = gif.IsOpen() && !image.isNull() && WriteFrame(gif.Handle(), image);
    // The code is taken before Close, because Close drops the handle; when it is 0, the close's
    // own code is used for the message.
    const int code = gif.LastError();
    ok = gif.Close() && ok;
    if (!ok) {
        if (error)
            *error = QStringLiteral("Cannot write the picture %1: %2")
                         .arg(path, QString::fromLatin1(GifErrorString(code ? code : gif.LastError())));
        // Removes whatever was written, so that a failed write leaves no file behind.
        QFile::remove(path);
    }
    return ok;
}
