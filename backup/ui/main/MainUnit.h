#pragma once

// The main window unit's own state: the one application data object, made
// and loaded by the unit's initialisation and saved by its finalisation.

#include <string>

class TMainData;

// Null until MainUnitInitialization ran (and in a second instance, which
// never makes one).
TMainData* MainData();
void MainUnitInitialization();
// Saves the tasks once more; false when they were not saved whole.
bool MainUnitFinalization();

struct SaveResult;
// A save that failed, told to the user (on standard error once the windows
// are gone) as "The <what> were not saved: ..."; nothing for one that wrote
// everything.
void ShowSaveFailure(const SaveResult& result, const std::string& what = "tasks");
