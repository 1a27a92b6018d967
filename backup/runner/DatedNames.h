#pragma once

// The names of dated versions and obsolete copies, shared by the local and
// the FTP storage: "name (Version YYYY-MM-DD HH-NN-SS).ext".

#include <string>
#include <string_view>

#include "platform/core/DateTime.h"

inline constexpr std::string_view kVersionWord = "Version";
inline constexpr std::string_view kObsoleteWord = "Obsolete";
// A synchronised file's edit kept beside the later one of the other side.
inline constexpr std::string_view kConflictWord = "Conflict";

// The dated name of the file name (no folder) for the word at that time.
std::string DatedFileName(const std::string& fileName, std::string_view word, platform::TDateTime time);

// A dated copy of the file name made with this word, compared byte for
// byte. A file without extension never matches, as the stamp pattern asks
// for one; the undated name itself never matches.
bool IsDatedCopyOf(const std::string& candidate, const std::string& fileName, std::string_view word);
