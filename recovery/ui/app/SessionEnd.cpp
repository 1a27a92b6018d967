#include "recovery/ui/app/SessionEnd.h"

#include <QApplication>
#include <QDialog>
#include <algorithm>
#include <utility>

#include "platform/ui/MessageBox.h"
#include "recovery/ui/app/App.h"
#include "recovery/ui/app/ProgramEntry.h"

namespace recovery::ui {
namespace {

// Often enough that a question a recovery asks meanwhile holds it only briefly.
constexpr int kPollMs = 20;

}  // namespace

SessionEnd::SessionEnd(int endSignals, CApp& app, ComputerModel* computer)
    : app_(app), computer_(computer), notifier_(endSignals, [this] { begin(); })
{
    wait_.setInterval(kPollMs);
    QObject::connect(&wait_, &QTimer::timeout, &wait_, [this] { poll(); });
}

void SessionEnd::begin()
{
    if (std::exchange(begun_, true)) return;
    // Nobody is left to answer a box: each gives its Cancel answer at once,
    // its text on standard error.
    platform::ui::installMessageBoxes(nullptr);
    if (computer_) computer_->StopWork();
    poll();
}

void SessionEnd::poll()
{
    answerOpenWindows();
    if (computer_ && computer_->WorkRunning()) {
        if (!wait_.isActive()) wait_.start();
        return;
    }
    wait_.stop();
    if (computer_) computer_->DropTemporaryFiles();
    app_.EndNow();
}

void SessionEnd::answerOpenWindows()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || !window->isModal()) continue;
        // Once each: a window that stays open after its Cancel (a question
        // answered No) is not asked again.
        if (std::ranges::find(answered_, QPointer<QWidget>(window)) != answered_.end()) continue;
        answered_.emplace_back(window);
        if (auto* dialog = qobject_cast<QDialog*>(window))
            dialog->reject();
        else
            window->close();
    }
}

}  // namespace recovery::ui
