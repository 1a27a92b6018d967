/*
 * Paints a control's text and handles its clicks from outside, through an event filter on the
 * control. SubclassWindow installs the filter and takes the control's font; the setters of the
 * look store it and ask for a repaint, and the next paint event runs paint() with the stored
 * values. A left press runs click(), which either emits a signal or opens an address. The flash
 * timer flips one phase flag that paint() reads. The control is held by a guarded pointer, so it
 * may be destroyed before the label.
 */
#include "recovery/ui/controls/Label.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QPicture>
#include <QPixmap>

#include <algorithm>

#include "platform/shell/Shell.h"

namespace recovery::ui {
namespace {

// Only these reach the desktop's opener: a label's text may come from a
// language file someone else wrote, and the opener starts programs.
bool isWebOrMailAddress(const QString& target)
{
    // click() trims the address in the same way before opening it, so the text tested here is the
    // text opened.
    const QString trimmed = target.trimmed();
    return trimmed.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           trimmed.startsWith(QLatin1String("https://"), Qt::CaseInsensitive) ||
           trimmed.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive);
}

QString controlText(const QWidget* control)
{
    if (const auto* label = qobject_cast<const QLabel*>(control)) return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text();
    return {};
}

int channelStep(int left, int right, int bands)
{
    // Colours are scaled by 256 to keep fractions between bands: 0 to 255 over 100 bands gives a
    // step of 652, about 2.5 levels. The caller must pass at least one band.
    return ((right - left) * 256) / bands;
}

}  // namespace

CLabel::CLabel()
{
    flashTimer_.setInterval(kFlashIntervalMs);
    connect(&flashTimer_, &QTimer::timeout, this, &CLabel::OnFlashTimer);
}

CLabel::~CLabel()
{
    if (control_) control_->removeEventFilter(this);
}

bool CLabel::SubclassWindow(QWidget* control)
{
    if (!control) return false;
    if (control_) control_->removeEventFilter(this);
    control_ = control;
    control->installEventFilter(this);
    attach();
    return true;
}

void CLabel::attach()
{
    const auto* label = qobject_cast<const QLabel*>(control_.data());
    paintsText_ = label && label->pixmap().isNull() && label->picture().isNull() && !label->movie();
    // A font chosen through a setter survives a move to another control; otherwise the new
    // control's font is taken.
    if (!fontSet_) font_ = control_->font();
    if (linkCursor_) control_->setCursor(Qt::PointingHandCursor);
}

std::vector<CLabel::GradientBand> CLabel::FillGradient(const QRect& rect, QColor left, QColor right, int bands)
{
    const int width = std::max(rect.width(), 0);
    int count = std::min(bands, width);
    // Also keeps the divisions below from dividing by zero when the rectangle is empty or no bands
    // are asked for.
    if (count < 2) count = 1;
    const int bandWidth = width / count;
    const int steps[3] = {channelStep(left.red(), right.red(), count), channelStep(left.green(), right.green(), count),
                          channelStep(left.blue(), right.blue(), count)};
    int values[3] = {left.red() * 256, left.green() * 256, left.blue() * 256};

    std::vector<GradientBand> result;
    result.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        GradientBand band;
        band.left = rect.left() + i * bandWidth;
        // The last band takes the rest of the division: 250 pixels in 100 bands gives 2 pixels
        // each, and the last runs from 198 to 250.
        band.right = i == count - 1 ? rect.left() + width : band.left + bandWidth;
        // The last band stops short of the right colour: band 99 of a ramp from 0 to 255 has 99 *
        // 652 / 256 = 252.
        band.colour = QColor(values[0] / 256, values[1] / 256, values[2] / 256);
        result.push_back(band);
        for (int c = 0; c < 3; ++c) values[c] += steps[c];
    }
    return result;
}

// Turns the label's alignment into drawing flags, testing vertical centring first. QLabel's
// default alignment includes it, so a label left at the default is drawn centred on one line, or
// centred from the top when its text has a line break.
int CLabel::textFlags(const QString& text) const
{
    const auto* label = qobject_cast<const QLabel*>(control_.data());
    const Qt::Alignment alignment = label ? label->alignment() : Qt::AlignLeft;
    const bool wordWrap = label && label->wordWrap();
    // Vertical centring stands for the centred-image style.
    if (alignment & Qt::AlignVCenter) {
        if (text.contains(QLatin1Char('\n'))) return Qt::AlignHCenter | Qt::AlignTop;
        return Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine;
    }
    if (alignment & Qt::AlignHCenter) return Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    if (alignment & Qt::AlignRight) return Qt::AlignRight | Qt::AlignTop | Qt::TextWordWrap;
    if (!wordWrap) return Qt::AlignLeft | Qt::AlignTop;
    return Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
}

