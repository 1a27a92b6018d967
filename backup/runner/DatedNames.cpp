#include "backup/runner/DatedNames.h"

#include <cstdio>
#include <utility>

#include "backup/model/FileUtils.h"
#include "backup/runner/LocalStorageSupport.h"

namespace {

// "YYYY-MM-DD HH-NN-SS"
std::string TimeStamp(platform::TDateTime time)
{
    const platform::DateParts parts = platform::decodeDateTime(time);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d-%02d-%02d", parts.year, parts.month, parts.day, parts.hour,
                  parts.minute, parts.second);
    return text;
}

// The name without its last extension, and that extension with its dot.
std::pair<std::string, std::string> SplitName(const std::string& file)
{
    const std::string name = localstorage::NameOf(file);
    std::string base = ExtractFileNameNoExt(name);
    std::string extension = name.substr(base.size());
    return {std::move(base), std::move(extension)};
}

}  // namespace

std::string DatedFileName(const std::string& fileName, std::string_view word, platform::TDateTime time)
{
    const auto [base, extension] = SplitName(fileName);
    return base + " (" + std::string(word) + " " + TimeStamp(time) + ")" + extension;
}

bool IsDatedCopyOf(const std::string& candidate, const std::string& fileName, std::string_view word)
{
    if (candidate.size() == fileName.size() || StripDatedSuffix(candidate, word) != fileName) return false;
    const auto [base, extension] = SplitName(fileName);
    return candidate.starts_with(base + " (" + std::string(word) + " ") && candidate.ends_with(")" + extension);
}
