#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/ui/FileChooser.h"

namespace platform::ui {

// Records every request and answers from a script, in order; once the script
// is used up every request is cancelled.
class FakeFileChooser : public FileChooser {
public:
    std::vector<std::string> choose(const ChooserRequest& request) override
    {
        requests.push_back(request);
        if (answers.empty()) return {};
        std::vector<std::string> answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }

    std::deque<std::vector<std::string>> answers;
    std::vector<ChooserRequest> requests;
};

}  // namespace platform::ui
