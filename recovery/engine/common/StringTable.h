#pragma once

// Texts of the recovery program by string-table number. The English texts
// are compiled in; a loaded interface language may replace any of them.

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace recovery {

// The "StringsTable" section of the current language file, as the language
// code of the user interface provides it. Must be safe to call from any thread.
class TranslationSource {
public:
    virtual ~TranslationSource() = default;
    virtual std::optional<std::string> stringsTableText(int id) const = 0;
};

// A translation held in memory (id -> text).
class StringsTableTranslation final : public TranslationSource {
public:
    explicit StringsTableTranslation(std::map<int, std::string> texts) : texts_(std::move(texts)) {}
    std::optional<std::string> stringsTableText(int id) const override;

private:
    std::map<int, std::string> texts_;
};

// Installs the current language (null: English only). Thread-safe.
void SetTranslationSource(std::shared_ptr<const TranslationSource> source);

struct StringTableEntry {
    int id;
    std::string_view text;
};

// Every English text, in identifier order.
std::span<const StringTableEntry> EnglishStringTable();

// The program's own English text of the identifier; empty when it has none.
std::string_view EnglishString(int id);

// The text in the current interface language, else the English text; by
// value, so it stays valid whatever the language does afterwards.
std::string GetTranslatedString(int id);

}  // namespace recovery
