#pragma once

// The walk of a source folder (or, in a synchronise run, the destination
// folder) through the task's filters, and what happens to every file and
// kept empty folder it accepts: handed to the storage directly, or first
// compressed or encrypted in the run's work folder.
//
// The scan takes regular files and links to regular files. It never enters
// a linked folder (a loop, or a tree outside the source that a move would
// empty) and passes over pipes, sockets and device files.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "backup/runner/files/FolderListing.h"
#include "backup/runner/scan/ListedFacts.h"
#include "backup/runner/scan/ScanSelection.h"
#include "backup/runner/flow/StoreDecision.h"
#include "backup/runner/flow/StoreFlow.h"
#include "backup/runner/archive/EncryptAhead.h"
#include "backup/runner/helpers/FolderReadAhead.h"
#include "backup/runner/storage/Storage.h"
#include "backup/model/TaskTypesFilters.h"
#include "platform/core/DateTime.h"

class TCustomCompressor;
class TCustomEncryptor;
class TTask;

struct TRunTotals {
    std::uint64_t Bytes = 0;  // sizes of the accepted files
    std::int32_t Files = 0;
    std::int32_t Folders = 0;  // folders in which at least one file was accepted
    // Of those, what the destination holds from this run: the files stored,
    // or judged and left as they are (unchanged, say); never one whose store
    // failed or was cut off.
    std::uint64_t StoredBytes = 0;
    std::int32_t StoredFiles = 0;
    std::int32_t StoredFolders = 0;
};

// What became of one accepted file.
enum class TFileOutcome {
    Stored,      // stored, or judged and left as it is
    NotStored,   // its store failed, or the run stopped first
    InArchive,   // goes into the run's one archive, made after the scan
    // Synchronise: not carried over by this pass (its counterpart was
    // deleted, the other side's pass carries it, or, going back, the first
    // pass counted it already); not counted.
    NotCounted,
};

// A file of the run's one archive, as the scan handed it on.
struct TArchivedFile {
    std::size_t index;        // in the list
    std::uint64_t size;
    std::size_t folder;       // the folder's number in scan order
    std::string destination;  // empty when the index does not track it
    TFileFacts source;
};

class TSourceScan {
public:
    // None is owned; the compressor and encryptor are there when the task
    // compresses or encrypts.
    // With `workers` above 1, that many threads in all take part: the scan
    // and helpers that read folders ahead of it.
    TSourceScan(TTask& task, TRunContext& run, TCustomStorage& storage, TCustomCompressor* compressor,
                TCustomEncryptor* encryptor, TFolderLister lister = {}, int workers = 1);
    ~TSourceScan();

    // Walks the root into the list and the totals. Stops at the run's stop
    // flag. Throws TFilterError when a filter's wildcard is malformed. A
    // root that cannot be listed is an error that stops the run; a folder
    // below it that cannot be listed is an error line, and every index
    // entry below it stays as it is.
    void ScanSource(const std::string& root, TFilesList& list, TIndexSide side, const std::string& caption,
                    TRunTotals& totals, bool includeSubfolders);
    // Lets helpers start reading the root (and below) before ScanSource is
    // called for it, while the run loads its index; they only read. Nothing
    // happens with one worker, without subfolders, or where the stored copies
    // cannot be looked at yet.
    void ReadAheadOf(const std::string& root, TIndexSide side, bool includeSubfolders);
    // How many files a forward scan of the root would hand on, by the same
    // rules, from the listings alone: nothing is read, judged, recorded or
    // stored, and nothing is logged (a folder that cannot be listed adds
    // none). With `met`, a path counted there already is not counted again.
    std::int64_t CountFiles(const std::string& root, bool includeSubfolders, std::unordered_set<std::string>* met);

    // `known`: the size and date the scan just read, when it did; `target`:
    // what a helper found stored for it. A file that changed while it was
    // read is looked at and tried again, a few times (TReadRetry).
    TFileOutcome ProcessFile(const std::string& path, TIndexSide side, const TFileFacts* known = nullptr,
                             const TFileFacts* target = nullptr);
    void ProcessFolder(const std::string& folder, TIndexSide side);

    // Single-archive mode: the files the scan handed on, until the archive is made.
    const std::vector<TArchivedFile>& Archived() const { return inArchive_; }
    // Single-archive mode, before the archive is made: each file to go into
    // it as the scan looked at it, by its path in the list (views of it).
    std::unordered_map<std::string_view, TFileFacts> ArchivedLooks() const;
    // Single-archive mode, once the archive is made (or not): `stored`
    // holds one flag per entry of the list, set for what the archive holds;
    // null when nothing was stored. Those files join the stored totals; the
    // list of archived files is let go.
    void CountArchived(const std::vector<bool>* stored, TRunTotals& totals);

private:
    // One try at storing the file (ProcessFile).
    TFileOutcome StoreFile(const std::string& path, TIndexSide side, const TFileFacts* known,
                           const TFileFacts* target);
    // The path's index in the list.
    std::size_t AddToList(std::string path);

