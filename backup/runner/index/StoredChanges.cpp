#include "backup/runner/index/StoredChanges.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void TStoredChanges::Watch(std::string_view path)
{
    std::string_view folder = path.substr(0, path.find_last_of('/') + 1);
    if (folder.empty() || folder == lastFolder_) return;
    lastFolder_ = folder;
    // A folder the change removed: the one above it is on the same file system.
    for (int up = 0; up < 2 && !folder.empty(); ++up) {
        const std::string name(folder);
        struct stat status {};
        if (::stat(name.c_str(), &status) == 0) {
            for (const System& system : systems_)
                if (system.device == status.st_dev) return;
            // Opened now: the flush reports what the disk lost from here on.
            platform::UniqueFd fd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (fd) systems_.push_back({status.st_dev, name, std::move(fd)});
            return;
        }
        const std::size_t slash = folder.find_last_of('/', folder.size() >= 2 ? folder.size() - 2 : 0);
        folder = slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash + 1);
    }
}

std::optional<TStoredChanges::Failure> TStoredChanges::Flush()
{
    if (!changedSinceFlush_) return std::nullopt;
    changedSinceFlush_ = false;
    std::optional<Failure> failed;
    // Each file system in turn, also after one failed: the others are flushed all the same.
    for (const System& system : systems_)
        if (::syncfs(system.fd.get()) != 0 && !failed) failed = Failure{system.folder, errno ? errno : EIO};
    if (failed && !failure_) failure_ = failed;
    return failed;
}
