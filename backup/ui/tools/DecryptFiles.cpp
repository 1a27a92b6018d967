/*
 * Computes the wizard's button states, extension matches and result text from the arguments alone,
 * keeping nothing between calls. The list from DecryptExtensions can feed both HasFileExtension,
 * one entry at a time, and FoundFilesText, which puts a dot before each entry, so extensions are
 * held without their dot.
 */
#include "backup/ui/tools/DecryptFiles.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "backup/model/SettingsEncryptors.h"
#include "backup/model/language.h"

namespace fs = std::filesystem;

namespace {

bool isBlank(std::string_view text)
{
    // An empty text counts as blank too, but a tab does not.
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == ' '; });
}

}  // namespace

TDecryptWizardState DecryptWizardCheckState(const TDecryptWizardInput& in)
{
    // Flags that a step does not set keep their defaults, so removeEnabled is false on steps 2 to
    // 4.
    TDecryptWizardState state;
    state.backEnabled = in.step >= 2;
    state.nextVisible = in.step < 4;
    state.finishVisible = in.step >= 4;
    state.nextEnabled = true;
    if (in.step == 1) {
        state.removeEnabled = in.selectedRows > 0;
        state.selectAllEnabled = in.selectedRows > 0;
        state.nextEnabled = in.rows > 0;
        state.resetCount = true;
    } else if (in.step == 2) {
        state.nextEnabled = !isBlank(in.password) && in.decryptorSelected && !isBlank(in.targetFolder);
    } else if (in.step == 4) {
        state.showCount = true;
    }
    return state;
}

bool HasFileExtension(std::string_view path, std::string_view extension)
{
    const std::string name = fs::path(path).filename().string();
    // The dot needs one character more than the extension: for "crypt" the name must have at least
    // 6, so a file called ".crypt" passes. An empty extension matches nothing.
    if (extension.empty() || name.size() < extension.size() + 1) return false;
    const std::string_view tail = std::string_view(name).substr(name.size() - extension.size() - 1);
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return tail.front() == '.' && std::equal(tail.begin() + 1, tail.end(), extension.begin(), extension.end(),
                                             [&](char a, char b) { return lower(a) == lower(b); });
}

std::vector<std::string> DecryptExtensions(const TExternalEncryptorsSettings& encryptors, const std::string* chosen)
{
    if (chosen) return {encryptors.GetExtension(*chosen)};
    std::vector<std::string> extensions;
    for (std::size_t i = 0; i < encryptors.Count(); ++i) {
        const std::string& extension = encryptors[i].GetExtension();
        if (!extension.empty() && std::find(extensions.begin(), extensions.end(), extension) == extensions.end())
            extensions.push_back(extension);
    }
    // The list is never returned empty: without a usable definition it holds what GetExtension
    // gives for an empty argument.
    if (extensions.empty()) extensions.push_back(encryptors.GetExtension({}));
    return extensions;
}

std::string FoundFilesText(int count, const std::vector<std::string>& extensions)
{
    std::string listed;
    for (const std::string& extension : extensions) listed += (listed.empty() ? "." : ", .") + extension;
    struct Text {
        std::string_view english, key;
    };
    static constexpr Text texts[2][2] = {
        {{"%s file with the extension %s found", "strDecryptFileFound"},
         {"%s file with the extensions %s found", "strDecryptFileFoundOfExtensions"}},
        {{"%s files with the extension %s found", "strDecryptFilesFound"},
         {"%s files with the extensions %s found", "strDecryptFilesFoundOfExtensions"}},
    };
    // Any count but 1 takes the plural row, 0 included: no hits for "crypt" give "0 files with the
    // extension .crypt found".
    const Text& text = texts[count == 1 ? 0 : 1][extensions.size() == 1 ? 0 : 1];
    return FormatLangText(text.english, text.key, {std::to_string(count), listed});
}

