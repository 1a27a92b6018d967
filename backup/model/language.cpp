#include "backup/model/language.h"

#include "backup/model/UtilsText.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <tuple>

#include "platform/core/ProgramFolder.h"
#include "platform/core/TextEncoding.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLineBreakMark = "*|*";
constexpr std::string_view kLineBreak = "\r\n";
constexpr std::string_view kMessageSection = "Misc";
constexpr std::string_view kExtension = ".lng";

// Held only to copy or swap the pointer; a lookup then reads its own copy.
std::mutex currentFileMutex;
LanguageFilePtr currentFile;

void publish(LanguageFilePtr file)
{
    std::lock_guard lock(currentFileMutex);
    currentFile.swap(file);
}  // the old file is released outside the lock, when nobody else still holds it

// The setting comes from the registry, which anybody can edit: it may only
// name a file in the program folder.
bool isBareFileName(std::string_view name)
{
    return !name.empty() && name.find('/') == std::string_view::npos && name.find("..") == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

}  // namespace

std::string CapitalizeFirst(std::string_view text)
{
    const std::string lower = platform::toLowerText(text);
    std::size_t firstLength = lower.empty() ? 0 : 1;
    while (firstLength < lower.size() && (static_cast<unsigned char>(lower[firstLength]) & 0xC0) == 0x80)
        ++firstLength;
    return platform::sanitizeUtf8(platform::toUpperText(std::string_view(lower).substr(0, firstLength))
                                  + lower.substr(firstLength));
}

LanguageFilePtr LoadLanguageFile(std::string_view fileName)
{
    LanguageFilePtr loaded;
    if (isBareFileName(fileName)) {
        if (auto ini = MemIniFile::load(platform::programFolder() / fs::path(fileName)))
            loaded = std::make_shared<const MemIniFile>(std::move(*ini));
    }
    publish(loaded);
    return loaded;
}

void FreeLanguageFile()
{
    publish(nullptr);
}

LanguageFilePtr LanguageFile()
{
    std::lock_guard lock(currentFileMutex);
    return currentFile;
}

std::string expandLineBreaks(std::string_view value)
{
    if (value.find(kLineBreakMark) == std::string_view::npos) return std::string(value);
    // Empty pieces before the first non-empty one are dropped; the break
    // before the last piece always stays.
    std::string result;
    for (std::size_t mark; (mark = value.find(kLineBreakMark)) != std::string_view::npos;) {
        const std::string_view piece = value.substr(0, mark);
        if (result.empty())
            result = piece;
        else
            result.append(kLineBreak).append(piece);
        value.remove_prefix(mark + kLineBreakMark.size());
    }
    result.append(kLineBreak).append(value);
    return result;
}

namespace {

std::string translated(const MemIniFile& file, std::string_view key)
{
    return expandLineBreaks(file.readString(kMessageSection, key, ""));
}

}  // namespace

std::string GetLangString(std::string_view english, std::string_view key)
{
    const LanguageFilePtr file = LanguageFile();
    if (!file) return std::string(english);
    return translated(*file, key);
}

std::string FormatLangText(std::string_view english, std::string_view key, std::span<const std::string_view> args)
{
    // English is the text itself: a run formats thousands of lines.
    if (const LanguageFilePtr file = LanguageFile()) {
        if (auto text = TryFormatText(translated(*file, key), args)) return std::move(*text);
    }
    if (auto text = TryFormatText(english, args)) return std::move(*text);
    return std::string(english);
}

std::string FormatLangText(std::string_view english, std::string_view key, const std::vector<std::string>& args)
{
    return FormatLangText(english, key, std::span<const std::string_view>(TextViews(args)));
}

std::vector<LanguageChoice> AvailableLanguages()
{
    std::vector<LanguageChoice> choices;
    std::error_code ec;
    for (fs::directory_iterator it(platform::programFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& file = it->path();
        const std::string stem = file.stem().string();
        std::error_code typeError;
        // Files copied from other systems may carry ".LNG".
        if (platform::toLowerText(file.extension().string()) != kExtension || stem.empty()
            || !it->is_regular_file(typeError))
            continue;
        choices.push_back({CapitalizeFirst(stem), file.filename().string()});
    }
    std::sort(choices.begin(), choices.end(), [](const LanguageChoice& a, const LanguageChoice& b) {
        return std::tie(a.name, a.fileName) < std::tie(b.name, b.fileName);
    });
    return choices;
}
