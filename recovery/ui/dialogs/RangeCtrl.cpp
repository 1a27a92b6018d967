/*
 * Turns mouse drags on two thumbs into a low and a high percentage. RangeTrack does the arithmetic
 * on plain x coordinates; CRangeCtrl passes it the mouse events, moves its child widgets to the
 * resulting positions and posts the range to the receiver. A drag runs Press, Move any number of
 * times, then Release, and Move does nothing unless Press found a thumb.
 */
#include "recovery/ui/dialogs/RangeCtrl.h"

#include <QFrame>
#include <QMouseEvent>
#include <QPushButton>

#include <algorithm>

#include "recovery/ui/app/AppMessageEvent.h"

namespace recovery::ui {

// With left 0 the limits are 0 and 328 and the inner thumb edges start at 14 and 314. This leaves
// a track of 300 pixels, or 3 per percent.
RangeTrack::RangeTrack(int left)
    : leftLimit_(left),
      rightLimit_(left + kWidth),
      leftPosition_(left + kThumbWidth),
      rightPosition_(left + kWidth - kThumbWidth),
      trackStart_(left + kThumbWidth),
      trackEnd_(left + kWidth - kThumbWidth)
{
}

RangeTrack::Thumb RangeTrack::Press(int x)
{
    pressed_ = Thumb::None;
    // The positions are inner edges, so the left thumb lies before its position and the right
    // thumb after its own. Even when they meet, no x belongs to both.
    if (x >= leftPosition_ - kThumbWidth && x < leftPosition_) {
        pressed_ = Thumb::Left;
        pressPosition_ = leftPosition_;
    } else if (x >= rightPosition_ && x < rightPosition_ + kThumbWidth) {
        pressed_ = Thumb::Right;
        pressPosition_ = rightPosition_;
    }
    pressX_ = x;
    return pressed_;
}

bool RangeTrack::Move(int x)
{
    // Measured from the press and not from the last move, so a cursor that overshoots an end must
    // come back the same way before the thumb follows again.
    const int wanted = pressPosition_ + (x - pressX_);
    switch (pressed_) {
    case Thumb::None:
        return false;
    case Thumb::Left:
        // The thumb's left edge stays inside the control, its right edge at
        // most at the right thumb.
        leftPosition_ = std::clamp(wanted, leftLimit_ + kThumbWidth, rightPosition_);
        break;
    case Thumb::Right:
        // Both clamps keep the left position at or before the right one, which also keeps the
        // bounds given to std::clamp in order.
        rightPosition_ = std::clamp(wanted, leftPosition_, rightLimit_ - kThumbWidth);
        break;
    }
    updateRange();
    return true;
}

void RangeTrack::updateRange()
{
    // The track must be at least 100 pixels long, or the step becomes zero and the divisions below
    // fail.
    const int step = (trackEnd_ - trackStart_) / 100;
    // Low rounds down and high rounds up, so the range covers the whole bar. Positions 50 and 250
    // give (50 - 14) / 3 = 12 and 100 - (314 - 250) / 3 = 79.
    low_ = (leftPosition_ - trackStart_) / step;
    high_ = 100 - (trackEnd_ - rightPosition_) / step;
}

CRangeCtrl::CRangeCtrl(QWidget* parent) : QWidget(parent)
{
    setObjectName("1109");
    setFixedSize(sizeHint());

    trackBar_ = new QFrame(this);
    trackBar_->setFrameShape(QFrame::Box);
    trackBar_->setAutoFillBackground(true);
    trackBar_->setStyleSheet("background: black; border: 1px solid palette(mid);");
    rangeBar_ = new QFrame(this);
    rangeBar_->setAutoFillBackground(true);
    rangeBar_->setStyleSheet("background: white;");
    for (QPushButton** thumb : {&leftThumb_, &rightThumb_}) {
        *thumb = new QPushButton(this);
        (*thumb)->setFocusPolicy(Qt::NoFocus);
        // The control takes the presses inside the thumbs itself.
        (*thumb)->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    place();
}

QSize CRangeCtrl::sizeHint() const
{
    return {RangeTrack::kWidth, 20};
}

void CRangeCtrl::place()
{
    const int top = 0;
    const int bottom = height();
    constexpr int thumb = RangeTrack::kThumbWidth;
    // A QRect made from two points includes both corners, hence the extra pixel taken off the
    // right and bottom. The white bar is one pixel lower and shorter at each edge, so the track
    // shows around it.
    trackBar_->setGeometry(QRect(QPoint(track_.LeftLimit(), top + 6), QPoint(track_.RightLimit() - 1, bottom - 7)));
    rangeBar_->setGeometry(
        QRect(QPoint(track_.LeftPosition(), top + 7), QPoint(track_.RightPosition() - 1, bottom - 8)));
    leftThumb_->setGeometry(track_.LeftPosition() - thumb, top, thumb, bottom - top);
    rightThumb_->setGeometry(track_.RightPosition(), top, thumb, bottom - top);
}

void CRangeCtrl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void CRangeCtrl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    switch (track_.Press(event->position().toPoint().x())) {
    case RangeTrack::Thumb::Left:
        // Only changes how the thumb is drawn; the button itself gets no mouse events.
        leftThumb_->setDown(true);
        break;
    case RangeTrack::Thumb::Right:
        rightThumb_->setDown(true);
        break;
    case RangeTrack::Thumb::None:
        break;
    }
}

void CRangeCtrl::mouseMoveEvent(QMouseEvent* event)
{
    if (!track_.Move(event->position().toPoint().x())) return;
    place();
    // The QPointer turns null when the receiver is destroyed, so a drag after that posts nothing.
    if (receiver_) {
        PostAppMessage(receiver_, {.id = kMsgRangeChanged,
                                   .wParam = static_cast<std::uint64_t>(track_.Low()),
                                   .lParam = track_.High()});
    }
}

void CRangeCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    track_.Release();
    leftThumb_->setDown(false);
    rightThumb_->setDown(false);
}

}  // namespace recovery::ui
