#pragma once

// Splitting a command-line text into parameters by the rule Windows programs
// use for their own command line: blanks and control characters separate
// parameters, double quotes group characters (and are dropped), and a pair of
// adjacent quotes before a parameter is skipped.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::shell {

// Reads the parameter that starts at or after `pos` (0-based) into `param`
// and returns the position just after it. At the end of the text `param`
// is empty and the text's length is returned. A NUL character ends the text.
std::size_t nextCommandLineParam(std::string_view text, std::size_t pos, std::string& param);

// Every parameter of the text, in order, up to the first empty one.
std::vector<std::string> splitCommandLine(std::string_view text);

}  // namespace platform::shell
