/*
 * Decides whether a source file replaces its stored copy, and words the outcome for the log. Judge
 * compares dates first and sizes only when the dates agree, and returns a verdict without side
 * effects. Tell turns that verdict into messages, and EmptySourceGoesOn separately guards a
 * non-empty copy against an empty source. Callers must act on the verdict themselves, as nothing
 * here copies or deletes.
 */
#include "backup/runner/StoreDecision.h"

#include <cmath>

#include "backup/model/TaskTypes.h"
#include "backup/runner/LocalStorageSupport.h"
#include "backup/runner/TaskAlerts.h"

using namespace localstorage;

namespace {

const char kCopyError[] = "Can't copy file \"%s\" to \"%s\"! (Description: %s; System error code: %d).";

// Dates that went through an index file may differ by a rounding.
constexpr double kMillisecond = 1.0 / 86'400'000.0;

// Dates count in days, so the tolerance is one millisecond written as a fraction of a day: 0.4 ms
// apart is equal, 2 ms is not.
bool sameDate(platform::TDateTime a, platform::TDateTime b)
{
    return std::abs(a - b) <= kMillisecond;
}

// For outcomes that deserve an alert as well as a log line.
void report(TRunContext& run, const std::string& text)
{
    run.Log(ltWarning, text);
    run.Alert(akWarning, "CS", text);
}

}  // namespace

// Each text stands before its message key. The places for file names are filled in order, source
// first and destination second.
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

// Unlike the copy error, the move error text has no places for a description and a system error
// code.
const TStoreTexts kMoveTexts{
    true,
    "Moving empty source file \"%s\" over non-empty destination \"%s\".",
    "strBackupFileMoveEmptySource",
    "Skipping moving empty source file \"%s\" over non-empty destination \"%s\".",
    "strBackupFileMoveSkipEmptySource",
    "Moving \"%s\" to \"%s\".",
    "strBackupFileMove",
    "Can't move file \"%s\" to \"%s\"!",
    "strBackupFileMoveError",
};

TStoreVerdict TStoreDecision::Judge(const TFileFacts& source, const TStoredCopy& copy,
                                    std::optional<platform::TDateTime> recorded) const
{
    // With no copy there is nothing to compare, even if an index still records a date.
    if (!copy.exists) return TStoreVerdict::Store;
    const bool synchronize = task_.TaskAction == taSynchronize;
    // Without an index a copy of unknown date (on a server) counts as older.
    const platform::TDateTime copyDate = recorded ? *recorded : copy.date;
    // A recorded date wins over the copy's own, so a copy of unknown date is stored again only
    // when the index has no date either.
    if (!recorded && copy.date == 0) return TStoreVerdict::Store;

    // Example: a source of 10:00:05 against a recorded 10:00:00 is stored. At 09:59:00 it is
    // older, and the task's settings choose between skipping and overwriting.
    if (!sameDate(source.DateTime, copyDate)) {
        if (source.DateTime > copyDate) return TStoreVerdict::Store;
        // A synchronise run never overwrites a newer copy here, whatever the overwrite setting
        // says.
        if (synchronize) return TStoreVerdict::SkipQuietly;
        return task_.BackupOverwriteNeverDestination ? TStoreVerdict::OverwriteNewer : TStoreVerdict::SkipOlder;
    }
    // Dates hold whole seconds (or two): a file rewritten within one shows
    // only by its size.
    if (copy.size == source.Size) return TStoreVerdict::SkipUnchanged;
    // In a synchronise run a copy changed on its own side since it was
    // stored is that side's change, carried over by its own pass.
    if (synchronize && recorded && copy.date != 0 && !sameDate(copy.date, *recorded))
        return TStoreVerdict::SkipUnchanged;
    // With equal dates, a source of 100 bytes against a copy of 250 is stored without asking the
    // setting below. A negative copy size means unknown and must not enter this comparison.
    if (copy.size >= 0 && source.Size < copy.size) return TStoreVerdict::StoreResized;
    // A bigger source, or a copy whose size is not known.
    return task_.OptionsDontSkipIfDateEqButSrcBiggerDst ? TStoreVerdict::OverwriteBigger : TStoreVerdict::SkipBigger;
}

void TStoreDecision::Tell(TStoreVerdict verdict, const std::string& from, const std::string& to, TRunContext& run,
                          bool logUnchanged) const
{
    // The two date conflicts go through report and raise an alert; the two size conflicts are only
    // logged as warnings.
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
    case TStoreVerdict::SkipUnchanged:
        // Needs both the caller's wish and the task's log setting, as unchanged files can be
        // numerous.
        if (logUnchanged && task_.GetLogIncludeSkipping())
            run.Log(ltSkipping, Message("Skipping unchanged \"%s\".", "strBackupFileSkipUnchanged", {from}));
        break;
    // These verdicts add no line here.
    case TStoreVerdict::Store:
    case TStoreVerdict::StoreResized:
    case TStoreVerdict::SkipQuietly: break;
    }
}

bool TStoreDecision::EmptySourceGoesOn(std::int64_t sourceSize, std::int64_t copySize, const std::string& from,
                                       const std::string& to, const TStoreTexts& texts, TRunContext& run) const
{
    // Only an empty source over a copy known to hold data is a concern. A copy size of 0 or below,
    // for an empty or unknown copy, goes on without a message.
    if (sourceSize != 0 || copySize <= 0) return true;
    // With source 0 and copy 500, the task's setting decides; both outcomes are reported, so even
    // a permitted overwrite leaves a warning and an alert.
    if (!task_.CopyIfSourceLengthIsZero) {
        report(run, Message(texts.emptySkip, texts.emptySkipKey, {from, to}));
        return false;
    }
    report(run, Message(texts.emptyGoOn, texts.emptyGoOnKey, {from, to}));
    return true;
}
