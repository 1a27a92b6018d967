#include "backup/runner/files/FolderListing.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/files/FileAttributes.h"

namespace files = platform::files;

namespace {

// Gone since the folder was read, or a link that leads nowhere.
bool Absent(const std::error_code& error)
{
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory
           || error == std::errc::too_many_symbolic_link_levels;
}

}  // namespace

// One read of the folder, sorted into what the two passes take. A link
// counts as a file when it leads to a regular file and is left out
// otherwise.
// Entries are looked at relative to the open folder: one status read each,
// without walking the whole path again.
TFolderEntries ListFolder(const std::string& folder, std::uint32_t wanted)
{
    TFolderEntries entries;
    std::error_code& ec = entries.error;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
        ec = std::error_code(errno, std::generic_category());
        return entries;
    }
    const int fd = ::dirfd(dir.get());
    std::string name;
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(dir.get());
        if (!item) {
            if (errno != 0) ec = std::error_code(errno, std::generic_category());
            break;
        }
        name.assign(item->d_name);
        if (name == "." || name == "..") continue;

        // The kinds come with the listing; only a link (or a file system
        // that gives no kinds) costs a look at what it is.
        unsigned char type = item->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT)
                    entries.unreadable.push_back({name, TUnreadableEntry::Kind::Unknown,
                                                  std::error_code(errno, std::generic_category())});
                continue;
            }
            type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
        }
        if (type != DT_DIR && type != DT_REG && type != DT_LNK) continue;
        const bool isFolder = type == DT_DIR;
        const auto unreadable = [&](const std::error_code& error) {
            entries.unreadable.push_back(
                {name, isFolder ? TUnreadableEntry::Kind::Folder : TUnreadableEntry::Kind::File, error});
        };

        std::error_code statError;
        auto status = files::statFileAt(fd, folder, name, wanted, files::Links::Follow, &statError);
        // A link counts only when it leads to a regular file; one that leads
        // nowhere is left out, one that cannot be followed is named.
        if (type == DT_LNK && !status && !Absent(statError)) {
            unreadable(statError);
            continue;
        }
        if (type == DT_LNK && (!status || !S_ISREG(status->mode))) continue;
        if (!status) status = files::statFileAt(fd, folder, name, wanted, files::Links::NoFollow, &statError);
        // Listed but not to be looked at (its folder lost search rights): an
        // error of its own, never an entry that is gone.
        if (!status && !Absent(statError)) {
            unreadable(statError);
            continue;
        }
        // Gone, or changed kind, since the folder was read.
        if (!status || ((status->attributes & files::kAttrDirectory) != 0) != isFolder) continue;

        TDirEntry entry;
        entry.name = name;
        entry.attributes = status->attributes;
        entry.size = status->size;
        entry.creationTime = status->creation ? files::toFileTime(*status->creation) : 0;
        entry.lastAccessTime = files::toFileTime(status->lastAccess);
        entry.lastWriteTime = files::toFileTime(status->lastWrite);
        entry.lastWriteNanoseconds = files::toUnixNanoseconds(status->lastWrite);
        entry.device = status->device;
        entry.inode = status->inode;
        entry.changeNanoseconds = files::toUnixNanoseconds(status->lastChange);
        (isFolder ? entries.folders : entries.files).push_back(std::move(entry));
    }
    return entries;
}

std::string JoinPath(std::string_view folder, std::string_view name)
{
    std::string path(folder);
    if (!path.ends_with('/')) path += '/';
    path += name;
    return path;
}

bool CanListFolder(const std::string& folder, std::error_code* error)
{
    const platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd && error) *error = std::error_code(errno, std::generic_category());
    return static_cast<bool>(fd);
}