    void ScanFolder(const std::string& folder, bool isRoot);
    void StartReadAhead(TTargetLook look);
    // Whether a forward pass from the root keeps what it lists for the way back.
    bool KeepsListed(const std::string& root) const;
    // Where the files of the folder (ending in "/") go in this pass.
    std::string TargetFolderOf(const std::string& folder) const;
    // The folders below that the scan visits, in order, with where their
    // files are stored when asked.
    std::vector<TReadAheadFolder> SubfoldersToRead(const std::string& folder, const TFolderEntries& entries,
                                                          bool withDestination) const;
    // The subfolders the scan will enter (each ending in "/").
    std::vector<std::string> SubfoldersEntered(const std::string& folder, const TFolderEntries& entries,
                                               const std::string& indexName) const;
    void ReportUnreadableRoot(const std::string& root, const std::error_code& error);
    void ReportUnreadableFolder(const std::string& folder, const std::error_code& error);
    // Each entry the folder's listing names but that cannot be looked at:
    // a folder as an unreadable one, a file as one not stored.
    void ReportUnreadableEntries(const std::string& folder, const std::vector<TUnreadableEntry>& unreadable,
                                 const std::string& indexName, bool skipDated);
    // One line for a folder the destination cannot hold under its name.
    void ReportLeftOutFolder(const std::string& folder, const std::string& reason);
    std::string ProgressText(const std::string& folder, const std::string& name) const;
    bool IsArchiveFolder(const std::string& folder) const;
    // Whether the scan takes the entry of the folder: its filters take it
    // and it is not left out by its name.
    bool Takes(const std::string& folder, const TDirEntry& entry, const std::string& indexName) const;
    // Helpers that encrypt files ahead of the scan, when the task encrypts
    // each file in this process; made at the first use of a ScanSource call.
    TCopyAhead* EncryptAhead();
    // Helpers encrypting ahead end, with what they made and the scan did not take.
    void EndEncryptingAhead();
    // The files of a listed folder the scan will encrypt and store, as it
    // judges them: it `takes` them and the index does not skip them.
    // Not unchanged since it was stored, as the index says: the scan
    // stores the file encrypted (a stored copy gone missing it sees to).
    bool StoredAgain(const std::string& path, const TDirEntry& entry);
    // The decision on an encrypted or archived copy of its own, with the
    // file's index entry (null for none).
    TStoreVerdict JudgeStored(const TFileFacts& source, const TFileFacts& copy, const TIndexFileItem* item) const;
    static TStoredCopy StoredCopy(const TFileFacts& copy);
    std::vector<TCopyAhead::File> FilesToEncrypt(const std::string& folder, const TFolderEntries& entries,
                                                 const std::function<bool(const TDirEntry&)>& takes);

    TTask& task_;
    TRunContext& run_;
    TCustomStorage& storage_;
    TCustomCompressor* const compressor_;
    TCustomEncryptor* const encryptor_;
    const TStoreDecision decision_;
    // What the run makes of a file itself is judged and recorded there.
    TStoreFlow madeFlow_;
    const TFolderLister lister_;
    const int workers_;
    // Helpers reading and copying ahead share turns: with the scan they
    // keep no more threads busy than `workers_`.
    const THelpers helpers_;
    // Synchronise: the source folders the first pass listed, for the way
    // back's look at them (where the two roots lie apart).
    TListedFacts listed_;
    bool keepsListed_ = false;
    std::unique_ptr<TFolderReadAhead> readAhead_;  // during a ScanSource call with helpers
    std::string readAheadOf_;                      // the root ReadAheadOf started on
    TIndexSide readAheadSide_ = TIndexSide::Forward;
    // Encrypting into the work folder, during a ScanSource call.
    std::unique_ptr<TCopyAhead> encryptAhead_;
    bool encryptAheadTried_ = false;
    bool storageEncrypts_ = false;  // the storage's helpers encrypt ahead instead

    // The arguments of the ScanSource call under way.
    TFilesList* list_ = nullptr;
    TRunTotals* totals_ = nullptr;
    TIndexSide side_ = TIndexSide::Forward;
    std::string caption_;
    bool includeSubfolders_ = false;
    std::uint32_t wantedAttributes_ = 0;
    platform::LocalDateCache dates_;  // the files' dates, this run's zone
    bool keepsPaths_ = true;
    bool newPathsOnly_ = false;       // the list held nothing before this source
    TScanSelection selection_;  // archive folders are never scanned

    std::vector<TArchivedFile> inArchive_;
    // Per folder scanned, in order: whether it counts among the stored ones.
    std::vector<bool> folderStored_;
    // Synchronise: the destination folders (ending in "/") the first pass
    // counted, so the second counts a folder only once.
    std::unordered_set<std::string> foldersCounted_;
    bool CountsFolder(const std::string& folder);
};
