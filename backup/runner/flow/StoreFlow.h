#pragma once

// One file's store, the same on every road: the stored copy looked at,
// judged (TStoreDecision) and the verdict told; what it replaces set aside
// and put back where the new copy is not placed; the journal's intent
// written before the copy takes its name; the copy placed, the versions'
// quota kept, the index recorded, progress and left-out files counted, and
// a moved source handed over. The storage only does the steps that touch
// the destination (TStoreTarget).

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "backup/model/FileUtils.h"
#include "backup/runner/index/IndexList.h"
#include "backup/runner/log/RunContext.h"
#include "backup/runner/flow/SourceRead.h"
#include "backup/runner/flow/StoreDecision.h"
#include "backup/runner/flow/StoreTarget.h"

class TRunIndex;
class TTask;

// How one store step ended. A skipped file was judged and left as it is on
// purpose; a failed one was meant to be stored and was not.
enum class TStoreResult { Stored, Skipped, Failed };

struct TStoreRequest {
    std::string from, to;
    TIndexSide side = TIndexSide::Forward;
    const TStoreTexts* texts = &kCopyTexts;
    TFileFacts source;  // as looked at before the store
    const TFileFacts* knownTarget = nullptr;  // what a helper found at the destination
    // Judged by both sides' indexes (a synchronise run's copy): each side's
    // entry then holds its own file's facts.
    bool synchronised = false;
    bool logUnchanged = true;
};

// A folder of a side whose counterpart on the other is made where it is
// missing. Each path with its trailing "/"; the roots are the sides'.
struct TFolderStep {
    std::string folder, counterpart;
    TIndexSide side;  // the counterpart's
    std::string root, otherRoot;  // the counterpart's side's, the folder's
};

struct TStoreOutcome {
    TStoreResult result = TStoreResult::Failed;
    // Left as it is for the other side's pass (TCustomStorage::LeaveAlone).
    bool leftAlone = false;
    // Both sides hold the same bytes (a synchronise run), and the copy as looked at.
    bool same = false;
    // The source was damaged and the copy, sound, was put in its place.
    bool mended = false;
    TFileFacts target;
    // The carried copy as it lies in place (Exists false: not looked at).
    TFileFacts placed;
    // What the index holds of the copy once the verdict is carried out.
    std::optional<TIndexRecord> indexAfter;
    bool sourceLeft = false;
};

class TStoreFlow {
public:
    TStoreFlow(const TTask& task, TRunContext& run, TRunIndex& index, TSourceHandOver& sources, TStoreTarget& target);
    // A flow for the copies the run makes itself only (JudgeMade, RecordMade).
    TStoreFlow(const TTask& task, TRunContext& run, TRunIndex& index, TSourceHandOver& sources);

    // The whole step: a file a synchronise run leaves as it is set apart
    // first (LeftAsItIs), then the store, the index recorded (a file left out keeps
    // its entry, met, so that the next run tries again and nothing takes
    // it for obsolete), progress, left-out files and the moved source.
    TStoreOutcome StoreFile(const TStoreRequest& request);

    // A synchronise run keeps the folders below the roots in the index as it
    // keeps files: whether the counterpart is to be made, false where the
    // user deleted it on the other side since the last run (both entries
    // then stay, so it stays deleted).
    bool FolderWanted(const TFolderStep& step);
    // The counterpart is there: both entries met, new ones dated now (a
    // folder's date does not matter, so an unchanged run changes nothing).
    void FolderEnsured(const TFolderStep& step);

    // Whether the name of the file has room for the ending of the copy the
    // run makes of it (an encrypted copy's; an archive of its own is named
    // to fit, the run's one archive holds every name whole).
    static bool CarriesEnding(const TTask& task, const std::string& path);
    // Where it has not, the file is left out: told, counted, its entry met.
    // Whether it has.
    bool NameFits(const TStoreRequest& request);

