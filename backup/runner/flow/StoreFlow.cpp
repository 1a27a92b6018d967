#include "backup/runner/flow/StoreFlow.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <utility>

#include "backup/model/TaskTypes.h"
#include "backup/runner/files/PathHelpers.h"
#include "backup/runner/index/RunIndex.h"
#include "backup/runner/flow/SourceRead.h"

using namespace localstorage;

TStoreFlow::TStoreFlow(const TTask& task, TRunContext& run, TRunIndex& index, TSourceHandOver& sources,
                       TStoreTarget& target)
    : task_(task), run_(run), index_(index), sources_(sources), target_(&target), decision_(task)
{
}

TStoreFlow::TStoreFlow(const TTask& task, TRunContext& run, TRunIndex& index, TSourceHandOver& sources)
    : task_(task), run_(run), index_(index), sources_(sources), target_(nullptr), decision_(task)
{
}

std::optional<TIndexRecord> TStoreFlow::SourceRecorded(const TStoreRequest& request)
{
    const TIndexSide opposite = OppositeSide(request.side);
    if (!request.synchronised || !index_.Loaded(opposite)) return std::nullopt;
    return index_.RecordOf(request.from, opposite);
}

bool TStoreFlow::CarriesEnding(const TTask& task, const std::string& path)
{
    if (!task.IsEncrypted() || (task.IsCompressed() && !task.GetCompressSeparate())) return true;
    return NameOf(path).size() + 1 + task.GetEncryptorExtension().size() <= kNameLimit;
}

bool TStoreFlow::NameFits(const TStoreRequest& request)
{
    if (CarriesEnding(task_, request.from)) return true;
    // Under a shortened name its decryption could not give the name back.
    run_.Log(ltError, Fixed("\"%s\" is not stored: its name is too long to carry the \".%s\" ending.",
                            {request.from, task_.GetEncryptorExtension()}));
    if (!request.to.empty()) index_.MarkSeen(request.to, request.side);
    LeftOut(request.from, {});
    return false;
}

bool TStoreFlow::JudgeMade(const TStoreRequest& request, const std::string& stored, const TFileFacts& copy)
{
    TIndexFileItem* item = index_.Find(request.to, request.side);
    // Met, whatever happens below: its stored copy is not obsolete.
    if (item) item->Seen = true;
    std::optional<TIndexRecord> recorded;
    if (copy.Exists && index_.Loaded(request.side))
        recorded = item ? TIndexRecord{item->FileDate, item->Facts} : TIndexRecord{};
    // Not the source's own bytes: judged by what the index recorded.
    const TStoredCopy made{copy.Exists, copy.Exists ? copy.Size : -1, copy.DateTime, copy.WriteTime, false};
    const TStoreVerdict verdict = decision_.Judge(request.source, made, recorded);
    decision_.Tell(verdict, request.from, stored, run_, request.logUnchanged);
    if (TStoreDecision::Stores(verdict)) return true;
    // Unchanged, it fills in what an older index did not record.
    index_.Settle(request.to, request.side,
                       TStoreDecision::IndexAfter(verdict, request.source, made, item != nullptr, copy.Size));
    return false;
}

bool TStoreFlow::MadeFromWhole(const std::string& file, const TFileFacts& asRead,
                               const std::optional<TReadTaken>& taken)
{
    if (!taken) return SourceReadWhole(run_, file, asRead);
    return SourceReadWhole(run_, file, asRead, taken->bytes, StillStartsWith(file, *taken));
}

TBeforeNamed TStoreFlow::PlacingMade(const TStoreRequest& request, const std::string& stored)
{
    if (!index_.Journalled()) return {};
    return [this, request, stored](const std::string& temporary) {
        // Its own bytes, not its source's: the intent names the copy as the disk will show it.
        const TFileFacts copy = GetFileFacts(temporary.empty() ? stored : FolderOf(stored) + temporary);
        index_.IntendCarry(request.from, request.to, request.side, request.source, FolderOf(stored) + temporary,
                           stored, copy.Exists ? &copy : nullptr);
        return true;
    };
}

