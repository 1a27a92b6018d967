#pragma once

// Whether a file is stored over the copy of it on the other side: the one
// rule of the local and FTP storages, for what the scan stores and for what
// helpers copy ahead of it. It comes after the synchronise test that leaves
// a file alone whose counterpart the user deleted
// (TCustomStorage::DeletedOnOtherSide).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backup/model/FileUtils.h"
#include "backup/runner/index/IndexList.h"
#include "backup/runner/log/RunContext.h"
#include "platform/core/DateTime.h"

class TTask;

enum class TStoreVerdict {
    Store,            // nothing stored yet, or the source is newer
    StoreResized,     // equal dates, but the stored copy has another size
    OverwriteNewer,   // an older source over a newer copy, as the task allows
    OverwriteBigger,  // equal dates and a bigger source, as the task allows
    SkipOlder,        // an older source
    SkipBigger,       // equal dates and a bigger source, kept as the task asks
    OverwriteEmpty,   // an empty source over a copy that holds bytes, as the task allows
    SkipEmpty,        // an empty source over a copy that holds bytes, kept as the task asks
    SkipQuietly,      // synchronise: the other side is newer, its own pass carries it over
    SkipUnchanged,
    // Synchronise: both sides changed since the last run, or the index cannot
    // tell which did. Unless both hold the same bytes, the storage keeps the
    // later edit in place and the other beside it, under a name of its own.
    Conflict,
    // Synchronise: the copy kept the time it had at the last run but not
    // its size. No edit does that (a disk that lost what it acknowledged
    // does): it is mended from the source.
    Mend,
    // Synchronise: the source is damaged so (Mend): never carried over.
    Damaged,
    // Synchronise: the copy holds exactly what the last carry to it
    // replaced (a rename the disk lost, a copy of the side put back): it is
    // stale, not edited, and is mended from the source.
    Stale,
    // Synchronise: the source is stale so (Stale): never carried over.
    StaleSource,
};

// The stored copy as looked at.
struct TStoredCopy {
    bool exists = false;
    std::int64_t size = -1;         // -1: not known (a listing without sizes)
    platform::TDateTime date = 0;   // its own last-write time; 0: not known
    std::int64_t writeTime = 0;     // the same in nanoseconds since 1970; 0: not known
    // The source's own bytes; an encrypted or archived copy is not, and is
    // judged by what the index recorded of it.
    bool plain = true;
    // Which file it is and its last change (nanoseconds since 1970); 0:
    // not known.
    std::int64_t changeTime = 0;
    std::uint64_t inode = 0;
};

// The lines of a copy or of a move.
struct TStoreTexts {
    bool move;
    std::string_view emptyGoOn, emptyGoOnKey;
    std::string_view emptySkip, emptySkipKey;
    std::string_view announce, announceKey;
    std::string_view failure, failureKey;
};
extern const TStoreTexts kCopyTexts;
// A copy cut short because the run is stopping: no fault of the file's.
std::string StoppedBeforeStoringText(const std::string& target);
extern const TStoreTexts kMoveTexts;

class TStoreDecision {
public:
    explicit TStoreDecision(const TTask& task) : task_(task) {}

    // `recorded`: with the side's index loaded, what it holds for the copy
    // (date 0 for none): the source's date and facts at its last store, which
    // then stand for the copy's. Times are compared to the nanosecond where
    // both sides have them, else by the date's two-second steps. Every kind
    // of copy (plain, encrypted, archived; local or on a server) is judged
    // here, the empty-source and the bigger-source rules included, before
    // anything of the copy is set aside.
    TStoreVerdict Judge(const TFileFacts& source, const TStoredCopy& copy,
                        const std::optional<TIndexRecord>& recorded) const;
    // Synchronise: each side's file against what its own side's index
    // recorded of it at the last run (none: not known, so taken for
    // changed). Any other size or time is a change, whichever way the time
    // moved; only time tells nothing about which side changed.
    TStoreVerdict JudgeSynchronised(const TFileFacts& source, const std::optional<TIndexRecord>& sourceRecorded,
                                    const TStoredCopy& copy, const std::optional<TIndexRecord>& copyRecorded) const;
    // Synchronise: the file kept the time its own side's index recorded,
    // to the precision its file system keeps, but not the size, and
    // nothing touched it since the run placed or met it: the same file,
    // with the change time recorded then. Where the change time cannot
    // show that (not recorded, or kept in whole seconds, in which a second
    // save leaves it as it was), the file counts as edited.
    static bool DamagedSinceRecorded(const std::optional<TIndexRecord>& recorded, const TFileFacts& file);
    // Synchronise: the file holds exactly the size and time of what the
    // last carry to its side replaced.
    static bool StaleSinceRecorded(const std::optional<TIndexRecord>& recorded, const TFileFacts& file);
    // Whether a copy placed with the source's time keeps it, to the
    // precision its file system keeps.
    static bool KeptTime(const TFileFacts& source, const TFileFacts& placed);
    static bool Stores(TStoreVerdict verdict)
    {
        return verdict == TStoreVerdict::Store || verdict == TStoreVerdict::StoreResized
               || verdict == TStoreVerdict::OverwriteNewer || verdict == TStoreVerdict::OverwriteBigger
               || verdict == TStoreVerdict::OverwriteEmpty || verdict == TStoreVerdict::Mend
               || verdict == TStoreVerdict::Stale;
    }
    // The warning and skipping lines (and alerts) of a verdict, in the
    // words of a copy or of a move as the task does;
    // `logUnchanged`: whether an unchanged file may be logged at all.
    void Tell(TStoreVerdict verdict, const std::string& from, const std::string& to, TRunContext& run,
              bool logUnchanged) const;

    // What the index holds of the copy once the verdict is carried out (a
    // failed store keeps its entry as it was): the source's date and facts
    // once it is stored or found unchanged; where the source was left
    // aside, the entry as it was, or the copy's own facts where there was
    // none, so that the next run judges it the same. None: the entry stays
    // as it is. `storedSize`: the size of what was stored, where that is
    // not the source's own bytes.
    static std::optional<TIndexRecord> IndexAfter(TStoreVerdict verdict, const TFileFacts& source,
                                                  const TStoredCopy& copy, bool hasEntry,
                                                  std::int64_t storedSize = -1);

private:
    // Whether the source changed against the copy, and how.
    TStoreVerdict JudgeChange(const TFileFacts& source, const TStoredCopy& copy,
                              const std::optional<TIndexRecord>& recorded) const;
    // Whether the copy holds bytes, which an empty source would lose.
    static bool HoldsBytes(const TStoredCopy& copy, const std::optional<TIndexRecord>& recorded);
    // A store of an empty source over a copy that holds bytes, as the task says.
    TStoreVerdict WithEmptySourceRule(TStoreVerdict verdict, const TFileFacts& source, const TStoredCopy& copy,
                                      const std::optional<TIndexRecord>& recorded) const;

    const TTask& task_;
};
