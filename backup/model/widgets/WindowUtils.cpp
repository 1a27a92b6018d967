/*
 * Small helpers for widgets, the primary screen and pictures from resources; they share no state
 * and can be called in any order. Those given a widget pointer do nothing on null, while the
 * screen query answers -1 and the JPEG loader throws.
 */
#include "backup/model/widgets/WindowUtils.h"

#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QProxyStyle>
#include <QScreen>
#include <QSpinBox>
#include <QWidget>

#include <cstring>

#include "backup/model/UtilsJpeg.h"

namespace {

// The application's style with "*" as the password character.
class AsteriskStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

}  // namespace

void MaskPasswordBox(QLineEdit* box)
{
    if (!box) return;
    auto* style = new AsteriskStyle;
    // setStyle does not take ownership, so the box as parent deletes the style with itself.
    style->setParent(box);
    box->setStyle(style);
    box->setEchoMode(QLineEdit::Password);
}

void SetPortRange(QSpinBox* box, int lowest)
{
    if (box) box->setRange(lowest, kHighestPort);
}

void ForceForegroundWindow(QWidget* window)
{
    if (!window) return;
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

int GetScreenPixelsPerInch()
{
    // A program without a GUI application has no screen to ask.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return -1;
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? qRound(screen->logicalDotsPerInchX()) : -1;
}

void LoadJpegResource(std::string_view name, QImage& picture)
{
    const JpegImage decoded = LoadJpegResource(name);
    QImage image(decoded.width, decoded.height, QImage::Format_RGB888);
    if (image.isNull()) throw JpegError("Out of memory for JPEG picture");
    const std::size_t stride = static_cast<std::size_t>(decoded.width) * 3;
    // Copied line by line because QImage pads each line to a multiple of four bytes: a width of 5
    // gives 15 bytes of pixels in a line of 16.
    for (int y = 0; y < decoded.height; ++y)
        std::memcpy(image.scanLine(y), decoded.rgb.data() + stride * static_cast<std::size_t>(y), stride);
    picture = std::move(image);
}
