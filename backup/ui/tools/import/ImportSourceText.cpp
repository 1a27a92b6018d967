/*
 * Turns the old source text into folders with a subfolder flag each; the first character decides
 * between a single path and a list.
 */
#include "backup/ui/tools/import/ImportSourceText.h"

#include "backup/model/UtilsText.h"

std::vector<TImportSourceItem> ParseImportSourceText(std::string_view text, bool singleIncludeSubfolders)
{
    std::vector<TImportSourceItem> items;
    if (text.empty()) return items;
    if (text.front() != '!') {
        items.push_back({std::string(text), singleIncludeSubfolders});
        return items;
    }
    for (std::string& item : SplitDelimitedText(text.substr(1), ',')) {
        bool include = false;
        // "!>C:\A,|D:\B" yields C:\A with subfolders and D:\B without; the marker is cut off the
        // path.
        if (!item.empty() && (item.front() == '>' || item.front() == '|')) {
            include = item.front() == '>';
            item.erase(0, 1);
        }
        items.push_back({std::move(item), include});
    }
    return items;
}
