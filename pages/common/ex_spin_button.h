// A spin button: up and down arrows beside a buddy field, with a position in a range. Before a
// change takes effect the page's callback may cancel it (after updating the buddy itself).
#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace qvr::pages {

class CExSpinButton : public QWidget {
    Q_OBJECT
public:
    /* New position, change and user data; true cancels the change. */
    using PositionCallback = bool (*)(int position, int change, void *userData);

    explicit CExSpinButton(QWidget *parent = nullptr);

    void setCallback(PositionCallback callback, void *userData)
    {
        callback_ = callback;
        userData_ = userData;
    }
    void setRange(int minimum, int maximum);
    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    int position() const { return position_; }
    void setPosition(int position);
    /* The field the arrows step; it shows the position, and its Up and Down keys step too. */
    void setBuddy(QLineEdit *buddy);

    /* One step up (+1) or down (-1), as an arrow press does. */
    void step(int change);

signals:
    void positionChanged(int position);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QToolButton *up_;
    QToolButton *down_;
    QLineEdit *buddy_ = nullptr;
    PositionCallback callback_ = nullptr;
    void *userData_ = nullptr;
    int minimum_ = 0;
    int maximum_ = 100;
    int position_ = 0;
};

} // namespace qvr::pages
