// The local storage's files the run made in its work folder (encrypted
// files, archives of a file, the run's one archive), or its helpers made
// ahead, put in place.

#include "backup/runner/storage/local/LocalStorage.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "backup/model/FileUtils.h"
#include "backup/model/TaskTypes.h"
#include "backup/runner/storage/DatedNames.h"
#include "backup/runner/files/PathHelpers.h"
#include "backup/runner/files/RootGuard.h"
#include "platform/files/BeneathRoot.h"
#include "platform/files/ThrottledCopy.h"

namespace files = platform::files;
using namespace localstorage;

bool TLocalStorage::MoveIntoPlace(const std::string& temporary, const std::string& target,
                                  const std::string& sourceFile, bool perFile, TCopyAhead::Made* ahead)
{
    const std::string root = DestinationRoot();
    // A folder that cannot be made has had its line.
    if (perFile && !EnsureFolder(FolderOf(target), FolderOf(sourceFile), root)) return false;
    // Its first file in a folder made ahead of the scan.
    if (perFile) folderMaker_.ArriveAtMadeAhead(target, sourceFile, root);
    // The folder is there now: helpers put what they make for it in place.
    if (perFile && copyAhead_ && !copyAhead_->Started() && FolderOf(target) == copyAhead_->DestinationFolder())
        StartCopyAhead(root);
    // What was done: a file encrypted here never lay anywhere but where it goes.
    if (perFile && std::exchange(encryptedInProcess_, false))
        Report(ltFile, akFile, Fixed("Encrypting \"%s\" to \"%s\".", {sourceFile, target}));
    else
        Report(ltFile, akFile, Message("Moving \"%s\" to \"%s\".", "strBackupFileMove", {temporary, target}));

    // What a killed run left beside a file of its own goes once it is in place.
    const auto placed = [&] {
        changes_.Noted(target);
        RemoveCopyLeftovers(target, TIndexSide::Forward);
        return true;
    };
    int error = EPERM;
    if (ahead) {
        // In place already: a whole file, which this line now accounts for;
        // its intent goes down as a linked copy's does.
        if (ahead->linked) {
            if (Placing({})) return placed();
            ahead->RemoveLinked(NameOf(target));
            error = files::kCopyCancelled;
        } else if (Run.IsTerminated())
            error = files::kCopyCancelled;
        else if (folders_.StaysInside(target, root, TLastComponent::Kept)
                 && (error = PlaceMadeAhead(*ahead, target, root)) == 0)
            return placed();
    } else if (Run.IsTerminated()) {
        error = files::kCopyCancelled;
    } else {
        // A full destination ends the run as it ends plain copies.
        WaitForFreeSpace(temporary, target);
        if (Run.IsTerminated())
            error = ENOSPC;
        else if (folders_.StaysInside(target, root, TLastComponent::Kept)
                 && PlaceWorkFile(temporary, target, error, root))
            return placed();
    }
    if (error == files::kCopyCancelled && (Run.IsTerminated() || placingRefused_)) {
        // Refused by the flow, which has told why.
        if (!placingRefused_) Run.Log(ltSummary, StoppedBeforeStoringText(target));
        return false;
    }
    if (error == files::kNameTaken) {
        const std::string& file = sourceFile.empty() ? temporary : sourceFile;
        Run.FileChangedWhileRead(file, NameTakenText(file, target));
        return false;
    }
    // A file's own work file is told by the file it was made of: the one
    // line of the file left out names it.
    const TStoreTexts& texts = perFile && Task.TaskAction != taMove ? kCopyTexts : kMoveTexts;
    const std::string text =
        perFile ? Message(texts.failure, texts.failureKey,
                          {sourceFile.empty() ? temporary : sourceFile, target, SysErrorMessage(error), Number(error)})
                : Message(kCopyTexts.failure, kCopyTexts.failureKey,
                          {temporary, target, SysErrorMessage(error), Number(error)});
    Report(ltError, akError, text);
    return false;
}

