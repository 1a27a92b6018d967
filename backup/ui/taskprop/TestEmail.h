#pragma once

// The test e-mail of the alert and e-mail settings pages: one message with a
// fixed body, sent off the main thread while the window keeps painting but
// takes no input, and one box that tells the outcome.

#include <functional>
#include <optional>
#include <string>

class QWidget;

struct TTestEmail {
    std::string to;
    std::string from;
    std::string subject;
    std::string password;
    std::string user;
    bool useAuthentication = false;
    std::string server;
    int port = 25;
};

// "If you see this text in your email client - " and a line break, then
// "the test message from Vellumkeep delivered successfully!".
std::string TestEmailBody();

// Runs `work` on a worker thread. Meanwhile the main thread's events go on
// (painting, timers), user input to every window is dropped and the cursor
// waits. Returns the work's answer (false when it threw), or nothing when
// another such wait is already running, in which case `work` does not run.
std::optional<bool> RunWhileWaiting(const std::function<bool()>& work);

// Sends the test message with exactly these settings and shows the outcome:
// "Information" / "strEmailCheckMailbox" or "Error" / "strEmailCantSend".
// Returns whether it was sent; nothing when a test was already under way
// (no message, no box).
std::optional<bool> SendTestEmail(const TTestEmail& mail, QWidget* owner);
