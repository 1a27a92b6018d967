#pragma once

// The freedesktop.org Trash: the home trash for files on its own file system,
// "$topdir/.Trash-$uid" for files on others. When no trash can take a file,
// putting it fails and the file stays where it is.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <sys/types.h>

#include "platform/files/BeneathRoot.h"

namespace platform::files {

class Trash {
public:
    struct Places {
        std::filesystem::path homeTrash;  // "$XDG_DATA_HOME/Trash"
        // The top folder of the file system holding a path, if known.
        std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)> topdirOf;
        uid_t uid = 0;
    };

    struct Item {
        std::filesystem::path trashedFile;  // where the file now is
        std::filesystem::path infoFile;     // its ".trashinfo" record
    };

    explicit Trash(Places places);
    // The current user's home trash and the running system's mount table.
    static Trash forCurrentUser();

    // Moves the file or folder (a symbolic link itself, not its target) into
    // a trash and writes its record. With `within`, the item is taken from
    // beneath that root without following any link on the way.
    std::error_code put(const std::filesystem::path& path, Item* item = nullptr,
                        const BeneathRoot* within = nullptr) const;

private:
    std::error_code putInto(const std::filesystem::path& trash, const std::filesystem::path& path,
                            const std::string& recordedPath, Item* item, const std::filesystem::path& source,
                            const BeneathRoot* within) const;

    Places places_;
};

// The record text: "[Trash Info]", the percent-encoded path and the local
// deletion time "YYYY-MM-DDThh:mm:ss".
std::string trashInfoText(const std::string& path, std::time_t deletedAt);

}  // namespace platform::files
