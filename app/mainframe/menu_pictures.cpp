/*
 * Draws the menu tree's built-in pictures with QPainter and loads an optional background file in
 * place of the built-in one. Markers are painted over the magenta key colour, which
 * withTransparentKey can clear when given a key pixel such as (1, 1). load gathers all the
 * pictures into one MenuPictures.
 */
#include "app/mainframe/menu_pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace qvr::mainframe {

namespace {

/* The colour the markers leave transparent (read from their pixel (1, 1) when drawn). */
const QColor kKeyColor(255, 0, 255);

QImage builtInBackground()
{
    QImage image(kBuiltInMenuWidth, kBuiltInMenuHeight, QImage::Format_RGB32);
    QPainter p(&image);
    // A vertical gradient from a light top to a slightly darker bottom, with a one-pixel line down
    // the right edge as a divider.
    QLinearGradient fill(0, 0, 0, kBuiltInMenuHeight);
    fill.setColorAt(0, QColor(0xF4, 0xF6, 0xFA));
    fill.setColorAt(1, QColor(0xDC, 0xE3, 0xEE));
    p.fillRect(image.rect(), fill);
    p.setPen(QColor(0xB8, 0xC2, 0xD2));
    p.drawLine(kBuiltInMenuWidth - 1, 0, kBuiltInMenuWidth - 1, kBuiltInMenuHeight);
    return image;
}

/* A rounded bar on the key colour: the row marker of one state. */
QImage marker(const QColor &fill, const QColor &edge)
{
    QImage image(kMarkerWidth, kMarkerHeight, QImage::Format_RGB32);
    // Filled with the key colour first, so the corners outside the rounded bar stay keyed.
    image.fill(kKeyColor);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(edge);
    p.setBrush(fill);
    // The 2.5 inset makes the unantialiased one-pixel pen land on whole pixels. For the 200×28
    // marker, the bar spans 2.5..197.5 by 2.5..25.5, which leaves pixel (1, 1) in the key colour.
    p.drawRoundedRect(QRectF(2.5, 2.5, kMarkerWidth - 5, kMarkerHeight - 5), 4, 4);
    return image;
}

/* A triangle pointing right (closed group) or down (open group). */
QImage groupMarker(bool open)
{
    QImage image(kGroupMarkerSize, kGroupMarkerSize, QImage::Format_RGB32);
    image.fill(kKeyColor);
    QPainter p(&image);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x10, 0x21, 0x8B));
    QPainterPath path;
    const qreal s = kGroupMarkerSize;
    // With s = 10, the open triangle is (1,2), (9,2), (5,8) and the closed one is (2,1), (8,5),
    // (2,9).
    if (open) {
        path.moveTo(1, 2);
        path.lineTo(s - 1, 2);
        path.lineTo(s / 2, s - 2);
    } else {
        path.moveTo(2, 1);
        path.lineTo(s - 2, s / 2);
        path.lineTo(2, s - 1);
    }
    path.closeSubpath();
    p.drawPath(path);
    return image;
}

} // namespace

QImage withTransparentKey(const QImage &picture, int x, int y)
{
    // A null picture, or a point outside it, comes back unchanged with no transparency.
    if (picture.isNull() || !picture.rect().contains(x, y))
        return picture;
    // Converted to ARGB32 so alpha can be cleared; each pixel equal to the key, alpha included,
    // becomes fully transparent black.
    QImage out = picture.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = out.pixel(x, y);
    for (int row = 0; row < out.height(); ++row) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(row));
        for (int col = 0; col < out.width(); ++col)
            if (line[col] == key)
                line[col] = qRgba(0, 0, 0, 0);
    }
    return out;
}

MenuPictures MenuPictures::load(const QString &backgroundFile)
{
    MenuPictures pictures;
    if (!backgroundFile.isEmpty())
        pictures.background.load(backgroundFile);
    // An empty name or an unloadable file leaves a null image, so the built-in background is used.
    if (pictures.background.isNull())
        pictures.background = builtInBackground();
    pictures.hoverMarker = marker(QColor(0xE6, 0xEC, 0xF8), QColor(0xA9, 0xB9, 0xDC));
    pictures.currentMarker = marker(QColor(0x10, 0x21, 0x8B), QColor(0x0A, 0x16, 0x5E));
    pictures.pressedMarker = marker(QColor(0x3A, 0x4F, 0xB0), QColor(0x10, 0x21, 0x8B));
    pictures.groupOpen = groupMarker(true);
    pictures.groupClosed = groupMarker(false);
    return pictures;
}

} // namespace qvr::mainframe
