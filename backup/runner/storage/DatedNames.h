#pragma once

// The names of dated copies (versions of overwritten files, obsolete files,
// a synchronised file's other edit), shared by the local and the FTP
// storage: "name (Version YYYY-MM-DD HH-NN-SS).ext".
//
// The stamp goes before the extension, and before a compound ending such as
// ".tar.gz" as a whole. A name with a leading dot keeps it in front
// (".bashrc (Version …)"), so the copy stays hidden; a name without an
// extension ends with the stamp. A second copy of one name within the same
// second carries a serial after the stamp ("… 14-07-09 2)"), DatedStamp.h. A dated name that would pass the file
// system's name limit is shortened at a character boundary, and a short
// hash of the whole name keeps the copies of two long names with one
// beginning apart: "long na~1a2b3c4d (Version …).txt".

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "backup/model/FileUtils.h"
#include "platform/core/DateTime.h"

inline constexpr std::string_view kVersionWord = "Version";
inline constexpr std::string_view kObsoleteWord = "Obsolete";
// A synchronised file's edit kept beside the later one of the other side.
inline constexpr std::string_view kConflictWord = "Conflict";

// The dated name of the file name (no folder) for the word at that time
// (with the serial from 2 on); never longer than kNameLimit.
std::string DatedFileName(const std::string& fileName, std::string_view word, platform::TDateTime time,
                          unsigned serial = 1);

// The serial last given to a dated path made at one time, by the path
// made with no serial: kept for a run, so that the next copy of the name
// starts looking past it.
using TDatedSerials = std::unordered_map<std::string, unsigned>;

// A dated path in the folder (ending in "/") for the file name that
// `taken` does not report, at once: the first free serial at that time.
std::string FreeDatedName(const std::string& folder, const std::string& fileName, std::string_view word,
                          platform::TDateTime time, const std::function<bool(const std::string& path)>& taken,
                          TDatedSerials& serials);

// A dated copy of the file name made with this word, compared byte for
// byte: the names made now, shortened ones included, and those made before
// compound endings and leading dots were kept whole ("a.tar (Version …).gz",
// " (Version …).hidden"). The undated name itself never matches.
bool IsDatedCopyOf(const std::string& candidate, const std::string& fileName, std::string_view word);

// Orders the dated copies of one file oldest first, by their stamps (their
// names may differ in more than the stamp).
bool DatedCopyIsOlder(const std::string& a, const std::string& b);
