#pragma once

#include <cstddef>
#include <cstdint>

// Parses the bytes as a LIST reply and checks what every item promises;
// aborts on a broken promise. Shared by the fuzzer and the corpus replay.
void FuzzFtpListing(const std::uint8_t* data, std::size_t size);
