#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "platform/scheduler/WorkItemDialog.h"

namespace platform::scheduler {

// Plays the user: each showing takes the next step of the script, which may
// change the item and answers OK (true) or Cancel (false). An unscripted
// showing is cancelled. Every item shown is recorded as it came in.
class FakeWorkItemDialog final : public WorkItemDialog {
public:
    using Step = std::function<bool(WorkItem&)>;

    bool edit(WorkItem& item, QWidget*) override
    {
        shown.push_back(item);
        if (script.empty()) return false;
        const Step step = std::move(script.front());
        script.pop_front();
        WorkItem edited = item;
        if (!step(edited)) return false;
        item = std::move(edited);
        return true;
    }

    std::deque<Step> script;
    std::vector<WorkItem> shown;
};

}  // namespace platform::scheduler