void TStoreFlow::RecordMade(const TStoreRequest& request, bool stored, const TFileFacts& copy, const TFileFacts& asLeft,
                            const std::string& leftOutReason)
{
    if (!stored) {
        index_.SettleIntent(false);
        index_.MarkSeen(request.to, request.side);
        LeftOut(request.from, leftOutReason);
        return;
    }
    index_.Record(request.to, request.side, request.source, copy.Exists ? copy.Size : -1);
    index_.SettleIntent(true);
    sources_.SourceStored(request.from, asLeft);
}

bool TStoreFlow::LeftAsItIs(const TStoreRequest& request)
{
    const TIndexSide opposite = OppositeSide(request.side);
    if (request.synchronised && target_->OwnConflictCopy(request.from)) {
        // Where no mark can be kept, an entry without a counterpart keeps it where it is.
        index_.Record(request.from, opposite, request.source);
        return true;
    }
    // A counterpart known to be there was deleted nowhere: no look-up.
    if ((request.knownTarget && request.knownTarget->Exists) || !index_.DeletedOnOtherSide(request.from, request.side))
        return false;
    const TStorePlace place{request.from, request.to, request.side, *request.texts};
    if (request.knownTarget ? request.knownTarget->Exists : target_->CopyThere(place)) return false;
    // Both entries stay: the deletion is remembered for the runs to come.
    index_.MarkSeen(request.from, opposite);
    index_.MarkSeen(request.to, request.side);
    return true;
}

bool TStoreFlow::KeepsFolder(const TFolderStep& step) const
{
    return task_.TaskAction == taSynchronize && step.counterpart != step.root && step.folder != step.otherRoot;
}

bool TStoreFlow::FolderWanted(const TFolderStep& step)
{
    if (!KeepsFolder(step) || !index_.DeletedOnOtherSide(step.folder, step.side)
        || target_->FolderThere(step.counterpart))
        return true;
    index_.MarkSeen(step.folder, OppositeSide(step.side));
    index_.MarkSeen(step.counterpart, step.side);
    return false;
}

void TStoreFlow::FolderEnsured(const TFolderStep& step)
{
    if (!KeepsFolder(step) || !index_.Enabled()) return;
    for (const auto& [path, side] : {std::pair{&step.folder, OppositeSide(step.side)},
                                     std::pair{&step.counterpart, step.side}}) {
        if (index_.Find(*path, side))
            index_.MarkSeen(*path, side);
        else
            index_.SetDate(*path, side, run_.Now());
    }
}

void TStoreFlow::ArchiveLeftOut(const std::string& file, const std::string& reason)
{
    LeftOut(file, reason);
}

void TStoreFlow::RecordArchived(const TStoreRequest& request, bool stored)
{
    if (request.to.empty()) return;
    if (stored)
        index_.Record(request.to, request.side, request.source);
    else
        index_.MarkSeen(request.to, request.side);
}

void TStoreFlow::HandOverArchived(const std::string& file, const TFileFacts& asLeft)
{
    sources_.SourceStored(file, asLeft);
}

TStoreOutcome TStoreFlow::StoreFile(const TStoreRequest& request)
{
    TStoreOutcome outcome;
    std::string thrown;
    try {
        if (LeftAsItIs(request)) {
            outcome.result = TStoreResult::Skipped;
            outcome.leftAlone = true;
            return outcome;
        }
        // The copy's one look-up in its side's index. Met, whatever happens
        // below: a failure must not make the stored copy look obsolete.
        const TIndexRecord entry = index_.RecordOf(request.to, request.side);
        outcome = Store(request, SourceRecorded(request), entry);
        const TStorePlace place{request.from, request.to, request.side, *request.texts};
        run_.AddProgress(static_cast<std::uint64_t>(std::max<std::int64_t>(request.source.Size, 0)));
        Record(request, outcome);
        target_->JournalSettle(false);
        if (outcome.result == TStoreResult::Failed) LeftOut(request.from, target_->LeftOutReason(place));
        // A move's source goes once what holds it is durable, and only unchanged.
        if (outcome.result == TStoreResult::Stored && outcome.sourceLeft)
            sources_.SourceStored(request.from, request.source);
        return outcome;
    } catch (const std::exception& error) {
        thrown = error.what();
    } catch (...) {
    }
    target_->JournalSettle(false);
    LeftOut(request.from, thrown);
    outcome.result = TStoreResult::Failed;
    return outcome;
}

