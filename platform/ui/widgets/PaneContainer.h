#pragma once

// A titled frame around one client widget: the title runs along the top,
// or down the left side with kPaneVertical; an optional close button asks
// the parent to close the pane (command kPaneCloseCommand); kPaneFlatBorder
// draws a plain one-pixel border instead of a sunken one.

#include <QFrame>
#include <QPointer>

class QLabel;
class QToolButton;
class QBoxLayout;

namespace platform::ui {

inline constexpr int kPaneCloseCommand = 57682;

enum PaneContainerStyle : unsigned {
    kPaneVertical = 0x1,
    kPaneNoCloseButton = 0x2,
    kPaneFlatBorder = 0x4,
};

class CPaneContainer : public QFrame {
    Q_OBJECT
public:
    explicit CPaneContainer(const QString& title, unsigned style = 0, QWidget* parent = nullptr);

    void SetTitle(const QString& title);
    QString Title() const;
    // Puts the widget in the client area (reparented); a previous client
    // leaves the layout but stays a child of the pane.
    void SetClient(QWidget* client);
    QWidget* Client() const { return client_; }
    unsigned Style() const { return style_; }
    QToolButton* CloseButton() const { return close_; }

signals:
    // The close button was pressed: the parent decides (kPaneCloseCommand).
    void commandSent(int command, platform::ui::CPaneContainer* pane);

private:
    unsigned style_;
    QLabel* title_;
    QToolButton* close_ = nullptr;
    QBoxLayout* layout_;
    QPointer<QWidget> client_;
};

}  // namespace platform::ui
