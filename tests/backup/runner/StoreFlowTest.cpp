#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "backup/model/TaskTypes.h"
#include "backup/runner/flow/StoreFlow.h"
#include "backup/runner/index/RunIndex.h"
#include "backup/runner/storage/Storage.h"
#include "tests/backup/runner/FakeRunContext.h"
#include "tests/backup/runner/StorageTestSupport.h"
#include "tests/backup/runner/StoreTestTimes.h"

namespace {

using namespace runnertest;

TFileFacts factsAt(std::int64_t size, int laterSeconds)
{
    return {true, size, kDay + laterSeconds / 86400.0, kNanos + laterSeconds * kSecond};
}

// A destination that only notes the steps asked of it, in order.
class NotingTarget : public TStoreTarget {
public:
    enum class Fault { None, Aside, Put, Verify, Throw };
    TFileFacts copy;  // what the look finds
    Fault fault = Fault::None;
    std::vector<std::string> steps;
    std::function<void()> copying = [] {};  // while the copy is made
    std::optional<std::int64_t> copySize;  // the bytes the copy took, where told

    bool ownConflictCopy = false;  // the source is a conflict copy the program made

    bool CopyThere(const TStorePlace&) override
    {
        steps.push_back("there?");
        return copy.Exists;
    }
    bool judgementThrows = false;  // asking whether it is an own conflict copy throws
    bool OwnConflictCopy(const std::string&) const override
    {
        if (judgementThrows) throw std::runtime_error("the index broke");
        return ownConflictCopy;
    }
    std::optional<TFileFacts> LookAtCopy(const TStorePlace&, const TFileFacts*) override
    {
        steps.push_back("look");
        return copy;
    }
    bool SetAside(const TStorePlace&, bool exists, bool conflict, TSetAside& aside) override
    {
        steps.push_back(conflict ? "aside conflict" : exists ? "aside version" : "aside nothing");
        if (exists) aside = {.path = "/dst/a (set aside)", .conflict = conflict};
        return fault != Fault::Aside;
    }
    void PutBack(const TStorePlace&, TSetAside& aside) override { steps.push_back("put back " + aside.path); }
    void TrimVersions(const TStorePlace&, bool, const TSetAside&) override { steps.push_back("trim"); }
    bool Put(const TStorePlace&, const TFileFacts&, const TFileFacts&, const TBeforeNamed& placing,
             bool& sourceLeft) override
    {
        steps.push_back("copy");
        copying();
        if (fault == Fault::Put) return false;
        if (fault == Fault::Throw) throw std::runtime_error("the disk went away");
        if (placing && !placing(".a.~temporary")) return false;
        steps.push_back("named");
        sourceLeft = true;
        return true;
    }
    std::optional<TFileFacts> LookAtTemporary(const TStorePlace&, const std::string&) override
    {
        if (!copySize) return std::nullopt;
        TFileFacts facts;
        facts.Exists = true;
        facts.Size = *copySize;
        return facts;
    }
    bool VerifyCopy(const TStorePlace&, const std::string&) override { return fault != Fault::Verify; }
    void Placed(const TStorePlace&) override { steps.push_back("placed"); }
    void ConflictKept(const std::string& aside) override { steps.push_back("kept " + aside); }
    void JournalIntent(const TStorePlace&, const TFileFacts&, const std::string&) override
    {
        steps.push_back("intent");
        intent = true;
    }
    void JournalSettle(bool recorded) override
    {
        if (std::exchange(intent, false)) steps.push_back(recorded ? "recorded" : "withdrawn");
    }

private:
    bool intent = false;
};

// Every road goes through the same steps: what is replaced is set aside
// first and put back where the new copy is not placed; the journal's intent
// is written after the copy is made and before it takes its name; a file
// that is not stored counts as left out.
TEST(StoreFlowTest, StepsInOrderOnEveryOutcome)
{
    using F = NotingTarget::Fault;
    const TFileFacts source = factsAt(5, 10);
    struct Case {
        const char* name;
        TTaskAction action;
        TFileFacts copy;
        NotingTarget::Fault fault;
        TStoreResult result;
        std::vector<std::string> steps;
        int leftOut;
    };
    const std::vector<Case> cases = {
        {"new copy", taBackup, {}, F::None, TStoreResult::Stored,
         {"look", "aside nothing", "copy", "intent", "named", "trim", "placed", "recorded"}, 0},
        {"newer source over a copy", taBackup, factsAt(4, 0), F::None, TStoreResult::Stored,
         {"look", "aside version", "copy", "intent", "named", "trim", "placed", "recorded"}, 0},
        {"copy fails", taBackup, factsAt(4, 0), F::Put, TStoreResult::Failed,
         {"look", "aside version", "copy", "put back /dst/a (set aside)"}, 1},
        // Not as its source: it never takes the name, and no intent is written.
        {"copy differs", taBackup, {}, F::Verify, TStoreResult::Failed, {"look", "aside nothing", "copy", "put back "},
         1},
        {"copy differs from a stored one", taBackup, factsAt(4, 0), F::Verify, TStoreResult::Failed,
         {"look", "aside version", "copy", "put back /dst/a (set aside)"}, 1},
        {"version not kept", taBackup, factsAt(4, 0), F::Aside, TStoreResult::Failed,
         {"look", "aside version", "put back /dst/a (set aside)"}, 1},
        {"older source", taBackup, factsAt(4, 20), F::None, TStoreResult::Skipped, {"look"}, 0},
        // No intent for a move: its source goes only once its copy is durable.
        {"move", taMove, {}, F::None, TStoreResult::Stored,
         {"look", "aside nothing", "copy", "named", "trim", "placed"}, 0},
        // Unknown to the index on both sides: an edit on both.
        {"conflict, source later", taSynchronize, factsAt(4, 0), F::None, TStoreResult::Stored,
         {"look", "aside conflict", "copy", "intent", "named", "trim", "kept /dst/a (set aside)", "placed", "recorded"},
         0},
        {"conflict, copy later", taSynchronize, factsAt(4, 20), F::None, TStoreResult::Skipped,
         {"look"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTask task;
        task.PinSettings(std::make_shared<TGlobalSettings>());
        task.TaskAction = c.action;
        FakeRunContext run;
        TCdDvdStorage index(task, run);
        NotingTarget target;
        target.copy = c.copy;
        target.fault = c.fault;
        TStoreFlow flow(task, run, index.Indexes(), index, target);
        const TStoreOutcome outcome = flow.StoreFile({.from = "/src/a",
                                                      .to = "/dst/a",
                                                      .texts = c.action == taMove ? &kMoveTexts : &kCopyTexts,
                                                      .source = source,
                                                      .synchronised = c.action == taSynchronize});
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(target.steps, c.steps);
        EXPECT_EQ(run.filesNotStored, c.leftOut);
        EXPECT_EQ(run.progressDone, 5u);
        // A conflict skipped here is the other side's to carry.
        EXPECT_EQ(outcome.leftAlone, std::string(c.name) == "conflict, copy later");
    }
}

// A source written to while its copy is made: the copy does not take its
// name (what was set aside goes back), no intent is written, nothing is
// recorded, and the run is told once, with no error. A copy shorter than the
// look saw of a source nothing touched (its clock tells sub-seconds) is a
// disk that lost what was written: the same, but told as an error. A copy
// that took every byte is placed.
TEST(StoreFlowTest, ASourceChangedWhileReadIsNotPlaced)
{
    fwtest::TempDir dir;
    const fs::path file = dir / "a";
    struct Case {
        const char* name;
        bool writes;  // while the copy is made
        std::optional<std::int64_t> copySize;
        bool placed;
        bool lostWrites = false;
    };
    const std::vector<Case> cases = {
        {"written to", true, std::nullopt, false},
        {"written as empty", false, 0, false, true},
        {"written short", false, 3, false, true},
        {"written whole", false, 5, true},
    };
    for (const Case& c : cases) {
        for (const TTaskAction action : {taBackup, taMove, taSynchronize}) {
            SCOPED_TRACE(std::string(c.name) + ", action " + std::to_string(static_cast<int>(action)));
            fwtest::writeFile(file, "whole");
            TTask task;
            task.PinSettings(std::make_shared<TGlobalSettings>());
            task.TaskAction = action;
            FakeRunContext run;
            TCdDvdStorage index(task, run);
            NotingTarget target;
            target.copy = factsAt(4, 0);
            if (c.writes) target.copying = [&] { fwtest::writeFile(file, "half"); };
            target.copySize = c.copySize;
            TStoreFlow flow(task, run, index.Indexes(), index, target);
            const TFileFacts source = GetFileFacts(str(file));
            const TStoreOutcome outcome = flow.StoreFile({.from = str(file),
                                                          .to = "/dst/a",
                                                          .texts = action == taMove ? &kMoveTexts : &kCopyTexts,
                                                          .source = source,
                                                          .synchronised = action == taSynchronize});
            EXPECT_EQ(outcome.result, c.placed ? TStoreResult::Stored : TStoreResult::Failed);
            const std::string aside = action == taSynchronize ? "aside conflict" : "aside version";
            if (!c.placed) {
                EXPECT_EQ(target.steps, (std::vector<std::string>{"look", aside, "copy", "put back /dst/a (set aside)"}));
            }
            const bool toldChanged = !c.placed && !c.lostWrites;
            EXPECT_EQ(run.changedWhileRead, toldChanged ? std::vector<std::string>{str(file)} : std::vector<std::string>{});
            // An error leaves the file out, named; a change is the next run's to store.
            EXPECT_EQ(run.notStored, c.lostWrites ? std::vector<std::string>{str(file)} : std::vector<std::string>{});
            EXPECT_EQ(run.errorCount, c.lostWrites ? 1 : 0);
        }
    }
}

// Before anything is looked at, on every road: a synchronise run leaves a
// file the user deleted on the other side (both entries stay) and a conflict
// copy of its own (recorded on its own side) as they are; neither counts as
// left out.
TEST(StoreFlowTest, ASynchroniseRunLeavesDeletionsAndItsOwnConflictCopiesAlone)
{
    struct Case {
        const char* name;
        TFileFacts copy;
        bool ownConflictCopy;
        TStoreResult result;
        std::vector<std::string> steps;
    };
    const std::vector<Case> cases = {
        {"deleted on the other side", {}, false, TStoreResult::Skipped, {"there?"}},
        {"there again on the other side", factsAt(4, 0), false, TStoreResult::Stored,
         {"there?", "look", "aside version", "copy", "intent", "named", "trim", "placed", "recorded"}},
        {"own conflict copy", factsAt(4, 0), true, TStoreResult::Skipped, {}},
    };
    const TFileFacts source = factsAt(5, 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTask task;
        task.PinSettings(std::make_shared<TGlobalSettings>());
        task.TaskAction = taSynchronize;
        FakeRunContext run;
        TCdDvdStorage index(task, run);
        TRunIndex& runIndex = index.Indexes();
        for (const TIndexSide side : {TIndexSide::Forward, TIndexSide::Backward}) runIndex.MarkLoaded(side);
        // Both sides had the file at the last run, as it was then.
        runIndex.List(TIndexSide::Backward).Append("/src/a", kDay);
        runIndex.List(TIndexSide::Forward).Append("/dst/a", kDay);
        NotingTarget target;
        target.copy = c.copy;
        target.ownConflictCopy = c.ownConflictCopy;
        TStoreFlow flow(task, run, runIndex, index, target);
        const TStoreOutcome outcome =
            flow.StoreFile({.from = "/src/a", .to = "/dst/a", .source = source, .synchronised = true});
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.leftAlone, c.result == TStoreResult::Skipped);
        EXPECT_EQ(target.steps, c.steps);
        EXPECT_EQ(run.filesNotStored, 0);
        const TIndexFileItem* own = runIndex.Find("/src/a", TIndexSide::Backward);
        ASSERT_NE(own, nullptr);
        EXPECT_TRUE(own->Seen);
        if (c.ownConflictCopy) {
            EXPECT_EQ(own->FileDate, source.DateTime);
        }
        if (c.result == TStoreResult::Skipped && !c.ownConflictCopy) {
            EXPECT_EQ(own->FileDate, kDay);
            EXPECT_TRUE(runIndex.Find("/dst/a", TIndexSide::Forward)->Seen);
        }
    }
}

// A step that throws once what is replaced was set aside: it goes back, in
// a conflict as for a version, and the file counts as left out.
TEST(StoreFlowTest, WhatWasSetAsideGoesBackWhenAStepThrows)
{
    for (const TTaskAction action : {taBackup, taSynchronize}) {
        SCOPED_TRACE(static_cast<int>(action));
        TTask task;
        task.PinSettings(std::make_shared<TGlobalSettings>());
        task.TaskAction = action;
        FakeRunContext run;
        TCdDvdStorage index(task, run);
        NotingTarget target;
        target.copy = factsAt(4, 0);
        target.copying = [] { throw std::runtime_error("the copy broke"); };
        TStoreFlow flow(task, run, index.Indexes(), index, target);
        const TStoreOutcome outcome = flow.StoreFile(
            {.from = "/src/a", .to = "/dst/a", .source = factsAt(5, 10), .synchronised = action == taSynchronize});
        EXPECT_EQ(outcome.result, TStoreResult::Failed);
        const std::string aside = action == taSynchronize ? "aside conflict" : "aside version";
        EXPECT_EQ(target.steps, (std::vector<std::string>{"look", aside, "copy", "put back /dst/a (set aside)"}));
        EXPECT_EQ(run.filesNotStored, 1);
    }
}

}  // namespace

// A step that throws, in the judgement before the store or in the store:
// the file is left out once, with what went wrong, and an intent written
// is withdrawn.
TEST(StoreFlowTest, AStepThatThrowsLeavesTheFileOutOnceWithWhatWentWrong)
{
    for (const bool before : {false, true}) {
        SCOPED_TRACE(before ? "the judgement before the store" : "the copy");
        TTask task;
        task.PinSettings(std::make_shared<TGlobalSettings>());
        task.TaskAction = taSynchronize;
        FakeRunContext run;
        TCdDvdStorage index(task, run);
        NotingTarget target;
        target.fault = NotingTarget::Fault::Throw;
        target.judgementThrows = before;
        TStoreFlow flow(task, run, index.Indexes(), index, target);
        const TStoreOutcome outcome =
            flow.StoreFile({.from = "/src/a", .to = "/dst/a", .source = factsAt(5, 10), .synchronised = true});
        EXPECT_EQ(outcome.result, TStoreResult::Failed);
        EXPECT_EQ(run.notStored, std::vector<std::string>{"/src/a"});
        EXPECT_EQ(run.notStoredReasons,
                  std::vector<std::string>{before ? "the index broke" : "the disk went away"});
        EXPECT_EQ(run.progressDone, 0u);
    }
}
