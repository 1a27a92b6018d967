#pragma once

// The destination of a run (a storage) as the worker thread sees it and
// the list of files a run accepted.

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "backup/model/FileUtils.h"
#include "backup/runner/files/FolderListing.h"
#include "backup/runner/helpers/HelperTurns.h"
#include "backup/runner/index/IndexList.h"
#include "backup/runner/index/IndexStore.h"
#include "backup/runner/flow/MovedSources.h"
#include "backup/runner/log/RunContext.h"
#include "backup/runner/index/RunIndex.h"
#include "backup/runner/flow/StoreFlow.h"
#include "backup/runner/flow/StoreTarget.h"
#include "platform/core/DateTime.h"
#include "platform/core/UniqueFd.h"
#include "platform/files/ThrottledCopy.h"

class TTask;

// ---- Accepted files ----

// The files (and kept empty folders) a run accepted, full paths in scan
// order. Names compare byte for byte; lookups are hashed, so adding a
// million files stays linear.
class TFilesList {
public:
    TFilesList() = default;
    // The hash holds views into the strings, so a copy builds its own.
    TFilesList(const TFilesList& other) : items_(other.items_) { rebuildIndex(); }
    TFilesList& operator=(const TFilesList& other)
    {
        if (this != &other) {
            items_ = other.items_;
            rebuildIndex();
        }
        return *this;
    }
    // A moved deque keeps its strings in place, so the views stay valid.
    TFilesList(TFilesList&& other) noexcept
        : items_(std::move(other.items_)), first_(std::move(other.first_)), indexed_(std::exchange(other.indexed_, 0))
    {
        other.Clear();
    }
    TFilesList& operator=(TFilesList&& other) noexcept
    {
        if (this != &other) {
            items_ = std::move(other.items_);
            first_ = std::move(other.first_);
            indexed_ = std::exchange(other.indexed_, 0);
            other.Clear();
        }
        return *this;
    }

    // The index of the name when the list holds it already, else appends it
    // and returns its new index.
    std::size_t FileAdd(std::string name);
    // Appends even when the name is there already (a caller that knows it is
    // not pays no look-up: the hash takes the name when one is asked for).
    std::size_t Add(std::string name);
    // The first index holding the name; -1 when none does.
    long IndexOf(std::string_view name) const;
    void Delete(std::size_t index);
    void Clear();

    std::size_t Count() const { return items_.size(); }
    bool Empty() const { return items_.empty(); }
    const std::string& operator[](std::size_t index) const { return items_[index]; }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    void rebuildIndex();
    // Hashes the names appended since the last look-up.
    void indexRest() const;

    std::deque<std::string> items_;  // a deque keeps the strings where they are, so views into them stay valid
    mutable std::unordered_map<std::string_view, std::size_t> first_;
    mutable std::size_t indexed_ = 0;  // items_ before this are in first_
};

// ---- Storages ----

// What helpers make of a source ahead of the scan: a whole file in an
// unnamed file of the open folder, its writes flushed; 0 or the error.
using TMakeAhead = std::function<int(const std::string& source, int folder, const platform::files::CopyOptions& options,
                                     platform::UniqueFd& made)>;

// A storage is also what its run's index (Indexes) reads and writes its files
// through.
class TCustomStorage : public TIndexStore, public TSourceHandOver {
public:
    TCustomStorage(TTask& task, TRunContext& run);
    virtual ~TCustomStorage() = default;
    TCustomStorage(const TCustomStorage&) = delete;
    TCustomStorage& operator=(const TCustomStorage&) = delete;

