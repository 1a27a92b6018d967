#include "backup/model/WorkFolderHold.h"
#include "backup/model/FileUtils.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kMarkName = ".vellumkeep-run";
constexpr const char* kMarkBeingMade = ".vellumkeep-run.new";
constexpr std::string_view kFolderPrefix = "~Vellumkeep-";
constexpr std::size_t kFolderSuffixLength = 6;  // what mkdtemp fills in

}  // namespace

platform::UniqueFd HoldWorkFolder(const std::string& folder)
{
    const std::string base = std::string(WithoutTrailingSlashes(folder)) + "/";
    // Locked before it has its name: a run that looks meanwhile never sees
    // the mark unlocked.
    platform::UniqueFd mark(::open((base + kMarkBeingMade).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!mark) return {};
    if (::flock(mark.get(), LOCK_EX | LOCK_NB) != 0
        || ::rename((base + kMarkBeingMade).c_str(), (base + kMarkName).c_str()) != 0) {
        ::unlink((base + kMarkBeingMade).c_str());
        return {};
    }
    return mark;
}

void ReleaseWorkFolder(const std::string& folder, platform::UniqueFd& hold)
{
    const std::string path = std::string(WithoutTrailingSlashes(folder));
    if (path.empty() || path == "/") return;
    // Emptied while the mark is still held: no other run takes it for a left one meanwhile.
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == kMarkName) continue;
        std::error_code removeError;
        fs::remove_all(it->path(), removeError);
    }
    if (hold) ::unlink((path + "/" + kMarkName).c_str());
    hold.reset();
    ::rmdir(path.c_str());
}

int RemoveLeftWorkFolders(const std::string& folder)
{
    const fs::path own = std::string(WithoutTrailingSlashes(folder));
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(own.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->path() == own || !name.starts_with(kFolderPrefix)
            || name.size() != kFolderSuffixLength + kFolderPrefix.size())
            continue;
        // A real folder of this user's (never a link to one elsewhere).
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
        const fs::path markPath = it->path() / kMarkName;
        const platform::UniqueFd mark(::open(markPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        // No mark: not a run's folder, or one a run ended and left its files in.
        if (!mark || ::flock(mark.get(), LOCK_EX | LOCK_NB) != 0) continue;
        std::error_code removeError;
        fs::remove_all(it->path(), removeError);
        if (!removeError) ++removed;
    }
    return removed;
}
