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

// What each side's index recorded of its own file: size 5 at kNanos, the
// file's inode and change time then, and what the last carry replaced.
constexpr std::uint64_t kInode = 77;
constexpr std::int64_t kRecordedChange = kNanos + 5 * kSecond + 123'456'789;

TIndexRecord recordedOwn(std::int64_t replacedSize = -1, std::int64_t replacedTime = 0)
{
    TIndexRecord recorded{kDay, {5, kNanos, -1}};
    recorded.Facts.ChangeTime = kRecordedChange;
    recorded.Facts.Inode = kInode;
    recorded.Facts.ReplacedSize = replacedSize;
    recorded.Facts.ReplacedTime = replacedTime;
    return recorded;
}

// The file as it is now: untouched since it was recorded unless its
// change time or inode says otherwise.
TFileFacts own(std::int64_t size, int laterSeconds = 0, std::int64_t changeTime = kRecordedChange,
               std::uint64_t inode = kInode)
{
    TFileFacts facts = source(size, laterSeconds);
    facts.ChangeTime = changeTime;
    facts.Inode = inode;
    return facts;
}

TStoreVerdict judgeSynchronised(const TFileFacts& from, const TFileFacts& copy,
                                const TIndexRecord& fromRecorded = recordedOwn(),
                                const TIndexRecord& copyRecorded = recordedOwn())
{
    TTask task;
    task.PinSettings(std::make_shared<TGlobalSettings>());
    task.TaskAction = taSynchronize;
    TStoredCopy stored{true, copy.Size, copy.DateTime, copy.WriteTime};
    stored.changeTime = copy.ChangeTime;
    stored.inode = copy.Inode;
    return TStoreDecision(task).JudgeSynchronised(from, fromRecorded, stored, copyRecorded);
}

}  // namespace

// A file that kept its recorded time but not its size, and that nothing
// touched since it was recorded, was damaged, not edited: never carried
// over its counterpart, which mends it instead.
TEST(StoreDecisionTest, ASizeChangedUnderTheRecordedTimeIsDamageNotAnEdit)
{
    using V = TStoreVerdict;
    const struct {
        const char* name;
        TFileFacts from, copy;
        TStoreVerdict expected;
    } cases[] = {
        {"both as recorded", own(5), own(5), V::SkipUnchanged},
        {"the source edited", own(7, 10, kNanos + 20 * kSecond + 1), own(5), V::Store},
        {"the source damaged", own(3), own(5), V::Damaged},
        {"the copy damaged", own(5), own(3), V::Mend},
        {"the source edited, the copy damaged", own(7, 10, kNanos + 20 * kSecond + 1), own(3), V::Mend},
        {"the copy edited, the source damaged", own(3), own(7, 10, kNanos + 20 * kSecond + 1), V::Damaged},
        {"the copy edited", own(5), own(7, 10, kNanos + 20 * kSecond + 1), V::SkipQuietly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judgeSynchronised(c.from, c.copy), c.expected);
    }
}

// The same size change under the recorded time is an edit wherever the
// file's change time or inode cannot vouch that nothing touched it: a
// tagger that keeps file times, a second save within a file system's
// whole-second step, an index written before change times were recorded.
TEST(StoreDecisionTest, ASizeChangedUnderTheRecordedTimeIsAnEditUnlessNothingTouchedTheFile)
{
    using V = TStoreVerdict;
    TIndexRecord coarse = recordedOwn();
    coarse.Facts.ChangeTime = kNanos + 6 * kSecond;
    TIndexRecord older = recordedOwn();
    older.Facts.ChangeTime = 0;
    older.Facts.Inode = 0;
    const TFileFacts retagged = own(9, 0, kNanos + 30 * kSecond + 5);
    const struct {
        const char* name;
        TFileFacts from;
        TIndexRecord fromRecorded;
        TFileFacts copy;
        TStoreVerdict expected;
    } cases[] = {
        {"the time set back after an edit of the source", retagged, recordedOwn(), own(5), V::Store},
        {"the time set back after an edit of the copy", own(5), recordedOwn(), retagged, V::SkipQuietly},
        {"both edited so", retagged, recordedOwn(), own(11, 0, kNanos + 31 * kSecond + 7), V::Conflict},
        {"saved again in place of another file", own(9, 0, kRecordedChange, kInode + 1), recordedOwn(), own(5),
         V::Store},
        {"a change time of whole seconds", own(9, 0, kNanos + 6 * kSecond), coarse, own(5), V::Store},
        {"no change time recorded", own(9), older, own(5), V::Store},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judgeSynchronised(c.from, c.copy, c.fromRecorded), c.expected);
    }
}

// A file that holds exactly the size and time of what the last carry to
// its side replaced is stale (a lost rename, an older copy of the side put
// back): mended from the other side, unless that side was edited since,
// whose edit then goes over it as over any unchanged file.
TEST(StoreDecisionTest, AFileHoldingWhatTheLastCarryReplacedIsStale)
{
    using V = TStoreVerdict;
    const TIndexRecord carriedOver = recordedOwn(4, kNanos - 50 * kSecond);
    const TFileFacts old = own(4, -50, kNanos + 60 * kSecond + 3, kInode + 1);
    const TFileFacts edited = own(7, 10, kNanos + 20 * kSecond + 1);
    const struct {
        const char* name;
        TFileFacts from;
        TIndexRecord fromRecorded;
        TFileFacts copy;
        TIndexRecord copyRecorded;
        TStoreVerdict expected;
    } cases[] = {
        {"the copy stale", own(5), recordedOwn(), old, carriedOver, V::Stale},
        {"the source stale", old, carriedOver, own(5), recordedOwn(), V::StaleSource},
        {"the copy stale, the source edited", edited, recordedOwn(), old, carriedOver, V::Store},
        {"the source stale, the copy edited", old, carriedOver, edited, recordedOwn(), V::SkipQuietly},
        {"the copy as the carry left it", own(5), recordedOwn(), own(5), carriedOver, V::SkipUnchanged},
        {"the copy edited to another size and time", own(5), recordedOwn(), own(4, -49), carriedOver,
         V::SkipQuietly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judgeSynchronised(c.from, c.copy, c.fromRecorded, c.copyRecorded), c.expected);
    }
}
