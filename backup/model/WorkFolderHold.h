#pragma once

// A run's hold on its work folder. The run keeps a mark file in the folder
// locked while it lasts; a run killed before its end leaves the mark
// unlocked, by which a later run tells that folder from one in use (by a
// run of another task, in this process or another) and from anything else
// in the temporary folder.

#include <string>

#include "platform/core/UniqueFd.h"

// Marks the work folder (ending in "/") as a running run's own; the hold
// lasts as long as the returned descriptor is open. Invalid when the mark
// could not be made (the folder is then only never taken for a left one).
platform::UniqueFd HoldWorkFolder(const std::string& folder);

// Lets go of the folder at the run's end: whatever the run left in it (work
// files of stores that failed, of a stopped run) goes, then the mark, then
// the folder. Only this folder: those of other runs are theirs.
void ReleaseWorkFolder(const std::string& folder, platform::UniqueFd& hold);

// Removes the work folders beside this one that killed runs left: folders
// of the work folders' name, of this user, whose mark no run holds. Returns
// the folders removed.
int RemoveLeftWorkFolders(const std::string& folder);
