// What one run may write of live files' data: twice the volume, each
// record's data counted once however many names read it, and a file that
// would pass the bound taken back whole.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "recovery/engine/recovery/RecoveryRunBound.h"

namespace recovery {
namespace {

struct Take {
    std::optional<DataRecord> record;
    std::uint64_t stored = 0;
    bool taken = false;
    std::uint64_t writtenAfter = 0;
};

TEST(RecoveryRunBound, TakesUpToTwiceTheVolumeCountingEachRecordOnce)
{
    const DataRecord a{.id = 5};
    const DataRecord aFound{.id = 5, .offset = 4096};  // the same number, read where the search found it
    const DataRecord b{.id = 6};
    struct Case {
        const char* what;
        std::uint64_t volumeBytes;
        std::vector<Take> takes;
    };
    const Case cases[] = {
        {"a second name of a record adds nothing", 100, {{a, 150, true, 150}, {a, 150, true, 150}, {b, 50, true, 200}}},
        {"a record read again for more counts only the rest", 100, {{a, 60, true, 60}, {a, 90, true, 90}}},
        {"a record found by the search is a record of its own", 100, {{a, 120, true, 120}, {aFound, 80, true, 200}}},
        {"a file past the bound is refused and takes nothing", 100,
         {{a, 150, true, 150}, {b, 51, false, 150}, {b, 50, true, 200}}},
        {"a file with no record counts every time", 100,
         {{std::nullopt, 120, true, 120}, {std::nullopt, 80, true, 200}, {std::nullopt, 1, false, 200}}},
        {"a refused record counts from nothing on its next try", 10, {{a, 21, false, 0}, {a, 20, true, 20}}},
        // Twice a volume past half the range is no number: the bound is the range.
        {"twice a huge volume does not wrap", UINT64_MAX / 2 + 1,
         {{a, UINT64_MAX - 1, true, UINT64_MAX - 1}, {b, 1, true, UINT64_MAX}, {std::nullopt, 1, false, UINT64_MAX}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecoveryRunBound bound;
        bound.Reset(c.volumeBytes);
        ASSERT_TRUE(bound.Bounded());
        for (const Take& take : c.takes) {
            EXPECT_EQ(bound.Take(take.record, take.stored), take.taken) << take.stored;
            EXPECT_EQ(bound.Written(), take.writtenAfter) << take.stored;
        }
    }
}

TEST(RecoveryRunBound, ANewRunStartsFromNothing)
{
    RecoveryRunBound bound;
    EXPECT_FALSE(bound.Bounded());  // a volume of no known size binds nothing
    bound.Reset(100);
    ASSERT_TRUE(bound.Take(DataRecord{.id = 1}, 200));
    bound.Reset(100);
    EXPECT_EQ(bound.Written(), 0u);
    // The record taken last run is counted again from nothing.
    EXPECT_TRUE(bound.Take(DataRecord{.id = 1}, 200));
    EXPECT_EQ(bound.Written(), 200u);
    bound.Reset(0);
    EXPECT_FALSE(bound.Bounded());
}

}  // namespace
}  // namespace recovery
