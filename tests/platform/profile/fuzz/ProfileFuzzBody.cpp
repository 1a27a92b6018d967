/*
 * Decodes arbitrary bytes as a profile and aborts unless the text is valid UTF-8 and its lines
 * cover it completely. It then builds a profile from the same bytes and checks the length of a few
 * values.
 */
#include "tests/platform/profile/fuzz/ProfileFuzzBody.h"

#include <cstdlib>
#include <string_view>

#include "platform/core/TextEncoding.h"
#include "platform/profile/PrivateProfile.h"

void FuzzProfile(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = platform::profile::decodeProfileBytes(bytes);
    if (!platform::isValidUtf8(text)) std::abort();

    std::size_t covered = 0;
    platform::profile::forEachProfileLine(text, [&](const platform::profile::ProfileLine& line) {
        // Lines follow each other without gaps and lie inside the text.
        if (line.begin != covered || line.end <= line.begin || line.end > text.size()) std::abort();
        covered = line.end;
    });
    // Catches text left over after the last line; empty input passes with 0 on both sides.
    if (covered != text.size()) std::abort();

    const auto profile = platform::profile::PrivateProfile::fromBytes(bytes);
    for (std::string_view key : {"0", "1", "TranslatorName"}) {
        for (std::string_view section : {"StringsTable", "LanguageInfo", "Main"}) {
            // The limit counts characters, and UTF-8 needs up to 4 bytes for one, hence 16380
            // bytes.
            if (const auto value = profile.read(section, key); value && value->size() > 4 * 4095) std::abort();
        }
    }
}
