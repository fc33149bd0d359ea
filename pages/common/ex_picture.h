// A picture preview: draws an image file at its actual size (with scroll bars where it does not
// fit), fitted into the control keeping its aspect ratio, or stretched over it. The file is decoded
// once when the path is set, not on every paint.
#pragma once

#include <QFrame>
#include <QImage>
#include <QPointer>

class QScrollBar;

namespace qvr::pages {

class CExPicture : public QFrame {
    Q_OBJECT
public:
    enum DrawMode { kActualSize, kFit, kStretch };

    explicit CExPicture(QWidget *parent = nullptr);

    /* Decodes the file (an empty path shows nothing) and repaints. Setting the same path again
     * reads the file again. */
    void setImagePath(const QString &path);
    const QString &imagePath() const { return path_; }
    void setDrawMode(DrawMode mode);
    DrawMode drawMode() const { return mode_; }
    /* The etched frame takes 8 by 9 pixels from the drawable area instead of 1 by 1. */
    void setEtchedFrame(bool etched);

    /* Scroll bars for the actual-size mode, moved inside the bottom and right edges. */
    void attachScrollBars(QScrollBar *horizontal, QScrollBar *vertical);

    /* Where the image is drawn now, in the control's coordinates; empty when nothing is drawn. */
    QRect drawnRect() const;
    /* The drawable area of a control of that size. */
    QSize drawableArea(QSize control) const;
    /* Fit mode: where an image of that size is drawn in the area; empty when either is empty. */
    static QRect fitRect(QSize area, QSize image);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutScrollBars();
    /* The area left after the scroll bars the actual-size mode needs; shows and hides them. */
    QSize actualSizeArea();

    QString path_;
    QImage image_;
    DrawMode mode_ = kFit;
    bool etched_ = false;
    QPointer<QScrollBar> horizontal_;
    QPointer<QScrollBar> vertical_;
};

} // namespace qvr::pages
