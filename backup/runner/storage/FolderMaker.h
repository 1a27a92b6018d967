#pragma once

// Makes a local storage's destination folders beneath their root, like
// their source folders (mode, owner, times, attributes), also ahead of the
// scan for the helpers; a folder that could not be made is reported once
// and not tried again in the run, nor any below it.

#include <map>
#include <string>

#include "backup/model/TaskTypes.h"
#include "backup/runner/files/DestinationFolders.h"
#include "backup/runner/storage/FoldersAhead.h"
#include "backup/runner/log/RunContext.h"
#include "platform/core/UniqueFd.h"

class TFolderMaker {
public:
    TFolderMaker(const TTask& task, TRunContext& run, TDestinationFolders& folders, TFoldersAhead& ahead);

    // Makes the folder (and those above it) beneath the root, new ones 0700.
    // `made` (when given) is set when the folder itself was new; `opened`
    // (when given) gets it opened for reading.
    bool Force(const std::string& folder, const std::string& root, int& errorCode, bool* made = nullptr,
               platform::UniqueFd* opened = nullptr);
    // The folder exists afterwards, held open for the files stored in it
    // next; a new one gets the template folder's looks, and `made` is set.
    bool Ensure(const std::string& folder, const std::string& templateFolder, const std::string& root, bool& made);
    // One of the folders the helpers copy into next, made ahead of the scan
    // (as Ensure would) and opened; invalid where it could not be made (the
    // scan then tries again, and reports why).
    platform::UniqueFd MakeAhead(const std::string& folder, const std::string& templateFolder,
                                 const std::string& root);
    // The scan stores a new file (from `source`): a folder made ahead for it
    // is reported now, as if the scan had made it, and gets its looks if it
    // has none yet.
    void ArriveAtMadeAhead(const std::string& file, const std::string& source, const std::string& root);
    // Why nothing goes into the folder: it, or one above it, could not be
    // made in this run (which folder, and the system's reason). Empty when
    // neither failed.
    std::string WhyNotMade(const std::string& folder) const;

private:
    // The folder that could not be made in this run and holds `folder`
    // (or is it); null for none.
    const std::pair<const std::string, int>* FailedFolderOf(const std::string& folder) const;
    // The template folder's mode, owner, times and attributes copied onto a
    // folder the run made (`isNew`) or found there.
    void CopyLooks(const std::string& folder, const std::string& templateFolder, bool isNew,
                   const platform::UniqueFd& opened);
    void NoteMade(const std::string& folder, const std::string& root);

    const TTask& task_;
    TRunContext& run_;
    TDestinationFolders& folders_;
    TFoldersAhead& ahead_;
    std::map<std::string, int> failedFolders_;  // each ending in "/", with its error code
};
