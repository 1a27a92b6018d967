/*
 * Searches a volume sector by sector for file signatures and passes each match to a sink.
 * ScanVolume picks an idle worker, reads the next block with a margin on both sides into that
 * worker's buffer and marks it busy; the worker thread runs ParseBlock over the buffer and turns
 * idle again. The busy marks and stopping_ are guarded by mutex_ and announced through changed_,
 * while sinkMutex_ lets one find at a time into the sink. Clearing the app's running flag ends the
 * search early.
 */
#include "recovery/engine/carving/Searcher.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <limits>
#include <string_view>

#include "recovery/engine/common/App.h"
#include "recovery/engine/common/ProgramLog.h"
#include "recovery/engine/common/ThreadPriority.h"
#include "recovery/engine/volume/Volume.h"

namespace recovery {

namespace {

constexpr std::uint32_t kDefaultBlockSize = ProgramSettingsBlock::kDefaultSearchBlockSize;
constexpr std::uint16_t kSearchFindFlags = 0x1001;
constexpr int kAnalyseSectorsStartedId = 139;
// Room for 100 directory entries of 128 bytes.
constexpr std::size_t kDirectoryBytes = 12800;
constexpr std::size_t kDirectoryEntry = 128;

template <class T>
T loadLe(std::span<const std::uint8_t> data, std::size_t at)
{
    T value{};
    // A value that does not fit in the data reads as 0. The position is tested first so that the
    // subtraction cannot wrap.
    if (at > data.size() || data.size() - at < sizeof(T)) return value;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(T{data[at + i]} << (8 * i));
    return value;
}

// The UTF-16 name of a directory entry, ASCII only, upper case.
std::string entryName(std::span<const std::uint8_t> entry)
{
    std::string name;
    // At most 32 units, so the entry must hold at least 64 bytes. Other characters become a
    // question mark, which no known name contains.
    for (std::size_t i = 0; i + 1 < 64; i += 2) {
        const std::uint16_t unit = static_cast<std::uint16_t>(entry[i] | (entry[i + 1] << 8));
        if (unit == 0) break;
        name.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    return AsciiUpper(name);
}

// The type a compound document's directory entry names, or 0.
std::int16_t typeOfEntry(const std::string& name)
{
    struct Known {
        std::string_view name;
        std::int16_t type;
        bool prefix;
    };
    static constexpr std::array<Known, 10> kKnown{{{"WORKBOOK", 501, false},
                                                   {"WORDDOCUMENT", 502, false},
                                                   {"POWERPOINT DOCUMENT", 503, false},
                                                   {"SCENE", 522, false},
                                                   {"PROPS", 506, false},
                                                   {"VISIODOCUMENT", 505, false},
                                                   {"ENVELOPE", 508, false},
                                                   {"SYMBOL ", 523, true},
                                                   {"DOCUMENTVIEWSTYLES", 520, false},
                                                   {"BODYTEXT", 521, false}}};
    for (const auto& known : kKnown) {
        // Names must be equal in full, except for the one prefix: "SYMBOL 12" gives 523.
        if (known.prefix ? name.starts_with(known.name) : name == known.name) return known.type;
    }
    return 0;
}

}  // namespace

// compiled_ holds only a span over the type list, so types_ must keep the snapshot alive beside
// it.
CSearcher::CSearcher(std::shared_ptr<CVolume> volume, std::shared_ptr<const FileTypeSnapshot> types, CApp& app,
                     FindSink sink)
    : volume_(std::move(volume)),
      types_(std::move(types)),
      compiled_(types_->types),
      app_(app),
      sink_(std::move(sink))
{
}

CSearcher::~CSearcher() { releaseWorkers(); }

// Relaxed is enough because the flag only says whether to go on; the buffers are handed over under
// mutex_.
bool CSearcher::running() const { return app_.Analysis().running.load(std::memory_order_relaxed) != 0; }

std::int32_t CSearcher::ScanVolume()
{
    auto& state = app_.Analysis();
    auto& settings = app_.Settings();
    // The run's start set the running flag; setting it here would undo a stop that came before.
    volume_->OpenDrive();

    settings.Set(SettingsInt::SearchStepSectors, 1);
    step_ = kSectorSize;

    clusterSize_ = volume_->bytesPerCluster;
    // A cluster size that is missing or not a whole number of sectors is replaced by one sector.
    if (clusterSize_ < kSectorSize || clusterSize_ % kSectorSize != 0) clusterSize_ = kSectorSize;
    volumeBytes_ = volume_->size.load();
    if (volumeBytes_ == 0) volumeBytes_ = volume_->totalSectors * kSectorSize;
    // Offsets count from the volume's start, so the clusters cover all of it.
    const std::uint64_t totalClusters = (volumeBytes_ + clusterSize_ - 1) / clusterSize_;
    state.totalUnits = totalClusters;

    if (settings.Get(SettingsInt::SearchBlockSize) == 0)
        settings.Set(SettingsInt::SearchBlockSize, static_cast<std::int32_t>(kDefaultBlockSize));
    std::uint64_t blockSize = settings.EffectiveSearchBlockSize();
    if (blockSize == 0) blockSize = kDefaultBlockSize;
    // Whole clusters: a smaller block would never advance, a partial one would test positions twice.
    const std::uint64_t clustersPerBlock = (blockSize + clusterSize_ - 1) / clusterSize_;
    blockBytes_ = clustersPerBlock * clusterSize_;

    // Left null, clusterMap_ makes ParseBlock test every position, which is also what happens when
    // the volume has no bitmap.
    if (settings.Get(SettingsInt::ScanFreeSpaceOnly) == 1 && volume_->clusterBitmap.GetBitCount() > 0)
        clusterMap_ = volume_->FileSystem();

    if (auto* log = ProgramLog::Current()) log->InfoRes(kAnalyseSectorsStartedId);

    const std::int32_t count = std::clamp(settings.Get(SettingsInt::SearchThreads), 1, kMaxSearchWorkers);
    for (std::int32_t i = 0; i < count; ++i) {
        auto worker = std::make_unique<SearchWorker>();
        worker->index = i;
        // The margins let a signature that reaches back before the block or on past its end see
        // its bytes.
        worker->buffer.assign(static_cast<std::size_t>(blockBytes_ + 2 * kSearchMargin), 0);
        // Stays valid when the unique_ptr moves into workers_, since only the pointer moves and
        // not the worker.
        SearchWorker& ref = *worker;
        try {
            worker->thread = std::thread([this, &ref] { SearchWorkerThread(ref); });
        } catch (const std::system_error&) {
            continue;  // fewer workers
        }
        std::lock_guard lock(mutex_);
        workers_.push_back(std::move(worker));
    }
    LowerThreadPriority();

    std::uint64_t position = state.firstUnit.load();
    while (!workers_.empty() && position < totalClusters && running()) {
        SearchWorker* worker = nullptr;
        {
            std::unique_lock lock(mutex_);
            const auto idle = [&] {
                return std::ranges::any_of(workers_, [](const auto& w) { return !w->busy; });
            };
            // The time limit brings the loop back to its test, so a stop is noticed even while all
            // workers are busy.
            if (!changed_.wait_for(lock, std::chrono::milliseconds(3000), idle)) continue;
            worker = std::ranges::find_if(workers_, [](const auto& w) { return !w->busy; })->get();
        }
        // The worker can be filled without the lock: only this thread sets busy, so an idle worker
        // stays idle until then.
        worker->blockStart = position;
        position += clustersPerBlock;
        if (!running()) break;
        const std::uint64_t bytes = readBlock(*worker);
        if (bytes == 0) break;
        state.currentUnit = bytes / clusterSize_ + worker->blockStart;
        if (!running()) break;
        app_.PostToMainWindow({.id = kMsgSearchProgress});
        {
            std::lock_guard lock(mutex_);
            // Set only after the buffer is full; taking the lock makes the buffer's contents
            // visible to the worker.
            worker->busy = true;
        }
        // Workers and ScanVolume wait on the same condition, so waking just one could wake the
        // wrong thread.
        changed_.notify_all();
    }

    app_.PostToMainWindow({.id = kMsgSearchProgress});
    // Workers may still be reading the volume for compound documents, so they are joined before it
    // is closed.
    releaseWorkers();
    volume_->Close();
    return 0;
}

void CSearcher::releaseWorkers()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so that a worker about to sleep cannot miss it.
        stopping_ = true;
    }
    changed_.notify_all();
    // Joined, never abandoned: a worker ends its block (or stops at the
    // running flag) and then leaves its loop.
    for (auto& worker : workers_) {
        if (worker->thread.joinable()) worker->thread.join();
    }
    workers_.clear();
}

