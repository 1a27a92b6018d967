#pragma once

// The dated copies a storage keeps of stored files (versions of
// overwritten files, obsolete files, a conflict's other edit): which names
// of a folder are copies of a file, and the quota of copies kept of one,
// shared by the local and the FTP storage. For the local storage also
// where they lie, the free dated name of a new one and the origin marks.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "backup/model/TaskTypes.h"
#include "backup/runner/DestinationFolders.h"
#include "backup/runner/RunContext.h"
#include "backup/runner/StoredChanges.h"

// The names among a folder's names that are dated copies of the file name
// made with the word, oldest first (the names differ only in their stamps).
std::vector<std::string> DatedCopiesAmong(const std::vector<std::string>& names, const std::string& fileName,
                                          std::string_view word);

// The quota: the oldest of `copies` (names in `folder`, oldest first) go
// until `keep` remain, each with the line (filled with its path) before
// `remove` takes it. Called once the newest copy is in place, so that a
// store that fails never costs a copy kept before.
void TrimDatedCopies(TRunContext& run, const std::string& folder, const std::vector<std::string>& copies, int keep,
                     const std::string& line, const std::function<void(const std::string& path)>& remove);

// The warning that a folder's copies of files of one name cannot be told
// apart, so that none of them is removed for the quota: `reason` says why.
std::string UnmarkedCopiesText(const std::string& folder, const std::string& reason);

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
    // A folder is listed once per run: what the run itself changes there
    // (every change it notes, and Made and Removed) is kept in the listing;
    // a change by anybody else makes the folder listed again.
    std::vector<std::string> CopiesOf(const std::string& folder, const std::string& file, std::string_view word,
                                      const std::string* origin, std::error_code& error);
    // Removes the oldest copies until `keep` remain, each with the line;
    // removes none, and says so, when the folder cannot be listed.
    void TrimQuota(const std::string& folder, const std::string& file, std::string_view word, int keep,
                   const std::string& line, const std::string& root, const std::string* origin);
    // What a dated copy of the stored file is marked with.
    std::string OriginMark(const std::string& file) const;
    // Marks a copy made elsewhere with its origin, where the file system allows.
    void MarkOrigin(const std::string& copy, const std::string& root, const std::string& origin);
    // Whether the file carries such a mark: a dated copy the program made,
    // not a user's file that only looks like one.
    static bool HasOriginMark(const std::string& file);
    // A copy the run has just put in place: marked with its origin and
    // noted. Where a shared folder cannot keep the mark, its quota cannot
    // tell the copy's file: said once per run and folder.
    void Made(const std::string& copy, const std::string& root, std::string_view word, const std::string& origin,
              bool shared);
    // A copy the run has removed again.
    void Removed(const std::string& copy);
    // Anything the run itself has just changed (made, replaced, removed):
    // a listing of its folder takes the change and stays current.
    void Touched(const std::string& path);
    // Two names of one file, or copies of one another with the same time.
    static bool SameStoredFile(const std::string& a, const std::string& b);

private:
    // A dated copy in a listed folder; its mark read when first asked for.
    struct TListedCopy {
        std::string name;
        std::optional<std::optional<std::string>> origin;
    };
    // A folder's copies made with one word, by the file name they are copies
    // of, and the folder as it was when they were listed (or changed by the
    // run itself): a folder changed since by anyone else is listed again.
    using TListing = std::unordered_map<std::string, std::vector<TListedCopy>>;
    struct TFolderState {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        timespec changed{};
        bool operator==(const TFolderState& other) const;
    };
    struct TListed {
        TListing copies;
        TFolderState state;
    };
    static TFolderState StateOf(const std::string& folder);

    std::string DestinationRoot() const;
    // The folder's listing for the word, listed on first use; null, with
    // the reason in `error`, when it cannot be listed whole. Under mutex_.
    TListing* Listing(const std::string& folder, std::string_view word, std::error_code& error);
    // CopiesOf; `unmarked` is set when a copy of the name shows no mark.
    std::vector<std::string> CopiesIn(const std::string& folder, const std::string& file, std::string_view word,
                                      const std::string* origin, std::error_code& error, bool& unmarked);
    // False, with the errno, when the copy could not be marked.
    bool MarkOrigin(const std::string& copy, const std::string& root, const std::string& origin, int& error);
    // Once per run and folder: the quota there cannot tell every copy's file.
    void SayUnmarked(const std::string& folder, const std::string& reason);

    const TTask& task_;
    TRunContext& run_;
    TDestinationFolders& folders_;
    TStoredChanges& changes_;
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, TListed, std::less<>> listings_;  // by folder and word
    std::set<std::string> unmarkedSaid_;  // folders
};
