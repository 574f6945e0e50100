#include "engine/CodePicture.h"
#include "engine/GifWriter.h"

#include "PictureCheck.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// The smallest rectangle that holds every dark pixel.
QRect InkBox(const QImage& image)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                box |= QRect(x, y, 1, 1);
    return box;
}

// The picture's size and margins are checked against the line as the test draws it itself on a large canvas,
// far from its edges: the sizes the painter reports for the caption and the code, and the ink it leaves. The
// picture must hold that ink whole, 5 pixels from the left and 1 from the top, and be no larger than the text
// and its margins (a pixel's rounding apart).
TEST(CodePicture, CaptionAndBoldCodeWithTheDocumentedMargins)
{
    EXPECT_EQ(CodePictureCaption(), QStringLiteral("Code: "));
    const QImage image = DrawCodePicture(482913);

    QImage canvas(2000, 400, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.setPen(Qt::black);
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
    QRectF captionBox;
    painter.setFont(CodePictureFont(false));
    painter.drawText(QRectF(100, 100, 1000, 200), flags, QStringLiteral("Code: "), &captionBox);
    QRectF codeBox;
    painter.setFont(CodePictureFont(true));
    painter.drawText(QRectF(qRound(captionBox.right()), 100, 1000, 200), flags, QStringLiteral("482913"),
                     &codeBox);
    painter.end();

    EXPECT_NEAR(image.width(), captionBox.width() + codeBox.width() + 10, 1.0);
    EXPECT_NEAR(image.height(), codeBox.height() + 2, 1.0);
    const QRect ink = InkBox(image);
    const QRect textInk = InkBox(canvas).translated(-100, -100);
    ASSERT_FALSE(textInk.isEmpty());
    EXPECT_NEAR(ink.left(), textInk.left() + 5, 1);
    EXPECT_EQ(ink.top(), textInk.top() + 1);
    EXPECT_NEAR(ink.width(), textInk.width(), 1) << "the whole line, nothing cut off, nothing else drawn";
    EXPECT_EQ(ink.height(), textInk.height());
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_FALSE(PictureShowsCode(image, 482914)) << "another code gives another picture";
}

TEST(GifWriter, WritesAGifThatDecodesToThePicture)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kCodePictureFileName);
    ASSERT_TRUE(WriteGifFile(DrawCodePicture(705112), path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(6).startsWith("GIF8"));
    const QImage decoded(path, "GIF");
    ASSERT_FALSE(decoded.isNull());
    EXPECT_TRUE(PictureShowsCode(decoded, 705112));
}

TEST(GifWriter, ReportsAFolderThatCannotBeWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("missing/securitycode.gif"));
    QString error;
    EXPECT_FALSE(WriteGifFile(DrawCodePicture(123456), path, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(path));
}

} // namespace
