#pragma once

// Connects the task model's starts to the runner: a task's start raises its
// alerts through the alerter and runs on a new TTaskThread, due schedule
// items start their task, and a task that must go first ends its run.
// Called once at program start, on the main thread, before any task starts.

#include "backup/runner/run/TaskThread.h"

void InstallTaskStart(const TRunParts& parts = TRunParts::Default());
// Removes what InstallTaskStart installed (tests).
void UninstallTaskStart();

// Asks the task's run to end and serves the main thread's events until its
// end handler has run.
void FinishTaskRun(TTask& task);
