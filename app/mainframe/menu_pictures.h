// The menu tree's pictures: the background, the markers of the hovered, current and pressed rows and
// the two group markers. The built-in ones are drawn here, so they follow the screen's scale; a
// background picture file named by the menu item file replaces the built-in background.
#pragma once

#include <QImage>
#include <QString>

namespace qvr::mainframe {

struct MenuPictures {
    QImage background;
    QImage hoverMarker;
    QImage currentMarker;
    QImage pressedMarker;
    QImage groupOpen;
    QImage groupClosed;

    /* The built-in pictures; the background from the file instead when it names a loadable
     * picture. */
    static MenuPictures load(const QString &backgroundFile);
};

/* The built-in background's size in device-independent pixels. */
inline constexpr int kBuiltInMenuWidth = 210;
inline constexpr int kBuiltInMenuHeight = 480;
/* A row marker's size. */
inline constexpr int kMarkerWidth = 200;
inline constexpr int kMarkerHeight = 28;
inline constexpr int kGroupMarkerSize = 10;

/* The picture with the colour of its pixel at (x, y) made transparent. */
QImage withTransparentKey(const QImage &picture, int x, int y);

} // namespace qvr::mainframe