    // False where the destination cannot be made or reached: the run ends
    // at once (its stop flag set), with one line saying why.
    virtual bool Open() = 0;
    virtual void Close() = 0;
    virtual bool PrepareFolderForward(const std::string& folder) = 0;
    virtual bool PrepareFolderBackward(const std::string& folder) = 0;
    // Why a source folder met on the way forward cannot be held at the
    // destination under its name (empty when it can): the scan then leaves
    // it out with one line naming it.
    virtual std::string FolderLeftOutReason(const std::string& /*folder*/) { return {}; }
    virtual bool ProcessFileForward(const std::string& file) = 0;
    virtual bool ProcessFileBackward(const std::string& file) = 0;
    // The same for a file the scan has just read: its size and date are
    // taken from the scan instead of being read again.
    // `target`, when given, is what a helper found where the file goes (the
    // destination; going back, the source). The store's outcome: a file it
    // left out the store flow has counted already.
    virtual TStoreOutcome ProcessScannedFileForward(const std::string& file, const TFileFacts&,
                                                    const TFileFacts* target)
    {
        (void)target;
        lastStep_.reset();
        const bool stored = ProcessFileForward(file);
        return StepOutcome(stored);
    }
    virtual TStoreOutcome ProcessScannedFileBackward(const std::string& file, const TFileFacts&,
                                                     const TFileFacts* target)
    {
        (void)target;
        lastStep_.reset();
        const bool stored = ProcessFileBackward(file);
        return StepOutcome(stored);
    }
    // On success the temporary file no longer lies in the work folder.
    virtual bool StoreFileEncrypted(const std::string& file, std::string& temporary) = 0;
    virtual bool StoreSingleArchive(std::string& temporary) = 0;
    virtual bool StoreFileArchive(const std::string& file, std::string& temporary) = 0;
    virtual bool StoreSingleArchiveEncrypted(std::string& temporary) = 0;
    virtual void GetSingleArchivePath(std::string& path);
    virtual void GetFileArchivePath(const std::string& file, std::string& path);
    // The run's one archive as stored now, which this run's replaces,
    // readable at `path`: the stored file itself, or a copy in the work
    // folder (`copied`) for the caller to remove. False where none is
    // replaced (a move's archive takes a free name) or it cannot be had.
    virtual bool FetchReplacedArchive(bool /*encrypted*/, std::string& /*path*/, bool& /*copied*/) { return false; }
    // The run's one archive leaves out files whose copies the archive it
    // replaces may hold, and cannot carry them over: that archive is kept as
    // it is, and the next StoreSingleArchive(Encrypted) stores this run's
    // under a free name beside it, as a move's. False where no such archive
    // is there to keep (nor then is anything changed).
    virtual bool KeepReplacedArchive(bool /*encrypted*/) { return false; }
    // What the run stored reaches the disk, before an index says it is
    // there (after a power cut a recorded copy is whole). A storage that
    // keeps nothing locally has nothing to flush.
    TStoredFlush FlushStored(TIndexSide /*side*/) override { return TStoredFlush::Nothing; }
    // A move's source whose copy (or archive) is stored; `asRead` is the
    // source as looked at before its store read it. Deleted once what holds
    // it is durable, with others in a batch, and only while it is unchanged.
    void SourceStored(const std::string& path, const TFileFacts& asRead) override;
    // The sources stored and not deleted yet go now (the stores are over).
    void DeleteStoredSources();
    // Sets an existing destination file aside as a dated version. False when
    // it is still in the way (the caller must then not overwrite it), with
    // the reason in errorCode.
    virtual bool SaveFileVersion(const std::string& file, int& errorCode) = 0;
    virtual void DeleteObsoleteFiles(TIndexSide side) = 0;
    // Whether the last file handed over was left as it is for the other
    // side: a synchronise run's file whose counterpart the user deleted, or
    // whose copy there is newer (that side's pass carries it over). Such a
    // file was not synchronised by this step. Reading clears it.
    bool TakeLeftAlone() { return std::exchange(leftAlone_, false); }
    // Synchronise: the other side's index holds the file, so it was there
    // at the last run; a counterpart missing now was deleted by the user.
    // The one test of the scan and of whatever stores ahead of it.
    bool DeletedOnOtherSide(std::string_view file, TIndexSide side) { return index_.DeletedOnOtherSide(file, side); }
    // How helper threads look at the stored copies of a folder's files
    // ahead of the scan; empty when the storage has no such look. The look
    // only reads, and reads nothing of the task.
    virtual TTargetLook TargetLook(TIndexSide side);
    // The scan enters a folder whose files it hands over forward next, in
    // order (`included`: whether its filters take a file). A storage may
    // prepare their stores on the helpers' threads; what shows before the
    // scan reaches a file is only a whole copy of a file its filters take,
    // in the folder it is in or one named by SubfoldersVisited. FilesAheadDone:
    // the scan leaves the folder's files, and their listing goes.
    virtual void FilesAhead(const std::string& folder, const TFolderEntries& entries, const THelpers& helpers,
                            const std::function<bool(const TDirEntry&)>& included);
    virtual void FilesAheadDone() {}
    // The subfolders of the folder the scan entered that it will visit (its
    // filters take them; each ends in "/"), named before its files.
    virtual void SubfoldersVisited(std::vector<std::string> folders);
    // A folder read ahead that the scan visits after the folders named
    // before, entered with FilesAhead once the scan gets there.
    virtual void FilesLater(const std::string& folder, const TFolderEntries& entries, const THelpers& helpers,
                            const std::function<bool(const TDirEntry&)>& included);
    // An encrypting run: true when the storage has helpers make its
    // encrypted files with `make` (as FilesAhead prepares copies) and put
    // them in place ahead of the scan. The scan then takes, for each file
    // it meets, what was made of it (EncryptedAhead), before it looks at the
    // stored copy: one a helper put in place already took a free name, so
    // nothing was stored there before this run. Where the scan stores the
    // file, the encryptor only logs its work and StoreFileEncrypted puts
    // that one in place instead of the temporary file; where it does not,
    // LetGoEncryptedAhead. An empty `make` ends the helpers (before the
    // encryptor goes).
    enum class TMadeAhead { None, Made, InPlace };
    virtual bool EncryptsAhead(TMakeAhead /*make*/) { return false; }
    virtual TMadeAhead EncryptedAhead(const std::string& /*file*/) { return TMadeAhead::None; }
    virtual void LetGoEncryptedAhead() {}
    // The file changed while it was read ahead: what a helper put in place
    // for it goes again, and what was made of it is let go.
    virtual void DropEncryptedAhead(const std::string& /*file*/) {}
    // The next StoreFileEncrypted stores a file this process encrypted
    // (no program made it): the storage names that work where it stores it.
    void NextEncryptedInProcess(bool inProcess) { encryptedInProcess_ = inProcess; }
    // The next StoreFileEncrypted (or StoreFileArchive) puts the whole copy
    // under a temporary name beside its target first and runs `placing`
    // with it, just before the copy takes its name (TStoreTarget::Put);
    // `seen`: what lay under that name when the copy was judged, which is
    // all it may replace.
    void NextPlacing(TBeforeNamed placing, const TFileFacts& seen)
    {
        nextPlacing_ = std::move(placing);
        nextSeen_ = seen;
    }
    // Why a file whose copy goes to `destination` is not stored where no
    // step's line named it: the folder it goes into could not be made in
    // this run. Empty otherwise.
    virtual std::string LeftOutReason(const std::string& /*destination*/) const { return {}; }
    // Where a source file is stored (index entries use these paths); a
    // local folder unless overridden.
    virtual std::string DestinationPath(const std::string& sourceFile);
    // What is stored under that path: whether it is there and its size.
    virtual TFileFacts DestinationFileFacts(const std::string& path);

