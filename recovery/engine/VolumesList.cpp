/*
 * Holds the list of drives and rebuilds it from the system's block devices. Rescan enumerates
 * disks and logical drives, stores them in the list, starts a QueryInformation thread for each and
 * waits a limited time before it puts the kept images and partitions at the end. The list and the
 * sources are guarded by mutex_, the thread handles by threadsMutex_, and a whole rescan by
 * rescanMutex_. Volumes are held by shared_ptr, so a late query thread or a caller's copy of the
 * list keeps its volumes alive after they leave the list.
 */
#include "recovery/engine/VolumesList.h"

#include <chrono>
#include <future>

#include "recovery/engine/common/App.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/common/MessageFormat.h"
#include "recovery/engine/common/StringTable.h"

namespace recovery {
namespace {

constexpr int kMediumConnectedId = 180;
constexpr int kMediumRemovedId = 181;
// One limit for all query threads together; a slower drive goes on being queried after it.
constexpr auto kQueryWait = std::chrono::milliseconds(4000);
constexpr auto kRescanWait = std::chrono::milliseconds(15000);

// Goes by the start of the kernel name, so sr0 and zram0 are left out, while loop0 stays when it
// has a backing file.
bool skippedDevice(const platform::files::BlockDevice& device)
{
    const std::string& n = device.name;
    if (n.starts_with("sr") || n.starts_with("ram") || n.starts_with("zram") || n.starts_with("nbd")) return true;
    // An unattached loop device has nothing behind it.
    return n.starts_with("loop") && !device.loopBackingFile;
}

}  // namespace

CVolumesList::CVolumesList(CLocalComputer& computer) : computer_(computer) {}

CVolumesList::~CVolumesList()
{
    // The rescan thread goes first because Rescan adds to queryThreads_.
    if (rescanThread_.joinable()) rescanThread_.join();
    joinFinishedThreads();
}

std::size_t CVolumesList::GetCount() const
{
    std::lock_guard lock(mutex_);
    return volumes_.size();
}

std::shared_ptr<CVolume> CVolumesList::GetAt(std::size_t index) const
{
    {
        // The lock ends with this block, so the error line is logged without holding it.
        std::lock_guard lock(mutex_);
        if (index < volumes_.size()) return volumes_[index];
    }
    computer_.Log().Log("CVolumesList::GetAt except", LogLevel::Error);
    return nullptr;
}

std::size_t CVolumesList::Add(std::shared_ptr<CVolume> volume)
{
    std::lock_guard lock(mutex_);
    volumes_.push_back(std::move(volume));
    // The new count, so the added volume's index is one less.
    return volumes_.size();
}

std::vector<std::shared_ptr<CVolume>> CVolumesList::Volumes() const
{
    std::lock_guard lock(mutex_);
    return volumes_;
}

void CVolumesList::SetSources(platform::files::DeviceSources sources)
{
    std::lock_guard lock(mutex_);
    // Takes effect at the next Rescan; query threads already running work on their own copy.
    sources_ = std::move(sources);
}

platform::files::DeviceSources CVolumesList::Sources() const
{
    std::lock_guard lock(mutex_);
    return sources_;
}

// Waits for threads that are still running too. The handles are swapped out first so that
// threadsMutex_ is not held during the joins.
void CVolumesList::joinFinishedThreads()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(threadsMutex_);
        threads.swap(queryThreads_);
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

std::size_t CVolumesList::Rescan()
{
    std::lock_guard rescanLock(rescanMutex_);
    // Last run's late query threads end before their volumes are dropped.
    joinFinishedThreads();

    std::vector<std::shared_ptr<CVolume>> kept;
    {
        std::lock_guard lock(mutex_);
        for (const auto& v : volumes_)
            if (v->kind == kImageVolume || v->kind == kPartitionVolume) kept.push_back(v);
        // Callers see an empty list from here until the enumerated drives are stored.
        volumes_.clear();
    }
    const auto sources = Sources();

    std::vector<std::shared_ptr<CVolume>> enumerated;
    auto makeVolume = [&](const platform::files::BlockDevice& device, std::int32_t kind) {
        auto volume = CVolume::FromPath(device.node(sources), kind);
        // QueryInformation finds the device by this name, so it must be set before the query
        // threads start.
        volume->deviceName = device.name;
        computer_.Adopt(*volume);
        return volume;
    };

    int driveNumber = 0;
    std::vector<std::shared_ptr<CVolume>> logical;
    for (const auto& device : platform::files::listWholeDevices(sources)) {
        if (skippedDevice(device)) continue;
        // A mapper has no parent disk here and takes no drive number: sda, dm-0, sdb gives the
        // disks the numbers 0 and 1.
        if (device.kind == platform::files::BlockDeviceKind::Mapper) {
            auto volume = makeVolume(device, kLogicalDrive);
            volume->driveType = 3;
            logical.push_back(volume);
            continue;
        }
        auto disk = makeVolume(device, kPhysicalDrive);
        disk->driveNumber = driveNumber;
        disk->SetDescription(Format("Drive %d", driveNumber));
        ++driveNumber;
        disk->driveType = 3;
        disk->state = kStateReady;
        enumerated.push_back(disk);

        auto partitions = platform::files::partitionsOf(device, sources);
        for (const auto& partition : partitions) {
            auto volume = makeVolume(partition, kLogicalDrive);
            volume->driveType = device.removable ? 2 : 3;
            volume->SetParentVolume(disk);
            volume->root.parentId = disk->root.id;
            disk->AddChild(volume);
            logical.push_back(volume);
        }
        // An unpartitioned medium is a logical drive of itself.
        if (partitions.empty() && device.sizeSectors > 0) {
            auto volume = makeVolume(device, kLogicalDrive);
            volume->driveType = device.removable ? 2 : 3;
            volume->SetParentVolume(disk);
            volume->root.parentId = disk->root.id;
            disk->AddChild(volume);
            logical.push_back(volume);
        }
    }
    // Disks come before all logical drives: sda with sda1 and sda2, then sdb with sdb1, is listed
    // as sda, sdb, sda1, sda2, sdb1.
    enumerated.insert(enumerated.end(), logical.begin(), logical.end());
    {
        std::lock_guard lock(mutex_);
        volumes_ = enumerated;
    }

    // One query thread per drive, waited for together.
    auto pending = std::make_shared<std::atomic<int>>(static_cast<int>(enumerated.size()));
    // Shared, not local: after a timeout the threads still use the counter, mutex and condition
    // when this call has returned.
    auto doneMutex = std::make_shared<std::mutex>();
    auto done = std::make_shared<std::condition_variable>();
    {
        std::lock_guard lock(threadsMutex_);
        for (const auto& volume : enumerated) {
            queryThreads_.emplace_back([volume, sources, pending, doneMutex, done] {
                QueryInformation(*volume, sources);
                std::lock_guard doneLock(*doneMutex);
                // Counted down under the mutex, so the waiter cannot miss the signal between its
                // test and its sleep.
                if (--*pending == 0) done->notify_all();
            });
        }
    }
    {
        std::unique_lock lock(*doneMutex);
        // With no drives the counter starts at 0 and the wait ends at once.
        done->wait_for(lock, kQueryWait, [&] { return pending->load() == 0; });
    }

    std::lock_guard lock(mutex_);
    volumes_.insert(volumes_.end(), kept.begin(), kept.end());
    return volumes_.size();
}

void CVolumesList::RescanInThread()
{
    std::thread previous;
    {
        std::lock_guard lock(threadsMutex_);
        previous.swap(rescanThread_);
    }
    // Joined before the assignment below, because assigning to a std::thread that is still
    // joinable ends the program. threadsMutex_ is free meanwhile, as the running Rescan needs it.
    // The caller waits for the earlier rescan.
    if (previous.joinable()) previous.join();
    std::lock_guard lock(threadsMutex_);
    rescanThread_ = std::thread([this] { Rescan(); });
}

void CVolumesList::RescanAndWait()
{
    // Shared with the worker, which may fulfil the promise after this call has given up waiting.
    auto finished = std::make_shared<std::promise<void>>();
    auto future = finished->get_future();
    std::thread worker([this, finished] {
        Rescan();
        finished->set_value();
    });
    if (future.wait_for(kRescanWait) == std::future_status::ready) {
        worker.join();
        return;
    }
    // The rescan keeps running; it is joined before the next one.
    std::lock_guard lock(threadsMutex_);
    queryThreads_.push_back(std::move(worker));
}

void CVolumesList::OnDeviceChange(std::uint32_t event, const std::string& deviceName)
{
    if (event != kDeviceArrival && event != kDeviceRemoveComplete) return;
    const bool arrival = event == kDeviceArrival;
    computer_.Log().InfoRes(arrival ? kMediumConnectedId : kMediumRemovedId, deviceName);
    // Only an arrival rescans here, and does so before the message is posted; a removal is logged
    // and posted with the list as it is.
    if (arrival) RescanAndWait();
    AppMessage message;
    message.id = kMsgDrivesChanged;
    message.wParam = event;
    message.text = deviceName;
    computer_.App().PostToMainWindow(std::move(message));
}

}  // namespace recovery
