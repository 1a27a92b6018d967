#pragma once

// Reading another instance's command line, passed as one text, by the same
// rule the program applies to its own command line.

#include <cstddef>
#include <string>
#include <string_view>

// Reads the next parameter from `pos` (0-based) into `param`; returns the
// position after it. Blanks and control characters separate parameters,
// double quotes group characters and are dropped, and a pair of adjacent
// quotes before a parameter is skipped.
std::size_t CmdLineNextParam(std::string_view text, std::size_t pos, std::string& param);
// The number of parameters after the first one (the program path).
int CmdLineParamCount(std::string_view text);
// n = 0: the full path of the running executable, whatever the text holds;
// n >= 1: the n-th parameter after the first; empty beyond the last.
std::string CmdLineParamStr(std::string_view text, int n);
