// The local storage's transfers: copies (or links of copies made ahead),
// moves, waiting for free space or a new disk, verification, and copies a
// crash left behind.

#include "backup/runner/TaskThreadStorageLocal.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/model/FileUtils.h"
#include "backup/model/TaskTypes.h"
#include "backup/runner/LocalStorageSupport.h"
#include "platform/files/ThrottledCopy.h"

namespace files = platform::files;
using namespace localstorage;
using namespace std::chrono_literals;

bool TLocalStorage::CompareCopy(const std::string& from, const std::string& to)
{
    if (!Task.BackupCompareAfterCopy || SameFileCrc(from, to)) return true;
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
    // The drive is asked once per folder, and again only once what was
    // written since would pass what it had free.
    if (FolderPartOf(to) == spaceFolder_ && spaceUsed_ + sourceSize < spaceFree_) {
        spaceUsed_ += sourceSize;
        return;
    }
    const std::string folder = FolderOf(to);
    for (bool first = true;; first = false) {
        const std::int64_t free = volumes_.freeSpace(folder);
        const std::int64_t need = first ? sourceSize : FileSizeByName(from);
        if (need < free) {
            spaceFolder_ = folder;
            spaceFree_ = free;
            spaceUsed_ = need;
            return;
        }
        // Copies made ahead hold room of their own: let go before anyone is asked.
        if (copyAhead_ && copyAhead_->Drop()) continue;
        spaceFolder_.clear();
        // A new disk may come in at the same place: nothing opened on the old one is kept.
        ForgetOpenedFolders();

        const files::DriveKind kind = volumes_.driveKind(folder);
        if ((kind == files::DriveKind::Removable || kind == files::DriveKind::CdRom) && Task.GetDiskSpanDialog()) {
            const int answer = Report(
                ltWarning, akDiskSpan,
                Message("Destination removable disk \"%s\" out of free space (free %d bytes, "
                        "but needed %d bytes)! Please, insert new disk!",
                        "strBackupOutOfSpaceRemovable", {volumes_.driveRoot(folder), Number(free), Number(need)}),
                "RS");
            if (answer == mrNone || answer == mrAbort) {
                Run.Terminate();
                return;
            }
            if (answer != mrRetry) return;
            Run.SetDiskSpanned();
            continue;
        }

        const int answer = Report(ltError, akError,
                                  Message("Destination location \"%s\" out of free space (free %d bytes, but needed "
                                          "%d bytes)!",
                                          "strBackupOutOfSpaceFixed", {folder, Number(free), Number(need)}),
                                  "RS");
        if (Run.IsTerminated()) return;
        if (answer == mrRetry) continue;
        const int retriesLeft = Run.GetRetriesLeft();
        if (retriesLeft < 1) {
            Run.Terminate();
            return;
        }
        const int pause = Run.GetPauseBeforeRetry();
        if (pause < 1) continue;
        Run.Log(ltWarning, Fixed("Retry attempts left: %d; pause before next retry: %d second(s).",
                                 {Number(retriesLeft), Number(pause)}));
        for (int i = 0; i < 2 * pause + 1; ++i) {
            if (Run.IsTerminated()) return;
            Run.Sleep(500ms);
        }
    }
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
    if (copyAhead_ && !copyAhead_->DestinationFolder().empty() && !root.empty()) {
        // The folder is there now: copies made ahead are linked into it.
        if (!copyAhead_->Started() && FolderOf(to) == copyAhead_->DestinationFolder()) StartCopyAhead(root);
        std::optional<TCopyAhead::Made> made = copyAhead_->Take(from, to);
        // In place already: linked in by the helper that made it.
        if (made && made->linked) return Noted(to);
        // A name taken or a folder gone since: copied here as if nothing had been made ahead.
        if (made && made->folder >= 0 && files::linkFlushedCopy(made->copy, made->folder, NameOf(to)) == 0) {
            // Closed on a helper, a handful at a time.
            linkedCopies_.push_back(std::move(made->copy));
            if (linkedCopies_.size() >= kLinkedCopiesHandedOn) copyAhead_->CloseLater(linkedCopies_);
            return Noted(to);
        }
    }
    const bool clearArchive = Task.TaskAction == taBackup && Task.ClearSourceArchiveBit;
    if (clearArchive) Task.NoteOwnChange(from);
    const files::BeneathRoot* opened = root.empty() ? nullptr : &Beneath(root);
    if (opened && !opened->ok()) opened = nullptr;
    Pacer().Starting();
    bool copied = CopyFileThrottled(from, to, progress, cancel, errorCode, clearArchive, RateLimit(), root, opened);
    // A root removed (and made anew) since it was opened: once more from its name.
    if (!copied && opened && errorCode == ENOENT) {
        ForgetOpenedFolders();
        copied = CopyFileThrottled(from, to, progress, cancel, errorCode, clearArchive, RateLimit(), root);
    }
    // The archive bit cleared on the source is the run's change too.
    if (clearArchive) Task.NoteOwnChange(from);
    if (copied) Paced(to);
    return copied && Noted(to);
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

bool TLocalStorage::Noted(const std::string& path)
{
    Task.NoteOwnChange(path);
    changedSinceFlush_ = true;
    return true;
}

bool TLocalStorage::MoveFileTo(const std::string& from, const std::string& to, int& errorCode,
                              const std::string& fromRoot, const std::string& toRoot)
{
    errorCode = 0;
    if (Run.IsTerminated()) {
        errorCode = files::kCopyCancelled;
        return false;
    }
    std::error_code ec;
    const auto target = Beneath(toRoot).parentOf(to, ec);
    if (!target) {
        errorCode = ec.value() ? ec.value() : EPERM;
        return false;
    }
    std::optional<files::BeneathRoot::Parent> source;
    if (!fromRoot.empty()) {
        source = Beneath(fromRoot).parentOf(from, ec);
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
    if (!isLink
        && ::renameat(sourceFolder, sourceName.c_str(), target->folder.get(), target->name.c_str()) == 0)
        return Noted(from) && Noted(to);

    const TCopyProgress progress = [this](std::int64_t, std::int64_t) {
        Run.WaitWhilePaused();
        return true;
    };
    Pacer().Starting();
    if (!CopyFileThrottled(from, to, progress, &Run.TerminatedRef(), errorCode, false, RateLimit(), toRoot))
        return false;
    Paced(to);
    Noted(to);
    if (::unlinkat(sourceFolder, sourceName.c_str(), 0) == 0) return Noted(from);
    errorCode = errno ? errno : EIO;
    return false;
}

// Temporary copies of the file that a crash left beside it; the folder is
// listed once while the run stores into it. A name of that shape that the
// index holds was stored as a file of its own (a user's file may be named
// so), and is no leftover.
void TLocalStorage::RemoveCopyLeftovers(const std::string& file, TIndexSide side)
{
    if (FolderPartOf(file) != leftoverFolder_) {
        leftoverFolder_ = FolderPartOf(file);
        leftoverNames_.clear();
        // Made by the run ahead of the scan: nothing a crash left.
        if (newFoldersAhead_.erase(leftoverFolder_) > 0) return;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(leftoverFolder_, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (files::isCopyTemporaryName(name)) leftoverNames_.push_back(std::move(name));
        }
    }
    if (leftoverNames_.empty()) return;
    const std::string fileName = NameOf(file);
    std::erase_if(leftoverNames_, [&](const std::string& name) {
        if (!files::isCopyTemporaryNameOf(name, fileName)) return false;
        if (!FindIndexItem(leftoverFolder_ + name, side)) ::unlink((leftoverFolder_ + name).c_str());
        return true;
    });
}