void CLabel::paint()
{
    QWidget* control = control_;
    QPainter painter(control);
    const QPalette& palette = control->palette();
    QRect rect = control->rect();
    QString text = controlText(control).left(kMaxTextLength);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));

    // The box outside, the sunken edge inside it; the text area within both.
    if (border_) {
        painter.setPen(palette.color(QPalette::WindowText));
        // drawRect with a one-pixel pen covers one pixel more than the rectangle's size, so it is
        // shrunk to stay inside.
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
        rect.adjust(1, 1, -1, -1);
    }
    if (sunkenEdge_) {
        painter.setPen(palette.color(QPalette::Dark));
        painter.drawLine(rect.topLeft(), rect.topRight());
        painter.drawLine(rect.topLeft(), rect.bottomLeft());
        painter.setPen(palette.color(QPalette::Light));
        painter.drawLine(rect.bottomLeft(), rect.bottomRight());
        painter.drawLine(rect.topRight(), rect.bottomRight());
        rect.adjust(1, 1, -1, -1);
    }

    QColor textColour = textColour_.isValid() ? textColour_ : palette.color(QPalette::WindowText);
    if (!transparent_) {
        // In the false phase the fill has the text's colour, which hides the text; in the true
        // phase the normal background returns. A transparent label skips this and shows no
        // background flash.
        if (flashKind_ == FlashKind::Background && !flashPhase_) {
            painter.fillRect(rect, textColour);
        } else if (gradient_) {
            for (const GradientBand& band : FillGradient(rect, backgroundColour_, gradientEndColour_, kGradientBands))
                painter.fillRect(QRect(band.left, rect.top(), band.right - band.left, rect.height()), band.colour);
        } else {
            painter.fillRect(rect, backgroundColour_.isValid() ? backgroundColour_ : palette.color(QPalette::Window));
        }
    }
    // Text hides by taking the background's colour; without one set it turns black.
    if (flashKind_ == FlashKind::Text && !flashPhase_)
        textColour = backgroundColour_.isValid() ? backgroundColour_ : QColor(Qt::black);

    painter.setFont(font_);
    painter.setPen(textColour);
    if (rotated_) {
        painter.save();
        painter.translate(rect.center());
        // Qt turns clockwise for positive angles, so the sign is flipped; the text's baseline
        // starts at the centre, and no shadow is drawn.
        painter.rotate(-rotationDegrees_);
        painter.drawText(QPoint(0, 0), text);
        painter.restore();
        return;
    }
    // The text keeps the label's own margins.
    const QRect textRect = rect.intersected(control->contentsRect());
    const int flags = textFlags(text) | Qt::TextShowMnemonic;
    painter.drawText(textRect, flags, text);
    if (shadow_) {
        painter.setPen(shadowColour_);
        const int offset = shadowDownRight_ ? 1 : -1;
        painter.drawText(textRect.translated(offset, offset), flags, text);
    }
}

void CLabel::click()
{
    // The signal takes the place of opening: with the flag set no address is looked at. Otherwise
    // an empty target makes the displayed text the address.
    if (notifyParent_) {
        emit notify(control_->objectName(), kClickNotification);
        return;
    }
    const QString target = linkTarget_.isEmpty() ? controlText(control_) : linkTarget_;
    if (!isWebOrMailAddress(target)) return;
    platform::shell::currentShell()->open(target.trimmed().toStdString());  // failures are not reported
}

bool CLabel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != control_) return false;
    switch (event->type()) {
    case QEvent::Paint:
        // Returning false lets the control paint itself; returning true below stops its own
        // painting, so the text is not drawn twice.
        if (!paintsText_) return false;
        paint();
        return true;
    case QEvent::PaletteChange:
        Redraw();
        return false;
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
        click();
        return true;
    default:
        return false;
    }
}

