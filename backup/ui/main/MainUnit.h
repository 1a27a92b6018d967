#pragma once

// The main window unit's own state: the one application data object, made
// and loaded by the unit's initialisation and saved by its finalisation.

#include <functional>
#include <string>

class TMainData;

// The program's way of saving settings: runs the save given (`keptAside`
// true when the settings file refused it and it goes beside the file
// instead); false when it did not reach the file.
using SettingsSave = std::function<bool(const std::function<void(bool keptAside)>&)>;

// Null until MainUnitInitialization ran (and in a second instance, which
// never makes one).
TMainData* MainData();
void MainUnitInitialization();
// Saves the tasks once more through `save`; false when they were not saved whole.
bool MainUnitFinalization(const SettingsSave& save);

struct SaveResult;
// A save that failed, told to the user (on standard error once the windows
// are gone) as "The <what> were not saved: ..."; nothing for one that wrote
// everything.
void ShowSaveFailure(const SaveResult& result, const std::string& what = "tasks");
// A save of hundreds of values in one registry transaction, so that they do
// not each take and drop the file's locks and reach its journal one by one.
// A commit that fails is the save's failure. While a task runs, the values
// are written one by one.
SaveResult SaveInOneTransaction(const std::function<SaveResult()>& save);
