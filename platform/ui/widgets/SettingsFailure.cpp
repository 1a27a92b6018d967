#include "platform/ui/widgets/SettingsFailure.h"

#include <cstdio>
#include <utility>

#include "platform/core/ServiceSlot.h"
#include "platform/registry/RegistryDatabase.h"
#include "platform/ui/MessageBox.h"

namespace platform::ui {

void TellSettingsFailure(const std::string& program, const std::string& text)
{
    const std::shared_ptr<MessageBoxes> boxes = currentMessageBoxes();
    // Without a display the stand-in writes the box's text to standard error itself.
    if (!isStandIn(boxes)) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), text.c_str());
        std::fflush(stderr);
    }
    boxes->show({program, text, MessageIcon::Error, MessageButtons::Ok, nullptr});
}

SettingsGuardedApplication::SettingsGuardedApplication(int& argc, char** argv, std::string program)
    : QApplication(argc, argv), program_(std::move(program))
{
}

bool SettingsGuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const platform::registry::DatabaseError& error) {
        if (std::exchange(told_, true))
            std::fprintf(stderr, "%s: %s\n", program_.c_str(), error.what());
        else
            TellSettingsFailure(program_, error.what());
        return false;
    }
}

}  // namespace platform::ui
