// libFuzzer entry for the LIST parser (clang, -DFW_FUZZ=ON):
//   build-fuzz/bin/fuzz_ftp_listing tests/platform/net/fuzz/corpus
#include "tests/platform/net/fuzz/FtpListingFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzFtpListing(data, size);
    return 0;
}
