#include "engine/uCodePicture.h"
#include "engine/uGifWriter.h"

#include "PictureCheck.h"

#include <QFile>
#include <QFontMetrics>
#include <QTemporaryDir>

#include "QtPrint.h"

#include <gtest/gtest.h>

namespace {

TEST(CodePicture, CaptionAndBoldCodeWithTheDocumentedMargins)
{
    QImage probe(1, 1, QImage::Format_RGB32);
    const QFontMetrics regular(CodePictureFont(false), &probe);
    const QFontMetrics bold(CodePictureFont(true), &probe);
    EXPECT_EQ(CodePictureCaption(), QStringLiteral("Code: "));
    const QImage image = DrawCodePicture(482913);
    EXPECT_EQ(image.width(), bold.horizontalAdvance(QStringLiteral("482913"))
                                 + regular.horizontalAdvance(QStringLiteral("Code: ")) + 10);
    EXPECT_EQ(image.height(), bold.height() + 2);
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255));
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            dark += qGray(image.pixel(x, y)) < 100;
    EXPECT_GT(dark, 50) << "the text must be drawn";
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
