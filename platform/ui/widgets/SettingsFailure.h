#pragma once

// What both programs do when their settings database cannot be used (it is
// damaged, unreadable, or another program kept it busy beyond the wait).

#include <QApplication>
#include <string>

namespace platform::ui {

// Tells it on standard error and in a message box (the installed boxes;
// without a display the program installs none, and the text goes to
// standard error only).
void TellSettingsFailure(const std::string& program, const std::string& text);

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
