/*
 * Turns folders into lists of entries in two ways. listDirectory calls readDirectoryEntry for each
 * path it finds, which takes one status and converts its times with toFileTime. listSubfolders
 * uses neither and reads the directory stream itself, taking an entry's type from the listing
 * where it can.
 */
#include "platform/files/DirectoryListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/core/DateTime.h"

namespace fs = std::filesystem;

namespace platform::files {

std::uint64_t toFileTime(std::chrono::system_clock::time_point t)
{
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
    const std::int64_t ticks = std::chrono::duration_cast<Ticks>(t.time_since_epoch()).count();
    constexpr auto offset = static_cast<std::int64_t>(kFileTimeUnixOffset);
    // Compared before the sum is cast, since a negative result would become a huge unsigned one.
    return ticks < -offset ? 0 : static_cast<std::uint64_t>(ticks + offset);
}

std::optional<DirectoryEntry> readDirectoryEntry(const fs::path& path, std::uint32_t wanted, Links links)
{
    auto status = statFile(path, wanted, links);
    if (!status && links == Links::Follow) status = statFile(path, wanted, Links::NoFollow);
    if (!status) return std::nullopt;

    DirectoryEntry entry;
    entry.name = path.filename().native();
    // A path ending in a slash has no last component: "/a/b/" takes "b" from its parent path
    // "/a/b".
    if (entry.name.empty()) entry.name = path.parent_path().filename().native();
    entry.attributes = status->attributes;
    entry.size = status->size;
    entry.creationTime = status->creation ? toFileTime(*status->creation) : 0;
    entry.lastAccessTime = toFileTime(status->lastAccess);
    entry.lastWriteTime = toFileTime(status->lastWrite);
    entry.lastWriteNanoseconds = toUnixNanoseconds(status->lastWrite);
    entry.device = status->device;
    entry.inode = status->inode;
    entry.changeNanoseconds = toUnixNanoseconds(status->lastChange);
    return entry;
}

std::vector<DirectoryEntry> listDirectory(const fs::path& folder, std::uint32_t wanted, Links links,
                                          std::error_code* error)
{
    std::vector<DirectoryEntry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (auto entry = readDirectoryEntry(it->path(), wanted, links)) entries.push_back(std::move(*entry));
    }
    // An error partway ends the loop but keeps the entries read so far, unlike in listSubfolders.
    if (error) *error = ec;
    return entries;
}

std::vector<std::string> listSubfolders(const std::filesystem::path& folder, std::error_code& error)
{
    error.clear();
    std::vector<std::string> names;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error.assign(errno, std::generic_category());
        return names;
    }
    // On success the stream owns fd and closedir closes it; until then fstatat below can use it.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        error.assign(errno, std::generic_category());
        ::close(fd);
        return names;
    }
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno, cleared beforehand,
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) error.assign(errno, std::generic_category());
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            // Flag 0 follows links, so a link to a folder counts and a dangling one does not.
            struct stat status {};
            isFolder = ::fstatat(fd, entry->d_name, &status, 0) == 0 && S_ISDIR(status.st_mode);
        }
        if (isFolder) names.emplace_back(name);
    }
    ::closedir(dir);
    if (error) names.clear();
    return names;
}

}  // namespace platform::files
