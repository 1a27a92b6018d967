#pragma once

// One fuzz input for the projects-file reader of 1.x: the bytes are read as
// a projects file from memory, then every project is previewed and
// converted. Shared by the fuzz target and the replay test.

#include <cstddef>
#include <cstdint>

void FuzzImport1x(const std::uint8_t* data, std::size_t size);