void TStoreFlow::LeftOut(const std::string& file, const std::string& reason)
{
    run_.FileNotStored(file, reason);
}

// A file that failed to be stored keeps the date of what is at the
// destination, so the next run tries again. A stored one gets the date it
// had when it was judged: a source changed while it was copied is copied
// again next time. One left aside on purpose keeps what the verdict says.
void TStoreFlow::Record(const TStoreRequest& request, const TStoreOutcome& outcome)
{
    const TIndexSide opposite = OppositeSide(request.side);
    if (request.synchronised) {
        if (outcome.result == TStoreResult::Failed || outcome.leftAlone
            || (outcome.result == TStoreResult::Skipped && !outcome.same)) {
            // Left for the other side's pass, or not carried over: what both
            // sides had at the last run stays, so the next pass still sees
            // which side changed.
            index_.MarkSeen(request.from, opposite);
            return;
        }
        // Only now is the file on both sides: recorded before, a failed
        // first store would pass for the user's deletion next time. Each
        // side's entry holds its own file as it lies there: the carried
        // copy as looked at once in place, with what it replaced.
        TFileFacts carried = outcome.placed;
        if (!carried.Exists) {
            // Not looked at in place: the other side's facts stand for it,
            // but never its identity or change time.
            carried = outcome.mended ? outcome.target : request.source;
            carried.Inode = 0;
            carried.ChangeTime = 0;
        }
        if (outcome.same) {
            index_.RecordOwn(request.from, opposite, request.source);
            index_.RecordOwn(request.to, request.side, outcome.target);
        } else if (outcome.mended) {
            index_.RecordOwn(request.from, opposite, carried, &request.source);
            index_.RecordOwn(request.to, request.side, outcome.target);
        } else {
            index_.RecordOwn(request.from, opposite, request.source);
            index_.RecordOwn(request.to, request.side, carried, &outcome.target);
        }
        target_->JournalSettle(true);
        return;
    }
    if (outcome.result == TStoreResult::Failed) return;
    index_.Settle(request.to, request.side, outcome.indexAfter);
    // Only a file on both sides was synchronised.
    if (task_.TaskAction == taSynchronize) index_.Record(request.from, opposite, request.source);
    target_->JournalSettle(true);
}

