// The local storage's transfers: copies (or links of copies made ahead),
// moves, waiting for free space or a new disk (FreeSpaceWait), verification,
// and copies a crash left behind (CopyLeftovers).

#include "backup/runner/storage/local/LocalStorage.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/model/FileUtils.h"
#include "backup/model/TaskTypes.h"
#include "backup/runner/files/PathHelpers.h"
#include "platform/files/ThrottledCopy.h"

namespace files = platform::files;
using namespace localstorage;

namespace {

// Written through and dropped from the cache, so that the next read of the
// file comes from the medium: a disk that lost writes shows it then.
void DropCachedPages(const std::string& path)
{
    const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file || ::fdatasync(file.get()) != 0) return;
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_DONTNEED);
}

}  // namespace

bool TLocalStorage::CompareCopy(const std::string& from, const std::string& to, const std::string& copy)
{
    if (!Task.BackupCompareAfterCopy) return true;
    const std::string& read = copy.empty() ? to : copy;
    DropCachedPages(read);
    // A source that grew while it was read is stored as looked at: its start.
    const std::int64_t size = FileSizeByName(from);
    if (sourceLooked_ && size > sourceLooked_->Size ? StartsWithFile(from, read) : SameFileCrc(from, read))
        return true;
    Report(ltError, akError,
           Message("File compare of \"%s\" with \"%s\" failed (CRC32 are different).", "strBackupFileCompareFailed",
                   {from, to}));
    return false;
}

void TLocalStorage::WaitForFreeSpace(const std::string& from, const std::string& to)
{
    WaitForFreeSpace(from, to, FileSizeByName(from));
}

void TLocalStorage::WaitForFreeSpace(const std::string& from, const std::string& to, std::int64_t sourceSize)
{
    space_.Wait(from, to, sourceSize);
}

bool TLocalStorage::CopyFileTo(const std::string& from, const std::string& to, int& errorCode,
                              const std::string& root)
{
    // The index of a stopped run is still written.
    const std::atomic<bool>* cancel = storingIndex_ ? nullptr : &Run.TerminatedRef();
    if (cancel && cancel->load()) {
        errorCode = files::kCopyCancelled;
        return false;
    }
    // The copy holds at the pause gate between blocks.
    const TCopyProgress progress = [this](std::int64_t, std::int64_t) {
        Run.WaitWhilePaused();
        return true;
    };
    // The journal learns at once that the copy took its name: a killed
    // run's copy not found later was then deleted by the user.
    if (PlacedCopyMadeAhead(from, to, root)) {
        CarryPlaced();
        return true;
    }
    if (placingRefused_ || aheadAnswer_ == files::kNameTaken) {
        errorCode = placingRefused_ ? files::kCopyCancelled : files::kNameTaken;
        return false;
    }
    const bool clearArchive = Task.TaskAction == taBackup && Task.ClearSourceArchiveBit;
    if (clearArchive) Task.NoteOwnChange(from);
    const files::BeneathRoot* opened = root.empty() ? nullptr : &folders_.Beneath(root);
    if (opened && !opened->ok()) opened = nullptr;
    // The index goes at full speed: a stopped run's end must not wait out the
    // limit (the program's end would cut it short, half written).
    const std::int64_t rate = storingIndex_ ? files::kNoRateLimit : RateLimit();
    if (!storingIndex_) Pacer().Starting();
    const files::NameHooks placing = PlacingHook();
    bool copied =
        CopyFileThrottled(from, to, progress, cancel, errorCode, clearArchive, rate, root, opened, placing, seen_,
                          sourceLooked_);
    // A root removed (and made anew) since it was opened: once more from its name.
    if (!copied && opened && errorCode == ENOENT) {
        ForgetOpenedFolders();
        copied = CopyFileThrottled(from, to, progress, cancel, errorCode, clearArchive, rate, root, nullptr, placing,
                                   seen_, sourceLooked_);
    }
    // The archive bit cleared on the source is the run's change too.
    if (clearArchive) Task.NoteOwnChange(from);
    if (copied) CarryPlaced();
    if (copied && !storingIndex_) Paced(to);
    return copied && changes_.Noted(to);
}

TRatePacer& TLocalStorage::Pacer()
{
    if (!pacer_) pacer_.emplace(RateLimit());
    return *pacer_;
}

void TLocalStorage::Paced(const std::string& written)
{
    if (RateLimit() != files::kNoRateLimit) Pacer().Wrote(FileSizeByName(written), Run.TerminatedRef());
}

