#include "backup/runner/flow/StoreDecision.h"

#include <cmath>

#include "backup/model/TaskTypes.h"
#include "backup/runner/files/PathHelpers.h"
#include "backup/runner/log/TaskAlerts.h"

using namespace localstorage;

namespace {

const char kCopyError[] = "Can't copy file \"%s\" to \"%s\"! (Description: %s; System error code: %d).";

// Dates that went through an index file may differ by a rounding.
constexpr double kMillisecond = 1.0 / 86'400'000.0;

bool sameDate(platform::TDateTime a, platform::TDateTime b)
{
    return std::abs(a - b) <= kMillisecond;
}

// The order of a source's time and its copy's, to the precision the copy's
// file system keeps (the copy took the source's time when it was made):
// read from the copy's trailing zeros. None where it keeps whole seconds
// or less; the dates' steps tell then.
std::optional<int> orderAtCopyPrecision(std::int64_t source, std::int64_t copy)
{
    constexpr std::int64_t kSecond = 1'000'000'000;
    std::int64_t step = 1;
    while (step < kSecond && copy % (step * 10) == 0) step *= 10;
    if (step >= kSecond) return std::nullopt;
    const auto floorTo = [step](std::int64_t time) { return time - ((time % step) + step) % step; };
    const std::int64_t a = floorTo(source);
    const std::int64_t b = floorTo(copy);
    return a < b ? -1 : a > b ? 1 : 0;
}

// Whether a file no longer is what the index recorded: another time (to
// the precision its file system keeps, for a copy that took the recorded
// time when it was made) or another size.
bool changedSince(const TIndexRecord& recorded, std::int64_t writeTime, platform::TDateTime date, std::int64_t size,
                  bool isCopy)
{
    const TIndexFacts& facts = recorded.Facts;
    if (facts.SourceSize >= 0 && size >= 0 && size != facts.SourceSize) return true;
    if (facts.SourceTime != 0 && writeTime != 0) {
        if (!isCopy) return writeTime != facts.SourceTime;
        if (const std::optional<int> order = orderAtCopyPrecision(facts.SourceTime, writeTime)) return *order != 0;
    }
    return !sameDate(date, recorded.FileDate);
}

// Synchronise: a file no longer what its own side recorded of it. The
// record may have come from the other side's file when this one was
// copied from it, so times compare to the precision this one keeps.
bool changedSinceRecorded(const std::optional<TIndexRecord>& recorded, const TFileFacts& file)
{
    if (!recorded || recorded->FileDate == 0) return true;
    return changedSince(*recorded, file.WriteTime, file.DateTime, file.Size, true);
}

void report(TRunContext& run, const std::string& text)
{
    run.Log(ltWarning, text);
    run.Alert(akWarning, "CS", text);
}

}  // namespace

const TStoreTexts kCopyTexts{
    false,
    "Copying empty source file \"%s\" over non-empty destination \"%s\".",
    "strBackupFileCopyEmptySource",
    "Skipping copying empty source file \"%s\" over non-empty destination \"%s\".",
    "strBackupFileCopySkipEmptySource",
    "Copying \"%s\" to \"%s\".",
    "strBackupFileCopy",
    kCopyError,
    "strBackupFileCopyError",
};

std::string StoppedBeforeStoringText(const std::string& target)
{
    return Message("The Task was stopped before \"%s\" was stored.", "strBackupFileStoppedBeforeStored", {target});
}

const TStoreTexts kMoveTexts{
    true,
    "Moving empty source file \"%s\" over non-empty destination \"%s\".",
    "strBackupFileMoveEmptySource",
    "Skipping moving empty source file \"%s\" over non-empty destination \"%s\".",
    "strBackupFileMoveSkipEmptySource",
    "Moving \"%s\" to \"%s\".",
    "strBackupFileMove",
    "Can't move file \"%s\" to \"%s\"! (Description: %s; System error code: %d).",
    "strBackupFileMoveError",
};

