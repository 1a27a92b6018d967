#pragma once

#include <string>
#include <vector>

#include "platform/help/HelpService.h"

namespace platform::help {

// Records every request and answers `window` (null for close-all).
class FakeHelpService : public HelpService {
public:
    struct Request {
        ui::WindowHandle owner = nullptr;
        std::string fileText;
        HelpCommand command = HelpCommand::DisplayTopic;
        std::uintptr_t data = 0;
    };

    ui::WindowHandle request(ui::WindowHandle owner, const std::string& fileText, HelpCommand command,
                             std::uintptr_t data) override;

    // Any non-null handle stands for the help window.
    ui::WindowHandle window = reinterpret_cast<ui::WindowHandle>(this);
    std::vector<Request> requests;
};

}  // namespace platform::help
