#pragma once

// Steps inside a folder tree that other users may be able to change. A path
// is checked and used in one go: it is resolved by the kernel relative to
// the root's descriptor with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS (openat2),
// or one component at a time with O_NOFOLLOW where the kernel lacks openat2.
// A folder swapped for a link between a check and a step makes the step
// fail; it never leads the step outside the root.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>

#include "platform/core/UniqueFd.h"

namespace platform::files {

// Opens `relative` (no leading "/", no "..") below the folder descriptor
// without following any link, the last component included. `flags` are
// open(2) flags; O_CLOEXEC is always added.
UniqueFd openBeneath(int folder, std::string_view relative, int flags, mode_t mode, std::error_code& ec);

// Tests take the component walk on kernels that have openat2.
void useComponentWalkForTesting(bool on);

class BeneathRoot {
public:
    // Opens the root itself; links in the root's own path are followed, as
    // the user chose that path. ok() tells whether it could be opened.
    explicit BeneathRoot(const std::filesystem::path& root);

    bool ok() const { return static_cast<bool>(fd_); }
    const std::error_code& error() const { return error_; }
    int fd() const { return fd_.get(); }
    const std::filesystem::path& root() const { return root_; }

    // The path below the root as a relative path ("" for the root itself);
    // nothing when it is not lexically inside the root.
    std::optional<std::string> relativeOf(const std::filesystem::path& path) const;

    struct Parent {
        UniqueFd folder;  // an O_PATH descriptor of the folder holding the entry
        std::string name;
    };
    // The folder holding `path`, opened beneath the root, and the entry's name.
    std::optional<Parent> parentOf(const std::filesystem::path& path, std::error_code& ec) const;

    // open(2) of the path beneath the root, never through a link.
    UniqueFd open(const std::filesystem::path& path, int flags, mode_t mode, std::error_code& ec) const;

    // unlinkat of a file (a link itself, never its target) or an empty folder.
    std::error_code removeFile(const std::filesystem::path& path) const;
    std::error_code removeFolder(const std::filesystem::path& path) const;

    // Makes the folder and the missing ones above it, each new one with
    // `mode`; `made` (when given) is set when the folder itself was new, and
    // `opened` (when given) gets the folder opened for reading.
    std::error_code makeFolders(const std::filesystem::path& path, mode_t mode, bool* made = nullptr,
                                UniqueFd* opened = nullptr) const;

    // renameat from a path beneath this root to one beneath `target`.
    std::error_code rename(const std::filesystem::path& from, const BeneathRoot& target,
                           const std::filesystem::path& to) const;

private:
    std::filesystem::path root_;
    UniqueFd fd_;
    std::error_code error_;
};

}  // namespace platform::files