TStoreVerdict TStoreDecision::Judge(const TFileFacts& source, const TStoredCopy& copy,
                                    const std::optional<TIndexRecord>& recorded) const
{
    return WithEmptySourceRule(JudgeChange(source, copy, recorded), source, copy, recorded);
}

TStoreVerdict TStoreDecision::WithEmptySourceRule(TStoreVerdict verdict, const TFileFacts& source,
                                                  const TStoredCopy& copy,
                                                  const std::optional<TIndexRecord>& recorded) const
{
    if (!Stores(verdict) || source.Size != 0 || !HoldsBytes(copy, recorded)) return verdict;
    return task_.CopyIfSourceLengthIsZero ? TStoreVerdict::OverwriteEmpty : TStoreVerdict::SkipEmpty;
}

bool TStoreDecision::HoldsBytes(const TStoredCopy& copy, const std::optional<TIndexRecord>& recorded)
{
    if (!copy.exists) return false;
    if (copy.plain && copy.size >= 0) return copy.size > 0;
    // An encrypted or archived copy has bytes of its own: the size of what
    // it was made of tells, and where that was not recorded it may hold some.
    if (recorded && recorded->Facts.SourceSize >= 0) return recorded->Facts.SourceSize > 0;
    return true;
}

TStoreVerdict TStoreDecision::JudgeChange(const TFileFacts& source, const TStoredCopy& copy,
                                          const std::optional<TIndexRecord>& recorded) const
{
    if (!copy.exists) return TStoreVerdict::Store;
    // Without an index a copy of unknown date (on a server) counts as older,
    // and so does an encrypted or archived copy, whose date is its own.
    if (!recorded && (copy.date == 0 || !copy.plain)) return TStoreVerdict::Store;
    const platform::TDateTime copyDate = recorded ? recorded->FileDate : copy.date;

    // -1: the source is older than what was stored, 1: newer.
    int order = 0;
    std::optional<int> fine;
    if (recorded && recorded->Facts.SourceTime != 0 && source.WriteTime != 0 && recorded->FileDate != 0)
        fine = source.WriteTime < recorded->Facts.SourceTime ? -1 : source.WriteTime > recorded->Facts.SourceTime;
    else if (!recorded && copy.writeTime != 0 && source.WriteTime != 0)
        fine = orderAtCopyPrecision(source.WriteTime, copy.writeTime);
    if (fine)
        order = *fine;
    else if (!sameDate(source.DateTime, copyDate))
        order = source.DateTime > copyDate ? 1 : -1;
    if (order > 0) return TStoreVerdict::Store;
    if (order < 0) {
        return task_.BackupOverwriteNeverDestination ? TStoreVerdict::OverwriteNewer : TStoreVerdict::SkipOlder;
    }

    if (!copy.plain) {
        // Rewritten within the same time step, or a stored copy changed
        // or damaged since: what the index recorded tells.
        const TIndexFacts& facts = recorded->Facts;
        if (facts.SourceSize >= 0 && source.Size > facts.SourceSize)
            return task_.OptionsDontSkipIfDateEqButSrcBiggerDst ? TStoreVerdict::OverwriteBigger
                                                                : TStoreVerdict::SkipBigger;
        if (facts.SourceSize >= 0 && facts.SourceSize != source.Size) return TStoreVerdict::StoreResized;
        if (facts.StoredSize >= 0 && copy.size >= 0 && facts.StoredSize != copy.size)
            return TStoreVerdict::StoreResized;
        return TStoreVerdict::SkipUnchanged;
    }
    // Dates of whole seconds (or two): a file rewritten within one shows
    // only by its size.
    if (copy.size == source.Size) return TStoreVerdict::SkipUnchanged;
    if (copy.size >= 0 && source.Size < copy.size) return TStoreVerdict::StoreResized;
    // A bigger source, or a copy whose size is not known.
    return task_.OptionsDontSkipIfDateEqButSrcBiggerDst ? TStoreVerdict::OverwriteBigger : TStoreVerdict::SkipBigger;
}

