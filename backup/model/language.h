#pragma once

// Interface texts. The program is written with English texts; a language
// file (an INI file "<Language>.lng" in the program folder) replaces them.
// Every message goes through GetLangString with its English text and a key.
//
// The program-wide language file is an immutable snapshot: worker threads
// look texts up while the preferences dialog may replace it, and a lookup
// keeps the file it started with alive until it is done.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backup/model/IniFile.h"

using LanguageFilePtr = std::shared_ptr<const MemIniFile>;

// Loads the file of that name from the program folder and makes it the
// program-wide language file; returns it, or nothing (English texts) when it
// does not exist. Only a bare file name is taken: a name holding "/" or ".."
// counts as missing.
LanguageFilePtr LoadLanguageFile(std::string_view fileName);
// Back to the built-in English texts.
void FreeLanguageFile();
// The program-wide language file, or nothing.
LanguageFilePtr LanguageFile();

// The English text without a language file; otherwise the key's value in
// section "Misc" (empty when missing) with each "*|*" made a line break.
std::string GetLangString(std::string_view english, std::string_view key);

// The key's text filled with the arguments (see TryFormatText). A
// translation whose placeholders do not fit the arguments gives way to the
// English text.
std::string FormatLangText(std::string_view english, std::string_view key, const std::vector<std::string>& args);
std::string FormatLangText(std::string_view english, std::string_view key, std::span<const std::string_view> args);

// The "*|*" line-break rule on its own.
std::string expandLineBreaks(std::string_view value);

struct LanguageChoice {
    std::string name;      // shown: lower case with an upper-case first letter
    std::string fileName;  // the file to load, as it is on disk
};

// The text in lower case with its first character in upper case.
std::string CapitalizeFirst(std::string_view text);

// The language files "*.lng" (extension in any letter case) in the program
// folder, ordered by name.
std::vector<LanguageChoice> AvailableLanguages();
