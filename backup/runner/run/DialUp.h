#pragma once

// The dial-up step before a run: connects the task's dial-up entry through
// the program's dial-up manager and reports the outcome in the run's log.
// The connection stays up after the run.

#include <string>

#include "backup/runner/run/RASManager.h"
#include "backup/runner/log/RunContext.h"

// Nothing happens for an empty entry, "[none]" (in the interface language)
// or any entry that begins with "[". A failed dial is logged; the run goes on.
void DialUpForRun(TRASManager& manager, const std::string& entry, TRunContext& run);
