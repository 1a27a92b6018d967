/*
 * Records every request, close-all included, and answers with the `window` handle, or with null
 * for close-all.
 */
#include "platform/help/FakeHelpViewer.h"

namespace platform::help {

ui::WindowHandle FakeHelpViewer::request(ui::WindowHandle owner, const std::string& fileText, HelpCommand command,
                                         std::uintptr_t data)
{
    requests.push_back({owner, fileText, command, data});
    return command == HelpCommand::CloseAll ? nullptr : window;
}

}  // namespace platform::help
