#pragma once

#include <cstddef>
#include <cstdint>

// One fuzz input through the archive reader: the end-record search, the
// central directory, the extra fields, the rebuild from local headers. Any
// input ends in entries or in one of the reader's own exceptions; nothing
// reads outside the input or sizes memory from a count it does not hold.
void FuzzZipDirectory(const std::uint8_t* data, std::size_t size);
