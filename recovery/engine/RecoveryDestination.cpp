#include "recovery/engine/RecoveryDestination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "recovery/engine/SafeName.h"

namespace recovery {
namespace {

int openFolderAt(int parent, const std::string& name)
{
    int fd;
    do {
        fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

bool IsFullPath(std::string_view folder)
{
    return folder.starts_with('/');
}

std::string RelativeFolderText(std::string_view folder)
{
    return "The folder \"" + std::string(folder) +
           "\" is not a full path. Enter the whole path of the folder, beginning with \"/\".";
}

std::vector<std::string> SafeComponents(std::string_view relativePath)
{
    std::vector<std::string> components;
    while (!relativePath.empty()) {
        const auto slash = relativePath.find('/');
        const std::string_view part = relativePath.substr(0, slash);
        if (!part.empty()) components.push_back(SafeFileName(part));
        if (slash == std::string_view::npos) break;
        relativePath.remove_prefix(slash + 1);
    }
    return components;
}

platform::UniqueFd OpenFolderBeneath(int root, const std::vector<std::string>& components, int& error)
{
    platform::UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!current) {
        error = errno;
        return {};
    }
    for (const std::string& component : components) {
        if (::mkdirat(current.get(), component.c_str(), 0777) != 0 && errno != EEXIST) {
            error = errno;
            return {};
        }
        // A link in the folder's place fails here (ELOOP or ENOTDIR).
        platform::UniqueFd next(openFolderAt(current.get(), component));
        if (!next) {
            error = errno;
            return {};
        }
        current = std::move(next);
    }
    return current;
}

std::optional<std::string> CreateFreshFile(int folder, const std::string& name, CFileHandle& file, int& error,
                                           int& next)
{
    // Enough for any folder a person keeps; a folder that holds them all is
    // no place to go on trying.
    constexpr int kMaxNumber = 100000;
    for (int n = std::max(next, 1); n <= kMaxNumber; ++n) {
        const std::string candidate = n == 1 ? name : NumberedName(name, n);
        if (file.CreateAt(folder, candidate, CFileHandle::kReadWrite, CFileHandle::Disposition::CreateNew,
                          CFileHandle::kNoFollow)) {
            next = n + 1;
            return candidate;
        }
        error = file.LastError();
        if (error != EEXIST) return std::nullopt;
    }
    error = EEXIST;
    return std::nullopt;
}

bool RemoveOwnFile(int folder, const std::string& name, int fd)
{
    struct stat own {};
    struct stat there {};
    if (::fstat(fd, &own) != 0 || ::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (own.st_dev != there.st_dev || own.st_ino != there.st_ino) return false;
    return ::unlinkat(folder, name.c_str(), 0) == 0;
}

std::string NumberedName(std::string_view name, int n)
{
    const std::string suffix = " (" + std::to_string(n) + ")";
    auto dot = name.rfind('.');
    if (dot == 0 || dot == std::string_view::npos || name.size() - dot > kMaxNameBytes / 2) dot = name.size();
    const std::string_view extension = name.substr(dot);
    std::string_view stem = name.substr(0, dot);
    const std::size_t room = kMaxNameBytes - suffix.size() - extension.size();
    stem = CutAtBoundary(stem, room);
    return std::string(stem) + suffix + std::string(extension);
}

}  // namespace recovery
