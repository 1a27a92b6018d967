/*
 * Logs the request, runs onShow, then takes the front answer, so onShow can still queue that
 * answer.
 */
#include "platform/ui/FakeMessageBoxes.h"

namespace platform::ui {

MessageAnswer FakeMessageBoxes::show(const MessageRequest& request)
{
    shown.push_back(request);
    if (onShow) onShow(request);
    if (answers.empty()) return dismissAnswer(request.buttons);
    const MessageAnswer answer = answers.front();
    answers.pop_front();
    return answer;
}

}  // namespace platform::ui
