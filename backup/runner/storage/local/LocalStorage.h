#pragma once

// The storage of a task whose destination is a folder on a local,
// removable or network drive: does the steps of each file's store that the
// store flow (TStoreFlow) decides and records, verifies copies, moves the
// worker's temporary archives into place, keeps
// the index files, dated versions and obsolete files. Its parts: the
// folders held open (DestinationFolders), folders made (FolderMaker, also
// ahead of the scan: FoldersAhead), waiting for free space (FreeSpaceWait),
// dated copies (DatedCopies), a crash's leftovers (CopyLeftovers) and the
// changes noted (StoredChanges).

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backup/model/FileUtils.h"
#include "backup/model/VolumeProbe.h"
#include "backup/runner/storage/CopyLeftovers.h"
#include "backup/runner/storage/DatedCopies.h"
#include "backup/runner/files/DestinationFolders.h"
#include "backup/runner/storage/FolderMaker.h"
#include "backup/runner/storage/FoldersAhead.h"
#include "backup/runner/storage/FreeSpaceWait.h"
#include "backup/runner/helpers/RatePacer.h"
#include "backup/runner/files/RootGuard.h"
#include "backup/runner/files/SideLock.h"
#include "backup/runner/flow/StoreDecision.h"
#include "backup/runner/flow/StoreFlow.h"
#include "backup/runner/flow/StoreTarget.h"
#include "backup/runner/index/StoredChanges.h"
#include "backup/runner/helpers/CopyAhead.h"
#include "backup/runner/storage/Storage.h"

class TLocalStorage : public TCustomStorage, private TStoreTarget {
public:
    TLocalStorage(TTask& task, TRunContext& run);

    // A destination root that cannot be made ends the run at once, with
    // its one line: nothing could be stored into it.
    bool Open() override;
    void Close() override {}
    bool PrepareFolderForward(const std::string& folder) override;
    bool PrepareFolderBackward(const std::string& folder) override;
    bool ProcessFileForward(const std::string& file) override;
    bool ProcessFileBackward(const std::string& file) override;
    TStoreOutcome ProcessScannedFileForward(const std::string& file, const TFileFacts& source,
                                            const TFileFacts* target) override;
    TTargetLook TargetLook(TIndexSide side) override;
    // New files of a plain copy are copied ahead into unnamed files, also
    // of folders the scan comes to later; the store only links them in.
    // From the first call on, the helpers also remove the dated copies the
    // quotas decide to remove (TDatedCopies::RemoveWithHelpers).
    void FilesAhead(const std::string& folder, const TFolderEntries& entries, const THelpers& helpers,
                    const std::function<bool(const TDirEntry&)>& included) override;
    void FilesAheadDone() override;
    void SubfoldersVisited(std::vector<std::string> folders) override;
    void FilesLater(const std::string& folder, const TFolderEntries& entries, const THelpers& helpers,
                    const std::function<bool(const TDirEntry&)>& included) override;
    TStoreOutcome ProcessScannedFileBackward(const std::string& file, const TFileFacts& source,
                                             const TFileFacts* target) override;
    // Encrypted files are made ahead like copies, in unnamed files.
    bool EncryptsAhead(TMakeAhead make) override;
    TMadeAhead EncryptedAhead(const std::string& file) override;
    void LetGoEncryptedAhead() override { takenAhead_.reset(); }
    void DropEncryptedAhead(const std::string& file) override;
    bool StoreFileEncrypted(const std::string& file, std::string& temporary) override;
    bool StoreIndexFile(const std::string& indexFile, TIndexSide side) override;
    bool StoreSingleArchive(std::string& temporary) override;
    bool StoreFileArchive(const std::string& file, std::string& temporary) override;
    bool StoreSingleArchiveEncrypted(std::string& temporary) override;
    bool FetchReplacedArchive(bool encrypted, std::string& path, bool& copied) override;
    bool KeepReplacedArchive(bool encrypted) override;
    bool FetchIndexFile(const std::string& name, std::string& path, TIndexSide side) override;
    bool PrepareIndexUpload(const std::string& name, std::string& path, TIndexSide side) override;
    bool DeleteIndexFile(TIndexSide side) override;
    std::string IndexRoot(TIndexSide side) const override { return SideRoot(side); }
    TSideHold HoldSide(TIndexSide side) override;
    void LetGoSides() override;
    // One flush of each file system the run wrote to, both sides' alike.
    TStoredFlush FlushStored(TIndexSide side) override;
    // The same without waiting for the quota's removals under way.
    TStoredFlush FlushPlaced(TIndexSide side) override;
    // What killed runs left of copies of the index file.
    void RemoveIndexLeftovers(TIndexSide side) override;
    bool SaveFileVersion(const std::string& file, int& errorCode) override;
    void DeleteObsoleteFiles(TIndexSide side) override;
    // The dated paths; empty when their folder cannot be made (the run then stops).
    virtual std::string MakeObsoletePath(const std::string& file, const std::string& root);
    virtual std::string MakeVersionPath(const std::string& file);

