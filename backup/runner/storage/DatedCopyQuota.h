#pragma once

// Which names of a folder are the dated copies of a file, and the quota of
// copies kept of one: shared by the local and the FTP storage.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/runner/log/RunContext.h"

// The names among a folder's names that are dated copies of the file name
// made with the word, oldest first (the names differ only in their stamps).
std::vector<std::string> DatedCopiesAmong(const std::vector<std::string>& names, const std::string& fileName,
                                          std::string_view word);

// The quota: the oldest of `copies` (names in `folder`, oldest first) go
// until `keep` remain. `remove` takes each and answers why it could not
// (empty when removed); the line follows (LogQuotaRemoval). Called once the
// newest copy is in place, so that a store that fails never costs a copy
// kept before.
void TrimDatedCopies(TRunContext& run, const std::string& folder, const std::vector<std::string>& copies, int keep,
                     const std::string& line, const std::function<std::string(const std::string& path)>& remove);

// The copies the quota removes: the oldest of `copies` (oldest first)
// until `keep` remain; none without a limit.
std::vector<std::string> CopiesOverQuota(const std::vector<std::string>& copies, int keep);

// The line of one copy the quota removed (the line filled with its path),
// or the warning that it could not, with the reason.
void LogQuotaRemoval(TRunContext& run, const std::string& line, const std::string& path, const std::string& failure);
std::string QuotaRemovalFailedText(const std::string& path, const std::string& reason);

// The warning that a folder's copies of files of one name cannot be told
// apart, so that none of them is removed for the quota: `reason` says why.
std::string UnmarkedCopiesText(const std::string& folder, const std::string& reason);
