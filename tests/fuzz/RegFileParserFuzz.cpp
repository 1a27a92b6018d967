// libFuzzer entry for the registry file reader: any bytes must give either a
// list of changes or a failure with a line, never a crash or a hang.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/registry/RegFileParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace platform::registry;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const RegFileOptions limited{{{Hive::CurrentUser, "Software\\Fern Wright"}}};
    const auto parsed = parseRegFile(bytes, size % 2 == 0 ? RegFileOptions{} : limited);
    if (!parsed.result.ok) (void)parsed.lineText(parsed.result.line);
    return 0;
}
