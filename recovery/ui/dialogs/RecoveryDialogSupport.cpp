/*
 * Gives the recovery dialogs a common owner, position, banner, translation and help command.
 * PlaceOverOwner falls back on ActiveOwner and ends in CentreOnOwner. The functions that need the
 * program object do nothing when there is none.
 */
#include "recovery/ui/dialogs/RecoveryDialogSupport.h"

#include <QApplication>
#include <QDialog>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "recovery/ui/app/App.h"

namespace recovery::ui {

// May return null when there is no window and no program object; PlaceOverOwner then leaves the
// dialog's parent as it is.
QWidget* ActiveOwner()
{
    if (QWidget* active = QApplication::activeWindow()) return active;
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    const CApp* app = CApp::Current();
    return app ? app->MainWindow() : nullptr;
}

void PlaceOverOwner(QDialog& dialog, QWidget* owner)
{
    if (!owner) owner = ActiveOwner();
    // The flags are passed along because setParent without them would turn the dialog into an
    // embedded child widget. The active window can be the dialog itself, which must not become its
    // own parent.
    if (owner && owner != &dialog) dialog.setParent(owner->window(), dialog.windowFlags() | Qt::Dialog);
    CentreOnOwner(dialog);
}

void CentreOnOwner(QDialog& dialog)
{
    // The size has to be settled first, since the centring below uses it.
    dialog.adjustSize();
    const QWidget* owner = dialog.parentWidget();
    QRect area;
    if (owner) area = owner->window()->frameGeometry();
    else if (const QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
    // With neither owner nor screen the dialog stays where it is.
    if (area.isEmpty()) return;
    QRect frame = dialog.frameGeometry();
    frame.moveCenter(area.center());
    dialog.move(frame.topLeft());
}

QPixmap RecoveryBanner(int width, int height)
{
    QPixmap picture(width, height);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient band(0, 0, width, 0);
    band.setColorAt(0, QColor(24, 78, 140));
    band.setColorAt(1, QColor(150, 190, 232));
    painter.fillRect(picture.rect(), band);
    // A fern-like frond on the right: a stem with leaves on either side.
    const qreal x = width - height * 1.4;
    painter.setPen(QPen(QColor(255, 255, 255, 200), 2));
    painter.drawLine(QPointF(x, height - 6), QPointF(x + height * 0.9, 6));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 150));
    for (int i = 1; i < 6; ++i) {
        const qreal t = i / 6.0;
        const QPointF at(x + height * 0.9 * t, height - 6 - (height - 12) * t);
        // Leaves shrink towards the tip: at height 56 from about 11.5 at the first pair to 3.3 at
        // the fifth.
        const qreal leaf = height * 0.22 * (1.1 - t);
        painter.drawEllipse(at + QPointF(-leaf, -leaf * 0.3), leaf, leaf * 0.35);
        painter.drawEllipse(at + QPointF(leaf, leaf * 0.3), leaf, leaf * 0.35);
    }
    painter.setPen(QColor(255, 255, 255, 60));
    painter.drawLine(0, height - 1, width, height - 1);
    return picture;
}

void TranslateRecoveryDialog(std::string_view section, QWidget* dialog)
{
    if (CApp* app = CApp::Current()) app->Languages().TranslateDialog(section, dialog);
}

void ShowHelpContents()
{
    if (CApp* app = CApp::Current()) app->OnHelpCommand(kHelpContentsCommand);
}

}  // namespace recovery::ui
