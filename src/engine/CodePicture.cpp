#include "engine/CodePicture.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

namespace {

constexpr int kMarginX = 5;
constexpr int kMarginY = 1;

} // namespace

QString CodePictureCaption()
{
    const QString caption = QStringLiteral("Code:").trimmed();
    return caption.isEmpty() ? caption : caption + QLatin1Char(' ');
}

QFont CodePictureFont(bool bold)
{
    static const bool substituted = [] {
        // The classic UI font is rarely installed: prefer families with the same metrics.
        QFont::insertSubstitutions(
            QStringLiteral("MS Sans Serif"),
            {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
        return true;
    }();
    Q_UNUSED(substituted);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(10);
    font.setBold(bold);
    font.setStyleHint(
        QFont::SansSerif); // fontconfig picks a metric-compatible sans when the family is missing
    return font;
}

QImage DrawCodePicture(int code)
{
    const QString caption = CodePictureCaption();
    const QString codeText = QString::number(code);
    const QFont regular = CodePictureFont(false);
    const QFont bold = CodePictureFont(true);
    // Measured on an image so that the image's resolution, not the screen's, decides the sizes.
    QImage probe(1, 1, QImage::Format_RGB32);
    const int captionWidth = QFontMetrics(regular, &probe).horizontalAdvance(caption);
    const QFontMetrics boldMetrics(bold, &probe);
    const int codeWidth = boldMetrics.horizontalAdvance(codeText);
    const int codeHeight = boldMetrics.height();

    QImage image(codeWidth + captionWidth + 2 * kMarginX, codeHeight + 2 * kMarginY, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    painter.setFont(regular);
    painter.drawText(kMarginX, kMarginY + QFontMetrics(regular, &image).ascent(), caption);
    painter.setFont(bold);
    painter.drawText(captionWidth + kMarginX, kMarginY + boldMetrics.ascent(), codeText);
    painter.end();
    return image;
}
