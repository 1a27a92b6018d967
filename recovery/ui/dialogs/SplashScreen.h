#pragma once

// The HTML splash: the program's page "media/Splash.html" in a dialog
// without title bar, above other windows and outside the task bar. The
// application keeps one for its whole run; nothing shows it.

#include <QDialog>

namespace recovery::ui {

class CHtmlPane;

class CSplashScreen final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidthUnits = 293;
    static constexpr int kHeightUnits = 200;
    static constexpr int kOk = 1;
    static constexpr int kCancel = 2;

    explicit CSplashScreen(QWidget* parent = nullptr);

    CHtmlPane* Pane() const { return pane_; }
    // The page's address in the program folder.
    static QUrl PageUrl();

    void accept() override { done(kOk); }
    void reject() override { done(kCancel); }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    CHtmlPane* pane_;
};

// Dialog units of the widget's font in pixels: a quarter of the average
// character width across, an eighth of the line height down.
QSize DialogUnitsToPixels(const QWidget& widget, int widthUnits, int heightUnits);

}  // namespace recovery::ui
