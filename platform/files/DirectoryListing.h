#pragma once

// One folder's entries as a scan sees them: name, attribute word, size and
// the three times as FILETIMEs (UTC), taken from one status read per entry.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files/FileAttributes.h"

namespace platform::files {

struct DirectoryEntry {
    std::string name;
    std::uint32_t attributes = 0;  // kAttrDirectory for folders
    std::uint64_t size = 0;        // 0 for folders
    std::uint64_t creationTime = 0;  // 0 where the file system keeps none
    std::uint64_t lastAccessTime = 0;
    std::uint64_t lastWriteTime = 0;
    // The same to the nanosecond, since 1970, as the file system keeps it.
    std::int64_t lastWriteNanoseconds = 0;
    // Which file it is and its last change (content or metadata), to the nanosecond.
    std::uint64_t device = 0, inode = 0;
    std::int64_t changeNanoseconds = 0;

    bool isFolder() const { return (attributes & kAttrDirectory) != 0; }
};

// FILETIME of a time point; 0 for times before 1601.
std::uint64_t toFileTime(std::chrono::system_clock::time_point t);
// Nanoseconds since 1970 of a time point.
inline std::int64_t toUnixNanoseconds(std::chrono::system_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The entry of one path, named by its last component. With Links::Follow a
// link that leads nowhere is described by the link itself.
std::optional<DirectoryEntry> readDirectoryEntry(const std::filesystem::path& path, std::uint32_t wanted,
                                                 Links links);

// Every entry of the folder except "." and "..", in the file system's order.
// `wanted` is passed to statFile: ask for archive or system only when they
// are looked at, since they cost an extended-attribute read per entry. A
// folder that cannot be listed gives no entries (the reason in `error`);
// entries that vanish while the folder is listed are left out.
std::vector<DirectoryEntry> listDirectory(const std::filesystem::path& folder, std::uint32_t wanted, Links links,
                                          std::error_code* error = nullptr);

// The names of the folder's subfolders (links to folders included), in the
// file system's order. The entry type comes from the listing itself; only
// entries of unknown type and links cost a status read, so a folder of many
// files lists quickly. A folder that cannot be listed gives no names and the
// reason in `error`.
std::vector<std::string> listSubfolders(const std::filesystem::path& folder, std::error_code& error);

}  // namespace platform::files
