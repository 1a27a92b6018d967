#include "recovery/engine/RecoveryDestination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool CreateFileReplacing(int folder, const std::string& name, CFileHandle& file, int& error)
{
    // Twice: someone may put a name back between the removal and the creation.
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(st.st_mode)) {
                error = EISDIR;
                return false;
            }
            if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
                error = errno;
                return false;
            }
        }
        if (file.CreateAt(folder, name, CFileHandle::kReadWrite, CFileHandle::Disposition::CreateNew,
                          CFileHandle::kNoFollow))
            return true;
        error = file.LastError();
        if (error != EEXIST) return false;
    }
    return false;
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
