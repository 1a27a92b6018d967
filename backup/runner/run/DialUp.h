#pragma once

// The dial-up step before a run: connects the task's dial-up entry through
// the program's dial-up manager and reports the outcome in the run's log.
// The connection stays up after the run. Also the program's one manager.

#include <memory>
#include <string>

#include "backup/runner/run/RASManager.h"
#include "backup/runner/log/RunContext.h"

namespace platform::dialup {
class DialUpService;
}

// Nothing happens for an empty entry, "[none]" (in the interface language)
// or any entry that begins with "[". A failed dial is logged; the run goes on.
void DialUpForRun(TRASManager& manager, const std::string& entry, TRunContext& run);

// The program's dial-up manager, shared by every run; none until made, and
// when making it failed. Main thread, at program start and end.
TRASManager* GlobalRASManager();
void CreateGlobalRASManager(std::unique_ptr<platform::dialup::DialUpService> service);
// Over the system's dial-up service.
void CreateGlobalRASManager();
void FreeGlobalRASManager();
// The dial-up service under the program's manager; none while there is no
// manager. For the dialogs that list the phonebook.
platform::dialup::DialUpService* GlobalDialUpService();
