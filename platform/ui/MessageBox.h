#pragma once

// Message boxes: a caption, a text, an icon and a set of buttons; the answer
// is the button pressed. The numbers of the answers are those the programs
// store and compare (1 OK ... 7 No). Windows show them through an installed
// implementation; tests install a scripted fake, so nothing ever blocks.

#include <memory>
#include <string>

#include "platform/ui/WindowHandle.h"


namespace platform::ui {

enum class MessageIcon { None, Information, Warning, Error, Question };

enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };

enum class MessageAnswer : int { None = 0, Ok = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7 };

struct MessageRequest {
    std::string caption;
    std::string text;
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
    WindowHandle owner = nullptr;  // none: the application's active window
};

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Shows the box modally and returns the button pressed.
    virtual MessageAnswer show(const MessageRequest& request) = 0;
    // The exclamation sound, for a refusal that shows no message.
    virtual void beep() = 0;
};

// What closing the box without a button gives: Cancel where there is one,
// else the only or the safe answer (OK, No, Abort).
MessageAnswer dismissAnswer(MessageButtons buttons);

// The message boxes the programs use: the installed ones, else a stand-in
// that writes the message to standard error and answers dismissAnswer.
std::shared_ptr<MessageBoxes> currentMessageBoxes();
// Installs an implementation (the program installs the Qt one, tests a fake);
// nothing means the stand-in again. Returns the one installed before.
std::shared_ptr<MessageBoxes> installMessageBoxes(std::shared_ptr<MessageBoxes> boxes);

// Shorthand for currentMessageBoxes()->show(...).
MessageAnswer showMessage(const std::string& caption, const std::string& text, MessageIcon icon,
                          MessageButtons buttons = MessageButtons::Ok, WindowHandle owner = nullptr);
// Shorthand for currentMessageBoxes()->beep().
void beep();

}  // namespace platform::ui
