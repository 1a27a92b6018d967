#pragma once

// Log lines on their way from a run's worker to the main thread, handed
// over in batches (TTaskThread::Log, DeliverLog).

#include <mutex>

#include "backup/runner/log/LogBatch.h"
#include "backup/runner/run/TaskThread.h"

struct TTaskThread::LogRelay {
    std::mutex mutex;
    TLogBatch lines;  // filled by the run
    TLogBatch spare;  // the batch delivered last, emptied: filled next
    bool scheduled = false;  // a delivery waits on the main thread
    bool full = false;       // one waits that a full batch asked for
};
