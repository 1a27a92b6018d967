#pragma once

// The "Source" text of the old versions 1.x and 2.x: one folder path, or
// "!" followed by a comma list of folders, each marked ">" (subfolders
// included) or "|" (not included). Paths stay as they were written.

#include <string>
#include <string_view>
#include <vector>

struct TImportSourceItem {
    std::string Folder;
    bool IncludeSubfolders = false;
    bool operator==(const TImportSourceItem&) const = default;
};

// The folders of the text: none for an empty text or "!" alone; a single
// path takes `singleIncludeSubfolders`; a list item without a marker is
// the whole path without its subfolders.
std::vector<TImportSourceItem> ParseImportSourceText(std::string_view text, bool singleIncludeSubfolders);