// The source was looked at once by the caller; the destination is looked at
// once here, and again only where an earlier step may have changed it.
TStoreOutcome TStoreFlow::Store(const TStoreRequest& request, const std::optional<TIndexRecord>& sourceRecorded,
                                const std::optional<TIndexRecord>& entry)
{
    const std::string& from = request.from;
    const std::string& to = request.to;
    const TFileFacts& source = request.source;
    const TStoreTexts& texts = *request.texts;
    const TStorePlace place{from, to, request.side, texts};
    TStoreOutcome outcome;

    const std::optional<TFileFacts> looked = target_->LookAtCopy(place, request.knownTarget);
    if (!looked) return outcome;
    const TFileFacts target = *looked;
    // With the index loaded the date recorded at the last store stands for the destination's.
    std::optional<TIndexRecord> recorded;
    if (target.Exists && index_.Loaded(request.side))
        recorded = entry ? *entry : index_.RecordOf(to, request.side);
    TStoredCopy copy{target.Exists, target.Size, target.DateTime, target.WriteTime};
    copy.changeTime = target.ChangeTime;
    copy.inode = target.Inode;
    if (!target_->CompleteLook(place, copy, recorded.has_value())) return outcome;

    TStoreVerdict verdict = request.synchronised ? decision_.JudgeSynchronised(source, sourceRecorded, copy, recorded)
                                                 : decision_.Judge(source, copy, recorded);
    if (request.synchronised && request.knownTarget && verdict != TStoreVerdict::SkipUnchanged
        && verdict != TStoreVerdict::SkipQuietly) {
        // A look taken ahead may be older than what this run did to the
        // file since (a mend of the first pass's source): before anything
        // is done on it, the file is looked at again.
        const std::optional<TFileFacts> now = target_->LookAtCopy(place, nullptr);
        if (!now) return outcome;
        if (now->Exists != target.Exists || now->Size != target.Size || now->WriteTime != target.WriteTime
            || now->Inode != target.Inode || now->ChangeTime != target.ChangeTime) {
            TStoreRequest again = request;
            again.knownTarget = &*now;
            return Store(again, sourceRecorded, entry);
        }
    }
    outcome.target = target;
    if (request.synchronised) {
        // Both sides hold the same bytes (the same file put on both, or a
        // run that carried it ended before its index): no conflict.
        if (verdict == TStoreVerdict::Conflict && target.Size == source.Size && target_->SameBytes(place, true))
            verdict = TStoreVerdict::SkipUnchanged;
        outcome.same = verdict == TStoreVerdict::SkipUnchanged;
    } else if (recorded && TStoreDecision::Stores(verdict) && target.Size == source.Size
               && target.WriteTime == source.WriteTime && target.DateTime == source.DateTime
               && target_->SameBytes(place, false)) {
        // The index may be behind the destination (a run that stored the
        // file ended before it wrote the index): a copy that holds the
        // source already is left as it is, never a version of itself.
        verdict = TStoreVerdict::SkipUnchanged;
    }
    decision_.Tell(verdict, from, to, run_, request.logUnchanged);
    if (verdict == TStoreVerdict::Damaged || verdict == TStoreVerdict::StaleSource)
        return Mend(request, target, recorded, verdict == TStoreVerdict::Damaged ? TCarry::Damaged : TCarry::Stale);
    outcome.indexAfter = TStoreDecision::IndexAfter(verdict, source, copy, recorded && recorded->FileDate != 0);
    TCarry kind = verdict == TStoreVerdict::Mend    ? TCarry::Damaged
                  : verdict == TStoreVerdict::Stale ? TCarry::Stale
                                                    : TCarry::Replace;
    if (verdict == TStoreVerdict::Conflict) {
        // The later edit takes the place, on a tie the forward side's; the
        // other side's pass, or this one, keeps the earlier beside it.
        const bool forward = request.side == TIndexSide::Forward;
        const bool fine = source.WriteTime != 0 && target.WriteTime != 0;
        const bool fromLater = fine ? source.WriteTime > target.WriteTime
                                          || (source.WriteTime == target.WriteTime && forward)
                                    : source.DateTime > target.DateTime
                                          || (source.DateTime == target.DateTime && forward);
        if (!fromLater) {
            outcome.leftAlone = true;
            outcome.result = TStoreResult::Skipped;
            return outcome;
        }
        kind = TCarry::Conflict;
        // Stored now as if there had been nothing.
        outcome.indexAfter = TStoreDecision::IndexAfter(TStoreVerdict::Store, source, {}, false);
    } else {
        if (verdict == TStoreVerdict::SkipQuietly) outcome.leftAlone = true;
        if (!TStoreDecision::Stores(verdict)) {
            outcome.result = TStoreResult::Skipped;
            return outcome;
        }
    }
    if (run_.IsTerminated()) return outcome;
    Carry(place, source, target, kind, request.synchronised, outcome);
    return outcome;
}

