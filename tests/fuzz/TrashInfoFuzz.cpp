// libFuzzer entry for ".trashinfo" records, which any program (or user) can
// put into a trash: a record is read or refused, never a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/files/TrashListing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto record = platform::files::parseTrashInfo(std::string_view(reinterpret_cast<const char*>(data), size));
    // A decoded path is never longer than the escaped one it came from.
    if (record && record->path.size() > size) std::abort();
    return 0;
}
