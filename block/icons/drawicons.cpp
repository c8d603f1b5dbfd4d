// SPDX-FileCopyrightText: The blockmodel authors
//
// SPDX-License-Identifier: BSD-3-Clause

// Redraws the two stock icons: drawicons <output directory>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>

namespace {

const QColor frameColour(0x1F, 0x1F, 0x1F);
const QColor paneColour(0x00, 0x00, 0x00);

// The 2 px strokes sit on whole-pixel centres of the 30 x 30 grid, so that straight
// edges stay crisp and only the rounded corners are anti-aliased.
void drawOutline(QPainter &painter, const QColor &colour, const QRectF &rect, qreal radius)
{
    painter.setPen(QPen(colour, 2.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect, radius, radius);
}

QImage frame()
{
    QImage image(30, 30, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawOutline(painter, frameColour, QRectF(1, 1, 28, 28), 5);
    return image;
}

QImage templateIcon()
{
    QImage image = frame();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawOutline(painter, paneColour, QRectF(5, 5, 8, 20), 2);
    drawOutline(painter, paneColour, QRectF(17, 5, 8, 8), 2);
    drawOutline(painter, paneColour, QRectF(17, 17, 8, 8), 2);
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        qWarning("usage: drawicons <output directory>");
        return 2;
    }
    const QDir out(args.at(1));
    const bool saved = templateIcon().save(out.filePath(QStringLiteral("template.png")), "PNG")
        && frame().save(out.filePath(QStringLiteral("default.png")), "PNG");
    return saved ? 0 : 1;
}
