#include <gtest/gtest.h>

#include <memory>

#include "backup/model/TaskTypes.h"
#include "backup/runner/flow/StoreDecision.h"
#include "tests/backup/runner/StoreTestTimes.h"

namespace {

using namespace runnertest;

TFileFacts source(std::int64_t size, int laterSeconds = 0)
{
    return {true, size, kDay + laterSeconds / 86400.0, kNanos + laterSeconds * kSecond};
}

// An encrypted or archived copy: its own size, judged by what was recorded of it.
TStoredCopy sealed(std::int64_t storedSize)
{
    return {true, storedSize, kDay, kNanos, false};
}

TIndexRecord recordedOf(std::int64_t sourceSize, std::int64_t storedSize)
{
    return {kDay, {sourceSize, kNanos, storedSize}};
}

struct Options {
    bool copyEmpty = false;
    bool overwriteBigger = false;
    bool overwriteNewer = false;
};

TStoreVerdict judge(const TFileFacts& from, const TStoredCopy& copy, const std::optional<TIndexRecord>& recorded,
                    Options options = {})
{
    TTask task;
    task.PinSettings(std::make_shared<TGlobalSettings>());
    task.CopyIfSourceLengthIsZero = options.copyEmpty;
    task.OptionsDontSkipIfDateEqButSrcBiggerDst = options.overwriteBigger;
    task.BackupOverwriteNeverDestination = options.overwriteNewer;
    return TStoreDecision(task).Judge(from, copy, recorded);
}

// The empty-source and bigger-source rules hold for every kind of copy.
TEST(StoreDecisionTest, EveryKindOfCopyIsJudgedByTheSameRules)
{
    using V = TStoreVerdict;
    const TStoredCopy plain{true, 5, kDay, kNanos, true};
    const TStoredCopy plainEmpty{true, 0, kDay, kNanos, true};
    struct Case {
        const char* name;
        TFileFacts from;
        TStoredCopy copy;
        std::optional<TIndexRecord> recorded;
        Options options;
        TStoreVerdict expected;
    };
    const Case cases[] = {
        {"empty over plain", source(0, 10), plain, std::nullopt, {}, V::SkipEmpty},
        {"empty over plain, allowed", source(0, 10), plain, std::nullopt, {true}, V::OverwriteEmpty},
        {"empty over plain, indexed", source(0, 10), plain, recordedOf(5, -1), {}, V::SkipEmpty},
        {"empty over empty plain", source(0, 10), plainEmpty, std::nullopt, {}, V::Store},
        {"empty over sealed", source(0, 10), sealed(90), recordedOf(5, 90), {}, V::SkipEmpty},
        {"empty over sealed, allowed", source(0, 10), sealed(90), recordedOf(5, 90), {true}, V::OverwriteEmpty},
        {"empty over sealed of an empty file", source(0, 10), sealed(40), recordedOf(0, 40), {}, V::Store},
        {"empty over sealed, no index", source(0, 10), sealed(90), std::nullopt, {}, V::SkipEmpty},
        {"empty over sealed, old index", source(0, 10), sealed(90), TIndexRecord{kDay, {}}, {}, V::SkipEmpty},
        {"bigger, same time, sealed", source(9), sealed(90), recordedOf(5, 90), {}, V::SkipBigger},
        {"bigger, same time, sealed, allowed", source(9), sealed(90), recordedOf(5, 90), {false, true},
         V::OverwriteBigger},
        {"bigger, same time, plain", source(9), plain, std::nullopt, {}, V::SkipBigger},
        {"smaller, same time, sealed", source(3), sealed(90), recordedOf(5, 90), {}, V::StoreResized},
        {"older, sealed", source(5, -10), sealed(90), recordedOf(5, 90), {}, V::SkipOlder},
        {"older, sealed, allowed", source(5, -10), sealed(90), recordedOf(5, 90), {false, false, true},
         V::OverwriteNewer},
        {"older, plain", source(5, -10), plain, std::nullopt, {}, V::SkipOlder},
        {"newer, sealed", source(5, 10), sealed(90), recordedOf(5, 90), {}, V::Store},
    };
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<int>(judge(c.from, c.copy, c.recorded, c.options)), static_cast<int>(c.expected))
            << c.name;
}

// A source left aside leaves the index as it was, so the next run judges
// it the same; a stored or unchanged one is recorded.
TEST(StoreDecisionTest, TheIndexKeepsWhatWasStored)
{
    using V = TStoreVerdict;
    const TFileFacts older = source(3, -10);
    const TStoredCopy copy{true, 5, kDay, kNanos, true};
    for (const V skipped : {V::SkipOlder, V::SkipBigger, V::SkipEmpty}) {
        EXPECT_FALSE(TStoreDecision::IndexAfter(skipped, older, copy, true));
        const std::optional<TIndexRecord> own = TStoreDecision::IndexAfter(skipped, older, copy, false);
        ASSERT_TRUE(own);
        EXPECT_EQ(own->FileDate, kDay);
        EXPECT_EQ(own->Facts, (TIndexFacts{5, kNanos, 5}));
        // An encrypted or archived copy's own date is no source's: nothing is recorded.
        const TStoredCopy sealedCopy{true, 73, kDay, kNanos, false};
        EXPECT_FALSE(TStoreDecision::IndexAfter(skipped, older, sealedCopy, false));
    }
    for (const V stored : {V::Store, V::StoreResized, V::OverwriteNewer, V::OverwriteBigger, V::OverwriteEmpty,
                           V::SkipUnchanged}) {
        const std::optional<TIndexRecord> after = TStoreDecision::IndexAfter(stored, older, copy, true, 42);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->FileDate, older.DateTime);
        EXPECT_EQ(after->Facts, (TIndexFacts{3, older.WriteTime, 42}));
    }
}

}  // namespace

namespace {

// Synchronise: each side's file against what its own side recorded
// (size 5 at kNanos).
TStoreVerdict judgeSynchronised(const TFileFacts& from, const TFileFacts& copy)
{
    TTask task;
    task.PinSettings(std::make_shared<TGlobalSettings>());
    task.TaskAction = taSynchronize;
    const TIndexRecord recorded = recordedOf(5, -1);
    return TStoreDecision(task).JudgeSynchronised(from, recorded, {true, copy.Size, copy.DateTime, copy.WriteTime},
                                                  recorded);
}

}  // namespace

// A file that kept its recorded time but not its size was damaged, not
// edited: never carried over its counterpart, which mends it instead.
TEST(StoreDecisionTest, ASizeChangedUnderTheRecordedTimeIsDamageNotAnEdit)
{
    using V = TStoreVerdict;
    const struct {
        const char* name;
        TFileFacts from, copy;
        TStoreVerdict expected;
    } cases[] = {
        {"both as recorded", source(5), source(5), V::SkipUnchanged},
        {"the source edited", source(7, 10), source(5), V::Store},
        {"the source damaged", source(3), source(5), V::Damaged},
        {"the copy damaged", source(5), source(3), V::Mend},
        {"the source edited, the copy damaged", source(7, 10), source(3), V::Mend},
        {"the copy edited, the source damaged", source(3), source(7, 10), V::Damaged},
        {"the copy edited", source(5), source(7, 10), V::SkipQuietly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judgeSynchronised(c.from, c.copy), c.expected);
    }
}
