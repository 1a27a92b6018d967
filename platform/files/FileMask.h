#pragma once

// File-name masks: "*" any run of characters, "?" exactly one, "[abc]",
// "[a-z]" and "[!a-z]" one character of (or not of) a set. Letter case is
// ignored. The whole name must match: "*.*" needs a dot.

#include <stdexcept>
#include <string_view>

namespace platform::files {

class MaskError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Throws MaskError for a malformed mask (an unclosed "[").
bool matchesMask(std::string_view name, std::string_view mask);

}  // namespace platform::files