namespace {

// An encrypted copy takes its source's last-write time, as a plain copy does:
// set in its folder opened beneath the root (the one held open, mostly), so
// that a folder swapped for a link since it was stored leads nowhere else.
void KeepSourceTime(const std::string& source, const std::string& target, TDestinationFolders& folders,
                    const std::string& root)
{
    struct stat status {};
    if (::stat(source.c_str(), &status) != 0 || !folders.HoldTargetFolder(target, root)) return;
    const timespec times[2] = {{0, UTIME_OMIT}, status.st_mtim};
    ::utimensat(folders.TargetFolderFd(), NameOf(target).c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

bool TLocalStorage::StoreFileEncrypted(const std::string& file, std::string& temporary)
{
    try {
        TBeforeNamed intent = std::exchange(nextPlacing_, nullptr);
        const std::optional<TFileFacts> seen = std::exchange(nextSeen_, std::nullopt);
        std::optional<TCopyAhead::Made> ahead = std::exchange(takenAhead_, std::nullopt);
        const std::string target = AddFittedExt(Task.SourceToDestination(file), "." + Task.GetEncryptorExtension());
        // One made ahead took the time on the helper that made it; any
        // other takes it before its name where the name is taken last.
        TBeforeNamed placing;
        if (intent && !ahead)
            placing = [&](const std::string& beside) {
                KeepSourceTime(file, FolderOf(target) + beside, folders_, DestinationRoot());
                return intent(beside);
            };
        else
            placing = std::move(intent);
        const PlacingFor held(*this, std::move(placing), seen ? SeenTargetOf(*seen) : files::SeenTarget{});
        if (!MoveIntoPlace(temporary, target, file, true, ahead ? &*ahead : nullptr)) return false;
        if (!ahead && !placing_) KeepSourceTime(file, target, folders_, DestinationRoot());
        return true;
    } catch (...) {
        return false;
    }
}

// Under the task's rate limit a work file goes in as every copy does,
// through the throttled copy; otherwise a rename where it can.
bool TLocalStorage::PlaceWorkFile(const std::string& temporary, const std::string& target, int& error,
                                  const std::string& root)
{
    if (RateLimit() != files::kNoRateLimit) {
        if (!CopyFileTo(temporary, target, error, root)) return false;
        ForceDeleteFile(temporary);
        return true;
    }
    if (!placing_) return MoveFileTo(temporary, target, error, {}, root, nullptr, nullptr, seen_);
    // Beside its target under a temporary name first, where the placing
    // hook sees it whole; it then takes its name as every copy does.
    const std::string beside = FolderOf(target) + files::makeCopyTemporaryName(NameOf(target));
    if (!MoveFileTo(temporary, beside, error, {}, root)) return false;
    std::error_code ec;
    const auto from = folders_.Beneath(root).parentOf(beside, ec);
    const auto to = from ? folders_.Beneath(root).parentOf(target, ec) : std::nullopt;
    error = !from || !to ? (ec.value() ? ec.value() : EPERM)
                         : files::takeName(from->folder.get(), from->name, to->folder.get(), to->name, seen_,
                                           PlacingHook());
    if (error == files::kNameRefused) error = files::kCopyCancelled;
    if (error == 0) return changes_.Noted(target);
    folders_.Beneath(root).removeFile(beside);
    return false;
}

bool TLocalStorage::StoreFileArchive(const std::string& file, std::string& temporary)
{
    try {
        // Its intent, where the run gives one, goes down as an encrypted copy's.
        const std::optional<TFileFacts> seen = std::exchange(nextSeen_, std::nullopt);
        const PlacingFor held(*this, std::exchange(nextPlacing_, nullptr),
                              seen ? SeenTargetOf(*seen) : files::SeenTarget{});
        return MoveIntoPlace(temporary, AddFittedExt(Task.SourceToDestination(file), "." + Task.GetCompressorExtension()),
                             file, true);
    } catch (...) {
        return false;
    }
}

bool TLocalStorage::StoreSingleArchive(std::string& temporary)
{
    try {
        const std::string target = RunArchiveTarget(Task.GetArchiveFileName());
        return !target.empty() && MoveIntoPlace(temporary, target, {}, false);
    } catch (...) {
        return false;
    }
}

bool TLocalStorage::StoreSingleArchiveEncrypted(std::string& temporary)
{
    try {
        const std::string target = RunArchiveTarget(Task.GetEncryptedArchiveFileName());
        return !target.empty() && MoveIntoPlace(temporary, target, {}, false);
    } catch (...) {
        return false;
    }
}

bool TLocalStorage::FetchReplacedArchive(bool encrypted, std::string& path, bool& copied)
{
    if (Task.TaskAction == taMove) return false;
    path = encrypted ? Task.GetEncryptedArchiveFileName() : Task.GetArchiveFileName();
    copied = false;
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool TLocalStorage::KeepReplacedArchive(bool encrypted)
{
    // A move's archive replaces none.
    if (Task.TaskAction == taMove) return false;
    if (!NameTaken(encrypted ? Task.GetEncryptedArchiveFileName() : Task.GetArchiveFileName())) return false;
    keepReplacedArchive_ = true;
    return true;
}

// The archive of an earlier move holds the only copy of what that run
// moved, and a kept one the only copy of what this run left out: the run's
// archive takes a free name beside it, never its place.
std::string TLocalStorage::RunArchiveTarget(const std::string& wanted)
{
    if (Task.TaskAction != taMove && !keepReplacedArchive_) return wanted;
    const std::string target = FreeNumberedPath(wanted, NameTaken);
    if (target.empty())
        Report(ltError, akError, Message(kCopyTexts.failure, kCopyTexts.failureKey, {wanted, wanted, "no free name", "0"}));
    else if (target != wanted)
        Run.Log(ltSummary, OwnArchiveText(wanted, target, Task.TaskAction == taMove));
    return target;
}

