#pragma once

// The stamp a dated copy carries in its name: " (Word YYYY-MM-DD HH-NN-SS)",
// and " (Word YYYY-MM-DD HH-NN-SS N)" for the Nth copy of one name made
// within the same second (N from 2), so that a copy never waits for the
// clock to find a free name. Every reader and writer of such names goes
// through here.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/core/DateTime.h"

struct TDatedStamp {
    std::size_t at = std::string_view::npos;  // where its " (" begins
    std::size_t size = 0;                     // through its ")"; 0 when there is none
    std::string_view word;
    std::string_view stamp;  // "YYYY-MM-DD HH-NN-SS"
    unsigned serial = 1;

    explicit operator bool() const { return size != 0; }
};

// The stamp part beginning at `at` in the name, made with the word ("*":
// any word of letters); the word is compared byte for byte unless
// `ignoreCase`.
TDatedStamp DatedStampAt(std::string_view name, std::size_t at, std::string_view word, bool ignoreCase = false);

// The last stamp part in the name made with the word.
TDatedStamp LastDatedStamp(std::string_view name, std::string_view word, bool ignoreCase = false);

// " (Word YYYY-MM-DD HH-NN-SS)" for the time, with the serial from 2 on.
std::string DatedStampText(std::string_view word, platform::TDateTime time, unsigned serial = 1);

// Oldest first: by the time, then by the serial within one second.
bool DatedStampIsOlder(const TDatedStamp& a, const TDatedStamp& b);
// The same order where either may have no stamp (those first); 0 when equal.
int CompareDatedStamps(const TDatedStamp& a, const TDatedStamp& b);
