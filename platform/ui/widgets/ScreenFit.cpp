#include "platform/ui/widgets/ScreenFit.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace platform::ui {

namespace {

QMargins frameOf(const QWidget* window)
{
    const QRect frame = window->frameGeometry(), inner = window->geometry();
    return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
            frame.bottom() - inner.bottom()};
}

// A window not shown yet has no frame: the one the window manager gave the
// window it belongs to, or the active one, is the best guess.
QMargins expectedFrame(const QWidget* window)
{
    QMargins frame = frameOf(window);
    if (!frame.isNull()) return frame;
    const QWidget* owner = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    for (const QWidget* other : {owner, static_cast<const QWidget*>(QApplication::activeWindow())})
        if (other && other != window && other->isVisible() && !(frame = frameOf(other)).isNull()) return frame;
    return {};
}

// Asks for the room its page asks for: where there is that room nothing
// scrolls, and the dialog looks as it would without it.
class PageScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    QSize sizeHint() const override
    {
        const int frame = 2 * frameWidth();
        return widget() ? widget()->sizeHint() + QSize(frame, frame) : QScrollArea::sizeHint();
    }
};

// The window a dialog opens over: its parent's, else the one the user is in,
// else a main window of the program that is shown.
QWidget* ownerOf(QWidget* dialog)
{
    if (QWidget* parent = dialog->parentWidget()) return parent->window();
    for (QWidget* candidate : {QApplication::activeModalWidget(), QApplication::activeWindow()})
        if (candidate && candidate != dialog && candidate->isVisible()) return candidate->window();
    for (QWidget* candidate : QApplication::topLevelWidgets())
        if (candidate != dialog && candidate->isVisible() && candidate->windowType() == Qt::Window) return candidate;
    return nullptr;
}

// Before the window reaches the screen: its owner, size and place are set by
// then, and it appears where it stays. Without a place of ours the window
// manager chooses one, which may be a corner of the screen.
void PlaceDialog(QWidget* dialog)
{
    QWidget* owner = ownerOf(dialog);
    QWindow* handle = dialog->windowHandle();
    // Window managers keep a dialog above the window it is transient for.
    if (owner && handle && !handle->transientParent() && owner->windowHandle())
        handle->setTransientParent(owner->windowHandle());
    // A dialog shown again, or one its code moved, keeps its place.
    if (dialog->testAttribute(Qt::WA_Moved)) {
        FitToScreen(dialog);
        return;
    }
    const QMargins frame = expectedFrame(dialog);
    const QRect area = ScreenAreaFor(dialog);
    // A minimized owner keeps the place it comes back to.
    const QRect over = owner && owner->isVisible() ? owner->frameGeometry() : area;
    if (over.isEmpty()) return;
    dialog->setGeometry(FitFrameToArea(CentreFrameOver(dialog->size(), frame, over), frame, area));
}

class DialogPlacement : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show || event->spontaneous() || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (!widget->isWindow() || !qobject_cast<QDialog*>(widget)) return false;
        // The dialog's own show handling first: a message box takes its
        // size there. The window is mapped only after this returns.
        const QPointer<QWidget> dialog(widget);
        watched->event(event);
        if (dialog && dialog->isVisible()) PlaceDialog(dialog);
        return true;
    }
};

}  // namespace

QRect FitFrameToArea(QRect geometry, QMargins frame, QRect area)
{
    if (area.isEmpty()) return geometry;
    const QRect room = area.marginsRemoved(frame);
    const int width = std::min(geometry.width(), std::max(room.width(), 1));
    const int height = std::min(geometry.height(), std::max(room.height(), 1));
    const int left = std::clamp(geometry.left(), room.left(), std::max(room.left(), room.right() + 1 - width));
    const int top = std::clamp(geometry.top(), room.top(), std::max(room.top(), room.bottom() + 1 - height));
    return {left, top, width, height};
}

QRect CentreFrameOver(QSize size, QMargins frame, QRect over)
{
    const QSize framed = size.grownBy(frame);
    const QPoint corner = over.center() - QPoint((framed.width() - 1) / 2, (framed.height() - 1) / 2);
    return {corner + QPoint(frame.left(), frame.top()), size};
}

QRect ScreenAreaFor(const QWidget* window)
{
    const QWidget* owner = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    QScreen* screen = owner && owner->isVisible() ? owner->screen() : window->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void FitToScreen(QWidget* window)
{
    const QRect fitted = FitFrameToArea(window->geometry(), expectedFrame(window), ScreenAreaFor(window));
    if (fitted == window->geometry()) return;
    // A place of our choosing, not the window manager's: keep it.
    window->setGeometry(fitted);
}

void InstallDialogPlacement()
{
    static QPointer<QObject> installed;
    if (installed || !qApp) return;
    installed = new DialogPlacement(qApp);
    qApp->installEventFilter(installed);
}

QScrollArea* ScrollablePage(QWidget* page)
{
    auto* area = new PageScrollArea;
    area->setObjectName(page->objectName() + QStringLiteral("Scroll"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(page);
    return area;
}

}  // namespace platform::ui
