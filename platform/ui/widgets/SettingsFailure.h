#pragma once

// What both programs do when their settings database cannot be used (it is
// damaged, unreadable, changed under them, or another program kept it busy
// beyond the wait).

#include <QApplication>
#include <functional>
#include <string>

namespace platform::ui {

// Tells it on standard error and in a message box (the installed boxes;
// without a display the program installs none, and the text goes to
// standard error only). The end of the session (SIGTERM, or SIGHUP unless
// ignored) closes the box; the program's own handler of it hears it too.
// Returns the signal that closed it, 0 when it was answered.
int TellSettingsFailure(const std::string& program, const std::string& text);

// The one way both programs save their settings: `save(false)` onto the file
// while it is still the one opened, the user's own and whole. Otherwise
// nothing is written to it: `save(true)` runs into the settings kept beside
// it (see UnsavedSettings.h), which is told (in a box the first time, then
// on standard error when they changed) naming that file, and the result is
// false, so the program does not end as if it had saved.
bool SaveSettingsOrKeepAside(const std::string& program, const std::function<void(bool keptAside)>& save);

// The application object of both programs. A database error that reaches
// the event loop from a window's handler is told (in a box the first time,
// later only on standard error) instead of ending the program, which goes
// on: a damaged database takes no further writes, so nothing is saved over it.
class SettingsGuardedApplication : public QApplication {
public:
    SettingsGuardedApplication(int& argc, char** argv, std::string program);
    bool notify(QObject* receiver, QEvent* event) override;

private:
    std::string program_;
    bool told_ = false;
};

}  // namespace platform::ui
