#pragma once

// How the runs of each task ended since the program started: a start
// handed over by a timer unit waits for its runs and ends with their
// outcome. Main thread.

#include <cstdint>
#include <string>

// A run of the task ended aborted or with errors; the program's exit code
// hears of it too (NoteRunFailed).
void NoteFailedRun(const std::string& taskId);
// The runs of the task that ended so, counted by NoteFailedRun.
std::uint32_t FailedRunsOf(const std::string& taskId);