bool TLocalStorage::PlacedCopyMadeAhead(const std::string& from, const std::string& to, const std::string& root,
                                        const TFileFacts* asRead)
{
    aheadAnswer_ = 0;
    if (!copyAhead_ || copyAhead_->DestinationFolder().empty() || root.empty()) return false;
    // The folder is there now: copies made ahead are linked into it.
    if (!copyAhead_->Started() && FolderOf(to) == copyAhead_->DestinationFolder()) StartCopyAhead(root);
    std::optional<TCopyAhead::Made> made = copyAhead_->Take(from, to);
    if (!made) return false;
    // A source changed before the helper read it is not the one the move
    // hands over: copied here anew (over a copy linked in already).
    if (asRead && !SameUnchangedFile(made->source, *asRead)) return false;
    // In place already: linked in by the helper that made it, under a name
    // that was free. One whose source changed since the scan looked goes again.
    if (made->linked) {
        if (Placing({})) return changes_.Noted(to);
        made->RemoveLinked(NameOf(to));
        return false;
    }
    if (made->folder < 0) return false;
    // A folder gone since: copied here as if nothing had been made ahead.
    // A name taken since is no longer the free name the copy was made for.
    const int linked = placing_ ? files::linkFlushedCopyNamedLast(made->copy, made->folder, NameOf(to), PlacingHook())
                                : files::linkFlushedCopy(made->copy, made->folder, NameOf(to));
    if (linked == EEXIST) aheadAnswer_ = files::kNameTaken;
    if (linked != 0) return false;
    // Closed on a helper, a handful at a time.
    linkedCopies_.push_back(std::move(made->copy));
    if (linkedCopies_.size() >= kLinkedCopiesHandedOn) copyAhead_->CloseLater(linkedCopies_);
    return changes_.Noted(to);
}

bool TLocalStorage::MoveFileTo(const std::string& from, const std::string& to, int& errorCode,
                              const std::string& fromRoot, const std::string& toRoot, bool* sourceLeft,
                              const TFileFacts* asRead, const files::SeenTarget& seen)
{
    errorCode = 0;
    if (sourceLeft) *sourceLeft = false;
    if (Run.IsTerminated()) {
        errorCode = files::kCopyCancelled;
        return false;
    }
    // Onto another file system: a copy a helper made ahead, its source left
    // to go once the copy is durable.
    if (sourceLeft && asRead && PlacedCopyMadeAhead(from, to, toRoot, asRead)) {
        *sourceLeft = true;
        return true;
    }
    if (placingRefused_ || aheadAnswer_ == files::kNameTaken) {
        errorCode = placingRefused_ ? files::kCopyCancelled : files::kNameTaken;
        return false;
    }
    std::error_code ec;
    const auto target = folders_.Beneath(toRoot).parentOf(to, ec);
    if (!target) {
        errorCode = ec.value() ? ec.value() : EPERM;
        return false;
    }
    std::optional<files::BeneathRoot::Parent> source;
    if (!fromRoot.empty()) {
        source = folders_.Beneath(fromRoot).parentOf(from, ec);
        if (!source) {
            errorCode = ec.value() ? ec.value() : EPERM;
            return false;
        }
    }
    const int sourceFolder = source ? source->folder.get() : AT_FDCWD;
    const std::string sourceName = source ? source->name : from;

    // A link stands for the file it names: the destination gets the content,
    // not a link that may point nowhere from there.
    struct stat link {};
    const bool isLink = ::fstatat(sourceFolder, sourceName.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0
                        && S_ISLNK(link.st_mode);
    const int renamed =
        isLink ? EXDEV : files::takeName(sourceFolder, sourceName, target->folder.get(), target->name, seen);
    if (renamed == 0) return changes_.Noted(from) && changes_.Noted(to);
    if (renamed == files::kNameTaken) {
        errorCode = renamed;
        return false;
    }

    const TCopyProgress progress = [this](std::int64_t, std::int64_t) {
        Run.WaitWhilePaused();
        return true;
    };
    Pacer().Starting();
    if (!CopyFileThrottled(from, to, progress, &Run.TerminatedRef(), errorCode, false, RateLimit(), toRoot, nullptr,
                           PlacingHook(), seen, asRead))
        return false;
    Paced(to);
    changes_.Noted(to);
    // A move's source goes once its copy is on the disk, and only unchanged.
    if (sourceLeft) {
        *sourceLeft = true;
        return true;
    }
    if (::unlinkat(sourceFolder, sourceName.c_str(), 0) == 0) return changes_.Noted(from);
    errorCode = errno ? errno : EIO;
    return false;
}

void TLocalStorage::RemoveCopyLeftovers(const std::string& file, TIndexSide side)
{
    leftovers_.Remove(file, folders_.Beneath(SideRoot(side)),
                      [&](const std::string& path) { return FindIndexItem(path, side) != nullptr; });
}
