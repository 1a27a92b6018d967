/*
 * Feeds arbitrary bytes to the LIST parser and aborts when an item breaks a rule, which libFuzzer
 * reports as a crash.
 */
#include "tests/platform/net/fuzz/FtpListingFuzzBody.h"

#include <cstdlib>
#include <string_view>

#include "platform/net/FtpListing.h"

void FuzzFtpListing(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const platform::net::FtpListItem& item : platform::net::parseFtpListing(text)) {
        // A name must name one entry of the listed folder, nothing more.
        if (item.name.empty() || item.name == "." || item.name == "..") std::abort();
        // The explicit length 4 keeps the NUL in the searched set; a plain literal would end
        // before it.
        if (item.name.find_first_of(std::string_view("/\r\n\0", 4)) != std::string::npos) std::abort();
        if (item.name.size() > size) std::abort();
        if (item.sizeKnown && item.size < 0) std::abort();
    }
}
