#pragma once

// The Windows attribute word of a file or folder, kept on Linux as:
// read-only = the owner's write bit is clear, hidden = the name starts with
// a dot, compressed and encrypted = statx attribute flags, archive and
// system = the user extended attribute "user.DOSATTRIB" (absent on file
// systems without user attributes). Only this module reads or writes it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::files {

enum FileAttribute : std::uint32_t {
    kAttrReadOnly = 0x0001,
    kAttrHidden = 0x0002,
    kAttrSystem = 0x0004,
    kAttrDirectory = 0x0010,
    kAttrArchive = 0x0020,
    kAttrNormal = 0x0080,  // reported alone, when no other bit is set
    kAttrCompressed = 0x0800,
    kAttrEncrypted = 0x4000,
};

inline constexpr std::uint32_t kAllAttributes = 0xFFFFFFFFu;
inline constexpr std::uint32_t kStoredAttributes = kAttrArchive | kAttrSystem;
inline constexpr const char* kDosAttributeName = "user.DOSATTRIB";

enum class Links { Follow, NoFollow };

struct FileStatus {
    std::uint32_t attributes = 0;
    std::uint64_t size = 0;  // 0 for folders
    std::uint32_t mode = 0;  // type and permission bits, as st_mode
    std::uint32_t owner = 0, group = 0;
    std::chrono::system_clock::time_point lastWrite;
    std::chrono::system_clock::time_point lastAccess;
    std::optional<std::chrono::system_clock::time_point> creation;  // where the file system keeps it
    // Which file it is, and when its content or metadata last changed: a
    // file replaced or written to since it was looked at differs in one.
    std::uint64_t device = 0, inode = 0;
    std::chrono::system_clock::time_point lastChange;
};

// The extended attribute is only read when `wanted` asks for archive or
// system, so scans that do not care never touch it. Missing file: nullopt,
// with the reason in `error` when given.
std::optional<FileStatus> statFile(const std::filesystem::path& path, std::uint32_t wanted = kAllAttributes,
                                   Links links = Links::Follow, std::error_code* error = nullptr);

// The same for an entry of an open folder, looked up relative to its
// descriptor rather than by walking the whole path. `folderPath` names the
// folder; it is read only for archive and system.
std::optional<FileStatus> statFileAt(int folder, std::string_view folderPath, const std::string& name,
                                     std::uint32_t wanted, Links links, std::error_code* error = nullptr);

std::optional<std::uint32_t> readAttributes(const std::filesystem::path& path, std::uint32_t wanted = kAllAttributes,
                                            Links links = Links::Follow, std::error_code* error = nullptr);

// Sets read-only, archive and system as given. Hidden follows the name and
// cannot be set here; directory, compressed and encrypted are ignored. The
// extended attribute is only written when archive or system change, so a file
// system without user attributes still takes a read-only change; asking it to
// keep archive or system fails with operation_not_supported.
// With Links::NoFollow a link at the name is refused (ELOOP) rather than
// leading the change elsewhere.
std::error_code writeAttributes(const std::filesystem::path& path, std::uint32_t attributes,
                                Links links = Links::Follow);
// The same on an open file (not an O_PATH descriptor).
std::error_code writeAttributes(int fd, std::uint32_t attributes);

// True for a name that counts as hidden (".x"; not "." or "..").
bool isHiddenName(const std::filesystem::path& path);

}  // namespace platform::files
