// Where the local storage's dated copies lie, their names, origin marks and
// quota.

#include "backup/runner/storage/DatedCopies.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "backup/model/DatedStamp.h"
#include "backup/model/FileUtils.h"
#include "backup/model/UtilsText.h"
#include "backup/runner/storage/DatedNames.h"
#include "backup/runner/helpers/HelperQueue.h"
#include "backup/runner/files/PathHelpers.h"
#include "platform/files/ThrottledCopy.h"

namespace fs = std::filesystem;
using namespace localstorage;

namespace {

// The stored file a dated copy was made of, as its path below the
// destination root. In an archive folder without subfolders the copies of
// files of one name from different folders lie side by side; this tells
// them apart.
constexpr const char* kOriginAttribute = "user.vellumkeep.origin";

// `kept` is cleared where the file's file system keeps no such marks.
std::optional<std::string> OriginOf(const std::string& path, bool* kept = nullptr)
{
    char value[4096];
    const ssize_t size = ::lgetxattr(path.c_str(), kOriginAttribute, value, sizeof value);
    if (size < 0) {
        if (kept) *kept = errno != ENOTSUP;
        return std::nullopt;
    }
    return std::string(value, static_cast<std::size_t>(size));
}

// The name without its last dated stamp of the word: for a dated copy the
// name of its file, or of the shortened form of a long one. None when the
// name holds no such stamp.
std::optional<std::string> WithoutStamp(const std::string& name, std::string_view word)
{
    const TDatedStamp found = LastDatedStamp(name, word);
    if (!found) return std::nullopt;
    return name.substr(0, found.at) + name.substr(found.at + found.size);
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
    // Without this every store in a folder of copies would make the next
    // look list it again: the cost of the folder's size for each file.
    changes_.Observe([this](const std::string& path) { Touched(path); });
}

TDatedCopies::~TDatedCopies()
{
    // A destructor cannot throw: what a removal threw is the run's to hear
    // at its flush (FinishRemovals).
    if (queue_) queue_->FinishQuietly(this);
    NoteRemoved();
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
    const platform::TDateTime now = run_.Now();
    std::lock_guard lock(serialsMutex_);
    return FreeDatedName(folder, NameOf(file), word, now, NameTaken, serials_);
}

bool TDatedCopies::TFolderState::operator==(const TFolderState& other) const
{
    return exists == other.exists && device == other.device && inode == other.inode
           && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

TDatedCopies::TFolderState TDatedCopies::StateOf(const std::string& folder)
{
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) return {};
    return {true, status.st_dev, status.st_ino, status.st_mtim};
}

TDatedCopies::TListing* TDatedCopies::Listing(const std::string& folder, std::string_view word,
                                              std::error_code& error)
{
    const TFolderState state = StateOf(folder);
    const auto found = listings_.find(std::make_pair(folder, std::string(word)));
    if (found != listings_.end()) {
        const TFolderState& listed = found->second.state;
        if (listed == state) return &found->second.copies;
        // While helpers remove copies the run decided to remove, the folder
        // changes under it: the same folder's listing holds already.
        if (removing_.contains(folder) && listed.exists && state.exists && listed.device == state.device
            && listed.inode == state.inode)
            return &found->second.copies;
        listings_.erase(found);
    }
    TListing listing;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (platform::files::isCopyTemporaryName(name)) continue;
        // Removed as far as the run goes; only its helper has not come to it yet.
        if (!removingPaths_.empty() && removingPaths_.contains(folder + name)) continue;
        std::optional<std::string> owner = WithoutStamp(name, word);
        if (!owner) continue;
        std::error_code typeError;
        if (it->symlink_status(typeError).type() == fs::file_type::directory) continue;
        listing[std::move(*owner)].push_back({name, std::nullopt});
    }
    // A folder not made yet holds none; one listed only in part gives none,
    // since the quota would otherwise pick the wrong copies as the oldest.
    if (error == std::errc::no_such_file_or_directory) error.clear();
    if (error) return nullptr;
    return &listings_.emplace(std::make_pair(folder, std::string(word)), TListed{std::move(listing), state})
                .first->second.copies;
}