void CSearcher::SearchWorkerThread(SearchWorker& worker)
{
    LowerThreadPriority();
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return worker.busy || stopping_; });
        // Tested before stopping_ counts, so a block already handed over is still given to
        // ParseBlock.
        if (!worker.busy) break;
        // The lock is dropped while parsing, or the workers would run one after another.
        lock.unlock();
        ParseBlock(worker);
        lock.lock();
        worker.busy = false;
        changed_.notify_all();
    }
}

// Fills the worker's buffer and returns how many bytes of the block itself were read; the margins
// are not counted. ScanVolume takes 0 as the end of the search.
std::uint64_t CSearcher::readBlock(SearchWorker& worker)
{
    const std::uint64_t blockStart = worker.blockStart * clusterSize_;
    const std::uint64_t volumeSectors = (volumeBytes_ + kSectorSize - 1) / kSectorSize;
    const std::uint64_t first = (blockStart >= kSearchMargin ? blockStart - kSearchMargin : 0) / kSectorSize;
    const std::uint64_t end = std::min(volumeSectors, (blockStart + blockBytes_ + kSearchMargin) / kSectorSize);
    if (first >= end) {
        std::ranges::fill(worker.buffer, 0);
        return 0;
    }
    // Puts the block's first byte at kSearchMargin, where ParseBlock expects it. At the volume's
    // start the whole front margin is missing and the offset is kSearchMargin; further in it is 0.
    // The margin must be a whole number of sectors, or the subtraction would fall below zero.
    const std::size_t bufferOffset = kSearchMargin - static_cast<std::size_t>(blockStart - first * kSectorSize);
    const std::uint64_t blockFirst = blockStart / kSectorSize;
    const std::uint64_t blockEnd = std::min(end, (blockStart + blockBytes_) / kSectorSize);
    const auto bytesInBlock = [&](std::uint64_t from, std::uint64_t to) {
        const std::uint64_t a = std::max(from, blockFirst), b = std::min(to, blockEnd);
        return b > a ? (b - a) * kSectorSize : 0;
    };

    auto span = std::span(worker.buffer).subspan(bufferOffset, static_cast<std::size_t>((end - first) * kSectorSize));
    // Zeros before the volume's start and past its end; the rest is read over.
    std::fill(worker.buffer.begin(), worker.buffer.begin() + static_cast<std::ptrdiff_t>(bufferOffset), 0);
    // The buffer is used again for each block, so bytes left from an earlier one could otherwise
    // match a second time.
    std::fill(worker.buffer.begin() + static_cast<std::ptrdiff_t>(bufferOffset + span.size()), worker.buffer.end(), 0);
    const std::uint64_t read = volume_->ReadSectors(span, first, end - first);
    if (read == span.size()) return bytesInBlock(first, end);
    // Short or failed: sector by sector, so one bad sector costs only itself.
    std::uint64_t bytes = 0;
    for (std::uint64_t sector = first; sector < end; ++sector) {
        auto one = span.subspan(static_cast<std::size_t>((sector - first) * kSectorSize), kSectorSize);
        if (volume_->ReadSectors(one, sector, 1) == kSectorSize) bytes += bytesInBlock(sector, sector + 1);
        else std::ranges::fill(one, 0);
        if (!running()) break;
    }
    return bytes;
}