TStoreVerdict TStoreDecision::JudgeSynchronised(const TFileFacts& source,
                                                const std::optional<TIndexRecord>& sourceRecorded,
                                                const TStoredCopy& copy,
                                                const std::optional<TIndexRecord>& copyRecorded) const
{
    if (!copy.exists) return TStoreVerdict::Store;
    TFileFacts copyFacts{true, copy.size, copy.date, copy.writeTime};
    copyFacts.Inode = copy.inode;
    copyFacts.ChangeTime = copy.changeTime;
    // Damage is no edit: never carried, and mended from the sound side.
    if (DamagedSinceRecorded(sourceRecorded, source)) return TStoreVerdict::Damaged;
    if (DamagedSinceRecorded(copyRecorded, copyFacts)) return TStoreVerdict::Mend;
    bool sourceChanged = changedSinceRecorded(sourceRecorded, source);
    bool copyChanged = changedSinceRecorded(copyRecorded, copyFacts);
    // A stale file is no edit either; where the other side changed, that
    // edit is carried over it as over any unchanged file.
    const bool sourceStale = StaleSinceRecorded(sourceRecorded, source);
    const bool copyStale = StaleSinceRecorded(copyRecorded, copyFacts);
    if (sourceStale != copyStale) {
        if (copyStale) {
            if (!sourceChanged) return TStoreVerdict::Stale;
            copyChanged = false;
        } else {
            if (!copyChanged) return TStoreVerdict::StaleSource;
            sourceChanged = false;
        }
    }
    if (sourceChanged && copyChanged) return TStoreVerdict::Conflict;
    if (sourceChanged) return WithEmptySourceRule(TStoreVerdict::Store, source, copy, copyRecorded);
    // Only the other side changed: its own pass carries it over.
    if (copyChanged) return TStoreVerdict::SkipQuietly;
    return TStoreVerdict::SkipUnchanged;
}

bool TStoreDecision::DamagedSinceRecorded(const std::optional<TIndexRecord>& recorded, const TFileFacts& file)
{
    // Only what was recorded to the nanosecond tells: a date's two-second
    // steps would take a quick edit for damage.
    if (!recorded || recorded->FileDate == 0) return false;
    const TIndexFacts& facts = recorded->Facts;
    if (facts.SourceSize < 0 || facts.SourceTime == 0 || file.Size < 0 || file.WriteTime == 0
        || file.Size == facts.SourceSize)
        return false;
    // Any write, truncation or time set moves the change time, which
    // nothing can set back: unmoved, nobody touched the file. A change
    // time of whole seconds (or two) tells nothing of a save within its step.
    constexpr std::int64_t kSecond = 1'000'000'000;
    if (facts.ChangeTime == 0 || file.ChangeTime != facts.ChangeTime || facts.ChangeTime % kSecond == 0
        || (facts.Inode != 0 && file.Inode != facts.Inode))
        return false;
    const std::optional<int> order = orderAtCopyPrecision(facts.SourceTime, file.WriteTime);
    return order ? *order == 0 : file.WriteTime == facts.SourceTime;
}

bool TStoreDecision::StaleSinceRecorded(const std::optional<TIndexRecord>& recorded, const TFileFacts& file)
{
    if (!recorded || recorded->FileDate == 0) return false;
    const TIndexFacts& facts = recorded->Facts;
    if (facts.ReplacedSize < 0 || facts.ReplacedTime == 0 || file.WriteTime == 0) return false;
    // What the carry put there would be no edit either.
    if (facts.ReplacedSize == facts.SourceSize && facts.ReplacedTime == facts.SourceTime) return false;
    return file.Size == facts.ReplacedSize && file.WriteTime == facts.ReplacedTime;
}

bool TStoreDecision::KeptTime(const TFileFacts& source, const TFileFacts& placed)
{
    if (source.WriteTime == 0 || placed.WriteTime == 0) return sameDate(source.DateTime, placed.DateTime);
    if (const std::optional<int> order = orderAtCopyPrecision(source.WriteTime, placed.WriteTime)) return *order == 0;
    // Whole seconds or more: the date's steps tell.
    return sameDate(source.DateTime, placed.DateTime);
}