std::vector<std::string> TDatedCopies::CopiesOf(const std::string& folder, const std::string& file,
                                                std::string_view word, const std::string* origin,
                                                std::error_code& error)
{
    bool unmarked = false;
    return CopiesIn(folder, file, word, origin, error, unmarked);
}

std::vector<std::string> TDatedCopies::CopiesIn(const std::string& folder, const std::string& file,
                                                std::string_view word, const std::string* origin,
                                                std::error_code& error, bool& unmarked)
{
    const std::string fileName = NameOf(file);
    std::vector<std::string> copies;
    std::lock_guard lock(mutex_);
    TListing* listing = Listing(folder, word, error);
    if (!listing) return {};
    // Its copies are listed under its name, or under the shortened form of
    // a long one.
    // A long name is shortened by as much as its stamp needs, which grows
    // with each digit of a serial.
    std::vector<std::string> keys = {fileName};
    for (unsigned serial = 1; serial <= 100000000u; serial = serial == 1 ? 2 : serial == 2 ? 10 : serial * 10) {
        std::optional<std::string> shortened = WithoutStamp(DatedFileName(fileName, word, 0, serial), word);
        if (!shortened || *shortened == fileName) break;
        if (std::find(keys.begin(), keys.end(), *shortened) == keys.end()) keys.push_back(std::move(*shortened));
    }
    for (const std::string& key : keys) {
        const auto found = listing->find(key);
        if (found == listing->end()) continue;
        for (TListedCopy& copy : found->second) {
            if (!IsDatedCopyOf(copy.name, fileName, word)) continue;
            if (IsRunsOwnCopy(folder, copy, origin, unmarked)) copies.push_back(copy.name);
        }
    }
    std::sort(copies.begin(), copies.end(), DatedCopyIsOlder);
    return copies;
}

bool TDatedCopies::IsRunsOwnCopy(const std::string& folder, TListedCopy& copy, const std::string* origin,
                                 bool& unmarked)
{
    const std::string path = folder + copy.name;
    // A file stored as a file of its own is the user's, however it is named.
    // Without a way to tell, none is.
    const std::optional<bool> stored = storedFile_ ? storedFile_(path) : std::optional<bool>(false);
    if (stored == true) return false;
    if (!copy.origin) copy.origin = OriginOf(path, &copy.marksKept);
    if (*copy.origin) return !origin || **copy.origin == *origin;
    // A copy of unknown origin in a shared folder may be another file's.
    if (origin) {
        unmarked = true;
        return false;
    }
    // Where the run marks its copies and keeps no index to tell stored
    // files by, a copy without the mark is not the run's.
    return stored.has_value() || !copy.marksKept;
}

void TDatedCopies::TellStoredFilesBy(std::function<std::optional<bool>(const std::string& path)> storedFile)
{
    storedFile_ = std::move(storedFile);
}

void TDatedCopies::TrimQuota(const std::string& folder, const std::string& file, std::string_view word, int keep,
                             const std::string& line, const std::string& root, const std::string* origin)
{
    std::error_code error;
    bool unmarked = false;
    const std::vector<std::string> copies = CopiesIn(folder, file, word, origin, error, unmarked);
    if (error) {
        run_.Log(ltError, UnreadableFolderText(folder, error));
        return;
    }
    if (unmarked) SayUnmarked(folder, "copies there without it are kept whatever their number");
    if (queue_) {
        // Each line once its removal is done, in the order decided.
        for (const std::string& name : CopiesOverQuota(copies, keep)) RemoveLater(root, folder + name, line);
        NoteRemoved();
        return;
    }
    TrimDatedCopies(run_, folder, copies, keep, line, [&](const std::string& path) -> std::string {
        // A copy that stays stays listed: the quota counts it on.
        const std::error_code error = folders_.Beneath(root).removeFile(path);
        if (error) return SysErrorMessage(error.value());
        changes_.Noted(path);
        Removed(path);
        return {};
    });
}

void TDatedCopies::RemoveWithHelpers(const THelpers& helpers)
{
    std::lock_guard lock(mutex_);
    if (!queue_) queue_ = helpers.queue;
}