std::int32_t CSearcher::ParseBlock(SearchWorker& worker)
{
    if (!running()) return 0;
    const std::span<const std::uint8_t> data = worker.buffer;
    const std::size_t positions = static_cast<std::size_t>(blockBytes_ / step_);
    const auto& types = types_->types;
    for (std::size_t i = 0; i < positions && running(); ++i) {
        const std::size_t at = kSearchMargin + i * step_;
        if (clusterMap_) {
            const auto cluster = clusterMap_->ClusterOfOffset(worker.blockStart * clusterSize_ + i * step_);
            // For a free-space search: a position outside the clusters, or in one whose bit is
            // set, is passed over.
            if (!cluster || volume_->clusterBitmap.GetBit(*cluster)) continue;
        }
        compiled_.ForEachMatch(data, at, [&](std::size_t index) {
            const CFileType& type = types[index];
            FoundObject find;
            // With 4096-byte clusters and a 512-byte step, position 3 of a block starting at
            // cluster 10 is offset 42496, still in cluster 10.
            find.offset = static_cast<std::int64_t>(worker.blockStart * clusterSize_ + i * step_);
            find.firstCluster = find.offset / static_cast<std::int64_t>(clusterSize_);
            find.typeId = static_cast<std::int16_t>(type.TypeId());
            // Stands for an unknown size until one of the cases below finds a better value.
            find.size = -1;
            find.flags |= kSearchFindFlags;
            switch (find.typeId) {
            case 500:
                compoundDocument(find, data, at);
                break;
            case 525:
                find.size = loadLe<std::uint32_t>(data, at + 2);
                break;
            case 524:
                // Widened first, so that adding 2048 to a value near the 32-bit limit does not
                // wrap.
                find.size = std::int64_t{loadLe<std::uint32_t>(data, at + 4)} + 2048;
                break;
            case 526:
                // The signature lies 32768 bytes into the data, so a match at 42496 belongs to a
                // find that starts at 9728.
                find.offset -= 32768;
                break;
            case 25:
                find.id = -1;
                // Assigned, not added, so the flags set above do not stay.
                find.flags = 0x200;
                break;
            default:
                break;
            }
            // Taken after the case work, so a directory read for one find does not hold up the
            // other workers' finds.
            std::lock_guard lock(sinkMutex_);
            sink_(find);
        });
    }
    return 0;
}

