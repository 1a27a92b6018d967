#pragma once

// One interface language file as the program reads it: an immutable
// snapshot of the whole file, answering the engine's string lookups from any
// thread, and the escapes of its values.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/profile/PrivateProfile.h"
#include "recovery/engine/common/StringTable.h"

namespace recovery::ui {

inline constexpr std::string_view kStringsTableSection = "StringsTable";
inline constexpr std::string_view kLanguageInfoSection = "LanguageInfo";
inline constexpr std::string_view kTranslatorNameKey = "TranslatorName";

// "\n", then "\t", then "\r" become the control characters.
std::string UnescapeLanguageText(std::string_view text);
// Line feeds, then tabs, then carriage returns become "\n", "\t", "\r".
std::string EscapeLanguageText(std::string_view text);

class LanguageFile final : public TranslationSource {
public:
    // An unreadable file reads as an empty one.
    explicit LanguageFile(std::filesystem::path file);

    const std::filesystem::path& Path() const { return path_; }
    // The unescaped value, or nothing when the key is missing.
    std::optional<std::string> Read(std::string_view section, std::string_view key) const;
    std::optional<std::string> stringsTableText(int id) const override;

private:
    std::filesystem::path path_;
    std::optional<platform::profile::PrivateProfile> profile_;
};

// Writes every text of the program's English string table, escaped, into
// the "StringsTable" section of the file, in one write. False on failure.
bool WriteStringTableTo(const std::filesystem::path& file);

}  // namespace recovery::ui
