/*
 * Records the state of the widget application before tests and later reports and undoes what
 * changed. Each aspect works in the same steps: take() stores a baseline, differences() compares
 * the present with it and returns one line per change, and restore() goes back to it. One aspect
 * follows top-level windows, the other application-wide settings and the active modal and pop-up
 * windows. Both compare with their last take(), so that has to run first.
 */
#include "tests/support/WidgetState.h"

#include <QApplication>
#include <QCursor>
#include <QFont>
#include <QPalette>
#include <QPointer>
#include <QStyle>
#include <QWidget>

#include <set>
#include <string>

namespace fwtest {
namespace {

// Windows deleted later are gone once their deferred deletions ran.
void runDeferredDeletions()
{
    // A null receiver means every object. Deferred deletions otherwise wait for an event loop, and
    // the windows concerned would still be listed as top-level.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::string describe(const QWidget* widget)
{
    return std::string(widget->metaObject()->className()) + " \"" + widget->objectName().toStdString() + "\"";
}

class OpenWindows : public StateAspect {
public:
    void take() override
    {
        runDeferredDeletions();
        windows_.clear();
        for (QWidget* widget : QApplication::topLevelWidgets()) windows_.insert(widget);
    }
    std::vector<std::string> differences() override
    {
        runDeferredDeletions();
        std::vector<std::string> lines;
        for (QWidget* widget : left())
            lines.push_back("window " + describe(widget) + " left open");
        return lines;
    }
    // Closed, not deleted: whoever made a window may still delete it.
    void restore() override
    {
        for (QWidget* widget : left()) widget->hide();
    }

private:
    std::vector<QWidget*> left() const
    {
        std::vector<QWidget*> found;
        // Windows that are hidden do not count, so after restore() has hidden one it is no longer
        // reported.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (!windows_.count(widget) && widget->isVisible()) found.push_back(widget);
        return found;
    }
    std::set<QWidget*> windows_;
};

class ApplicationLook : public StateAspect {
public:
    void take() override { state_ = current(); }
    std::vector<std::string> differences() override
    {
        const State now = current();
        std::vector<std::string> lines;
        // Only a window that is active now and was not at the baseline counts; one that has closed
        // since is no difference.
        if (now.modal && now.modal != state_.modal) lines.push_back("modal window " + describe(now.modal) + " left open");
        if (now.popup && now.popup != state_.popup) lines.push_back("pop-up " + describe(now.popup) + " left open");
        if (now.overrideCursor && !state_.overrideCursor) lines.push_back("an override cursor left set");
        if (now.font != state_.font) lines.push_back("application font " + now.font.toString().toStdString());
        if (now.palette != state_.palette) lines.push_back("application palette changed");
        if (now.style != state_.style) lines.push_back("application style " + now.style.toStdString());
        if (now.quitOnLastWindowClosed != state_.quitOnLastWindowClosed)
            lines.push_back("quit on the last window closed changed");
        if (now.displayName != state_.displayName)
            lines.push_back("application display name \"" + now.displayName.toStdString() + "\"");
        if (now.direction != state_.direction) lines.push_back("layout direction changed");
        return lines;
    }
    void restore() override
    {
        const State now = current();
        if (now.popup && now.popup != state_.popup) now.popup->close();
        if (now.modal && now.modal != state_.modal) now.modal->hide();
        // Override cursors form a stack and each call pops one, so two left set need two rounds.
        // With one set at the baseline the stack is left alone, as only its presence was recorded,
        // not its depth.
        if (!state_.overrideCursor)
            while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
        // Font, palette and style are set only when they differ, because setting them makes Qt
        // update the existing widgets.
        if (now.font != state_.font) QApplication::setFont(state_.font);
        if (now.palette != state_.palette) QApplication::setPalette(state_.palette);
        if (now.style != state_.style) QApplication::setStyle(state_.style);
        QApplication::setQuitOnLastWindowClosed(state_.quitOnLastWindowClosed);
        QApplication::setApplicationDisplayName(state_.displayName);
        QApplication::setLayoutDirection(state_.direction);
    }

private:
    struct State {
        QWidget* modal = nullptr;
        QWidget* popup = nullptr;
        bool overrideCursor = false;
        QFont font;
        QPalette palette;
        QString style;
        bool quitOnLastWindowClosed = true;
        QString displayName;
        Qt::LayoutDirection direction = Qt::LeftToRight;
    };
    static State current()
    {
        State state;
        state.modal = QApplication::activeModalWidget();
        state.popup = QApplication::activePopupWidget();
        state.overrideCursor = QApplication::overrideCursor() != nullptr;
        state.font = QApplication::font();
        state.palette = QApplication::palette();
        // Kept by name, not by pointer: setStyle() with a name creates a new style object, so
        // pointers would differ even after a correct restore.
        state.style = QApplication::style() ? QApplication::style()->name() : QString();
        state.quitOnLastWindowClosed = QApplication::quitOnLastWindowClosed();
        state.displayName = QApplication::applicationDisplayName();
        state.direction = QApplication::layoutDirection();
        return state;
    }
    // Its window pointers are only compared, never followed, since those windows may be gone by
    // then.
    State state_;
};

}  // namespace

// The test main calls this before it creates the QApplication, so constructors of aspects must not
// query the application; that belongs in take(). The caller owns the result.
std::vector<std::unique_ptr<StateAspect>> widgetAspects()
{
    std::vector<std::unique_ptr<StateAspect>> aspects;
    aspects.push_back(std::make_unique<OpenWindows>());
    aspects.push_back(std::make_unique<ApplicationLook>());
    return aspects;
}

}  // namespace fwtest