    // The run's index; the calls below are its entries' short forms.
    TRunIndex& Indexes() { return index_; }
    bool IndexEnabled() const { return index_.Enabled(); }
    bool IndexLoaded(TIndexSide side) const { return index_.Loaded(side); }
    TIndexFileItem* FindIndexItem(std::string_view path, TIndexSide side) { return index_.Find(path, side); }
    // Marks the entry met by this run, without reading its date.
    void MarkIndexSeen(std::string_view path, TIndexSide side) { index_.MarkSeen(path, side); }
    void SetIndexDate(std::string_view path, TIndexSide side, platform::TDateTime date)
    {
        index_.SetDate(path, side, date);
    }
    void RecordIndex(std::string_view path, TIndexSide side, const TFileFacts& source, std::int64_t storedSize = -1)
    {
        index_.Record(path, side, source, storedSize);
    }
    void RecordIndex(TIndexFileItem& item, TIndexSide side, const TFileFacts& source, std::int64_t storedSize = -1)
    {
        index_.Record(item, side, source, storedSize);
    }

protected:
    void LeaveAlone() { leftAlone_ = true; }
    // A store step's outcome, kept for the scan's call that asked for it
    // (ProcessScannedFileForward and Backward), left alone as it says.
    TStoreOutcome Stepped(const TStoreOutcome& outcome)
    {
        if (outcome.leftAlone) LeaveAlone();
        lastStep_ = outcome;
        return outcome;
    }
    // A step that judged the file itself and stored nothing: left as it is,
    // alone where it said so.
    TStoreOutcome Outcome(bool stored)
    {
        TStoreOutcome outcome;
        outcome.result = stored ? TStoreResult::Stored : TStoreResult::Skipped;
        outcome.leftAlone = TakeLeftAlone();
        return outcome;
    }
    // The outcome of the step just taken: as its store told it, else as its
    // answer says.
    TStoreOutcome StepOutcome(bool stored)
    {
        if (std::optional<TStoreOutcome> last = std::exchange(lastStep_, std::nullopt)) return *last;
        return Outcome(stored);
    }
    bool LeftAlone() const { return leftAlone_; }
    // The intent of a carry, journalled before its copy takes its name; see
    // TRunIndex::IntendCarry.
    void IntendCarry(const std::string& from, const std::string& to, TIndexSide side, const TFileFacts& source,
                     const std::string& temporary)
    {
        index_.IntendCarry(from, to, side, source, temporary, to);
    }
    void CarryPlaced() { index_.CarryPlaced(); }
    void SettleIntent(bool recorded) { index_.SettleIntent(recorded); }

