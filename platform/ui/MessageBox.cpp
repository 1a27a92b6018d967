#include "platform/ui/MessageBox.h"

#include <cstdio>
#include <mutex>

namespace platform::ui {
namespace {

class ConsoleMessageBoxes : public MessageBoxes {
public:
    MessageAnswer show(const MessageRequest& request) override
    {
        std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
        return dismissAnswer(request.buttons);
    }
};

std::mutex boxesMutex;
std::shared_ptr<MessageBoxes> installedBoxes;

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
    return MessageAnswer::Cancel;
}

std::shared_ptr<MessageBoxes> currentMessageBoxes()
{
    std::lock_guard lock(boxesMutex);
    if (!installedBoxes) installedBoxes = std::make_shared<ConsoleMessageBoxes>();
    return installedBoxes;
}

std::shared_ptr<MessageBoxes> installMessageBoxes(std::shared_ptr<MessageBoxes> boxes)
{
    std::lock_guard lock(boxesMutex);
    std::swap(installedBoxes, boxes);
    return boxes;
}

MessageAnswer showMessage(const std::string& caption, const std::string& text, MessageIcon icon,
                          MessageButtons buttons, QWidget* owner)
{
    return currentMessageBoxes()->show({caption, text, icon, buttons, owner});
}

}  // namespace platform::ui
