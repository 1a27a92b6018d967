#pragma once

// A scrolling host for a dialog-like bar: the bar fills the host but never
// shrinks below the size it had when first shown; below that size scroll
// bars appear, and scrolling moves only the bar.

#include <QScrollArea>

namespace platform::ui {

class CDialogScrollView : public QScrollArea {
    Q_OBJECT
public:
    explicit CDialogScrollView(QWidget* parent = nullptr);

    // The bar becomes the client; its size at first showing is its floor.
    void SetClient(QWidget* client);
    // The floor (empty until the host has been shown with a client).
    QSize FirstSize() const { return firstSize_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fixFirstSize();

    QSize firstSize_;
};

}  // namespace platform::ui
