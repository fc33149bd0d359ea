/*
 * Draws a computer and a display as outlined boxes and moves a filled sheet between them, one step
 * per timer tick. play resets the frame, sets the direction and starts the timer; each timeout
 * advances frame_ modulo kFrames and repaints; paintEvent turns the frame into the sheet's
 * position.
 */
#include "app/client/comm_animation.h"

#include <QPainter>
#include <QPainterPath>

namespace qvr::app {

CCommAnimation::CCommAnimation(QWidget *parent) : QWidget(parent)
{
    setProperty("windowClass", QStringLiteral("SysAnimate32"));
    timer_.setInterval(kFrameMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // After frame 11 this wraps back to 0, so the loop runs until stop is called.
        frame_ = (frame_ + 1) % kFrames;
        update();
    });
}

void CCommAnimation::play(int kind)
{
    reverse_ = kind == 2;
    frame_ = 0;
    timer_.start();
    update();
}

void CCommAnimation::stop()
{
    timer_.stop();
    update();
}

QSize CCommAnimation::sizeHint() const
{
    const int unit = fontMetrics().height();
    // The size follows the font: a 16-pixel line height gives a hint of 352 by 48.
    return {unit * 22, unit * 3};
}

void CCommAnimation::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    const qreal h = height();
    const qreal boxH = h * 0.7;
    const qreal boxW = boxH * 1.3;
    const qreal top = (h - boxH) / 2;
    const QRectF computer(2, top, boxW, boxH);
    const QRectF display(width() - boxW - 2, top, boxW, boxH);

    p.setPen(QPen(pal.color(QPalette::WindowText), 1.5));
    p.setBrush(pal.color(QPalette::Base));
    p.drawRoundedRect(computer, 3, 3);
    p.drawRoundedRect(display.adjusted(boxW * 0.1, boxH * 0.15, -boxW * 0.1, -boxH * 0.15), 3, 3);
    p.drawLine(QPointF(display.center().x(), display.bottom() - boxH * 0.15), QPointF(display.center().x(), display.bottom()));
    p.drawRect(computer.adjusted(boxW * 0.12, boxH * 0.12, -boxW * 0.12, -boxH * 0.3));

    // The sheet on its way: frame 0 at the sender, the last frame at the receiver.
    const qreal from = computer.right() + 4;
    const qreal to = display.left() - 4 - boxH * 0.45;
    // t runs from 0 to 1 over frames 0 to 11; frame 6 gives 6/11, about 0.55 of the way. Reversed,
    // 1 - t makes frame 0 start at the display end.
    qreal t = qreal(frame_) / (kFrames - 1);
    if (reverse_)
        t = 1 - t;
    const QRectF sheet(from + (to - from) * t, h / 2 - boxH * 0.3, boxH * 0.45, boxH * 0.6);
    p.setBrush(pal.color(QPalette::Highlight));
    p.setPen(Qt::NoPen);
    p.drawRect(sheet);
}

} // namespace qvr::app