void TDatedCopies::RemoveLater(const std::string& root, const std::string& path, const std::string& line)
{
    // Looked up on this thread; the job holds the root open for as long as
    // it waits, whatever the run does with its roots meanwhile.
    std::shared_ptr<const platform::files::BeneathRoot> beneath = folders_.SharedBeneath(root);
    const std::string folder = FolderOf(path);
    TRemoval* removal = nullptr;
    {
        std::lock_guard lock(mutex_);
        // Gone from the listing now, as the quota decided; the folder's
        // listing holds until the last of its removals is done, and takes
        // back a copy that could not be removed.
        Unlist(folder, NameOf(path), false);
        ++removing_[folder];
        removingPaths_.insert(path);
        removal = &removals_.emplace_back();
        removal->path = path;
        removal->line = line;
    }
    queue_->Post(this, [this, removal, beneath = std::move(beneath)](bool helper) {
        if (helper) run_.WaitWhilePaused();
        const std::error_code error = beneath->removeFile(removal->path);
        std::lock_guard lock(mutex_);
        Settle(*removal, error);
    });
}

void TDatedCopies::Settle(TRemoval& removal, const std::error_code& error)
{
    const std::string folder = FolderOf(removal.path);
    removingPaths_.erase(removal.path);
    if (error) {
        removal.failure = SysErrorMessage(error.value());
        Relist(folder, NameOf(removal.path));
    }
    if (const auto counted = removing_.find(folder); counted != removing_.end() && --counted->second == 0) {
        removing_.erase(counted);
        Refresh(folder);
    }
    removal.done = true;
}

void TDatedCopies::FinishRemovals()
{
    if (queue_) queue_->Finish(this);
    NoteRemoved();
}

void TDatedCopies::NoteRemoved()
{
    // The lines in the order the quota decided, each once its removal is done.
    std::list<TRemoval> done;
    {
        std::lock_guard lock(mutex_);
        auto end = removals_.begin();
        while (end != removals_.end() && end->done) ++end;
        done.splice(done.end(), removals_, removals_.begin(), end);
    }
    for (const TRemoval& removal : done) {
        if (removal.failure.empty()) changes_.Noted(removal.path);
        LogQuotaRemoval(run_, removal.line, removal.path, removal.failure);
    }
}

std::string TDatedCopies::OriginMark(const std::string& file) const
{
    const std::string root = DestinationRoot();
    return file.size() > root.size() ? file.substr(root.size()) : file;
}

bool TDatedCopies::MarkOrigin(const std::string& copy, const std::string& root, const std::string& origin,
                              int& error)
{
    std::error_code ec;
    const platform::UniqueFd fd = folders_.Beneath(root).open(copy, O_RDONLY | O_NOFOLLOW, 0, ec);
    if (!fd) {
        error = ec.value();
        return false;
    }
    if (::fsetxattr(fd.get(), kOriginAttribute, origin.data(), origin.size(), 0) == 0) return true;
    error = errno;
    // A read-only copy takes the mark only while its owner may write it.
    struct stat status {};
    if ((error != EACCES && error != EPERM) || ::fstat(fd.get(), &status) != 0 || status.st_uid != ::geteuid()
        || (status.st_mode & S_IWUSR) || ::fchmod(fd.get(), (status.st_mode & 07777) | S_IWUSR) != 0)
        return false;
    const bool marked = ::fsetxattr(fd.get(), kOriginAttribute, origin.data(), origin.size(), 0) == 0;
    if (!marked) error = errno;
    ::fchmod(fd.get(), status.st_mode & 07777);
    return marked;
}

void TDatedCopies::MarkOrigin(const std::string& copy, const std::string& root, const std::string& origin)
{
    int error = 0;
    MarkOrigin(copy, root, origin, error);
}

