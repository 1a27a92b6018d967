#pragma once

// What the current user's freedesktop.org trashes hold, read only: the home
// trash, then the trash folders at the top of each local mount. Nothing here
// restores, empties or follows a link.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>

namespace platform::files {

class MountTable;

struct TrashInfoRecord {
    std::string path;          // percent-decoded, as recorded (may be relative)
    std::string deletionDate;  // "YYYY-MM-DDThh:mm:ss", local time, as recorded
};

// A ".trashinfo" record: it must start with "[Trash Info]" and give a Path
// whose escapes are valid; nothing otherwise.
std::optional<TrashInfoRecord> parseTrashInfo(std::string_view text);

struct TrashedItem {
    std::string recordName;                // "name.trashinfo"
    std::filesystem::path entry;           // the trashed file or folder
    std::filesystem::path infoFile;        // its record
    std::filesystem::path originalPath;    // where it was deleted from
    std::string deletionDate;              // as recorded
    bool isFolder = false;
    bool isLink = false;
    std::uint64_t size = 0;                // of a file; 0 for folders and links
    std::time_t modified = 0;
};

class TrashListing {
public:
    struct Place {
        std::filesystem::path folder;  // holds "info" and "files"
        std::filesystem::path base;    // relative recorded paths lie below it
    };

    // The trashes in the order they are listed.
    explicit TrashListing(std::vector<Place> trashes) : trashes_(std::move(trashes)) {}
    // The home trash ("$XDG_DATA_HOME/Trash"), then for each local mount of the
    // table "$topdir/.Trash/$uid" (only when ".Trash" is a real folder with
    // the sticky bit) and "$topdir/.Trash-$uid", each when it is a real folder.
    static TrashListing forUser(const std::filesystem::path& homeTrash, const MountTable& mounts, uid_t uid);
    static TrashListing forCurrentUser();

    const std::vector<Place>& trashes() const { return trashes_; }

    // Every item with a readable record and an entry, trash by trash, each
    // trash's items by record name. A record over 64 KiB, malformed or
    // without its entry is skipped.
    std::vector<TrashedItem> list() const;

private:
    std::vector<Place> trashes_;
};

}  // namespace platform::files
