/*
 * Reads a type record from the input and, if it is accepted, checks the round trip and runs its
 * matching at many positions.
 */
#include "tests/recovery/engine/fuzz/FileTypeRecordFuzzBody.h"

#include <cstdlib>
#include <span>
#include <vector>

#include "recovery/engine/filetypes/FileType.h"

void FuzzFileTypeRecord(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> input(data, size);
    const auto type = recovery::CFileType::FromRecord(input);
    if (!type) return;
    const std::vector<std::uint8_t> again = type->Serialize();
    // Sizes are compared first because std::equal would run past a shorter input. The abort turns
    // a mismatch into a crash the fuzzer reports.
    if (again.size() != size || !std::equal(again.begin(), again.end(), input.begin())) std::abort();
    // Matching reads only inside the span it is given.
    const std::vector<std::uint8_t> sample(input.begin(), input.begin() + std::min<std::size_t>(size, 2048));
    (void)type->Match(sample);
    // Steps of 97 vary the alignment and mean at most 22 positions in 2048 bytes.
    for (std::size_t at = 0; at < sample.size(); at += 97) {
        (void)type->Match(std::span(sample).subspan(at));
        (void)type->Match(sample, at);  // negative offsets read before the position
    }
    (void)type->GetFirstExtension();
    (void)type->RegistryValueName();
}
