#pragma once

// What the find pane searches for, as one value: the criteria bar fills it
// when Search is pressed, the pane copies it when a search starts, and the
// search thread reads only that copy.

#include <cstdint>
#include <string>
#include <string_view>

#include "recovery/engine/common/FoundObject.h"

namespace recovery::ui {

struct SearchCriteria {
    enum DateChoice : int { kAnyDate = 0, kPastWeek = 1, kPastMonth = 2, kPastYear = 3, kSpecifyDates = 4 };
    enum SizeChoice : int { kAnySize = 0, kSmall = 1, kMedium = 2, kLarge = 3, kSpecifySize = 4 };

    std::string mask = "*";          // UTF-8 name mask
    int dateChoice = kAnyDate;
    std::uint64_t from = 0, to = 0;  // FILETIMEs (UTC), both ends included
    int sizeChoice = kAnySize;
    std::int64_t size = 0;           // bound in bytes
    int comparator = 0;              // -1 less than, 0 equal to, 1 greater than the bound
    bool deletedOnly = true;
    bool ignoreFolders = true;

    bool operator==(const SearchCriteria&) const = default;
};

// The wildcard test: "?" is one code point, "*" any run of them; letters
// compare after simple case folding, other characters exactly. An empty
// mask matches every name. Runs in time bounded by name length × mask length.
bool MatchesMask(std::string_view mask, std::string_view name);

// The whole criteria test of one object.
bool MatchesCriteria(const SearchCriteria& criteria, const FoundObject& object);

}  // namespace recovery::ui
