#pragma once

#include <deque>
#include <optional>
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
        return completed(request, {scripted(request), -1}).paths;
    }

    // The filter comes from its own script; -1 (not known) once it is used up.
    ChooserAnswer chooseWithFilter(const ChooserRequest& request) override
    {
        ChooserAnswer answer{scripted(request), -1};
        if (!filterAnswers.empty()) {
            answer.filterIndex = filterAnswers.front();
            filterAnswers.pop_front();
        }
        return completed(request, std::move(answer));
    }

    std::optional<FontChoice> chooseFont(const FontChoice& start, WindowHandle) override
    {
        fontRequests.push_back(start);
        return next(fontAnswers);
    }
    std::optional<std::uint32_t> chooseColor(std::uint32_t startRgb, WindowHandle) override
    {
        colorRequests.push_back(startRgb);
        return next(colorAnswers);
    }
    std::optional<std::string> askText(const TextRequest& request) override
    {
        textRequests.push_back(request);
        return next(textAnswers);
    }

    std::deque<std::vector<std::string>> answers;
    std::deque<int> filterAnswers;
    std::vector<ChooserRequest> requests;
    // Nothing in a script, or a used-up script, cancels.
    std::deque<std::optional<FontChoice>> fontAnswers;
    std::vector<FontChoice> fontRequests;
    std::deque<std::optional<std::uint32_t>> colorAnswers;
    std::vector<std::uint32_t> colorRequests;
    std::deque<std::optional<std::string>> textAnswers;
    std::vector<TextRequest> textRequests;

private:
    std::vector<std::string> scripted(const ChooserRequest& request)
    {
        requests.push_back(request);
        if (answers.empty()) return {};
        std::vector<std::string> answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }

    // A saved name is completed as the real chooser completes it.
    static ChooserAnswer completed(const ChooserRequest& request, ChooserAnswer answer)
    {
        if (request.kind == ChooserKind::Save && request.completeName && answer.paths.size() == 1)
            answer.paths.front() = request.completeName(answer.paths.front(), answer.filterIndex);
        return answer;
    }

    template <class T>
    static std::optional<T> next(std::deque<std::optional<T>>& script)
    {
        if (script.empty()) return {};
        std::optional<T> answer = std::move(script.front());
        script.pop_front();
        return answer;
    }
};

}  // namespace platform::ui