    TTask& Task;
    TRunContext& Run;
    bool encryptedInProcess_ = false;
    TBeforeNamed nextPlacing_;
    std::optional<TFileFacts> nextSeen_;  // none: nothing was judged, whatever lies there is replaced

private:
    // What the run stored is on the disk, before sources go.
    bool MovedDurable() { return index_.Flush(TIndexSide::Forward); }

    TRunIndex index_;
    TMovedSources movedSources_;
    bool leftAlone_ = false;
    std::optional<TStoreOutcome> lastStep_;
};

// The destination kind that no task dialog offers: it stores nothing, and
// every operation answers that it failed.
class TCdDvdStorage : public TCustomStorage {
public:
    using TCustomStorage::TCustomStorage;

    bool Open() override { return true; }
    void Close() override {}
    bool PrepareFolderForward(const std::string&) override { return false; }
    bool PrepareFolderBackward(const std::string&) override { return false; }
    bool ProcessFileForward(const std::string&) override { return false; }
    bool ProcessFileBackward(const std::string&) override { return false; }
    bool StoreFileEncrypted(const std::string&, std::string&) override { return false; }
    bool StoreIndexFile(const std::string&, TIndexSide) override { return false; }
    bool StoreSingleArchive(std::string&) override { return false; }
    bool StoreFileArchive(const std::string&, std::string&) override { return false; }
    bool StoreSingleArchiveEncrypted(std::string&) override { return false; }
    bool FetchIndexFile(const std::string&, std::string&, TIndexSide) override { return false; }
    bool PrepareIndexUpload(const std::string&, std::string&, TIndexSide) override { return false; }
    bool DeleteIndexFile(TIndexSide) override { return false; }
    bool SaveFileVersion(const std::string&, int& errorCode) override;
    void DeleteObsoleteFiles(TIndexSide) override {}
};
