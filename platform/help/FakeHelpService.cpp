/*
 * Opens no help window itself: request() stores its four arguments in call order, so callers can
 * inspect them afterwards.
 */
#include "platform/help/FakeHelpService.h"

namespace platform::help {

ui::WindowHandle FakeHelpService::request(ui::WindowHandle owner, const std::string& fileText, HelpCommand command,
                                         std::uintptr_t data)
{
    requests.push_back({owner, fileText, command, data});
    return command == HelpCommand::CloseAll ? nullptr : window;
}

}  // namespace platform::help
