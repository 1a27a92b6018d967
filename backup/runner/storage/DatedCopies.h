#pragma once

// The dated copies the local storage keeps of stored files (versions of
// overwritten files, obsolete files, a conflict's other edit): where they
// lie, the free dated name of a new one, the origin marks, and the quota
// kept of each file's copies (DatedCopyQuota), its removals on the run's
// helpers.

#include <functional>
#include <list>
#include <map>
#include <memory>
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
#include "backup/runner/storage/DatedCopyQuota.h"
#include "backup/runner/storage/DatedNames.h"
#include "backup/runner/files/DestinationFolders.h"
#include "backup/runner/helpers/HelperTurns.h"
#include "backup/runner/log/RunContext.h"
#include "backup/runner/index/StoredChanges.h"

class TDatedCopies {
public:
    TDatedCopies(const TTask& task, TRunContext& run, TDestinationFolders& folders, TStoredChanges& changes);
    // Waits for the removals posted (FinishRemovals).
    ~TDatedCopies();
    TDatedCopies(const TDatedCopies&) = delete;
    TDatedCopies& operator=(const TDatedCopies&) = delete;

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

    // A free dated name for a copy of the file in the folder, at once: a
    // name taken within the same second gets the next serial.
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
    // removes none, and says so, when the folder cannot be listed. With
    // helpers (RemoveWithHelpers) the copies leave the listing at once and
    // the helpers remove them from the disk while the run goes on.
    void TrimQuota(const std::string& folder, const std::string& file, std::string_view word, int keep,
                   const std::string& line, const std::string& root, const std::string* origin);
    // Whether a path is a file the run stores as a file of its own (its
    // index holds it); none where the run keeps no index. Such a file is
    // never one of the copies, whatever its name says.
    void TellStoredFilesBy(std::function<std::optional<bool>(const std::string& path)> storedFile);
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

    // From now on the quota posts its removals to the run's helper queue
    // (helpers.queue): on many file systems removing a file waits for the
    // disk (freeing its blocks), and the run need not wait for each in turn.
    // The copies to remove and their lines stay those decided one by one.
    // Without a queue, each goes at once.
    void RemoveWithHelpers(const THelpers& helpers);
    // Waits until every removal posted is done, and notes them: before the
    // run flushes, looks at the folders on the disk or lets the roots go.
    // The calling thread removes what no helper has taken yet.
    void FinishRemovals();

private:
    // A dated copy in a listed folder; its mark read when first asked for.
    struct TListedCopy {
        std::string name;
        std::optional<std::optional<std::string>> origin;
        bool marksKept = true;  // its file system keeps marks (known once origin is)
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
    // Whether the listed copy is one the run made of the file (of `origin`
    // where given): marked so, or, unmarked, not a stored file where the
    // index tells, or where the file system keeps no marks. `unmarked` is
    // set for a copy of unknown origin in a shared folder.
    bool IsRunsOwnCopy(const std::string& folder, TListedCopy& copy, const std::string* origin, bool& unmarked);
    // False, with the errno, when the copy could not be marked.
    bool MarkOrigin(const std::string& copy, const std::string& root, const std::string& origin, int& error);
    // Once per run and folder: the quota there cannot tell every copy's file.
    void SayUnmarked(const std::string& folder, const std::string& reason);
    // Puts a copy that could not be removed back into the listings of its
    // folder. Under mutex_.
    void Relist(const std::string& folder, const std::string& name);
    // Takes the copy out of every listing of its folder that holds it;
    // once it is `removed` from the disk, those listings take the folder
    // as it is now. Under mutex_.
    void Unlist(const std::string& folder, const std::string& name, bool removed);
    // The listings of the folder as it is now. Under mutex_.
    void Refresh(const std::string& folder);

    // ---- Removals posted to the run's helper queue ----
    struct TRemoval {
        std::string path;
        std::string line;
        bool done = false;
        std::string failure;  // why it could not be removed; empty when it was
    };
    // Posts the copy's removal; the job holds the root it goes through.
    void RemoveLater(const std::string& root, const std::string& path, const std::string& line);
    // A posted removal is done, with `error` when the copy stays: its
    // folder's listings follow. Under mutex_.
    void Settle(TRemoval& removal, const std::error_code& error);
    // Notes and logs the removals done, on the run's own thread, in the
    // order they were decided.
    void NoteRemoved();

    const TTask& task_;
    TRunContext& run_;
    TDestinationFolders& folders_;
    TStoredChanges& changes_;
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, TListed, std::less<>> listings_;  // by folder and word
    std::set<std::string> unmarkedSaid_;  // folders
    std::function<std::optional<bool>(const std::string&)> storedFile_;
    std::mutex serialsMutex_;
    TDatedSerials serials_;

    // Removals posted; all under mutex_.
    std::shared_ptr<THelperQueue> queue_;  // none: each removal is done at once
    std::list<TRemoval> removals_;         // posted, not logged yet, in order
    std::map<std::string, std::size_t, std::less<>> removing_;  // posted and not done, by folder
    std::set<std::string, std::less<>> removingPaths_;
};
