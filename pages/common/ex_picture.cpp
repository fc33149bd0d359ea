/*
 * Holds a decoded image and draws it inside a frame in one of three modes, with optional scroll
 * bars for the actual-size mode. Each change of path, mode, bars or size goes through
 * layoutScrollBars. It places the bars and, in actual-size mode, lets actualSizeArea decide which
 * bars show and how far they scroll. Painting asks drawnRect for the target and, in actual-size
 * mode, reads the visible bars' values as the source offset.
 */
#include "pages/common/ex_picture.h"

#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace qvr::pages {

CExPicture::CExPicture(QWidget *parent) : QFrame(parent)
{
    setProperty("windowClass", QStringLiteral("Static"));
}

void CExPicture::setImagePath(const QString &path)
{
    path_ = path;
    // A file that cannot be decoded leaves a null image, and drawnRect then draws nothing.
    image_ = path.isEmpty() ? QImage() : QImage(path);
    layoutScrollBars();
    update();
}

void CExPicture::setDrawMode(DrawMode mode)
{
    mode_ = mode;
    layoutScrollBars();
    update();
}

void CExPicture::setEtchedFrame(bool etched)
{
    etched_ = etched;
    setFrameStyle(etched ? (QFrame::Box | QFrame::Sunken) : QFrame::NoFrame);
    update();
}

QSize CExPicture::drawableArea(QSize control) const
{
    // Drawing starts at (1, 1), so a margin always remains: a 100 by 50 control gives 99 by 49, or
    // 92 by 41 with the etched frame.
    return etched_ ? QSize(control.width() - 8, control.height() - 9) : QSize(control.width() - 1, control.height() - 1);
}

QRect CExPicture::fitRect(QSize area, QSize image)
{
    const int aw = area.width(), ah = area.height();
    const int iw = image.width(), ih = image.height();
    if (aw <= 0 || ah <= 0 || iw <= 0 || ih <= 0)
        return {};
    // An image that already fits is drawn at its own size, never enlarged.
    if (iw <= aw && ih <= ah)
        return {1, 1, iw, ih};
    int w, h;
    // The aspect ratios decide which side limits. Example: area 100 by 50, image 400 by 100; 2.0
    // is less than 4.0, so the width is 100 and the height 100/400*100 rounds to 25, then the cap
    // below makes the width 99.
    if (double(aw) / ah >= double(iw) / ih) {
        h = ah;
        w = static_cast<int>(double(ah) / ih * iw + 0.5);
    } else {
        w = aw;
        h = static_cast<int>(double(aw) / iw * ih + 0.5);
    }
    // Keeps the rectangle, which starts at (1, 1), one pixel short of the area's edge.
    if (w >= aw)
        w = aw - 1;
    if (h >= ah)
        h = ah - 1;
    if (w <= 0 || h <= 0)
        return {};
    return {1, 1, w, h};
}

void CExPicture::attachScrollBars(QScrollBar *horizontal, QScrollBar *vertical)
{
    horizontal_ = horizontal;
    vertical_ = vertical;
    for (QScrollBar *bar : {horizontal, vertical}) {
        if (!bar)
            continue;
        // Reparented so the bars lie inside this control; each value change repaints it.
        bar->setParent(this);
        bar->hide();
        connect(bar, &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
    }
    layoutScrollBars();
}

QSize CExPicture::actualSizeArea()
{
    QSize area = drawableArea(size());
    const int thickness = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // Example with 16-pixel bars: a 200 by 200 area and a 190 by 210 image need the vertical bar,
    // which leaves 184 of width, so the horizontal bar is needed too and both sides lose 16.
    bool needH = image_.width() > area.width();
    bool needV = image_.height() > area.height();
    // A bar takes its thickness from the other direction, which can make the other bar needed.
    if (needV && !needH)
        needH = image_.width() > area.width() - thickness;
    if (needH && !needV)
        needV = image_.height() > area.height() - thickness;
    if (needV)
        area.rwidth() -= thickness;
    if (needH)
        area.rheight() -= thickness;
    if (horizontal_) {
        horizontal_->setVisible(needH && mode_ == kActualSize);
        // The range is the overflow the area hides: in the example, 190 - 184 = 6 across and 210 -
        // 184 = 26 down, so the largest value brings the far edge into view.
        horizontal_->setRange(0, needH ? image_.width() - area.width() : 0);
        horizontal_->setPageStep(std::max(1, area.width()));
    }
    if (vertical_) {
        vertical_->setVisible(needV && mode_ == kActualSize);
        vertical_->setRange(0, needV ? image_.height() - area.height() : 0);
        vertical_->setPageStep(std::max(1, area.height()));
    }
    return area;
}

void CExPicture::layoutScrollBars()
{
    const int thickness = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // Bars sit inside the bottom and right edges and are shortened by one bar thickness so they do
    // not overlap at the corner.
    if (horizontal_)
        horizontal_->setGeometry(3, height() - 4 - thickness, width() - thickness, thickness);
    if (vertical_)
        vertical_->setGeometry(width() - 4 - thickness, 3, thickness, height() - thickness);
    // Other modes and a null image never scroll, so the bars are hidden and paintEvent ignores
    // their values.
    if (mode_ == kActualSize && !image_.isNull()) {
        actualSizeArea();
    } else {
        if (horizontal_)
            horizontal_->hide();
        if (vertical_)
            vertical_->hide();
    }
}

QRect CExPicture::drawnRect() const
{
    if (path_.isEmpty() || image_.isNull())
        return {};
    const QSize area = drawableArea(size());
    switch (mode_) {
    case kStretch:
        return area.isEmpty() ? QRect() : QRect(QPoint(1, 1), area);
    case kFit:
        return fitRect(area, image_.size());
    case kActualSize: {
        // Only visible bars are taken off, and the result never exceeds the image, so a small
        // image is drawn once at its own size.
        QSize shown = area;
        if (horizontal_ && horizontal_->isVisible())
            shown.rheight() -= horizontal_->height();
        if (vertical_ && vertical_->isVisible())
            shown.rwidth() -= vertical_->width();
        shown = shown.boundedTo(image_.size());
        return shown.isEmpty() ? QRect() : QRect(QPoint(1, 1), shown);
    }
    }
    return {};
}

void CExPicture::paintEvent(QPaintEvent *event)
{
    // The frame is painted first, so the image lies over its inside.
    QFrame::paintEvent(event);
    const QRect target = drawnRect();
    if (target.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (mode_ == kActualSize) {
        const QPoint offset(horizontal_ && horizontal_->isVisible() ? horizontal_->value() : 0,
                            vertical_ && vertical_->isVisible() ? vertical_->value() : 0);
        // Source and target have the same size, so actual-size mode draws pixels one to one,
        // shifted by the scroll values.
        painter.drawImage(target, image_, QRect(offset, target.size()));
    } else {
        painter.drawImage(target, image_);
    }
}

void CExPicture::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    layoutScrollBars();
}

} // namespace qvr::pages
