#pragma once

// What a local storage knows of the destination folders it made ahead of
// the scan (for the helpers that copy into them): which source folders the
// scan will still enter, which folders were made ahead and not stored into
// yet, and which of them were new.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class TFoldersAhead {
public:
    // Source folders ("/" at their end) the scan will enter.
    void Visited(std::vector<std::string> folders);
    // Whether the scan was still to enter the source folder; it is not any more.
    bool TakeVisited(const std::string& sourceFolder);

    // A destination folder made ahead, `isNew` when it was not there, with
    // the folders above it made bare on the way.
    void Made(const std::string& folder, bool isNew, std::vector<std::string> above);
    // The scan stores into the file's folder: when it was made ahead (and
    // not stored into before), whether it has its looks already.
    std::optional<bool> Arrive(std::string_view file);
    // The folder was made new ahead and not listed yet; it is not any more.
    bool TakeNew(const std::string& folder);

private:
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_set<std::string> newFoldersAhead_;  // made new ahead of the scan, not listed yet
    std::unordered_set<std::string> foldersVisited_;   // source folders the scan will enter, not made yet
    // Folders made ahead of the scan that it has not stored into yet; true
    // once they have their looks (the folders above one made on the way
    // get theirs when the scan comes to them).
    std::unordered_map<std::string, bool, StringHash, std::equal_to<>> foldersMadeAhead_;
};
