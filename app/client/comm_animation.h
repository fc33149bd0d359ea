// The wait window's animation: a sheet travelling between the computer and the display, towards
// the display for the first kind and back for the second. Plays in an endless loop.
#pragma once

#include <QTimer>
#include <QWidget>

namespace qvr::app {

class CCommAnimation : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFrames = 12;
    static constexpr int kFrameMs = 90;

    explicit CCommAnimation(QWidget *parent = nullptr);

    /* Starts the loop from frame 0; kind 2 runs from the display to the computer. */
    void play(int kind);
    void stop();
    bool isPlaying() const { return timer_.isActive(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QTimer timer_;
    int frame_ = 0;
    bool reverse_ = false;
};

} // namespace qvr::app
