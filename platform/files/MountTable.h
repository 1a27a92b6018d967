#pragma once

// The kernel's mount table (the /proc/self/mounts text form) and lookups in
// it. A path's drive root is the longest mount point that is a whole-component
// prefix of it, found from the text alone so the path need not exist.
// The mountinfo form adds which folder of its file system each mount shows,
// so that a folder a bind mount shows at a second place is known as one.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform::files {

struct MountEntry {
    std::string source;
    std::filesystem::path mountPoint;
    std::string fsType;
    std::string options;

    bool readOnly() const;
    bool hasOption(std::string_view option) const;
};

class MountTable {
public:
    MountTable() = default;
    explicit MountTable(std::vector<MountEntry> entries) : entries_(std::move(entries)) {}

    // Lines "source mountpoint type options dump pass" with octal escapes
    // ("\040" for a blank); malformed lines are skipped.
    static MountTable parse(std::string_view text);
    // The running system's table; empty when it cannot be read.
    static MountTable current();

    const std::vector<MountEntry>& entries() const { return entries_; }

    // The entry whose mount point is the longest whole-component prefix of the
    // absolute path (made lexically normal first); of entries on the same mount
    // point the later one, which hides the others. Null for a relative path or
    // an empty table.
    const MountEntry* find(const std::filesystem::path& path) const;
    // The entry mounted exactly on the folder (the later one when stacked).
    const MountEntry* at(const std::filesystem::path& mountPoint) const;

private:
    std::vector<MountEntry> entries_;
};

// A mount as /proc/self/mountinfo tells it: the file system ("major:minor"),
// the folder of it that the mount shows, and where it shows it.
struct MountView {
    std::string device;
    std::filesystem::path root;
    std::filesystem::path mountPoint;
};

// Lines "id parent major:minor root mountpoint options [optional...] - type
// source superoptions" with octal escapes; malformed lines are skipped.
std::vector<MountView> parseMountViews(std::string_view text);
// The running system's; empty when they cannot be read.
std::vector<MountView> currentMountViews();

// Every path under which the mounts show `folder`, `folder` first. It is
// absolute and written without links, "." or ".." (as weakly_canonical gives
// it); its part that does not exist yet is carried over as written. Each other
// path is checked to be that very folder, by device and inode.
std::vector<std::filesystem::path> pathsOfFolder(const std::filesystem::path& folder,
                                                 const std::vector<MountView>& mounts);

// True when `prefix` is `path` or one of its parent folders, comparing whole
// components of both lexically normal, absolute forms.
bool isPathPrefix(const std::filesystem::path& prefix, const std::filesystem::path& path);

// The path below its drive root, without a leading "/"; empty for the root
// itself and for a relative path.
std::string pathBelowRoot(const MountTable& table, const std::filesystem::path& path);

}  // namespace platform::files
