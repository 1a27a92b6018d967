#include "recovery/engine/volume/Volume.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>
#include <unordered_set>

#include "recovery/engine/common/App.h"
#include "recovery/engine/common/ByteRecord.h"
#include "recovery/engine/fat/FatLayout.h"
#include "recovery/engine/ntfs/FileSystemNTFS.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/common/MessageFormat.h"
#include "recovery/engine/volume/PartitionTable.h"
#include "recovery/engine/common/ProgramLog.h"
#include "recovery/engine/common/SafeName.h"
#include "recovery/engine/image/SectorSalvage.h"
#include "recovery/engine/common/StringTable.h"

namespace recovery {
namespace {

std::uint32_t fileSystemFlagsOf(std::int32_t partitionType)
{
    switch (partitionType) {
    case 1: case 4: case 6: case 14: case 17: case 134:
    case 11: case 12: case 139: case 140:
        return kFatVolumeFlags;
    case 7: case 135:
        return kNtfsVolumeFlags;
    default:
        return 0;
    }
}

constexpr int kNotReadId = 172;

constexpr int kBootSectorNotReadId = 173;
constexpr std::int32_t kDefaultReadRetries = 10;

// Reads on this thread that gave nothing because sectors could not be read:
// an object's data that cannot be read is told from data that ends.
thread_local std::uint64_t tUnreadableReads = 0;

// An object's data that failed to read is read again in pieces of this
// size, and a piece that fails sector by sector.
constexpr std::uint64_t kObjectPieceBytes = 64 * 1024;

// Reads [from, to) of the buffer, the object's data from `offset`, in
// pieces aligned to `piece` bytes of the data; a piece that fails is read
// again sector by sector, and a sector that fails is zeros, named. False
// where the data ends (read.bytes then says where).
bool readObjectPieces(CVolume& volume, const FoundObject& object, std::span<std::uint8_t> buffer,
                      std::uint64_t offset, std::uint64_t from, std::uint64_t to, std::uint64_t piece,
                      SalvagedRead& read)
{
    for (std::uint64_t at = from; at < to;) {
        const std::uint64_t position = offset + at;
        const std::uint64_t end = std::min(to, at + piece - position % piece);
        const auto length = static_cast<std::uint32_t>(end - at);
        const std::uint64_t failedBefore = tUnreadableReads;
        const std::uint32_t got =
            std::min(length, volume.ReadObjectData(object, buffer.subspan(static_cast<std::size_t>(at)), position, length));
        if (got < length) {
            if (tUnreadableReads == failedBefore) {
                read.bytes = at + got;
                return false;
            }
            if (piece > kSectorSize) {
                if (!readObjectPieces(volume, object, buffer, offset, at + got, end, kSectorSize, read)) return false;
            } else {
                std::memset(buffer.data() + at + got, 0, length - got);
                AppendRange(read.unreadable, position + got, offset + end);
            }
        }
        at = end;
    }
    return true;
}
void logTrace(std::string_view text)
{
    if (ProgramLog* log = ProgramLog::Current()) log->Trace(text);
}

std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

// An 8-bit label of the boot sector (the system code page is Windows-1252 here).
std::string labelText(std::span<const std::uint8_t> bytes)
{
    std::string text;
    for (std::uint8_t b : bytes) {
        if (b == 0) break;
        if (b < 0x80) text.push_back(static_cast<char>(b));
        else {
            text.push_back(static_cast<char>(0xC0 | (b >> 6)));
            text.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return trimmed(text);
}

bool isFatType(std::int32_t type)
{
    switch (type) {
    case 1: case 4: case 6: case 11: case 12: case 14: case 17: case 20: case 22: case 27: case 28: case 30:
        return true;
    default:
        return false;
    }
}

}  // namespace

CVolume::CVolume() : store(nullptr), fileSystem_(std::make_shared<CFileSystem>())
{
    root.flags = found_flags::kVolumeItem;
    root.volume = this;
    root.parentId = found_ids::kParentOfVolumeItems;
}

CVolume::~CVolume()
{
    // Threads working on a volume hold it; none is left when it goes.
    ClearObjects();
}

std::shared_ptr<CVolume> CVolume::FromMemory(std::vector<std::uint8_t> bytes, std::int32_t kind)
{
    auto volume = std::make_shared<CVolume>();
    volume->kind = kind;
    volume->size = bytes.size();
    auto source = std::make_shared<MemorySectorSource>(std::move(bytes));
    volume->SetSourceOpener(
        [source](int& error) {
            error = 0;
            return source;
        },
        "memory");
    return volume;
}

std::shared_ptr<CVolume> CVolume::FromPath(const std::filesystem::path& path, std::int32_t kind)
{
    auto volume = std::make_shared<CVolume>();
    volume->kind = kind;
    volume->SetSourceOpener(
        [path](int& error) -> std::shared_ptr<SectorSource> { return FileSectorSource::Open(path, error); },
        path.string());
    return volume;
}

void CVolume::SetSourceOpener(SourceOpener opener, std::string path)
{
    std::lock_guard lock(mutex_);
    opener_ = std::move(opener);
    source_.reset();
    devicePath = std::move(path);
}

void CVolume::UseDeviceOf(const CVolume& other)
{
    SourceOpener opener;
    std::string path;
    {
        std::lock_guard lock(other.mutex_);
        opener = other.opener_;
        path = other.devicePath;
    }
    SetSourceOpener(std::move(opener), std::move(path));
}

bool CVolume::OpenDrive()
{
    return source() != nullptr;
}

std::shared_ptr<SectorSource> CVolume::source()
{
    std::lock_guard lock(mutex_);
    if (source_ || !opener_) return source_;
    int error = 0;
    source_ = opener_(error);
    openError_ = source_ ? 0 : error;
    if (!source_) LogCurrentError("Can't open volume '%s', System Error: %s", devicePath, std::string(std::strerror(error)));
    return source_;
}

void CVolume::Close()
{
    // A read in progress keeps its own reference; the descriptor closes after it.
    std::lock_guard lock(mutex_);
    source_.reset();
}

std::shared_ptr<CVolume> CVolume::GetParentVolume() const
{
    std::lock_guard lock(mutex_);
    return parent_.lock();
}

void CVolume::SetParentVolume(const std::shared_ptr<CVolume>& parent)
{
    std::lock_guard lock(mutex_);
    parent_ = parent;
}

std::shared_ptr<CFileSystem> CVolume::FileSystem() const
{
    std::lock_guard lock(mutex_);
    return fileSystem_;
}

void CVolume::SetFileSystem(std::shared_ptr<CFileSystem> reader)
{
    std::lock_guard lock(mutex_);
    fileSystem_ = reader ? std::move(reader) : std::make_shared<CFileSystem>();
}

std::vector<std::shared_ptr<CVolume>> CVolume::Children() const
{
    std::lock_guard lock(mutex_);
    return children_;
}

void CVolume::AddChild(const std::shared_ptr<CVolume>& child)
{
    std::lock_guard lock(mutex_);
    children_.push_back(child);
}

CLocalComputer* CVolume::computer() const
{
    return computer_ ? computer_ : CLocalComputer::Current();
}

CApp* CVolume::app() const
{
    if (CLocalComputer* c = computer()) return &c->App();
    return CApp::Current();
}

FoundObject* CVolume::AddAnalysedObject(const FoundObject& object)
{
    CApp* application = app();
    MainWindowTarget window(application);
    FoundObject* stored = store.Add(object, &window);
    if (!stored) return nullptr;
    if (stored->IsFolder()) {
        ++foldersByFileSystem;
    } else {
        ++filesByFileSystem;
        LogFoundFile(*stored);
    }
    if (application && application->Settings().Get(SettingsInt::ExtraObjectProcessing) != 0)
        ExtraObjectProcessing(*stored);
    return stored;
}

void CVolume::LogFoundFile(const FoundObject& file) const
{
    constexpr int kFoundFileId = 134;
    CApp* application = app();
    if (application && application->Settings().Get(SettingsInt::LogEachFoundFile) != 0)
        if (ProgramLog* log = ProgramLog::Current()) log->InfoRes(kFoundFileId, file.name);
}

void CVolume::ReparentAnalysedObject(FoundObject& object, std::int32_t parentId)
{
    MainWindowTarget window(app());
    store.SetParent(object, parentId, &window);
}

bool CVolume::AnalysisRunning() const
{
    CApp* application = app();
    return application && application->Analysis().running.load() != 0;
}

std::uint64_t CVolume::ReadSectors(std::span<std::uint8_t> buffer, std::uint64_t first, std::uint64_t count)
{
    if (count == 0) return 0;
    if (count > buffer.size() / kSectorSize) return 0;
    if (first > (UINT64_MAX - deviceOffset) / kSectorSize) return 0;
    const auto device = source();
    if (!device) return 0;
    const std::uint64_t position = first * kSectorSize + deviceOffset;
    if (device->Unreadable().Overlaps(position, position + count * kSectorSize)) {
        ++tUnreadableReads;
        return 0;
    }
    const SalvagedRead read = readSalvaging(*device, buffer, first, count);
    if (!read.unreadable.empty()) {
        ++tUnreadableReads;
        return 0;
    }
    return read.bytes;
}

SalvagedRead CVolume::ReadSectorsSalvaging(std::span<std::uint8_t> buffer, std::uint64_t first, std::uint64_t count)
{
    if (count == 0 || count > buffer.size() / kSectorSize || first > (UINT64_MAX - deviceOffset) / kSectorSize)
        return {};
    const auto device = source();
    if (!device) return {};
    return readSalvaging(*device, buffer, first, count);
}

SalvagedRead CVolume::readSalvaging(SectorSource& device, std::span<std::uint8_t> buffer, std::uint64_t first,
                                    std::uint64_t count)
{
    const std::uint64_t length = count * kSectorSize;
    const std::uint64_t position = first * kSectorSize + deviceOffset;
    const auto target = buffer.first(static_cast<std::size_t>(length));
    const auto salvage = [&](std::uint64_t good, bool failed) {
        const SalvagedBytes got = SectorSalvage(device, target, position).Run(good, failed);
        readErrors += static_cast<std::int32_t>(got.failedReads);
        SalvagedRead read{got.bytes, {}};
        for (const ByteRange& range : got.unreadable)
            read.unreadable.push_back({range.from - deviceOffset, range.to - deviceOffset});
        return read;
    };
    // Sectors known unreadable are not read again: the rest is read around them.
    if (device.Unreadable().Overlaps(position, position + length)) return salvage(0, false);

    std::int32_t retries = kDefaultReadRetries;
    std::int32_t pauseMs = 0;
    if (const CApp* app = CApp::Current()) {
        retries = std::max(0, app->Settings().Get(SettingsInt::ReadRetries));
        pauseMs = std::max(0, app->Settings().Get(SettingsInt::RetryPauseMs));
    }
    std::uint64_t bytes = 0;
    for (std::int32_t attempt = 0; attempt <= retries; ++attempt) {
        if (attempt > 0 && pauseMs > 0) {
            if (sleep_) sleep_(std::chrono::milliseconds(pauseMs));
            else std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
        const SourceRead read = device.ReadAt(target, position);
        if (read.error != 0) {
            ++readErrors;
            // The kernel ends a blocked read; a time-out is named as such.
            if (read.error == ETIMEDOUT) LogCurrent("Read Timeout!", LogLevel::Error);
            LogCurrent(FormatTranslated(kNotReadId, GetDisplayName(), static_cast<std::int64_t>(position), attempt), LogLevel::Error);
            return salvage(read.bytes, true);
        }
        bytes = read.bytes;
        if (bytes == length) return {bytes, {}};
    }
    return {bytes, {}};
}

std::vector<ByteRange> CVolume::UnreadableStretches()
{
    std::vector<ByteRange> stretches;
    const auto device = source();
    if (!device) return stretches;
    const std::uint64_t end = Bytes() != 0 ? deviceOffset + Bytes() : UINT64_MAX;
    for (const ByteRange& range : device->Unreadable().All()) {
        const std::uint64_t from = std::max(range.from, deviceOffset);
        const std::uint64_t to = std::min(range.to, end);
        if (from < to) stretches.push_back({from - deviceOffset, to - deviceOffset});
    }
    return stretches;
}

void CVolume::ForgetUnreadable(std::uint64_t first, std::uint64_t count)
{
    if (first > (UINT64_MAX - deviceOffset) / kSectorSize || count > UINT64_MAX / kSectorSize) return;
    if (const auto device = source()) {
        const std::uint64_t position = first * kSectorSize + deviceOffset;
        device->Unreadable().Remove(position, position + std::min(count * kSectorSize, UINT64_MAX - position));
    }
}

std::optional<std::uint64_t> CVolume::TryReadSectors(std::span<std::uint8_t> buffer, std::uint64_t first,
                                                     std::uint64_t count)
{
    if (count == 0 || count > buffer.size() / kSectorSize || first > (UINT64_MAX - deviceOffset) / kSectorSize)
        return 0;
    // Only a device already open: opening one that fails is logged.
    std::shared_ptr<SectorSource> device;
    {
        std::lock_guard lock(mutex_);
        device = source_;
    }
    if (!device) return std::nullopt;
    const std::uint64_t position = first * kSectorSize + deviceOffset;
    if (device->Unreadable().Overlaps(position, position + count * kSectorSize)) return std::nullopt;
    const SourceRead read = device->ReadAt(buffer.first(static_cast<std::size_t>(count * kSectorSize)), position);
    if (read.error != 0) return std::nullopt;
    return read.bytes;
}

std::uint32_t CVolume::FileRead(const FoundObject& object, std::span<std::uint8_t> buffer, std::uint64_t offset,
                                std::uint32_t size)
{
    if (size == 0) return 0;
    if (object.offset < 0) return 0;
    const std::uint64_t start = static_cast<std::uint64_t>(object.offset) + offset;
    const std::uint64_t sector = start / kSectorSize;
    const std::uint64_t count = size / kSectorSize + (size % kSectorSize ? 1 : 0);
    const std::uint64_t read = ReadSectors(buffer, sector, count);
    if (read == 0) {
        LogCurrentError("CVolume::FileRead: Can't read sector at: %I64d", static_cast<std::int64_t>(sector));
        return 0;
    }
    // A short read (the end of the device) gives only the bytes that came.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, read));
}

std::uint32_t CVolume::ReadObjectData(const FoundObject& object, std::span<std::uint8_t> buffer,
                                      std::uint64_t offset, std::uint32_t size)
{
    const auto reader = FileSystem();
    switch (reader ? reader->PartitionType() : 0) {
    case 1: case 4: case 6: case 7: case 11: case 17:
        return reader->FileRead(object, buffer, offset, size);
    default:
        return FileRead(object, buffer, offset, size);
    }
}

SalvagedRead CVolume::ReadObjectDataSalvaging(const FoundObject& object, std::span<std::uint8_t> buffer,
                                              std::uint64_t offset, std::uint32_t size)
{
    size = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, buffer.size()));
    const std::uint64_t failedBefore = tUnreadableReads;
    const std::uint32_t got = std::min(size, ReadObjectData(object, buffer, offset, size));
    SalvagedRead read{got, {}};
    // Short with no sector that failed: the data ends there.
    if (got == size || tUnreadableReads == failedBefore) return read;
    if (readObjectPieces(*this, object, buffer, offset, got, size, kObjectPieceBytes, read)) read.bytes = size;
    return read;
}

ObjectDataLimit CVolume::DataLimitOf(const FoundObject& object)
{
    ObjectDataLimit limit;
    const auto reader = FileSystem();
    switch (reader ? reader->PartitionType() : 0) {
    case 1: case 4: case 6: case 7: case 11: case 17:
        if (!object.Is(found_flags::kRawFind)) limit = reader->DataLimit(object);
        break;
    default:
        break;
    }
    const std::uint64_t bytes = Bytes();
    // A raw find starts inside the volume and ends with it.
    const bool raw = object.Is(found_flags::kRawFind) && object.offset > 0;
    const std::uint64_t start = raw ? static_cast<std::uint64_t>(object.offset) : 0;
    // A volume of unknown size bounds nothing. Holes take no room on it, and
    // compressed data less than it reads as, so only the clusters such data
    // uses are bound (StoredBytesOf).
    if (bytes != 0 && !limit.holes && !limit.packed) limit.bytes = std::min(limit.bytes, bytes > start ? bytes - start : 0);
    return limit;
}

DataExtent CVolume::ExtentOf(const FoundObject& object, std::uint64_t offset)
{
    const auto reader = FileSystem();
    if (!reader || object.Is(found_flags::kRawFind)) return {};
    switch (reader->PartitionType()) {
    case 1: case 4: case 6: case 7: case 11: case 17:
        return reader->ExtentAt(object, offset);
    default:
        return {};
    }
}

std::optional<DataRecord> CVolume::DataRecordOf(const FoundObject& object)
{
    const auto reader = FileSystem();
    if (!reader || object.Is(found_flags::kRawFind)) return std::nullopt;
    switch (reader->PartitionType()) {
    case 1: case 4: case 6: case 7: case 11: case 17:
        return reader->DataRecordOf(object);
    default:
        return std::nullopt;
    }
}

std::uint64_t CVolume::StoredBytesOf(const FoundObject& object, std::uint64_t size)
{
    const auto reader = FileSystem();
    if (reader && !object.Is(found_flags::kRawFind)) {
        switch (reader->PartitionType()) {
        case 1: case 4: case 6: case 7: case 11: case 17:
            if (const auto used = reader->UsedBytes(object, size)) return *used;
            break;
        default:
            break;
        }
    }
    return WrittenBytesOf(object, size);
}

std::uint64_t CVolume::WrittenBytesOf(const FoundObject& object, std::uint64_t size)
{
    std::uint64_t written = 0;
    for (std::uint64_t at = 0; at < size;) {
        const DataExtent extent = ExtentOf(object, at);
        // An extent that does not move on is taken as data to the end.
        const std::uint64_t end = extent.end > at ? std::min(extent.end, size) : size;
        if (!extent.hole) written += end - at;
        at = end;
    }
    return written;
}

std::uint64_t CVolume::Bytes() const
{
    const std::uint64_t bytes = size.load();
    if (bytes == 0 && totalSectors <= UINT64_MAX / kSectorSize) return totalSectors * kSectorSize;
    return bytes;
}

std::uint64_t CVolume::ReadBootSector()
{
    std::array<std::uint8_t, 1024> sectors{};
    std::uint64_t read = ReadSectors(sectors, 0, 2);
    if (read == 0) read = ReadSectors(std::span(sectors).first(kSectorSize), 0, 1);
    if (read == 0) {
        LogCurrentError(GetTranslatedString(kBootSectorNotReadId), GetDisplayName());
        // NTFS keeps a copy of its boot sector in the volume's last sector.
        const std::uint64_t bytes = Bytes();
        const auto first = std::span(sectors).first(kSectorSize);
        if (bytes / kSectorSize >= 2 && ReadSectors(first, bytes / kSectorSize - 1, 1) == kSectorSize &&
            std::memcmp(first.data() + 3, "NTFS    ", 8) == 0 && first[510] == 0x55 && first[511] == 0xAA) {
            LogCurrent("The boot sector could not be read; its copy in the volume's last sector was used",
                       LogLevel::Error);
            read = kSectorSize;
        }
    }
    if (read != 0) bootSector = sectors;
    return read;
}

std::int32_t CVolume::AnalyseBootSector()
{
    if (ReadBootSector() == 0) return kAnalyseFailed;
    const std::span<const std::uint8_t> boot(bootSector);
    std::memcpy(oemName.data(), boot.data() + 3, 8);
    const auto reader = FileSystem();
    const std::int32_t detected = CFileSystem::DetectType(boot.first(kSectorSize));
    if (detected != 0 && detected != reader->PartitionType()) reader->SetPartitionType(detected);
    const std::int32_t type = reader->PartitionType();
    if (type != 0 && boot[13] != 0) sectorsPerCluster = boot[13];
    fileSystemFlags = fileSystemFlagsOf(type) | (fileSystemFlags & kReadOnlyVolumeFlag);
    if (kind == kImageVolume && size > 0) totalSectors = size / kSectorSize;

    auto fatSectors = [&](std::size_t) {
        if (totalSectors != 0) return;
        const auto large = loadLe<std::uint32_t>(boot.data() + 32);
        const auto small = loadLe<std::uint16_t>(boot.data() + 19);
        if (large != 0) totalSectors = large;
        else if (small != 0) totalSectors = small;
        else LogCurrent("boot_fat16->BPB.Large_Sectors == 0 && boot_fat16->BPB.Small_Sectors == 0", LogLevel::Error);
    };
    switch (type) {
    case 0:
        ReadPartitionTable(0);
        break;
    case 1: case 4: case 6: case 14: case 17: case 134:
        if (const auto s = loadLe<std::uint32_t>(boot.data() + 39); s != 0) serial = s;
        if (Label().empty()) SetLabel(labelText(boot.subspan(43, 11)));
        fatSectors(0);
        break;
    case 7: case 135:
        if (loadLe<std::uint32_t>(boot.data() + 76) != 0) serial = loadLe<std::uint64_t>(boot.data() + 72);
        if (Label().empty()) SetLabel(CFileSystem_NTFS(*this).VolumeLabel());
        // A found NTFS volume has no other source of its size.
        if (totalSectors == 0) totalSectors = loadLe<std::uint64_t>(boot.data() + 40);
        break;
    case 11: case 12: case 139: case 140:
        if (const auto s = loadLe<std::uint32_t>(boot.data() + 67); s != 0) serial = s;
        if (Label().empty()) SetLabel(labelText(boot.subspan(71, 11)));
        fatSectors(0);
        break;
    default:
        break;
    }
    if (totalSectors == 0 && size > 0) totalSectors = size / kSectorSize;
    if (size == 0 && totalSectors != 0 && totalSectors <= UINT64_MAX / kSectorSize) size = totalSectors * kSectorSize;
    if (totalClusters == 0 && totalSectors != 0 && sectorsPerCluster != 0)
        totalClusters = totalSectors / sectorsPerCluster;
    bytesPerCluster = sectorsPerCluster * bytesPerSector;
    readFsInfoFreeSpace(boot, type);
    return 1;
}

void CVolume::SetFreeBytes(std::uint64_t bytes)
{
    freeBytes = bytes;
    freeSpaceKnown = true;
}

void CVolume::readFsInfoFreeSpace(std::span<const std::uint8_t> boot, std::int32_t type)
{
    if (freeSpaceKnown.load()) return;
    const auto fatKind = FatKindOf(type);
    if (fatKind != FatKind::Fat32) return;
    std::string error;
    const auto fat = FatLayout::Read(boot.first(kSectorSize), *fatKind, size.load(), error);
    if (!fat || fat->fsInfoOffset == 0) return;
    std::array<std::uint8_t, kSectorSize> sector{};
    if (ReadSectors(sector, fat->fsInfoOffset / kSectorSize, 1) != kSectorSize) return;
    if (const auto free = fat->FsInfoFreeClusters(sector)) SetFreeBytes(std::uint64_t{*free} * fat->bytesPerCluster);
}

struct CVolume::PartitionWalk {
    std::vector<std::uint64_t> visited;  // the table sectors read
    std::uint32_t nextLogical = 5;
};

// Where an extended boot record lies: the outermost extended partition,
// which its links count from and its logicals must stay inside, and the
// extent of the link that led to it.
struct CVolume::ExtendedSpan {
    std::uint64_t outerStart = 0;
    std::uint64_t outerSectors = 0;
    std::uint64_t linkSectors = 0;
};

void CVolume::ReadPartitionTable(std::uint64_t firstSector)
{
    PartitionWalk walk;
    walkPartitionTable(firstSector, std::nullopt, walk);
}

bool CVolume::IsCut() const
{
    const std::int64_t length = layout.partitions[0].partitionLength;
    return (kind == kFoundVolume || kind == kPartitionVolume) && length > 0 &&
           size.load() < static_cast<std::uint64_t>(length);
}

void CVolume::addPartition(std::uint64_t start, const PartitionEntry& entry, std::uint32_t number)
{
    const auto known = Children();
    const bool already = std::ranges::any_of(known, [&](const auto& child) {
        return static_cast<std::uint64_t>(child->layout.partitions[0].startingOffset) / kSectorSize == start;
    });
    if (already) return;
    // A found volume knows its size before its boot sector names its sectors.
    const std::uint64_t limit = totalSectors ? totalSectors : size / kSectorSize;
    if (entry.count > limit) logTrace("pPartition->NumberSectors > TotalSectors");
    // Nothing of it on the disk: Linux leaves it out too (its number stays taken).
    if (start >= limit) {
        logTrace(Format("ReadPartitionTable: partition %u starts at sector %I64d, past the disk's end",
                        number, static_cast<std::int64_t>(start)));
        return;
    }
    if (start + entry.count > limit)
        LogCurrent(Format("ReadPartitionTable: partition %u (sector %I64d, %I64d sectors) is cut: the disk or image "
                        "ends after %I64d of its sectors",
                        number, static_cast<std::int64_t>(start), static_cast<std::int64_t>(entry.count),
                        static_cast<std::int64_t>(limit - start)),
                   LogLevel::Info);
    FoundObject find;
    find.offset = static_cast<std::int64_t>(start * kSectorSize);
    find.parentId = root.id;
    find.typeId = entry.type;
    PartitionInformation information;
    information.startingOffset = find.offset;
    information.partitionLength = static_cast<std::int64_t>(std::uint64_t{entry.count} * kSectorSize);
    information.partitionNumber = number;
    information.partitionType = entry.type;
    information.bootIndicator = entry.boot;
    if (CLocalComputer* c = computer()) c->AddFoundVolume(find, information);
}

void CVolume::walkPartitionTable(std::uint64_t first, const std::optional<ExtendedSpan>& extended, PartitionWalk& walk)
{
    if (std::ranges::find(walk.visited, first) != walk.visited.end()) {
        logTrace(Format("ReadPartitionTable: extended boot record chain loops back to sector %I64d",
                        static_cast<std::int64_t>(first)));
        return;
    }
    if (walk.visited.size() > static_cast<std::size_t>(kMaxExtendedBootRecords)) {
        logTrace("ReadPartitionTable: too many extended boot records");
        return;
    }
    walk.visited.push_back(first);

    std::array<std::uint8_t, kSectorSize> sector{};
    if (ReadSectors(sector, first, 1) != kSectorSize) return;
    const auto entries = ParsePartitionTable(sector);
    if (!entries) return;

    const std::uint64_t limit = totalSectors ? totalSectors : size / kSectorSize;
    // 0xEE protects a GPT disk: it is no volume.
    const auto data = [](const PartitionEntry& entry) { return entry.InUse() && !entry.IsExtended() && entry.type != 0xEE; };
    // The data entries before the links: Linux numbers the logical
    // partitions in the order the chain meets them.
    for (std::size_t slot = 0; slot < entries->size(); ++slot) {
        const PartitionEntry& entry = (*entries)[slot];
        if (!data(entry)) continue;
        const std::uint64_t absolute = first + entry.start;
        // The last two slots of an extended boot record often hold garbage:
        // Linux takes them only inside their link and the extended partition.
        if (extended && slot >= 2 &&
            (std::uint64_t{entry.start} + entry.count > extended->linkSectors ||
             absolute + entry.count > extended->outerStart + extended->outerSectors))
            continue;
        const std::uint32_t number = extended ? walk.nextLogical++ : static_cast<std::uint32_t>(slot + 1);
        if (absolute == first) continue;
        addPartition(absolute, entry, number);
    }
    for (const PartitionEntry& entry : *entries) {
        if (!entry.InUse() || !entry.IsExtended()) continue;
        // A link counts from the outermost extended partition, which itself counts from the master.
        const std::uint64_t absolute = extended ? extended->outerStart + entry.start : first + entry.start;
        if (absolute >= limit) {
            logTrace(Format("ReadPartitionTable: extended boot record at sector %I64d lies outside the disk",
                            static_cast<std::int64_t>(absolute)));
            continue;
        }
        if (entry.count > limit) logTrace("pPartition->NumberSectors > TotalSectors");
        const ExtendedSpan span = extended ? ExtendedSpan{extended->outerStart, extended->outerSectors, entry.count}
                                           : ExtendedSpan{absolute, entry.count, entry.count};
        walkPartitionTable(absolute, span, walk);
        // An extended boot record links to one more; Linux follows its first link only.
        if (extended) break;
    }
}

std::string CVolume::GetDisplayName() const
{
    std::lock_guard lock(mutex_);
    switch (kind) {
    case kPhysicalDrive:
        return description_;
    case kLogicalDrive: {
        const std::string text = trimmed(label_);
        return text.empty() ? deviceName : deviceName + " (" + text + ")";
    }
    case kPartitionVolume:
    case kFoundVolume:
        return Format("Volume at: %I64d", static_cast<std::int64_t>(baseOffset));
    case kImageVolume:
        return std::filesystem::path(devicePath).filename().string();
    default:
        return {};
    }
}

std::string CVolume::GetSystemPath() const
{
    std::lock_guard lock(mutex_);
    return devicePath;
}

std::string CVolume::Description() const
{
    std::lock_guard lock(mutex_);
    return description_;
}

void CVolume::SetDescription(std::string text)
{
    std::lock_guard lock(mutex_);
    description_ = std::move(text);
}

std::string CVolume::Label() const
{
    std::lock_guard lock(mutex_);
    return label_;
}

void CVolume::SetLabel(std::string text)
{
    std::lock_guard lock(mutex_);
    label_ = std::move(text);
}

std::string CVolume::GetFileSystemName()
{
    const auto reader = FileSystem();
    std::string name = reader->FileSystemName();
    std::string lower = name;
    std::ranges::transform(lower, lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "unknown") {
        const std::int32_t type = reader->PartitionType() != 0
                                      ? reader->PartitionType()
                                      : CFileSystem::DetectType(std::span<const std::uint8_t>(bootSector).first(kSectorSize));
        reader->SetTypeName(type);
        name = reader->FileSystemName();
    }
    return name;
}

std::int32_t CVolume::GetFileSystemKind() const
{
    const std::int32_t type = FileSystem()->PartitionType();
    if (isFatType(type)) return 0;
    return type == 7 ? 1 : 2;
}

std::string CVolume::GetObjectPath(const FoundObject& object) const
{
    const std::string rootText = "/";
    const std::int32_t rootId = store.RootFolderId();
    if (object.id == rootId) return rootText;
    auto lock = store.LockShared();
    std::string path;
    std::unordered_set<const FoundObject*> seen{&object};
    const FoundObject* current = &object;
    while (true) {
        const std::int32_t parentId = current->parentId;
        if (parentId < 0) return path;  // a group folder or no parent at all: no root text
        const FoundObject* parent = nullptr;
        for (std::int64_t position = -1; FoundObject* candidate = store.FindByIdWhileLocked(parentId, &position);)
            if (candidate != current) {
                parent = candidate;
                break;
            }
        if (!parent || !seen.insert(parent).second) return path;
        if (parent->id == rootId || parent->parentId == parent->id) return rootText + path;
        path = SafeFileName(parent->name) + "/" + path;
        current = parent;
    }
}

void CVolume::ClearObjects()
{
    lostFolders = nullptr;
    lostFiles = nullptr;
    store.Clear();
}

std::optional<std::vector<platform::files::StorageExtent>> CVolume::Storage(
    const platform::files::DeviceSources& sources) const
{
    using platform::files::StorageExtent;
    switch (kind) {
    case kPhysicalDrive:
    case kLogicalDrive:
        return platform::files::storageOfDevice(deviceName, sources);
    case kImageVolume:
        return std::vector<StorageExtent>{StorageExtent{{}, std::filesystem::path(devicePath), 0, UINT64_MAX}};
    case kPartitionVolume:
    case kFoundVolume: {
        const auto parent = GetParentVolume();
        auto extents = parent ? parent->Storage(sources) : std::nullopt;
        if (!extents) return std::nullopt;
        for (auto& e : *extents) {
            e.start = e.start + baseOffset;
            if (e.length != UINT64_MAX) e.length = e.length > baseOffset ? e.length - baseOffset : 0;
            if (size > 0) e.length = std::min<std::uint64_t>(e.length, size);
        }
        return extents;
    }
    default:
        return std::nullopt;
    }
}

bool IsFileSystemMetadataWhileLocked(const CVolume& volume, const FoundObject& object)
{
    // NTFS: records 0-15 are its own (the root, 5, aside); $Extend (11)
    // holds more of them, some in folders of their own.
    constexpr std::int32_t kNtfsReservedRecords = 16, kNtfsRoot = 5, kNtfsExtend = 11;
    constexpr int kMaxDepth = 8;
    const auto reader = volume.FileSystem();
    if (!reader || reader->PartitionType() != 7) return false;
    const auto ownRecord = [&](const FoundObject& o) {
        return !o.Is(found_flags::kDeleted) && !o.Is(found_flags::kRawFind) && o.id >= 0 && o.id < kNtfsReservedRecords &&
               o.id != kNtfsRoot;
    };
    if (ownRecord(object)) return true;
    if (object.Is(found_flags::kDeleted) || object.Is(found_flags::kRawFind) || !object.name.starts_with('$')) return false;
    const FoundObject* current = &object;
    for (int depth = 0; depth < kMaxDepth && current->parentId != current->id; ++depth) {
        if (current->parentId == kNtfsExtend) return true;
        std::int64_t position = -1;
        const FoundObject* parent = volume.store.FindByIdWhileLocked(current->parentId, &position);
        if (!parent || !parent->name.starts_with('$')) return false;
        current = parent;
    }
    return false;
}

std::string GetFoundObjectPath(const CVolume& volume, const FoundObject& object)
{
    return volume.GetObjectPath(object);
}

}  // namespace recovery
