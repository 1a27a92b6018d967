#pragma once

// The copies a run put in place since its last flush, with their size and
// time as placed. Once a flush is done each is looked at again: one the
// disk did not keep as written (a failing stick or share acknowledges
// writes it then loses) is found before the index it is recorded in is
// saved as the truth.

#include <cstdint>
#include <string>
#include <vector>

#include "backup/runner/index/IndexList.h"

class TPlacedCopies {
public:
    struct Lost {
        std::string path;
        TIndexSide side;
        std::int64_t sizePlaced = 0;
        std::int64_t sizeNow = 0;  // with the time it had as placed
        std::int64_t changeTimeNow = 0;
        std::uint64_t inodeNow = 0;
    };

    // Just put in place (looked at now).
    void Placed(const std::string& path, TIndexSide side);
    // What a flush has just made durable, looked at again: those not as
    // placed. Forgets them all.
    std::vector<Lost> CheckFlushed();

private:
    struct Copy {
        std::string path;
        TIndexSide side;
        std::int64_t size;
        std::int64_t time;  // nanoseconds
    };
    std::vector<Copy> copies_;
};
