#pragma once

#include <cstddef>
#include <cstdint>

// Parses the bytes as a profile file and checks what every reader relies on.
void FuzzProfile(const std::uint8_t* data, std::size_t size);
