// libFuzzer entry for the format texts of language files, which translators
// write: both formatters (the backup program's and the recovery engine's)
// take the text with the arguments the programs give and either fill it or
// refuse it, never reading an argument that is not there.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backup/model/UtilsText.h"
#include "recovery/engine/common/MessageFormat.h"

namespace {

void backupTexts(std::string_view format)
{
    static const std::vector<std::vector<std::string>> argumentSets = {
        {}, {"text"}, {"12", "-3"}, {"/a/b.txt", "/c/d.txt", "No such file or directory", "2"}, {"1.5", "x", "0"}};
    for (const auto& args : argumentSets) (void)TryFormatText(format, args);
}

void recoveryTexts(std::string_view format)
{
    using recovery::FormatArg;
    const FormatArg none[1] = {FormatArg(0)};
    const FormatArg text[] = {FormatArg("name.txt")};
    const FormatArg file[] = {FormatArg("%s_%I64d.%s"), FormatArg(std::int64_t{1} << 40), FormatArg(std::u16string_view(u"w\u00e9de"))};
    const FormatArg mixed[] = {FormatArg(-7), FormatArg(4096u), FormatArg('c'), FormatArg(2.5)};
    (void)recovery::TryFormat(format, std::span<const FormatArg>(none, 0));
    (void)recovery::TryFormat(format, text);
    (void)recovery::TryFormat(format, file);
    (void)recovery::TryFormat(format, mixed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view format(reinterpret_cast<const char*>(data), size);
    backupTexts(format);
    recoveryTexts(format);
    return 0;
}
