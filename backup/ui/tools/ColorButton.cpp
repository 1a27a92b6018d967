/*
 * Keeps one stored colour value and redraws the button's icon and tooltip whenever the value is
 * set or the palette changes. A menu pick or a colour from the chooser goes through Choose, which
 * stores, redraws and then notifies. Stored values have red in the low byte, so colours from the
 * chooser are converted on the way in, while system colours are resolved against the palette just
 * for display.
 */
#include "backup/ui/tools/ColorButton.h"

#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include "backup/model/widgets/LogColors.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/widgets/QtWindowHandle.h"

namespace {

constexpr std::uint32_t kWindowColor = 0xFF000005u;

QIcon swatch(const QColor& color, QSize size)
{
    QPixmap picture(size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setPen(QColor(0x60, 0x60, 0x60));
    painter.setBrush(color);
    // The outline adds a pixel at the right and bottom, so a 16 by 12 picture needs a rectangle of
    // 15 by 11.
    painter.drawRect(0, 0, size.width() - 1, size.height() - 1);
    return QIcon(picture);
}

std::uint32_t rgbToStored(std::uint32_t rgb)
{
    // Swaps red and blue and drops the top byte: 0x112233 becomes 0x332211.
    return ((rgb & 0xFFu) << 16) | (rgb & 0xFF00u) | ((rgb >> 16) & 0xFFu);
}

}  // namespace

const std::array<std::uint32_t, 17>& TColorButton::MenuColors()
{
    static const std::array<std::uint32_t, 17> colors{
        0x000000u, 0x000080u, 0x008000u, 0x008080u, 0x800000u, 0x800080u, 0x808000u, 0x808080u,
        0xC0C0C0u, 0x0000FFu, 0x00FF00u, 0x00FFFFu, 0xFF0000u, 0xFF00FFu, 0xFFFF00u, 0xFFFFFFu, kWindowColor,
    };
    return colors;
}

TColorButton::TColorButton(QWidget* parent) : QToolButton(parent)
{
    setAutoRaise(true);
    setPopupMode(QToolButton::InstantPopup);
    setIconSize(QSize(36, 14));
    auto* menu = new QMenu(this);
    for (std::uint32_t color : MenuColors()) {
        const QString name = color == kWindowColor ? QStringLiteral("Window") : QString::number(color, 16);
        // The optional is dereferenced unchecked, so each entry of MenuColors must be one that
        // ColorFromSetting resolves.
        QAction* action = menu->addAction(swatch(*ColorFromSetting(color, palette()), QSize(16, 12)), name);
        action->setData(color);
        connect(action, &QAction::triggered, this, [this, color] { Choose(color); });
    }
    menu->addSeparator();
    QAction* other = menu->addAction(QStringLiteral("&Other..."));
    other->setObjectName(QStringLiteral("OtherColorAction"));
    connect(other, &QAction::triggered, this, [this] { ChooseOther(); });
    setMenu(menu);
    showValue();
}

void TColorButton::SetValue(std::uint32_t value)
{
    value_ = value;
    showValue();
}

void TColorButton::Choose(std::uint32_t value)
{
    SetValue(value);
    if (OnChange) OnChange();
}

void TColorButton::ChooseOther()
{
    const QColor shown = ColorFromSetting(value_, palette()).value_or(Qt::black);
    const auto chosen = platform::ui::currentFileChooser()->chooseColor(shown.rgb() & 0xFFFFFFu,
                                                                       platform::ui::windowHandle(window()));
    if (chosen) Choose(rgbToStored(*chosen));
}

void TColorButton::changeEvent(QEvent* event)
{
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) showValue();
}

void TColorButton::showValue()
{
    const std::optional<QColor> color = ColorFromSetting(value_, palette());
    // A value that does not resolve to a colour shows as an empty outline.
    setIcon(swatch(color.value_or(Qt::transparent), iconSize()));
    // toUpper also raises the prefix, hence the replace: 0xff shows as 0x000000FF.
    setToolTip(QStringLiteral("0x%1").arg(value_, 8, 16, QLatin1Char('0')).toUpper().replace("0X", "0x"));
}
