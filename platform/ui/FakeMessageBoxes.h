#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "platform/ui/MessageBox.h"

namespace platform::ui {

// Records every box and beep, and answers from a script, in order; once the script is
// used up each box gets the answer of closing it (dismissAnswer).
class FakeMessageBoxes : public MessageBoxes {
public:
    MessageAnswer show(const MessageRequest& request) override;
    void beep() override { ++beeps; }

    // Runs while the box shows, as the user acting before closing it.
    std::function<void(const MessageRequest&)> onShow;
    std::deque<MessageAnswer> answers;
    std::vector<MessageRequest> shown;
    int beeps = 0;
};

}  // namespace platform::ui