// The source was damaged, or is stale: it is never carried over. Where the
// copy on the other side is sound, it mends it.
TStoreOutcome TStoreFlow::Mend(const TStoreRequest& request, const TFileFacts& target,
                               const std::optional<TIndexRecord>& recorded, TCarry why)
{
    TStoreOutcome outcome;
    outcome.target = target;
    outcome.result = TStoreResult::Skipped;
    if (why == TCarry::Damaged && TStoreDecision::DamagedSinceRecorded(recorded, target)) {
        LogAndAlert(run_, ltWarning, akWarning,
                    Fixed("\"%s\" and \"%s\" both have the times they had at the last run but not their sizes: "
                          "both were damaged, not edited (the disk did not keep what was written). Neither is carried "
                          "over the other.",
                          {request.from, request.to}));
        return outcome;
    }
    if (run_.IsTerminated()) return outcome;
    const TStorePlace back{request.to, request.from, OppositeSide(request.side), *request.texts};
    outcome.mended = true;
    Carry(back, target, request.source, why, request.synchronised, outcome);
    return outcome;
}

namespace {

// What a carry set aside goes back on every way out that leaves the new
// copy unplaced, a step that throws included: the replaced copy is never
// left only under the name it was set aside to.
class TPutBackUnlessPlaced {
public:
    TPutBackUnlessPlaced(TStoreTarget& target, const TStorePlace& place, TSetAside& aside)
        : target_(target), place_(place), aside_(aside)
    {
    }
    ~TPutBackUnlessPlaced()
    {
        if (placed_) return;
        try {
            target_.PutBack(place_, aside_);
        } catch (...) {
            // Told by the step that failed; the store is failed already.
        }
    }
    TPutBackUnlessPlaced(const TPutBackUnlessPlaced&) = delete;
    TPutBackUnlessPlaced& operator=(const TPutBackUnlessPlaced&) = delete;
    void Placed() { placed_ = true; }

private:
    TStoreTarget& target_;
    const TStorePlace& place_;
    TSetAside& aside_;
    bool placed_ = false;
};

}  // namespace

bool TStoreFlow::WrittenWhole(const TStorePlace& place, const TFileFacts& source, const std::string& temporary)
{
    // Empty: the copy was put under its own name ahead of the scan.
    const std::optional<TFileFacts> written =
        temporary.empty() ? target_->LookAtPlaced(place) : target_->LookAtTemporary(place, temporary);
    // One not found there is not judged: the step that names it tells.
    if (!written || !written->Exists) {
        const std::optional<TReadTaken> taken = target_->ReadTaken(place);
        if (!taken) return SourceReadWhole(run_, place.from, source);
        return SourceReadWhole(run_, place.from, source, taken->bytes, StillStartsWith(place.from, *taken));
    }
    if (written->Size == source.Size)
        return SourceReadWhole(run_, place.from, source, written->Size,
                               [&] { return target_->ReadStillStarts(place, temporary); });
    // A source whose clock tells sub-seconds and that nothing touched since the
    // look was read whole: the disk lost what was written. With a coarser
    // clock a save caught between its truncate and its write looks the same,
    // so it is taken as changed while read, and the next run tries again.
    const bool fineClock = source.ChangeTime % 1'000'000'000 != 0;
    if (!fineClock || !SameUnchangedFile(source, GetFileFacts(place.from))) {
        SourceReadWhole(run_, place.from, source, written->Size);
        return false;
    }
    LogAndAlert(run_, ltError, akError,
                Fixed("The copy of \"%s\" holds %d of its %d bytes once written: the disk did not keep what was "
                      "written. It does not take the place of \"%s\".",
                      {place.from, Number(written->Size), Number(source.Size), place.to}));
    return false;
}

bool TStoreFlow::LookedAtPlaced(const TStorePlace& place, const TFileFacts& source, const TFileFacts& target,
                                TStoreOutcome& outcome)
{
    const std::optional<TFileFacts> placed = target_->LookAtPlaced(place);
    if (!placed) return true;
    // The file that was there still is (a rename the disk did not keep).
    if (!placed->Exists
        || (target.Exists && target.Inode != 0 && placed->Inode == target.Inode && placed->Device == target.Device)) {
        LogAndAlert(run_, ltError, akError,
                    Fixed("The copy of \"%s\" did not take the place of \"%s\": the disk did not keep the rename. "
                          "\"%s\" is left as it was.",
                          {place.from, place.to, place.to}));
        return false;
    }
    outcome.placed = *placed;
    if (!TStoreDecision::KeptTime(source, *placed)
        && !timesToldFor_[place.side == TIndexSide::Forward ? 1 : 0].exchange(true)) {
        LogAndAlert(run_, ltWarning, akWarning,
                    Fixed("\"%s\" did not keep the time set on it: the file system on its side keeps times of its "
                          "own. Copies there are recorded with the times they have, and are not taken for edits.",
                          {place.to}));
    }
    if (placed->Size != source.Size) {
        LogAndAlert(run_, ltWarning, akWarning,
                    Fixed("\"%s\" is not as it was written: once in place it holds %d of its %d bytes. The disk did "
                          "not keep it: it is not taken for an edit, and it is mended from the other side.",
                          {place.to, Number(placed->Size), Number(source.Size)}));
        // Recorded as written, with the file as it is: it reads as damaged.
        outcome.placed.Size = source.Size;
    }
    return true;
}

