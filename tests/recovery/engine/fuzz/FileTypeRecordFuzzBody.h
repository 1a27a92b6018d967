#pragma once

#include <cstddef>
#include <cstdint>

// One fuzz input through the type-record reader, checking what must hold for
// any input: an accepted record serialises back to exactly its bytes and
// every signature can be tested against the same bytes without reading past them.
void FuzzFileTypeRecord(const std::uint8_t* data, std::size_t size);
