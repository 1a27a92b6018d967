#include "platform/ui/MessageBox.h"

#include <cstdio>

#include "platform/core/ServiceSlot.h"

namespace platform::ui {
namespace {

class ConsoleMessageBoxes : public MessageBoxes, public StandInService {
public:
    MessageAnswer show(const MessageRequest& request) override
    {
        // Caption and text go in as arguments, so a percent sign in them is printed as it stands.
        std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
        return dismissAnswer(request.buttons);
    }

    void beep() override { std::fputc('\a', stderr); }
};


}  // namespace

MessageAnswer dismissAnswer(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::Ok: return MessageAnswer::Ok;
    case MessageButtons::YesNo: return MessageAnswer::No;
    case MessageButtons::AbortRetryIgnore: return MessageAnswer::Abort;
    case MessageButtons::OkCancel:
    case MessageButtons::YesNoCancel:
    case MessageButtons::RetryCancel: return MessageAnswer::Cancel;
    }
    // Reached only by a value outside the enumeration, such as one cast from an integer.
    return MessageAnswer::Cancel;
}

namespace {

ServiceSlot<MessageBoxes>& boxesSlot()
{
    static ServiceSlot<MessageBoxes> slot([] { return std::shared_ptr<MessageBoxes>(std::make_shared<ConsoleMessageBoxes>()); });
    return slot;
}

}  // namespace

std::shared_ptr<MessageBoxes> currentMessageBoxes()
{
    return boxesSlot().currentShowing();
}

std::shared_ptr<MessageBoxes> installMessageBoxes(std::shared_ptr<MessageBoxes> boxes)
{
    return boxesSlot().install(std::move(boxes));
}

MessageAnswer showMessage(const std::string& caption, const std::string& text, MessageIcon icon,
                          MessageButtons buttons, WindowHandle owner)
{
    return currentMessageBoxes()->show({caption, text, icon, buttons, owner});
}

void beep()
{
    currentMessageBoxes()->beep();
}

}  // namespace platform::ui
