#pragma once

// The dated copies a local storage keeps of stored files (versions of
// overwritten files, obsolete files, a conflict's other edit): where they
// lie, the free dated name of a new one, which copies belong to a file,
// and the quota of copies kept of one.

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "backup/model/TaskTypes.h"
#include "backup/runner/DestinationFolders.h"
#include "backup/runner/RunContext.h"
#include "backup/runner/StoredChanges.h"

class TDatedCopies {
public:
    TDatedCopies(const TTask& task, TRunContext& run, TDestinationFolders& folders, TStoredChanges& changes);

    // The roots versions and obsolete files are kept beneath.
    std::string VersionsRoot() const;
    std::string ObsoleteRoot() const;
    // The folder a version of the file goes into.
    std::string VersionFolder(const std::string& file) const;
    // The folder an obsolete file of the side's root goes into.
    std::string ObsoleteFolder(const std::string& file, const std::string& root) const;
    // The versions (obsolete files) of every file lie in one folder without subfolders.
    bool VersionsShareFolder() const;
    bool ObsoleteShareFolder() const;

    // A free dated name for a copy of the file in the folder; empty when
    // the run stops while it waits for one.
    std::string DatedPath(const std::string& folder, const std::string& file, std::string_view word);
    // The file's dated copies in the folder, oldest first. `origin`, where
    // copies of several files of one name share the folder: only the copies
    // marked as made of that stored file count. None, with the reason in
    // `error`, when the folder cannot be listed whole (a missing one has none).
    std::vector<std::string> CopiesOf(const std::string& folder, const std::string& file, std::string_view word,
                                      const std::string* origin, std::error_code& error);
    // Removes the oldest copies until one more stays within the quota, each
    // with the line; removes none, and says so, when the folder cannot be listed.
    void TrimQuota(const std::string& folder, const std::string& file, std::string_view word, int quota,
                   const std::string& line, const std::string& root, const std::string* origin);
    // What a dated copy of the stored file is marked with, and the marking.
    std::string OriginMark(const std::string& file) const;
    void MarkOrigin(const std::string& copy, const std::string& root, const std::string& origin);
    // Whether the file carries such a mark: a dated copy the program made,
    // not a user's file that only looks like one.
    static bool HasOriginMark(const std::string& file);
    // Two names of one file, or copies of one another with the same time.
    static bool SameStoredFile(const std::string& a, const std::string& b);

private:
    std::string DestinationRoot() const;

    const TTask& task_;
    TRunContext& run_;
    TDestinationFolders& folders_;
    TStoredChanges& changes_;
};
