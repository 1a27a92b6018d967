/*
 * Fills a frameless dialog edge to edge with one HTML pane and loads a local page into it during
 * construction. The window size is computed once from the dialog's font, and Enter is turned into
 * acceptance by hand.
 */
#include "recovery/ui/dialogs/SplashScreen.h"

#include <QKeyEvent>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/core/ProgramFolder.h"
#include "recovery/ui/controls/HtmlPane.h"

namespace recovery::ui {

QSize DialogUnitsToPixels(const QWidget& widget, int widthUnits, int heightUnits)
{
    const QFontMetrics metrics = widget.fontMetrics();
    // Multiplying before dividing keeps the rounding loss under one pixel: with characters
    // averaging 7 pixels, 293 units give 293 * 7 / 4 = 512.
    return {widthUnits * metrics.averageCharWidth() / 4, heightUnits * metrics.height() / 8};
}

CSplashScreen::CSplashScreen(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      pane_(new CHtmlPane(this))
{
    setObjectName("CSplashScreen");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pane_);
    setFixedSize(DialogUnitsToPixels(*this, kWidthUnits, kHeightUnits));
    pane_->Navigate(PageUrl());
}

QUrl CSplashScreen::PageUrl()
{
    return QUrl::fromLocalFile(QString::fromStdString((platform::programFolder() / "media" / "Splash.html").string()));
}

void CSplashScreen::keyPressEvent(QKeyEvent* event)
{
    // No button is default here, so Enter ends the dialog itself.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace recovery::ui