    // The folder exists afterwards; a new one gets the template folder's
    // times and attributes. The root is where the folder must stay. A folder
    // that could not be made is reported once and not tried again in the
    // run, nor any below it: false for them at once.
    bool EnsureFolder(const std::string& folder, const std::string& templateFolder, const std::string& root);
    // Whether a root the run opened no longer lies under its name: told
    // once, and the run stops.
    bool RootLeft();
    std::string LeftOutReason(const std::string& destination) const override;
    // False when verification is on and the copy differs from its source,
    // as the medium holds it (what the cache holds of it dropped first).
    // `copy`: where the copy of `to` lies still (empty: under `to`).
    bool CompareCopy(const std::string& from, const std::string& to, const std::string& copy = {});
    void WaitForFreeSpace(const std::string& from, const std::string& to);
    // The same with the source's size already known for the first look.
    void WaitForFreeSpace(const std::string& from, const std::string& to, std::int64_t sourceSize);
    // The copy's folder is opened beneath `root` without following links.
    // Virtual so tests can make the copy itself fail or throw.
    virtual bool CopyFileTo(const std::string& from, const std::string& to, int& errorCode, const std::string& root);
    // `from` is taken from beneath `fromRoot` (empty: a file of the run's
    // own work folder), `to` put beneath `toRoot`, never through a link.
    // A rename moves it; a copy is followed by deleting `from` at once, or,
    // where `sourceLeft` is given, it is left for the caller to hand over
    // (a move's source goes only once its copy is durable), and set. Onto
    // another file system such a move takes the copy made ahead of `from`
    // while `asRead` (the source as the move looked at it) is the file the
    // copy was read from.
    // `seen`: what the store decided over under `to` (platform::files::takeName).
    bool MoveFileTo(const std::string& from, const std::string& to, int& errorCode, const std::string& fromRoot,
                    const std::string& toRoot, bool* sourceLeft = nullptr, const TFileFacts* asRead = nullptr,
                    const platform::files::SeenTarget& seen = {});
    // Makes the folder (and those above it) beneath the root, new ones 0700.
    // `made` (when given) is set when the folder itself was new; `opened`
    // (when given) gets it opened for reading.
    bool ForceFolder(const std::string& folder, const std::string& root, int& errorCode, bool* made = nullptr,
                     platform::UniqueFd* opened = nullptr);

    bool HandleObsoleteFile(const std::string& file, TIndexSide side);
    void DeleteEmptyObsoleteFolders(const std::string& folder, const std::string& root);
    bool DeleteEmptyFolder(const std::string& folder, const std::string& root);
    bool DeleteFileLogged(const std::string& file, const std::string& root);
    static bool FolderHasNoEntries(const std::string& folder);

    void SetVolumeProbe(TVolumeProbe probe) { space_.SetVolumeProbe(std::move(probe)); }

