/*
 * Keeps an integer position within a range and moves it by one on arrow clicks or on the Up and
 * Down keys. It mirrors the position into a buddy line edit. Every move goes through step. Step
 * first adopts a numeric buddy text, then lets the callback cancel, and only then stores, shows
 * and signals the new position.
 */
#include "pages/common/ex_spin_button.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qvr::pages {

CExSpinButton::CExSpinButton(QWidget *parent) : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this))
{
    setProperty("windowClass", QStringLiteral("msctls_updown32"));
    // Neither the control nor its arrows take focus, so the buddy keeps the keyboard while the
    // arrows are clicked; auto-repeat makes a held arrow keep stepping.
    setFocusPolicy(Qt::NoFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QToolButton *button : {up_, down_}) {
        button->setAutoRepeat(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        layout->addWidget(button);
    }
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    connect(up_, &QToolButton::clicked, this, [this] { step(1); });
    connect(down_, &QToolButton::clicked, this, [this] { step(-1); });
}

void CExSpinButton::setRange(int minimum, int maximum)
{
    // Swapped bounds are put in order, and the position is pulled into the new range without
    // rewriting the buddy's text.
    minimum_ = std::min(minimum, maximum);
    maximum_ = std::max(minimum, maximum);
    position_ = std::clamp(position_, minimum_, maximum_);
}

void CExSpinButton::setPosition(int position)
{
    position_ = std::clamp(position, minimum_, maximum_);
    if (buddy_)
        buddy_->setText(QString::number(position_));
}

void CExSpinButton::setBuddy(QLineEdit *buddy)
{
    // The event filter moves with the buddy, so only the current buddy has its Up and Down keys
    // taken.
    if (buddy_)
        buddy_->removeEventFilter(this);
    buddy_ = buddy;
    if (buddy_)
        buddy_->installEventFilter(this);
}

void CExSpinButton::step(int change)
{
    // The buddy's text is the position the operator sees; take it when it is a number.
    if (buddy_) {
        bool ok = false;
        const int typed = buddy_->text().toInt(&ok);
        if (ok)
            position_ = std::clamp(typed, minimum_, maximum_);
    }
    // Example: range 0 to 10 and buddy text 7; a step up gives 8. At 10 a step up clamps back to
    // 10 and returns here, with no callback and no signal.
    const int next = std::clamp(position_ + change, minimum_, maximum_);
    if (next == position_)
        return;
    // A true answer keeps the position as read from the buddy and emits nothing.
    if (callback_ && callback_(next, change, userData_))
        return;
    setPosition(next);
    emit positionChanged(position_);
}

bool CExSpinButton::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == buddy_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            step(key == Qt::Key_Up ? 1 : -1);
            // Up and Down are consumed so the line edit does not handle them too; other keys reach
            // it unchanged.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CExSpinButton::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)
        step(event->key() == Qt::Key_Up ? 1 : -1);
    else
        QWidget::keyPressEvent(event);
}

} // namespace qvr::pages