void TStoreDecision::Tell(TStoreVerdict verdict, const std::string& from, const std::string& to, TRunContext& run,
                          bool logUnchanged) const
{
    switch (verdict) {
    case TStoreVerdict::SkipOlder:
        report(run, Message("Skipping older file \"%s\" (than \"%s\").", "strBackupFileSkipOlder", {from, to}));
        break;
    case TStoreVerdict::OverwriteNewer:
        report(run, Message("Overwriting newer destination file \"%s\" by older source file \"%s\".",
                            "strBackupFileOverwritingNewer", {from, to}));
        break;
    case TStoreVerdict::SkipBigger:
        run.Log(ltWarning, Fixed("Skipping file %s. Modification dates are equal, but destination size is less "
                                 "than source size.",
                                 {from}));
        break;
    case TStoreVerdict::OverwriteBigger:
        run.Log(ltWarning, Fixed("Modification dates are equal, but according to Task's settings program "
                                 "overwriting destination file with bigger source file (%s).",
                                 {from}));
        break;
    case TStoreVerdict::SkipEmpty:
    case TStoreVerdict::OverwriteEmpty: {
        const TStoreTexts& texts = task_.TaskAction == taMove ? kMoveTexts : kCopyTexts;
        if (verdict == TStoreVerdict::SkipEmpty)
            report(run, Message(texts.emptySkip, texts.emptySkipKey, {from, to}));
        else
            report(run, Message(texts.emptyGoOn, texts.emptyGoOnKey, {from, to}));
        break;
    }
    case TStoreVerdict::SkipUnchanged:
        if (logUnchanged && task_.GetLogIncludeSkipping())
            run.Log(ltSkipping, Message("Skipping unchanged \"%s\".", "strBackupFileSkipUnchanged", {from}));
        break;
    case TStoreVerdict::Store:
    case TStoreVerdict::StoreResized:
    case TStoreVerdict::SkipQuietly:
    case TStoreVerdict::Conflict:
    // Told once the damaged or stale file is set aside, with where it went.
    case TStoreVerdict::Mend:
    case TStoreVerdict::Damaged:
    case TStoreVerdict::Stale:
    case TStoreVerdict::StaleSource: break;
    }
}

std::optional<TIndexRecord> TStoreDecision::IndexAfter(TStoreVerdict verdict, const TFileFacts& source,
                                                       const TStoredCopy& copy, bool hasEntry, std::int64_t storedSize)
{
    switch (verdict) {
    case TStoreVerdict::Store:
    case TStoreVerdict::StoreResized:
    case TStoreVerdict::OverwriteNewer:
    case TStoreVerdict::OverwriteBigger:
    case TStoreVerdict::OverwriteEmpty:
    case TStoreVerdict::SkipUnchanged:
    case TStoreVerdict::Mend:
    case TStoreVerdict::Stale:
        if (source.DateTime == 0) return std::nullopt;
        return TIndexRecord{source.DateTime, {source.Size, source.WriteTime, storedSize}};
    case TStoreVerdict::SkipOlder:
    case TStoreVerdict::SkipBigger:
    case TStoreVerdict::SkipEmpty:
        // The copy stays what it was; recorded as the source's, a skipped
        // source would pass for stored and be judged against itself. An
        // encrypted or archived copy's own date need not be a source's (one
        // a helper made ahead for a run that was killed carries that run's
        // time): nothing is recorded, and the next run judges it afresh.
        if (hasEntry || !copy.exists || copy.date == 0 || !copy.plain) return std::nullopt;
        return TIndexRecord{copy.date, {copy.plain ? copy.size : -1, copy.writeTime, copy.size}};
    case TStoreVerdict::SkipQuietly:
    case TStoreVerdict::Conflict:
    case TStoreVerdict::Damaged:
    case TStoreVerdict::StaleSource: break;
    }
    return std::nullopt;
}
