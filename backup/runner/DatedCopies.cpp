// Where the local storage's dated copies lie, their names, origin marks and quota.

#include "backup/runner/DatedCopies.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "backup/model/FileUtils.h"
#include "backup/model/UtilsText.h"
#include "backup/runner/DatedNames.h"
#include "backup/runner/LocalStorageSupport.h"
#include "backup/runner/TaskThreadScan.h"
#include "platform/files/ThrottledCopy.h"

namespace fs = std::filesystem;
using namespace localstorage;
using namespace std::chrono_literals;

namespace {

// The stored file a dated copy was made of, as its path below the
// destination root. In an archive folder without subfolders the copies of
// files of one name from different folders lie side by side; this tells
// them apart.
constexpr const char* kOriginAttribute = "user.vellumkeep.origin";

std::optional<std::string> OriginOf(const std::string& path)
{
    char value[4096];
    const ssize_t size = ::lgetxattr(path.c_str(), kOriginAttribute, value, sizeof value);
    if (size < 0) return std::nullopt;
    return std::string(value, static_cast<std::size_t>(size));
}

// The part of the file's folder past the root.
std::string RelativeFolder(const std::string& file, const std::string& root)
{
    const std::string fileFolder = FolderOf(file);
    return fileFolder.substr(std::min(root.size(), fileFolder.size()));
}

}  // namespace

TDatedCopies::TDatedCopies(const TTask& task, TRunContext& run, TDestinationFolders& folders,
                           TStoredChanges& changes)
    : task_(task), run_(run), folders_(folders), changes_(changes)
{
}

std::string TDatedCopies::DestinationRoot() const
{
    return task_.GetDestinationFolder(-1);
}

std::string TDatedCopies::VersionsRoot() const
{
    return task_.VersionsKeepType == vkArcFolder ? task_.GetVersionsArchiveFolder() : DestinationRoot();
}

std::string TDatedCopies::ObsoleteRoot() const
{
    return task_.DeleteKind == adkMoveArcFolder ? task_.GetObsoleteArchiveFolder() : DestinationRoot();
}

std::string TDatedCopies::VersionFolder(const std::string& file) const
{
    const std::string root = DestinationRoot();
    const std::string relative = RelativeFolder(file, root);
    std::string folder;
    if (task_.VersionsKeepType == vkSameFolder)
        folder = root + relative;
    else if (task_.VersionsKeepArcFolderKeepStruct)
        folder = task_.GetVersionsArchiveFolder() + relative;
    else
        folder = task_.GetVersionsArchiveFolder();
    return WithTrailingSlash(folder);
}

std::string TDatedCopies::ObsoleteFolder(const std::string& file, const std::string& root) const
{
    const std::string relative = RelativeFolder(file, root);
    std::string folder;
    if (task_.DeleteKind == adkMoveSameFolder)
        folder = DestinationRoot() + relative;
    else if (task_.ArchiveFolderKeepStruct)
        folder = task_.GetObsoleteArchiveFolder() + relative;
    else
        folder = task_.GetObsoleteArchiveFolder();
    return WithTrailingSlash(folder);
}

bool TDatedCopies::VersionsShareFolder() const
{
    return task_.VersionsKeepType == vkArcFolder && !task_.VersionsKeepArcFolderKeepStruct;
}

bool TDatedCopies::ObsoleteShareFolder() const
{
    return task_.DeleteKind == adkMoveArcFolder && !task_.ArchiveFolderKeepStruct;
}

std::string TDatedCopies::DatedPath(const std::string& folder, const std::string& file, std::string_view word)
{
    // The stamp has whole seconds: wait for the clock to reach a free name.
    for (;;) {
        const std::string candidate = folder + DatedFileName(NameOf(file), word, run_.Now());
        if (!NameTaken(candidate)) return candidate;
        if (run_.IsTerminated()) return {};
        run_.Sleep(100ms);
    }
}

std::vector<std::string> TDatedCopies::CopiesOf(const std::string& folder, const std::string& file,
                                                std::string_view word, const std::string* origin,
                                                std::error_code& error)
{
    const std::string fileName = NameOf(file);
    std::vector<std::string> copies;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        if (it->symlink_status(typeError).type() == fs::file_type::directory) continue;
        const std::string name = it->path().filename().string();
        if (platform::files::isCopyTemporaryName(name)) continue;
        if (!IsDatedCopyOf(name, fileName, word)) continue;
        // A copy of unknown origin in a shared folder may be another file's.
        if (origin && OriginOf(folder + name) != *origin) continue;
        copies.push_back(name);
    }
    // A folder not made yet holds none; one listed only in part gives none,
    // since the quota would otherwise pick the wrong copies as the oldest.
    if (error == std::errc::no_such_file_or_directory) error.clear();
    if (error) return {};
    std::sort(copies.begin(), copies.end(), DatedCopyIsOlder);
    return copies;
}

void TDatedCopies::TrimQuota(const std::string& folder, const std::string& file, std::string_view word, int quota,
                             const std::string& line, const std::string& root, const std::string* origin)
{
    std::error_code error;
    const std::vector<std::string> copies = CopiesOf(folder, file, word, origin, error);
    if (error) {
        run_.Log(ltError, UnreadableFolderText(folder, error));
        return;
    }
    auto oldest = copies.begin();
    for (std::size_t left = copies.size(); left >= static_cast<std::size_t>(quota); --left, ++oldest) {
        run_.Log(ltWarning, FormatText(line, {folder + *oldest}));
        folders_.Beneath(root).removeFile(folder + *oldest);
        changes_.Noted(folder + *oldest);
    }
}

std::string TDatedCopies::OriginMark(const std::string& file) const
{
    const std::string root = DestinationRoot();
    return file.size() > root.size() ? file.substr(root.size()) : file;
}

void TDatedCopies::MarkOrigin(const std::string& copy, const std::string& root, const std::string& origin)
{
    std::error_code ec;
    const platform::UniqueFd fd = folders_.Beneath(root).open(copy, O_RDONLY | O_NOFOLLOW, 0, ec);
    // Where the file system keeps no such mark the copy stays of unknown
    // origin, and a shared folder's quota leaves it alone.
    if (fd) ::fsetxattr(fd.get(), kOriginAttribute, origin.data(), origin.size(), 0);
}

bool TDatedCopies::HasOriginMark(const std::string& file)
{
    return OriginOf(file).has_value();
}

bool TDatedCopies::SameStoredFile(const std::string& a, const std::string& b)
{
    struct stat first {}, second {};
    if (::lstat(a.c_str(), &first) != 0 || ::lstat(b.c_str(), &second) != 0) return false;
    if (first.st_dev == second.st_dev && first.st_ino == second.st_ino) return true;
    // A copy where the versions lie on another file system: same bytes, same time.
    return first.st_size == second.st_size && first.st_mtim.tv_sec == second.st_mtim.tv_sec
           && first.st_mtim.tv_nsec == second.st_mtim.tv_nsec && SameFileCrc(a, b);
}
