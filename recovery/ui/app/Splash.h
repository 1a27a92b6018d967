#pragma once

// The bitmap splash shown while the program loads its file types: a picture
// in a window without frame, above other windows and outside the task bar,
// that leaves by itself after 2511 ms or at a mouse click.
//
// Qt drives windows on the user-interface thread only, so the splash has no
// thread of its own: its timer and clicks are served by that thread's event
// loop, which enters the mode's loop right after the file types are loaded.

#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;

namespace recovery::ui {

class Splash {
public:
    static constexpr int kCloseAfterMs = 2511;

    // The window: the picture at its own size in a child label, centred on
    // the screen's available area.
    class SplashView final : public QWidget {
    public:
        SplashView(const QPixmap& bitmap, bool closeOnClick);
        QLabel* Picture() const { return picture_; }
        // Single-shot; its timeout closes the window.
        QTimer& Timer() { return timer_; }

    protected:
        void mousePressEvent(QMouseEvent* event) override;

    private:
        QLabel* picture_;
        QTimer timer_;
        bool closeOnClick_;
    };

    Splash() = default;
    // Closes the window when it is still open.
    ~Splash();
    Splash(const Splash&) = delete;
    Splash& operator=(const Splash&) = delete;

    void SetBitmap(QPixmap bitmap) { bitmap_ = std::move(bitmap); }
    void SetCloseOnClick(bool closeOnClick) { closeOnClick_ = closeOnClick; }
    // Makes and shows the window; without a picture it makes none.
    void Start();
    // The window while it exists (a closed one is deleted).
    SplashView* View() const { return view_; }

private:
    QPixmap bitmap_;
    bool closeOnClick_ = false;
    QPointer<SplashView> view_;
};

}  // namespace recovery::ui
