/*
 * Keeps a computer's volumes, adds new ones from image files and from finds inside known volumes,
 * checks where recovered data may be written, and runs analyses one at a time. A started volume
 * joins a queue, and whoever turns the application's running flag from 0 to 1 gets to run; the
 * run's end clears the flag, takes the volume off the queue and posts a message that lets the next
 * one start. One mutex guards the queue and another the selected, current and explored volumes, so
 * callers get copies and never hold a lock themselves.
 */
#include "recovery/engine/LocalComputer.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>

#include "recovery/engine/common/App.h"
#include "recovery/engine/ntfs/FileSystemNTFS.h"
#include "recovery/engine/common/MessageFormat.h"
#include "recovery/engine/recovery/Recovery.h"
#include "recovery/engine/recovery/RecoveryDestination.h"
#include "recovery/engine/common/StringTable.h"

namespace recovery {
namespace {

constexpr int kFoundVolumeId = 179;
constexpr int kConfirmationId = 157;
constexpr int kStopScanningId = 170;
constexpr int kAnalysisCompletedId = 57123;
// Bounds how long a stopping caller is held up; the thread may still be running when the wait
// ends.
constexpr auto kStopWait = std::chrono::milliseconds(1000);

// Partition type of a find -> the reader's type and the name logged.
std::pair<std::int32_t, const char*> readerTypeOf(std::int32_t findType)
{
    // Several partition types share one reader: 12, 27 and 28 all give 11 and "FAT32". An unlisted
    // type gives 0, and AddFoundVolume still makes a volume for it.
    switch (findType) {
    case 1: case 17:
        return {1, "FAT12"};
    case 4: case 6: case 14: case 20: case 22: case 30:
        return {4, "FAT16"};
    case 7:
        return {7, "NTFS"};
    case 11: case 12: case 27: case 28:
        return {11, "FAT32"};
    default:
        return {0, "Unknown"};
    }
}

}  // namespace

CLocalComputer::CLocalComputer(CApp& app)
    : app_(app),
      volumes_(*this),
      filter_(app.RegistryKeyPath()),
      log_(app),
      fileTypes_(app.RegistryKeyPath()),
      builtIn_{std::make_shared<CVolume>(), std::make_shared<CVolume>()}
{
    // All three roles start on the same built-in volume, so the getters have one to return before
    // anything is selected.
    selected_ = current_ = explored_ = builtIn_[0];
    recovery_ = std::make_unique<CRecovery>(*this);
    tryOpen_ = std::make_unique<CTryOpenRecovery>(*this);
    filter_.Load();
    app_.Analysis().computer = this;
    Enrol();
}

CLocalComputer::~CLocalComputer()
{
    // Runs refer to this computer: they stop and end before it goes.
    app_.Analysis().running = 0;
    std::vector<std::shared_ptr<CVolume>> volumes = volumes_.Volumes();
    {
        // The lock covers only the copying. A run that ends takes this mutex in leaveAnalysis, so
        // joining its thread while holding it would deadlock.
        std::lock_guard lock(queueMutex_);
        volumes.insert(volumes.end(), analysisQueue_.begin(), analysisQueue_.end());
    }
    volumes.push_back(CurrentVolume());
    for (const auto& volume : volumes)
        if (volume) volume->JoinAnalysisThreads();
    Withdraw();
    CLocalComputer* self = this;
    // Cleared only while it still points here; a computer that registered itself later keeps its
    // entry.
    app_.Analysis().computer.compare_exchange_strong(self, nullptr);
}

CLocalComputer* CLocalComputer::Current()
{
    // Null when there is no current host or it is of another class.
    return dynamic_cast<CLocalComputer*>(VolumeHost::Current());
}

AnalysisState& CLocalComputer::State()
{
    return app_.Analysis();
}

std::int32_t CLocalComputer::NextVolumeId()
{
    // fetch_sub returns the value before the subtraction, so one more is taken off to get the new
    // one: a counter at -4 becomes -5 and -5 is returned. Being one atomic step, it gives two
    // threads different identifiers.
    return nextVolumeId_.fetch_sub(1) - 1;
}

// Comes before the volume is listed or its boot sector analysed, because finds name their parent
// by the identifier given here.
void CLocalComputer::Adopt(CVolume& volume)
{
    volume.root.id = NextVolumeId();
    volume.SetComputer(this);
    volume.store.SetFileTypes(&fileTypes_);
}

std::shared_ptr<CVolume> CLocalComputer::OpenImageFile(const std::filesystem::path& path)
{
    int error = 0;
    // This handle serves only to prove the file opens and to learn its size; the volume itself is
    // made from the path.
    auto source = FileSectorSource::Open(path, error);
    struct stat st {};
    if (!source || ::fstat(source->Descriptor(), &st) != 0) return nullptr;
    // A disk given by its device node (a loop device, a whole disk) has no
    // file size: the kernel tells its size.
    std::uint64_t bytes = static_cast<std::uint64_t>(st.st_size);
    // A device that does not tell its size becomes a volume of size 0 rather than a failed open.
    if (S_ISBLK(st.st_mode) && ::ioctl(source->Descriptor(), BLKGETSIZE64, &bytes) != 0) bytes = 0;
    auto volume = CVolume::FromPath(path, kImageVolume);
    volume->driveType = 7;
    Adopt(*volume);
    volume->size = bytes;
    volumes_.Add(volume);
    volume->AnalyseBootSector();
    TakeNtfsLabel(*volume);
    volume->state = kStateReady;
    return volume;
}

// Returns null for a negative offset, an unknown parent or too deep a nesting. A find that is
// already known returns the existing volume, with no second entry and no message.
std::shared_ptr<CVolume> CLocalComputer::AddFoundVolume(const FoundObject& find,
                                                        const std::optional<PartitionInformation>& entry)
{
    if (find.offset < 0) return nullptr;
    const auto all = volumes_.Volumes();
    std::shared_ptr<CVolume> parent;
    for (const auto& v : all)
        if (v->root.id == find.parentId) parent = v;
    if (!parent) return nullptr;
    // A parent one level below the limit can still get a child; that child then stands at the
    // limit and gets none.
    if (parent->foundVolumeDepth >= kMaxFoundVolumeDepth) {
        log_.Trace("AddFoundVolume: volumes nested too deep");
        return nullptr;
    }

    // A volume already known there (from the partition walk, or an earlier find) is only confirmed.
    for (const auto& v : all) {
        // Parent and starting offset alone identify a volume; a find of another type at the same
        // place still counts as the same one.
        if (v->root.parentId == parent->root.id && v->layout.partitions[0].startingOffset == find.offset) {
            v->root.flags |= found_flags::kConfirmed;
            return v;
        }
    }
    // Offset 0 of a logical drive or an image is that volume's own start, so a child there would
    // cover the same sectors again. Parents of other kinds do get a child at 0.
    if ((parent->kind == kLogicalDrive || parent->kind == kImageVolume) && find.offset == 0) {
        parent->root.flags |= found_flags::kConfirmed;
        return parent;
    }

    auto volume = std::make_shared<CVolume>();
    const auto [type, name] = readerTypeOf(find.typeId);
    // The reader gets the grouped type while the layout below keeps the find's own: a find of type
    // 12 sets 11 here and 12 there.
    volume->FileSystem()->SetPartitionType(type);
    log_.InfoRes(kFoundVolumeId, std::string(name), static_cast<std::int64_t>(find.offset));

    const auto offset = static_cast<std::uint64_t>(find.offset);
    volume->kind = kFoundVolume;
    volume->driveType = 16;
    volume->UseDeviceOf(*parent);
    // Relative to the parent, unlike the device offset: a find at 65536 in a parent that lies at
    // 1048576 has base offset 65536 and device offset 1114112.
    volume->baseOffset = offset;
    // Read through the top device: the parent's own place on it counts too.
    volume->SetDeviceOffset(parent->DeviceOffset() + offset);
    // A partition ends where its entry says, within its parent; a find of
    // the search knows only where it starts.
    const std::uint64_t room = parent->size > offset ? parent->size - offset : 0;
    // With a parent of 1000 bytes and a find at 600, room is 400: an entry of 500 gives size 400
    // but a recorded partition length of 500, and no entry gives 400 for both. A find at or past
    // the parent's end has room 0, which the test above ensures instead of an unsigned wrap.
    const std::uint64_t length = entry && entry->partitionLength > 0 ? static_cast<std::uint64_t>(entry->partitionLength) : room;
    volume->size = std::min(length, room);
    volume->root.parentId = parent->root.id;
    Adopt(*volume);
    volume->foundVolumeDepth = parent->foundVolumeDepth + 1;
    volume->layout.partitionCount = 1;
    PartitionInformation& information = volume->layout.partitions[0];
    if (entry) information = *entry;
    // Set after the entry is copied, so that it overrides the entry's own start; the search for
    // known volumes compares this field with the find's offset.
    information.startingOffset = find.offset;
    // The table's length, also where the disk ends sooner (a cut image): IsCut tells.
    information.partitionLength = entry && entry->partitionLength > 0 ? entry->partitionLength
                                                                      : static_cast<std::int64_t>(volume->size.load());
    information.partitionType = static_cast<std::uint8_t>(find.typeId);
    volume->SetParentVolume(parent);
    parent->AddChild(volume);
    // In the list before its own walk, so volumes inside it find their parent.
    volumes_.Add(volume);
    const bool bootSectorRead = volume->AnalyseBootSector() == 1;
    TakeNtfsLabel(*volume);
    // A volume without a readable boot sector, or of size 0, stays listed and is still announced,
    // only marked as not available.
    volume->state = bootSectorRead && volume->size > 0 ? kStateReady : kStateNotAvailable;
    parent->store.Insert(&volume->root, true);

    // The owner pointer keeps the volume alive while the message waits, since the object field is
    // a bare pointer.
    AppMessage message;
    message.id = kMsgVolumeFound;
    message.object = volume.get();
    message.owner = volume;
    app_.PostToMainWindow(std::move(message));
    return volume;
}

// Without a path the folder comes from the settings. With `quiet` the answer is the same, but no
// box is shown and a failed creation is not logged.
bool CLocalComputer::CheckDestinationFolder(const std::optional<std::string>& path, bool quiet)
{
    const std::string folder = path ? *path : app_.Settings().GetText(SettingsText::DestinationFolder);
    auto prompt = app_.Prompt();
    // Made relative to wherever the program was started, nobody would find it.
    if (!IsFullPath(folder)) {
        if (!quiet)
            prompt->ShowMessageBox({.caption = "Error",
                                    .text = RelativeFolderText(folder),
                                    .icon = platform::ui::MessageIcon::Error,
                                    .buttons = platform::ui::MessageButtons::Ok});
        return false;
    }
    const auto volume = CurrentVolume();
    if (volume && volume->kind >= kPhysicalDrive && volume->kind <= kFoundVolume) {
        // Tested before any folder is created, because creating one already writes to the drive
        // and could overwrite what is to be recovered.
        if (WritesOntoVolume(*volume, folder)) {
            if (!quiet)
                prompt->ShowMessageBox({.caption = "Error",
                                        .text = kSameDriveText,
                                        .icon = platform::ui::MessageIcon::Error,
                                        .buttons = platform::ui::MessageButtons::Ok});
            return false;
        }
    }
    // The missing folders above it are made too; something else of that
    // name is no folder to write into.
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    std::error_code ec;
    int error = 0;
    // Whether a folder is there at the end decides, so a creation error is ignored when it exists.
    // Otherwise the creation error is reported, except that EEXIST or no error at all becomes
    // ENOTDIR: something else has that name.
    if (!std::filesystem::is_directory(folder, ec)) error = made && made.value() != EEXIST ? made.value() : ENOTDIR;
    if (error != 0) {
        if (!quiet) {
            const std::string text = CantCreateFolderText(folder, error);
            log_.Log(text, LogLevel::Error);
            prompt->ShowMessageBox({.caption = "Error",
                                    .text = text,
                                    .icon = platform::ui::MessageIcon::Error,
                                    .buttons = platform::ui::MessageButtons::Ok});
        }
        return false;
    }
    return true;
}

bool CLocalComputer::WritesOntoVolume(const CVolume& volume, const std::filesystem::path& folder,
                                      const std::vector<std::filesystem::path>& files) const
{
    const auto sources = volumes_.Sources();
    const auto storage = volume.Storage(sources);
    // Storage that cannot be determined counts as a conflict, so callers refuse to write when in
    // doubt.
    if (!storage) return true;
    auto target = platform::files::storageOfFolder(folder, sources);
    // Each file is added over the full range, whatever its present size, so that a target file is
    // compared with the source as well as its folder.
    for (const auto& file : files) target.extents.push_back({{}, file, 0, UINT64_MAX});
    return platform::files::writesOnto(target, *storage);
}

// The copy returned keeps the volume alive for the caller even if another thread selects a
// different one right after. The current and explored volumes work the same way.
std::shared_ptr<CVolume> CLocalComputer::SelectedVolume() const
{
    std::lock_guard lock(volumesMutex_);
    return selected_;
}
void CLocalComputer::SetSelectedVolume(std::shared_ptr<CVolume> volume)
{
    std::lock_guard lock(volumesMutex_);
    selected_ = std::move(volume);
}
std::shared_ptr<CVolume> CLocalComputer::CurrentVolume() const
{
    std::lock_guard lock(volumesMutex_);
    return current_;
}
void CLocalComputer::SetCurrentVolume(std::shared_ptr<CVolume> volume)
{
    std::lock_guard lock(volumesMutex_);
    current_ = std::move(volume);
}
std::shared_ptr<CVolume> CLocalComputer::ExploredVolume() const
{
    std::lock_guard lock(volumesMutex_);
    return explored_;
}
void CLocalComputer::SetExploredVolume(std::shared_ptr<CVolume> volume)
{
    std::lock_guard lock(volumesMutex_);
    explored_ = std::move(volume);
}

// With A running, a call for B only queues it: the exchange fails and the selected, current and
// explored volumes stay on A.
void CLocalComputer::StartAnalysis(const std::shared_ptr<CVolume>& volume)
{
    if (!volume || volume->state == kStateAnalysing) return;
    {
        // Queued before its run starts, which may end (and leave the queue) at once.
        std::lock_guard lock(queueMutex_);
        if (std::ranges::find(analysisQueue_, volume) == analysisQueue_.end()) analysisQueue_.push_back(volume);
    }
    auto& analysis = app_.Analysis();
    std::int32_t idle = 0;
    if (analysis.running.compare_exchange_strong(idle, 1)) {
        SetSelectedVolume(volume);
        SetCurrentVolume(volume);
        SetExploredVolume(volume);
        analysis.volume = volume.get();
        // Both flags are reset before the thread starts; a short run could otherwise set them
        // first and have them wiped.
        volume->runFinished = false;
        volume->completionLogged = false;
        // The lambda's shared pointer keeps the volume alive for the whole run. If no thread
        // starts, the flag is given back so that another start can claim it.
        if (!volume->analyseThread.Start([volume] { AnalyseThread(volume); })) analysis.running = 0;
    }
}

void CLocalComputer::leaveAnalysis(const std::shared_ptr<CVolume>& volume)
{
    app_.Analysis().running = 0;
    {
        std::lock_guard lock(queueMutex_);
        std::erase(analysisQueue_, volume);
    }
    // Ready again even after a run cut short, so StartAnalysis accepts the volume once more.
    volume->state = kStateReady;
}

void CLocalComputer::logCompleted(CVolume& volume)
{
    // Once per run, whether the run's thread or the stopping caller gets there first.
    if (!volume.completionLogged.exchange(true)) log_.InfoRes(kAnalysisCompletedId, volume.GetDisplayName());
}

// False means there was no volume or the user chose to go on. True means the stop was requested,
// not that the thread has ended.
bool CLocalComputer::StopAnalysis(const std::shared_ptr<CVolume>& volume, bool noConfirm)
{
    if (!volume) return false;
    // Asks only if the setting is 1, an analysis is running and this volume's run has not finished
    // by itself.
    if (!noConfirm && app_.Settings().Get(SettingsInt::ConfirmScanAbort) == 1 &&
        app_.Analysis().running.load() != 0 && !volume->runFinished.load()) {
        const auto answer = app_.Prompt()->ShowMessageBox({.caption = GetTranslatedString(kConfirmationId),
                                                           .text = GetTranslatedString(kStopScanningId),
                                                           .icon = platform::ui::MessageIcon::Question,
                                                           .buttons = platform::ui::MessageButtons::YesNo});
        if (answer != platform::ui::MessageAnswer::Yes) return false;
    }
    leaveAnalysis(volume);
    // Tested before the wait below, since a thread waiting for its own end would only run into the
    // timeout.
    if (volume->analyseThread.IsCurrent()) {
        // The run's own end: its thread returns from here.
        logCompleted(*volume);
        return true;
    }
    if (volume->analyseThread.Running()) {
        // A thread inside a slow read ends at its next test of the running flag.
        if (volume->analyseThread.WaitFor(kStopWait)) return true;
        // The wait ran out, so the completion is logged on the run's behalf; the exchange in
        // logCompleted keeps the late thread from logging it again.
        logCompleted(*volume);
        return true;
    }
    logCompleted(*volume);
    return true;
}

void CLocalComputer::OnAnalysisDone(const std::shared_ptr<CVolume>& volume)
{
    // Set before StopAnalysis is called, which would otherwise be able to ask for confirmation of
    // a run that is already over.
    volume->runFinished = true;
    app_.Analysis().running = 0;
    StopAnalysis(volume, false);
    // Comes last: by then the flag is free and the volume is off the queue, so the receiver can
    // start the next one.
    announceStopped(volume);
}

void CLocalComputer::announceStopped(const std::shared_ptr<CVolume>& volume)
{
    // The main frame starts the next queued volume on it.
    AppMessage message;
    message.id = kMsgAnalysisStopped;
    message.object = volume.get();
    message.owner = volume;
    app_.PostToMainWindow(std::move(message));
}

void CLocalComputer::AbandonAnalysis(const std::shared_ptr<CVolume>& volume)
{
    volume->runFinished = true;
    // Marked as logged although nothing was, so that no completion line appears for a run given
    // up. The queue still moves on through the announcement.
    volume->completionLogged = true;
    leaveAnalysis(volume);
    announceStopped(volume);
}

bool CLocalComputer::FindLostDisks(const std::shared_ptr<CVolume>& volume)
{
    return volume && volume->StartSectorAnalysis(true);
}

std::vector<std::shared_ptr<CVolume>> CLocalComputer::AnalysisQueue() const
{
    // The caller gets a copy to walk through while runs join and leave the queue.
    std::lock_guard lock(queueMutex_);
    return analysisQueue_;
}

void CLocalComputer::SaveOnExit()
{
    // File types that were never loaded are not written back.
    if (fileTypes_.IsLoaded()) fileTypes_.SaveFileTypes();
}

}  // namespace recovery
