#pragma once

// The end of the session (SIGTERM, SIGHUP) at once, whatever window is open:
// a recovery under way stops as Stop does, every open window that waits for
// an answer gets the one its Cancel button gives (what asked it goes on to
// its end, a recovery's thread too), and once the recovery has ended the
// settings are saved and the process ends (CApp::EndNow).

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "platform/core/EndSignalNotifier.h"

namespace recovery::ui {

class CApp;
class ComputerModel;

class SessionEnd {
public:
    // `endSignals` as platform::catchEndSignals gives it; `computer` may be null.
    SessionEnd(int endSignals, CApp& app, ComputerModel* computer);
    SessionEnd(const SessionEnd&) = delete;
    SessionEnd& operator=(const SessionEnd&) = delete;

private:
    void begin();
    // Answers what opened since, and ends once no recovery runs.
    void poll();
    void answerOpenWindows();

    CApp& app_;
    ComputerModel* computer_;
    bool begun_ = false;
    QTimer wait_;
    std::vector<QPointer<QWidget>> answered_;
    platform::EndSignalNotifier notifier_;  // last: it calls the others
};

}  // namespace recovery::ui
