// Waiting for free space at the destination, or for a new removable disk.

#include "backup/runner/storage/FreeSpaceWait.h"

#include <chrono>

#include "backup/model/FileUtils.h"
#include "backup/runner/files/PathHelpers.h"

namespace files = platform::files;
using namespace localstorage;
using namespace std::chrono_literals;

TFreeSpaceWait::TFreeSpaceWait(const TTask& task, TRunContext& run, Hooks hooks)
    : task_(task), run_(run), hooks_(std::move(hooks)), volumes_(TVolumeProbe::system())
{
}

void TFreeSpaceWait::Wait(const std::string& from, const std::string& to, std::int64_t sourceSize)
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
        if (hooks_.freeRoom()) continue;
        spaceFolder_.clear();
        // A new disk may come in at the same place: nothing opened on the old one is kept.
        hooks_.forgetOpened();

        const files::DriveKind kind = volumes_.driveKind(folder);
        if ((kind == files::DriveKind::Removable || kind == files::DriveKind::CdRom) && task_.GetDiskSpanDialog()) {
            const int answer = LogAndAlert(
                run_, ltWarning, akDiskSpan,
                Message("Destination removable disk \"%s\" out of free space (free %d bytes, "
                        "but needed %d bytes)! Please, insert new disk!",
                        "strBackupOutOfSpaceRemovable", {volumes_.driveRoot(folder), Number(free), Number(need)}),
                "RS");
            if (answer == mrNone || answer == mrAbort) {
                run_.Terminate();
                return;
            }
            if (answer != mrRetry) return;
            run_.SetDiskSpanned();
            continue;
        }

        const int answer = LogAndAlert(run_, ltError, akError,
                                       Message("Destination location \"%s\" out of free space (free %d bytes, but "
                                               "needed %d bytes)!",
                                               "strBackupOutOfSpaceFixed", {folder, Number(free), Number(need)}),
                                       "RS");
        if (run_.IsTerminated()) return;
        if (answer == mrRetry) continue;
        const int retriesLeft = run_.GetRetriesLeft();
        if (retriesLeft < 1) {
            run_.Terminate();
            return;
        }
        const int pause = run_.GetPauseBeforeRetry();
        if (pause < 1) continue;
        run_.Log(ltWarning, Fixed("Retry attempts left: %d; pause before next retry: %d second(s).",
                                  {Number(retriesLeft), Number(pause)}));
        for (int i = 0; i < 2 * pause + 1; ++i) {
            if (run_.IsTerminated()) return;
            run_.Sleep(500ms);
        }
    }
}