void CLabel::Redraw()
{
    if (!control_) return;
    control_->update();
    // Qt repaints a transparent label's parent behind it; make sure it does now.
    if (transparent_ && control_->parentWidget()) control_->parentWidget()->update(control_->geometry());
}

void CLabel::OnFlashTimer()
{
    flashPhase_ = !flashPhase_;
    Redraw();
}

void CLabel::startFlashing(FlashKind kind)
{
    // Starting with the false phase shows the changed look at the next repaint instead of after
    // 500 ms.
    flashPhase_ = false;
    // One timer and one kind serve both flashes, so starting one replaces the other.
    flashKind_ = kind;
    flashTimer_.start();
}

CLabel& CLabel::SetBackgroundColor(QColor colour, QColor endColour, bool gradient)
{
    backgroundColour_ = colour;
    gradientEndColour_ = endColour.isValid() ? endColour : QColor(0, 0, 0);
    gradient_ = gradient;
    Redraw();
    return *this;
}

CLabel& CLabel::SetTextColor(QColor colour)
{
    textColour_ = colour;
    Redraw();
    return *this;
}

CLabel& CLabel::SetText(const QString& text)
{
    // The control holds the text and paint() reads it from there, so without a control, or with
    // one that is neither label nor button, the text is dropped.
    if (auto* label = qobject_cast<QLabel*>(control_.data())) label->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(control_.data())) button->setText(text);
    Redraw();
    return *this;
}

CLabel& CLabel::SetFontBold(bool bold)
{
    font_.setWeight(bold ? QFont::Bold : QFont::Normal);
    // Keeps attach() from replacing this font with the control's; the other font setters do the
    // same.
    fontSet_ = true;
    Redraw();
    return *this;
}

CLabel& CLabel::SetFontFace(const QString& face, int /*charSet*/)
{
    font_.setFamily(face);
    fontSet_ = true;
    Redraw();
    return *this;
}

CLabel& CLabel::SetFontUnderline(bool underline)
{
    font_.setUnderline(underline);
    fontSet_ = true;
    Redraw();
    return *this;
}

CLabel& CLabel::SetFontItalic(bool italic)
{
    font_.setItalic(italic);
    fontSet_ = true;
    Redraw();
    return *this;
}

CLabel& CLabel::SetFontPointSize(int points)
{
    // Qt rejects point sizes of zero or less, so 1 is the least.
    font_.setPointSize(std::max(points, 1));
    fontSet_ = true;
    Redraw();
    return *this;
}

CLabel& CLabel::SetSunkenEdge(bool sunken)
{
    sunkenEdge_ = sunken;
    Redraw();
    return *this;
}

CLabel& CLabel::SetBorder(bool border)
{
    border_ = border;
    Redraw();
    return *this;
}

CLabel& CLabel::SetTransparent(bool transparent)
{
    transparent_ = transparent;
    Redraw();
    return *this;
}

CLabel& CLabel::SetTextFlashing(bool flashing)
{
    flashTimer_.stop();
    if (flashing) startFlashing(FlashKind::Text);
    else flashKind_ = FlashKind::None;
    Redraw();
    return *this;
}

CLabel& CLabel::SetBackgroundFlashing(bool flashing)
{
    flashTimer_.stop();
    if (flashing) startFlashing(FlashKind::Background);
    Redraw();
    return *this;
}

CLabel& CLabel::SetLinkTarget(const QString& target)
{
    linkTarget_ = target;
    return *this;
}

CLabel& CLabel::SetLink(bool link, bool notifyParent)
{
    link_ = link;
    notifyParent_ = notifyParent;
    return *this;
}

CLabel& CLabel::SetLinkCursor()
{
    // Remembered so that a control attached later gets the cursor too, in attach().
    linkCursor_ = true;
    if (control_) control_->setCursor(Qt::PointingHandCursor);
    return *this;
}

CLabel& CLabel::SetShadow(bool shadow, bool downRight)
{
    shadow_ = shadow;
    shadowDownRight_ = downRight;
    Redraw();
    return *this;
}

CLabel& CLabel::SetRotation(int degrees, bool rotated)
{
    rotationDegrees_ = degrees;
    rotated_ = rotated;
    Redraw();
    return *this;
}

CLabel& CLabel::SetShadowColor(QColor colour)
{
    shadowColour_ = colour;
    Redraw();
    return *this;
}

}  // namespace recovery::ui
