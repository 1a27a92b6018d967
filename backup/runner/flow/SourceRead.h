#pragma once

// A copy is stored only from one whole read of one state of its source. A
// program that saves by truncating a file and writing it again leaves, to a
// read at that moment, a file empty or half old and half new; such a copy
// must not take the place of what is stored (which stays), nor the index
// record it, so that the next run stores the file. Every road asks here,
// once its copy is whole and before it takes its place.

#include <cstdint>
#include <optional>
#include <string>

#include "backup/model/FileUtils.h"

class TRunContext;

// Whether `path` is still the file `before` (a look before the read)
// describes, unchanged: the same file, size, last write and last change,
// and the copy took `read` bytes of it (where the caller knows): a save
// caught between its truncate and its write reads as empty, yet may leave
// a file whose times, within their granularity, and size look as before.
// Otherwise the run is told (TRunContext::FileChangedWhileRead) and the
// answer is false. True where `before` does not know which file it was.
bool SourceReadWhole(TRunContext& run, const std::string& path, const TFileFacts& before,
                     std::optional<std::int64_t> read = std::nullopt);
