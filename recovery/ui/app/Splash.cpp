/*
 * Shows a frameless picture in the middle of the primary screen until its timer, a permitted click
 * or the end of its owner closes it. The view deletes itself after closing, so the owner checks
 * its pointer before using it.
 */
#include "recovery/ui/app/Splash.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>

namespace recovery::ui {

Splash::SplashView::SplashView(const QPixmap& bitmap, bool closeOnClick)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      picture_(new QLabel(this)), closeOnClick_(closeOnClick)
{
    setObjectName("SplashView");
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    picture_->setPixmap(bitmap);
    // Size in logical units: an 800x600 bitmap with a pixel ratio of 2 gives a 400x300 label.
    picture_->setGeometry(QRect(QPoint(0, 0), bitmap.deviceIndependentSize().toSize()));
    setFixedSize(picture_->size());

    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    // Only set up here; Start runs it after show, so the time counts from when the picture
    // appears.
    timer_.setSingleShot(true);
    timer_.setInterval(kCloseAfterMs);
    connect(&timer_, &QTimer::timeout, this, &QWidget::close);
}

void Splash::SplashView::mousePressEvent(QMouseEvent* event)
{
    const bool button = event->button() == Qt::LeftButton || event->button() == Qt::RightButton;
    if (button && closeOnClick_) close();
    event->accept();
}

Splash::~Splash()
{
    if (view_) {
        view_->close();
        // With WA_DeleteOnClose, close only queues the deletion for an event loop that may not run
        // again; this delete takes effect at once, and Qt drops the queued one.
        delete view_.data();
    }
}

void Splash::Start()
{
    // A null bitmap shows nothing, and a second call while the view exists does not open another.
    if (bitmap_.isNull() || view_) return;
    view_ = new SplashView(bitmap_, closeOnClick_);
    view_->show();
    view_->Timer().start();
}

}  // namespace recovery::ui
