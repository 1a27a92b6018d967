#pragma once

// A two-thumb range slider: the left thumb marks the low end and the right
// thumb the high end of a range given in percent (0 to 100).

#include <QPointer>
#include <QWidget>

class QFrame;
class QPushButton;

namespace recovery::ui {

// The slider's geometry and state without any window: x coordinates of the
// limits, the thumbs and the track, and the range they give.
class RangeTrack {
public:
    static constexpr int kWidth = 328;
    static constexpr int kThumbWidth = 14;

    enum class Thumb { None, Left, Right };

    explicit RangeTrack(int left = 0);

    int LeftLimit() const { return leftLimit_; }
    int RightLimit() const { return rightLimit_; }
    // The inner edges of the thumbs: the range bar runs between them.
    int LeftPosition() const { return leftPosition_; }
    int RightPosition() const { return rightPosition_; }
    int TrackStart() const { return trackStart_; }
    int TrackEnd() const { return trackEnd_; }
    int Low() const { return low_; }
    int High() const { return high_; }
    Thumb Pressed() const { return pressed_; }

    // The thumb under x (left edge inclusive, right exclusive), now held.
    Thumb Press(int x);
    // Moves the held thumb by the cursor's way since the press; a thumb moved
    // past the other thumb or its end stops there. True when a thumb is held.
    bool Move(int x);
    void Release() { pressed_ = Thumb::None; }

private:
    void updateRange();

    int leftLimit_;
    int rightLimit_;
    int leftPosition_;
    int rightPosition_;
    int trackStart_;
    int trackEnd_;
    int low_ = 0;
    int high_ = 100;
    Thumb pressed_ = Thumb::None;
    int pressX_ = 0;
    int pressPosition_ = 0;
};

// The slider as a control: a black track, the white range bar and the two
// thumb buttons. The thumbs let the mouse through, so the control itself
// takes the presses; each move posts 0x813E (low, high) to `receiver`.
class CRangeCtrl final : public QWidget {
    Q_OBJECT
public:
    explicit CRangeCtrl(QWidget* parent = nullptr);

    // Where the range changes are posted (the dialog).
    void SetReceiver(QObject* receiver) { receiver_ = receiver; }
    const RangeTrack& Track() const { return track_; }
    QPushButton* LeftThumb() const { return leftThumb_; }
    QPushButton* RightThumb() const { return rightThumb_; }

    QSize sizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    RangeTrack track_;
    QFrame* trackBar_ = nullptr;
    QFrame* rangeBar_ = nullptr;
    QPushButton* leftThumb_ = nullptr;
    QPushButton* rightThumb_ = nullptr;
    QPointer<QObject> receiver_;
};

}  // namespace recovery::ui
