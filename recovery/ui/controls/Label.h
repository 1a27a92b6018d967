#pragma once

// The recovery program's decorated static text. A dialog keeps its own
// QLabel; the label attaches to it, paints in its place (colour, font,
// solid, gradient or no background, shadow, rotation, flashing) and makes it
// a link. A QLabel showing a picture, and any other widget, keeps its own
// painting. Every setter returns the label, so calls chain.

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>

#include <vector>

class QPainter;
class QWidget;

namespace recovery::ui {

class CLabel : public QObject {
    Q_OBJECT
public:
    // The notification code of a click with the notify-parent flag.
    static constexpr int kClickNotification = 0x8200;
    static constexpr int kFlashIntervalMs = 500;
    static constexpr int kMaxTextLength = 2000;
    static constexpr int kGradientBands = 100;

    enum class FlashKind { None = 0, Text = 1, Background = 2 };

    // One band of a gradient: x from left (inclusive) to right (exclusive).
    struct GradientBand {
        int left = 0;
        int right = 0;
        QColor colour;
        bool operator==(const GradientBand&) const = default;
    };

    CLabel();
    ~CLabel() override;

    // Takes over an existing control; false without one.
    bool SubclassWindow(QWidget* control);
    QWidget* Control() const { return control_; }
    bool PaintsText() const { return paintsText_; }

    virtual CLabel& SetBackgroundColor(QColor colour, QColor endColour = QColor(), bool gradient = false);
    virtual CLabel& SetTextColor(QColor colour);
    virtual CLabel& SetText(const QString& text);
    virtual CLabel& SetFontBold(bool bold);
    // The character set is not used: Qt fonts cover every script.
    virtual CLabel& SetFontFace(const QString& face, int charSet = 0);
    virtual CLabel& SetFontUnderline(bool underline);
    virtual CLabel& SetFontItalic(bool italic);
    virtual CLabel& SetFontPointSize(int points);
    virtual CLabel& SetSunkenEdge(bool sunken);
    virtual CLabel& SetBorder(bool border);
    virtual CLabel& SetTransparent(bool transparent);
    virtual CLabel& SetTextFlashing(bool flashing);
    virtual CLabel& SetBackgroundFlashing(bool flashing);
    virtual CLabel& SetLinkTarget(const QString& target);
    virtual CLabel& SetLink(bool link, bool notifyParent);
    virtual CLabel& SetLinkCursor();
    virtual CLabel& SetShadow(bool shadow, bool downRight);
    // Counter-clockwise, about the label's centre.
    virtual CLabel& SetRotation(int degrees, bool rotated);
    virtual CLabel& SetShadowColor(QColor colour);

    void Redraw();
    // What the flash timer runs every 500 ms: the phase flips.
    void OnFlashTimer();
    const QTimer& FlashTimer() const { return flashTimer_; }
    FlashKind Flashing() const { return flashKind_; }
    const QFont& Font() const { return font_; }

    // The bands of a gradient over the rectangle, in 8.8 fixed point per
    // channel, at most `bands` of them and no more than the width.
    static std::vector<GradientBand> FillGradient(const QRect& rect, QColor left, QColor right, int bands);

signals:
    // A click with the notify-parent flag: the control's identifier (its
    // object name) and kClickNotification.
    void notify(const QString& controlId, int code);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attach();
    void paint();
    void click();
    int textFlags(const QString& text) const;
    void startFlashing(FlashKind kind);

    QPointer<QWidget> control_;
    QColor textColour_;  // invalid: the palette's window-text colour
    QColor shadowColour_ = QColor(255, 255, 255);
    QColor backgroundColour_;  // invalid: no background brush, the palette's window colour
    QColor gradientEndColour_ = QColor(0, 0, 0);
    QFont font_;
    bool fontSet_ = false;
    QString linkTarget_;
    bool flashPhase_ = false;
    QTimer flashTimer_;
    bool link_ = true;
    bool linkCursor_ = false;
    bool transparent_ = false;
    bool shadow_ = false;
    bool notifyParent_ = false;
    bool rotated_ = false;
    int rotationDegrees_ = 0;
    bool paintsText_ = true;
    FlashKind flashKind_ = FlashKind::None;
    bool shadowDownRight_ = false;
    bool gradient_ = false;
    bool sunkenEdge_ = false;
    bool border_ = false;
};

}  // namespace recovery::ui