    // A copy the run makes of its own (encrypted, or an archive of the
    // file) and the storage only puts in place: judged as every copy is,
    // by what the index recorded of it (`copy`: what lies under `stored`,
    // its name), and the verdict told; where it is not to be made again,
    // the index settled. Whether it is to be made and stored.
    bool JudgeMade(const TStoreRequest& request, const std::string& stored, const TFileFacts& copy);
    // Whether the copy was made from one whole read of the file: `asRead`,
    // the file as the making left it, is what lies there still. A file
    // changed meanwhile is told and left out (TRunContext::FileChangedWhileRead).
    // `taken`: what the maker read of it, where it tells (a file that grew).
    bool MadeFromWhole(const std::string& file, const TFileFacts& asRead,
                       const std::optional<TReadTaken>& taken = std::nullopt);
    // In a run that journals, what the storage runs just before the made
    // copy takes its name `stored` (TCustomStorage::NextPlacing): the
    // intent, which RecordMade settles. None otherwise.
    TBeforeNamed PlacingMade(const TStoreRequest& request, const std::string& stored);
    // It was put in place, or not: the index, left-out files and the moved
    // source (`asLeft`: as the making left it). `copy`: what lies there now;
    // `leftOutReason`: why it is not stored, for its line (TCustomStorage::LeftOutReason).
    void RecordMade(const TStoreRequest& request, bool stored, const TFileFacts& copy, const TFileFacts& asLeft,
                    const std::string& leftOutReason = {});

    // The run's one archive, made after the scan. A file it left out, and why.
    void ArchiveLeftOut(const std::string& file, const std::string& reason);
    // Once the archive is stored (`stored`), or not: the file's entry, where
    // the index tracks it (`request.to` not empty). A file not in the archive
    // keeps its entry as it was, met; it is not counted here (a file the
    // archive left out is, by ArchiveLeftOut).
    void RecordArchived(const TStoreRequest& request, bool stored);
    // A move's source the stored archive holds (`asLeft`: as the archiver
    // left it), handed over to be deleted.
    void HandOverArchived(const std::string& file, const TFileFacts& asLeft);

private:
    // Before the store, in a synchronise run: a conflict copy this program
    // made stays on its own side, remembered by that side's index; a file
    // the user deleted on the other side since the last run (its entry
    // there, its counterpart gone) is neither carried over nor deleted, and
    // both entries stay for the runs to come. Whether it is left so.
    bool LeftAsItIs(const TStoreRequest& request);
    bool KeepsFolder(const TFolderStep& step) const;
    // The one count of a file the run was asked to store and did not.
    void LeftOut(const std::string& file, const std::string& reason);
    std::optional<TIndexRecord> SourceRecorded(const TStoreRequest& request);
    TStoreOutcome Store(const TStoreRequest& request, const std::optional<TIndexRecord>& sourceRecorded,
                        const std::optional<TIndexRecord>& entry);
    void Record(const TStoreRequest& request, const TStoreOutcome& outcome);
    // What a carry does with the file it replaces: a version (as the task
    // keeps them), or set aside under a marked name beside it (the losing
    // edit of a conflict, a damaged or a stale file).
    enum class TCarry { Replace, Conflict, Damaged, Stale };
    TStoreOutcome Mend(const TStoreRequest& request, const TFileFacts& target,
                       const std::optional<TIndexRecord>& recorded, TCarry why);
    void Carry(const TStorePlace& place, const TFileFacts& source, const TFileFacts& target, TCarry kind,
               bool synchronised, TStoreOutcome& outcome);
    // Before the copy takes its name: whether it holds as many bytes as the
    // look saw (a short copy is a torn read or a disk that lost writes),
    // read from one state of the source (SourceReadWhole).
    bool WrittenWhole(const TStorePlace& place, const TFileFacts& source, const std::string& temporary);
    // Once it is in place: whether it took the name; what lies there is
    // what the index records (where the disk did not keep the time set,
    // that is told once for the side).
    bool LookedAtPlaced(const TStorePlace& place, const TFileFacts& source, const TFileFacts& target,
                        TStoreOutcome& outcome);

    const TTask& task_;
    TRunContext& run_;
    TRunIndex& index_;
    TSourceHandOver& sources_;
    TStoreTarget* target_;  // none: the run makes its copies itself
    TStoreDecision decision_;
    std::array<std::atomic<bool>, 2> timesToldFor_{};  // by side
};
