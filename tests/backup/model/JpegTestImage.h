#pragma once

// Small JPEG pictures made with libjpeg for the decoder tests.

#include <cstdint>
#include <vector>

namespace fwtest {

// A width x height picture: left half red, right half blue (baseline, quality 95).
std::vector<std::uint8_t> encodeTestJpeg(int width, int height, bool progressive = false);

// The same picture with its frame header damaged (an impossible precision),
// which the decoder must refuse.
std::vector<std::uint8_t> corruptTestJpeg(int width, int height);

}  // namespace fwtest