// Estimates the size from the header and looks for a more exact type in the directory. Each step
// that fails returns with what is known so far, at the least the general type 500.
void CSearcher::compoundDocument(FoundObject& find, std::span<const std::uint8_t> data, std::size_t position)
{
    const std::uint16_t shift = loadLe<std::uint16_t>(data, position + 0x1E);
    if (shift < 7 || shift > 16) return;  // size stays unknown
    const std::int64_t sectorSize = std::int64_t{1} << shift;
    const std::int32_t fatSectors = loadLe<std::int32_t>(data, position + 0x2C);
    // Sectors are numbered from behind the header, which takes up one, so sector 1 of 512 bytes
    // starts 1024 bytes after the find.
    const std::int32_t directorySector = loadLe<std::int32_t>(data, position + 0x30);
    if (fatSectors >= 0) {
        // Each allocation sector holds one 4-byte entry per sector it covers. With 512-byte
        // sectors that is 128 times 512, or 65536 bytes, so three of them give 196608. The result
        // is the space they can describe, not an exact length.
        const std::int64_t perSector = (sectorSize / 4) * sectorSize;
        if (fatSectors <= std::numeric_limits<std::int64_t>::max() / perSector) find.size = perSector * fatSectors;
    }
    if (directorySector < 0) return;
    // In 64 bits: at most 2^31 sectors of 2^16 bytes past a find inside the volume.
    const std::uint64_t directory =
        static_cast<std::uint64_t>(find.offset) +
        (static_cast<std::uint64_t>(directorySector) + 1) * static_cast<std::uint64_t>(sectorSize);
    // Compared in this order so that the unsigned subtraction cannot wrap.
    if (directory > volumeBytes_ || volumeBytes_ - directory < kDirectoryBytes) return;

    const std::uint64_t first = directory / kSectorSize;
    // Document sectors can be as small as 128 bytes, so the directory may start inside a volume
    // sector. If it starts 256 bytes in, 26 sectors of 512 bytes are read instead of 25.
    const std::uint64_t skip = directory % kSectorSize;
    const std::uint64_t sectors = (skip + kDirectoryBytes + kSectorSize - 1) / kSectorSize;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(sectors * kSectorSize));
    if (volume_->ReadSectors(bytes, first, sectors) < skip + kDirectoryBytes) return;
    const auto entries = std::span<const std::uint8_t>(bytes).subspan(static_cast<std::size_t>(skip), kDirectoryBytes);

    // A directory must begin with its root entry; anything else means these bytes are not one, and
    // the names in them are not used.
    if (entryName(entries.first(kDirectoryEntry)) != "ROOT ENTRY") {
        find.typeId = 500;
        return;
    }
    // The first known name in directory order decides. The directory is taken as one unbroken run
    // of bytes, and with no known name the type stays 500.
    for (std::size_t e = 0; e < kDirectoryBytes / kDirectoryEntry; ++e) {
        if (const std::int16_t type = typeOfEntry(entryName(entries.subspan(e * kDirectoryEntry, kDirectoryEntry)))) {
            find.typeId = type;
            return;
        }
    }
}

}  // namespace recovery
