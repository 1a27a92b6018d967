#pragma once

#include <cstdint>
#include <string>

#include "backup/model/TaskRunnerLinks.h"

namespace modeltest {

// A worker as the task sees it, without a thread: progress set by the test,
// stop and pause requests recorded.
class RecordingTaskThread : public TaskThreadView {
public:
    std::string text;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool suspended = false;
    int terminations = 0;

    std::string ProgressText() const override { return text; }
    std::uint64_t ProgressDone() const override { return done; }
    std::uint64_t ProgressTotal() const override { return total; }
    bool IsSuspended() const override { return suspended; }
    void Terminate() override { ++terminations; }
    void SetSuspended(bool value) override { suspended = value; }
};

}  // namespace modeltest