    // The destination root, and the root of a side: the destination root
    // (forward) or the first source folder (backward).
    std::string DestinationRoot() const;
    std::string SideRoot(TIndexSide side) const;

protected:
    // Marks a conflict copy, still under its temporary name, with the file
    // it was made of. Virtual so tests can end the run at that instant.
    virtual void MarkConflictCopy(const std::string& copy, const std::string& root, const std::string& origin);
    // The journal's intent of a carry (TStoreTarget); tests end the run there too.
    void JournalIntent(const TStorePlace& place, const TFileFacts& source, const std::string& temporary) override;
    // Log line and alert with the same text; the answer.
    int Report(TLogType type, TAlertKind kind, const std::string& text, const std::string& buttons = "CS");
    std::int64_t RateLimit() const;
    // The rate limit over the whole run; Paced counts a file just written.
    TRatePacer& Pacer();
    void Paced(const std::string& written);
    // The store flow's first step (TStoreTarget); tests make it throw.
    std::optional<TFileFacts> LookAtCopy(const TStorePlace& place, const TFileFacts* known) override;

private:
    // The store flow's other steps (TStoreTarget).
    bool CopyThere(const TStorePlace& place) override;
    bool FolderThere(const std::string& folder) override;
    bool SameBytes(const TStorePlace& place, bool whole) override;
    bool SetAside(const TStorePlace& place, bool exists, bool conflict, TSetAside& aside) override;
    void PutBack(const TStorePlace& place, TSetAside& aside) override;
    void TrimVersions(const TStorePlace& place, bool existed, const TSetAside& aside) override;
    void WaitForRoom(const TStorePlace& place, std::int64_t size) override;
    bool Put(const TStorePlace& place, const TFileFacts& source, const TFileFacts& seen, const TBeforeNamed& placing,
             bool& sourceLeft) override;
    std::optional<TFileFacts> LookAtTemporary(const TStorePlace& place, const std::string& temporary) override;
    std::optional<TFileFacts> LookAtPlaced(const TStorePlace& place) override;
    bool ReadStillStarts(const TStorePlace& place, const std::string& temporary) override;
    bool VerifyCopy(const TStorePlace& place, const std::string& temporary) override;
    void Placed(const TStorePlace& place) override;
    void ConflictKept(const std::string& aside) override;
    std::string LeftOutReason(const TStorePlace& place) const override { return LeftOutReason(place.to); }
    void JournalSettle(bool recorded) override;
    // The line of a copy that did not take its name: another file took it,
    // or the stored one changed, while the copy was made.
    static std::string NameTakenText(const std::string& from, const std::string& to);
    // The store's failure line (or, for a stopped run, its summary); false.
    bool StoreFailed(const TStorePlace& place, int error);
    // Whether the step stored the file; a file left for the other side is said so.
    // Synchronise: an edit about to lose its place to the other side's gets
    // its conflict name beside it as a second name (or a copy), so that its
    // bytes stay under some name whatever happens to the run; `aside` is
    // that name, for DropConflictCopy when the file is not replaced after
    // all. A copy a stopped run left of the same file is taken again. False
    // (with an error line) when it could not be made.
    bool SetConflictAside(const std::string& file, const std::string& root, std::string& aside);
    void DropConflictCopy(const std::string& aside, const std::string& root);
    // Gives the marked temporary copy its conflict name, never over another
    // file; 0 or the errno.
    int NameConflictCopy(const std::string& temporary, const std::string& path, const std::string& root);
    // Synchronise: a conflict copy this program made (marked so, or made in
    // this run), which stays on its own side.
    bool OwnConflictCopy(const std::string& file) const override;
    // Where the run's one archive goes: its name, or for a move (or where
    // the archive there is kept) a free one beside it.
    std::string RunArchiveTarget(const std::string& wanted);
    // Lets go of the folders and roots held open (a disk change, a folder
    // gone), and of the copies made ahead in them.
    void ForgetOpenedFolders();
    bool PlaceWorkFile(const std::string& temporary, const std::string& target, int& error, const std::string& root);
    // `ahead`: a file helpers made of the source, put in place instead of
    // the temporary one.
    bool MoveIntoPlace(const std::string& temporary, const std::string& target, const std::string& sourceFile,
                       bool perFile, TCopyAhead::Made* ahead = nullptr);
    // A file made ahead under the target's name (linked in already, or
    // now, over what is there); 0 or the errno.
    int PlaceMadeAhead(TCopyAhead::Made& made, const std::string& target, const std::string& root);
    // The copy a helper made of `from`, put in place as `to`: false when
    // there is none (or it could not be linked in, or, with `asRead`, it was
    // read from another state of the source than that), and the caller copies.
    bool PlacedCopyMadeAhead(const std::string& from, const std::string& to, const std::string& root,
                             const TFileFacts* asRead = nullptr);
    // Whether every source folder lies on another file system than the
    // destination: a move then copies each file, which helpers can do ahead.
    bool MovesAcrossFileSystems() const;
    // The destination folders the helpers copy into next, made ahead of the
    // scan (as EnsureFolder would) so that their copies go in place at once.
    void MakeFoldersAhead();
    // Keeps the stored file as a dated version while it stays under its
    // name until its replacement is whole: `kept` is the version made (a
    // second name of the file, or a copy of it on another file system),
    // for DropVersion when the file is not replaced after all; empty when
    // none was made. False when no version could be kept (the file must
    // then not be overwritten), with the reason in errorCode.
    bool KeepVersion(const std::string& file, int& errorCode, std::string& kept);
    void DropVersion(const std::string& version);
    // The quotas, kept once the newest copy of the file is in place.
    void TrimVersions(const std::string& file);
    void TrimObsolete(const std::string& file, const std::string& root);
    bool LinkOrCopyTo(const std::string& from, const std::string& to, int& errorCode, const std::string& fromRoot,
                      const std::string& toRoot);
    // The source folder a file of a move comes from.
    std::string SourceRootOf(const std::string& file) const;