// The verdict carried out: the copy put in place of what lies there.
void TStoreFlow::Carry(const TStorePlace& place, const TFileFacts& source, const TFileFacts& target, TCarry kind,
                       bool synchronised, TStoreOutcome& outcome)
{
    const bool conflict = kind != TCarry::Replace;
    const std::string& from = place.from;
    const std::string& to = place.to;
    const TStoreTexts& texts = place.texts;
    // What is replaced stays under its name until its replacement is whole,
    // and goes back where it is not replaced after all.
    TSetAside aside;
    TPutBackUnlessPlaced putBack(*target_, place, aside);
    bool placed = false;
    if (target_->SetAside(place, target.Exists, conflict, aside) && !run_.IsTerminated()) {
        LogAndAlert(run_, ltFile, akFile, Message(texts.announce, texts.announceKey, {from, to}));
        if (!run_.IsTerminated()) target_->WaitForRoom(place, source.Size);
        if (!run_.IsTerminated()) {
            // Once the copy is whole, just before it takes its name, whatever
            // road it takes there: a source that changed while it was read,
            // or a copy that does not read as its source, leaves the stored
            // copy as it is; otherwise the intent goes down with the
            // temporary name the copy lies under, so a run killed before the
            // rename leaves that name behind and one killed after it does
            // not, even once the user deleted the copy.
            const TBeforeNamed placing = [&](const std::string& temporary) {
                if (!WrittenWhole(place, source, temporary)) return false;
                if (texts.move) return true;
                if (!target_->VerifyCopy(place, temporary)) return false;
                target_->JournalIntent(place, source, temporary);
                return true;
            };
            placed = target_->Put(place, source, target, placing, outcome.sourceLeft);
            if (!placed) target_->JournalSettle(false);
        }
    }
    if (!placed || (synchronised && !LookedAtPlaced(place, source, target, outcome))) return;
    putBack.Placed();
    // Only now, with the new copy in place, may the oldest version go.
    target_->TrimVersions(place, target.Exists, aside);
    if (conflict) {
        const auto line = [&]() -> std::string {
            switch (kind) {
            case TCarry::Damaged:
                return Fixed("\"%s\" has the time it had at the last run but not its size, and nothing changed it "
                             "since: it was damaged, not edited (the disk did not keep what was written), so it is "
                             "not carried over, and is mended from \"%s\". The damaged file is kept as \"%s\".",
                             {to, from, aside.path});
            case TCarry::Stale:
                return Fixed("\"%s\" holds what the last run's copy replaced there: it is a stale copy (a rename "
                             "the disk did not keep, or an older copy put back), not an edit, so it is not carried "
                             "over, and is mended from \"%s\". The stale file is kept as \"%s\".",
                             {to, from, aside.path});
            default:
                return Fixed("\"%s\" was changed on both sides since the last run: the later edit takes its place, "
                             "the other is kept as \"%s\".",
                             {to, aside.path});
            }
        };
        LogAndAlert(run_, ltWarning, akWarning, line());
        // Kept on its own side, and remembered by that side's index.
        target_->ConflictKept(aside.path);
        index_.Record(aside.path, place.side, target);
    }
    target_->Placed(place);
    outcome.result = TStoreResult::Stored;
}