void TDatedCopies::Made(const std::string& copy, const std::string& root, std::string_view word,
                        const std::string& origin, bool shared)
{
    int error = 0;
    const bool marked = MarkOrigin(copy, root, origin, error);
    // Where the file system keeps no such mark the copy stays of unknown
    // origin, and a shared folder's quota leaves it alone.
    if (shared && !marked)
        SayUnmarked(FolderOf(copy), "its file system does not keep it (" + SysErrorMessage(error) + ")");
    const std::string name = NameOf(copy);
    std::lock_guard lock(mutex_);
    const auto found = listings_.find(std::make_pair(FolderOf(copy), std::string(word)));
    if (found == listings_.end()) return;
    std::optional<std::string> owner = WithoutStamp(name, word);
    if (!owner) return;
    std::optional<std::string> mark;
    if (marked) mark = origin;
    const bool marksKept = marked || error != ENOTSUP;
    std::vector<TListedCopy>& bucket = found->second.copies[std::move(*owner)];
    // Listed already when the run noted making it.
    const auto listed =
        std::find_if(bucket.begin(), bucket.end(), [&](const TListedCopy& copy) { return copy.name == name; });
    if (listed != bucket.end()) {
        listed->origin = mark;
        listed->marksKept = marksKept;
    } else {
        bucket.push_back({name, mark, marksKept});
    }
    found->second.state = StateOf(FolderOf(copy));
}

void TDatedCopies::Removed(const std::string& copy)
{
    const std::string folder = FolderOf(copy);
    std::lock_guard lock(mutex_);
    Unlist(folder, NameOf(copy), true);
}

void TDatedCopies::Unlist(const std::string& folder, const std::string& name, bool removed)
{
    std::optional<TFolderState> state;
    for (auto it = listings_.lower_bound(std::make_pair(folder, std::string()));
         it != listings_.end() && it->first.first == folder; ++it) {
        const std::optional<std::string> owner = WithoutStamp(name, it->first.second);
        const auto bucket = owner ? it->second.copies.find(*owner) : it->second.copies.end();
        if (bucket == it->second.copies.end()) continue;
        // Only a listing that held the copy knows the change: another may
        // miss one made by someone else, and is listed again.
        if (std::erase_if(bucket->second, [&](const TListedCopy& listed) { return listed.name == name; }) && removed) {
            if (!state) state = StateOf(folder);
            it->second.state = *state;
        }
    }
}

void TDatedCopies::Relist(const std::string& folder, const std::string& name)
{
    for (auto it = listings_.lower_bound(std::make_pair(folder, std::string()));
         it != listings_.end() && it->first.first == folder; ++it) {
        std::optional<std::string> owner = WithoutStamp(name, it->first.second);
        if (!owner) continue;
        std::vector<TListedCopy>& bucket = it->second.copies[std::move(*owner)];
        if (std::none_of(bucket.begin(), bucket.end(), [&](const TListedCopy& copy) { return copy.name == name; }))
            bucket.push_back({name, std::nullopt});
    }
}

void TDatedCopies::Refresh(const std::string& folder)
{
    auto it = listings_.lower_bound(std::make_pair(folder, std::string()));
    if (it == listings_.end() || it->first.first != folder) return;
    const TFolderState state = StateOf(folder);
    for (; it != listings_.end() && it->first.first == folder; ++it) it->second.state = state;
}

void TDatedCopies::Touched(const std::string& path)
{
    const std::string folder = FolderOf(path);
    std::lock_guard lock(mutex_);
    auto it = listings_.lower_bound(std::make_pair(folder, std::string()));
    if (it == listings_.end() || it->first.first != folder) return;
    const std::string name = NameOf(path);
    const TFolderState state = StateOf(folder);
    std::optional<bool> present;  // looked at only for a copy's name
    for (; it != listings_.end() && it->first.first == folder; ++it) {
        if (std::optional<std::string> owner = WithoutStamp(name, it->first.second);
            owner && !platform::files::isCopyTemporaryName(name)) {
            if (!present) {
                struct stat status {};
                present = ::lstat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
            }
            std::vector<TListedCopy>& bucket = it->second.copies[std::move(*owner)];
            const auto listed =
                std::find_if(bucket.begin(), bucket.end(), [&](const TListedCopy& copy) { return copy.name == name; });
            if (listed == bucket.end()) {
                if (*present) bucket.push_back({name, std::nullopt});
            } else if (*present) {
                // Replaced, perhaps: its mark is read again when asked for.
                listed->origin.reset();
            } else {
                bucket.erase(listed);
            }
        }
        it->second.state = state;
    }
}

void TDatedCopies::SayUnmarked(const std::string& folder, const std::string& reason)
{
    {
        std::lock_guard lock(mutex_);
        if (!unmarkedSaid_.insert(folder).second) return;
    }
    run_.Log(ltWarning, UnmarkedCopiesText(folder, reason));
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

