#pragma once

// A copy is stored only from one whole read of one state of its source. A
// program that saves by truncating a file and writing it again leaves, to a
// read at that moment, a file empty or half old and half new; such a copy
// must not take the place of what is stored (which stays), nor the index
// record it, so that the next run stores the file. A file that only grows
// (a log being written) is read up to the size the run looked at, and is
// stored as it was then. Every road asks here, once its copy is whole and
// before it takes its place.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "backup/model/FileUtils.h"

class TRunContext;

// Whether the bytes read still start the source, where the road can tell.
using TReadStillStarts = std::function<bool()>;

// What a road's reader took of its source: as many bytes, and their CRC-32.
struct TReadTaken {
    std::int64_t bytes = 0;
    std::uint32_t crc = 0;
};
// Whether `path` still starts with what was taken of it.
TReadStillStarts StillStartsWith(const std::string& path, const TReadTaken& taken);

// Whether `path` is still the file `before` (a look before the read)
// describes, unchanged: the same file, size, last write and last change,
// and the copy took `read` bytes of it (where the caller knows): a save
// caught between its truncate and its write reads as empty, yet may leave
// a file whose times, within their granularity, and size look as before.
// A file that only grew is read whole too: the same file, longer now,
// whose copy took exactly the size the look saw, all of which still reads
// as the file's start (`stillStarts`). Its times moved with what was
// added, so they tell nothing against it; one seen empty has no start to
// tell a rewrite by. Otherwise the run is told
// (TRunContext::FileChangedWhileRead) and the answer is false. True where
// `before` does not know which file it was.
bool SourceReadWhole(TRunContext& run, const std::string& path, const TFileFacts& before,
                     std::optional<std::int64_t> read = std::nullopt, const TReadStillStarts& stillStarts = {});
