#pragma once

#include <deque>
#include <vector>

#include "platform/ui/MessageBox.h"

namespace platform::ui {

// Records every box and answers from a script, in order; once the script is
// used up each box gets the answer of closing it (dismissAnswer).
class FakeMessageBoxes : public MessageBoxes {
public:
    MessageAnswer show(const MessageRequest& request) override;

    std::deque<MessageAnswer> answers;
    std::vector<MessageRequest> shown;
};

}  // namespace platform::ui