    void RemoveCopyLeftovers(const std::string& file, TIndexSide side);
    // Helpers start on the folder entered once the scan stores into it.
    void StartCopyAhead(const std::string& root);
    // Whether new files are copied ahead at all (only a plain copy stores
    // a new file as a whole copy of it), or encrypted ahead.
    bool CopiesAhead(const THelpers& helpers) const;
    // Made at the first folder worth it.
    TCopyAhead& CopyAhead(const THelpers& helpers);
    // The files of a listing read ahead that the scan will store as new ones.
    std::vector<TCopyAhead::File> NewFilesToStore(const std::string& sourceFolder, const TFolderEntries& entries,
                                                  const std::function<bool(const TDirEntry&)>& included);
    // The counterpart of a folder of the side, made when missing; in a
    // synchronise run not where the user deleted it since the last run.
    bool PrepareFolder(const std::string& folder, const std::string& counterpart, TIndexSide side);
    // The store's copy is whole and about to take its name, under
    // `temporary`: whether it may. A refusal stands for the rest of the store.
    bool Placing(const std::string& temporary)
    {
        if (!placingRefused_ && placing_ && !placing_(temporary)) placingRefused_ = true;
        return !placingRefused_;
    }
    // Placing as a copy's hooks; none where the store under way has nothing
    // to do there. A copy that does not take its name after all has its
    // intent withdrawn before its temporary name goes.
    platform::files::NameHooks PlacingHook()
    {
        if (!placing_) return {};
        return {[this](const std::string& temporary) { return Placing(temporary); }, [this] { SettleIntent(false); }};
    }

    TStoreOutcome ForwardStep(const std::string& file, const TFileFacts* known, const TFileFacts* knownTarget);
    TStoreOutcome BackwardStep(const std::string& file, const TFileFacts* known, const TFileFacts* knownTarget);

    TStoreFlow flow_;
    std::optional<TRatePacer> pacer_;
    // Its parts; each made after those it works with.
    TStoredChanges changes_;
    TDestinationFolders folders_;
    TFoldersAhead foldersAhead_;
    TFolderMaker folderMaker_;
    TCopyLeftovers leftovers_;
    TDatedCopies dated_;
    TFreeSpaceWait space_;
    std::unique_ptr<TCopyAhead> copyAhead_;  // made at the first folder worth it
    TMakeAhead encryptAhead_;                 // how helpers make encrypted files, when they do
    std::optional<TCopyAhead::Made> takenAhead_;  // the encrypted file of the scan's file, made ahead
    // Copies made ahead and linked in, handed to a helper to close.
    static constexpr std::size_t kLinkedCopiesHandedOn = 32;
    std::vector<platform::UniqueFd> linkedCopies_;
    bool storingIndex_ = false;       // the index file is being copied (also for a stopped run)
    std::array<TSideLock, 2> sideLocks_;  // backward, forward: held for the run
    std::set<std::string> conflictCopies_;  // made in this run, also where no mark can be kept
    // Holds the store's placing hook for as long as the store puts its copy in
    // place, and lets go of it on every way out: the hook refers to the store's
    // own frame, which a copy that throws leaves.
    class PlacingFor {
    public:
        PlacingFor(TLocalStorage& storage, TBeforeNamed placing, platform::files::SeenTarget seen = {},
                   const TFileFacts* source = nullptr)
            : storage_(storage)
        {
            storage_.placing_ = std::move(placing);
            storage_.placingRefused_ = false;
            storage_.seen_ = seen;
            storage_.sourceLooked_ = source;
            storage_.aheadAnswer_ = 0;
        }
        ~PlacingFor()
        {
            storage_.placing_ = nullptr;
            storage_.placingRefused_ = false;
            storage_.seen_ = {};
            storage_.sourceLooked_ = nullptr;
        }
        PlacingFor(const PlacingFor&) = delete;
        PlacingFor& operator=(const PlacingFor&) = delete;

    private:
        TLocalStorage& storage_;
    };
    TBeforeNamed placing_;  // what the store under way does just before its copy takes its name
    bool placingRefused_ = false;  // and it answered that the copy may not
    platform::files::SeenTarget seen_;  // what the store under way decided over
    const TFileFacts* sourceLooked_ = nullptr;  // its source as looked at: the copy reads no further
    int aheadAnswer_ = 0;  // why a copy made ahead did not take its name
    bool keepReplacedArchive_ = false;  // the run's archive goes beside the stored one (KeepReplacedArchive)
    bool rootMoved_ = false;  // a root the run opened left its name (told once)
};
