/*
 * Learns what a volume holds from its first sectors and keeps the result for the rest of the
 * engine. Boot-sector analysis settles the reader's partition type, derives the missing sizes and,
 * where the sector holds a partition table, walks it and hands new partitions to the computer as
 * found volumes. Objects listed by a reader go through here into the store, and their folder paths
 * are rebuilt from its parent ids. Reader, parent, children, description and label share one
 * non-recursive mutex, so code holding it must not call an accessor that takes it again.
 */
#include "recovery/engine/volume/Volume.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_set>

#include "recovery/engine/common/App.h"
#include "recovery/engine/volume/VolumeHost.h"
#include "recovery/engine/common/MessageFormat.h"
#include "recovery/engine/volume/PartitionWalk.h"
#include "recovery/engine/common/ProgramLog.h"
#include "recovery/engine/common/SafeName.h"

namespace recovery {
namespace {

// The read retries and their pause as the settings give them.
VolumeDevice::Retries retrySettings()
{
    VolumeDevice::Retries retries;
    if (const CApp* app = CApp::Current()) {
        // A negative setting counts as 0; with no application the defaults of the structure stand.
        retries.count = std::max(0, app->Settings().Get(SettingsInt::ReadRetries));
        retries.pauseMs = std::max(0, app->Settings().Get(SettingsInt::RetryPauseMs));
    }
    return retries;
}

bool isFatType(std::int32_t type)
{
    switch (type) {
    // The last six are the first six with bit 0x10 set, as hidden partitions carry: 11 (0x0B)
    // becomes 27 (0x1B).
    case 1: case 4: case 6: case 11: case 12: case 14: case 17: case 20: case 22: case 27: case 28: case 30:
        return true;
    default:
        return false;
    }
}

}  // namespace

// The device's name callback and the root item both point back at this object. The callback takes
// the mutex, so a device call that may ask for the name must not be made with the mutex held.
CVolume::CVolume()
    : store(nullptr),
      fileSystem_(std::make_shared<CFileSystem>()),
      device_(readErrors, [this] { return GetDisplayName(); }, retrySettings)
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
    // Taken before the bytes are moved into the source.
    volume->size = bytes.size();
    auto source = std::make_shared<MemorySectorSource>(std::move(bytes));
    // Every open returns the one source the closure holds, so a volume that is closed and opened
    // again sees the same bytes.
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
    // Nothing is opened or measured here: the size stays 0 until something sets it, such as
    // AnalyseBootSector from a sector count.
    volume->SetSourceOpener(
        [path](int& error) -> std::shared_ptr<SectorSource> { return FileSectorSource::Open(path, error); },
        path.string());
    return volume;
}

void CVolume::SetSourceOpener(SourceOpener opener, std::string path)
{
    device_.SetOpener(std::move(opener), std::move(path));
}

std::shared_ptr<CVolume> CVolume::GetParentVolume() const
{
    std::lock_guard lock(mutex_);
    // Null for a volume without a parent and once the parent is gone; otherwise the result keeps
    // the parent alive while the caller uses it.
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
    // Null is replaced by a plain reader, so AnalyseBootSector and the name lookup can use the
    // result of FileSystem() unchecked.
    fileSystem_ = reader ? std::move(reader) : std::make_shared<CFileSystem>();
}

std::vector<std::shared_ptr<CVolume>> CVolume::Children() const
{
    std::lock_guard lock(mutex_);
    // A copy, so callers can walk it without the lock while AddChild appends.
    return children_;
}

void CVolume::AddChild(const std::shared_ptr<CVolume>& child)
{
    std::lock_guard lock(mutex_);
    children_.push_back(child);
}

VolumeHost* CVolume::computer() const
{
    return computer_ ? computer_ : VolumeHost::Current();
}

CApp* CVolume::app() const
{
    if (VolumeHost* c = computer()) return &c->App();
    return CApp::Current();
}

std::int32_t CVolume::ExtraObjectProcessing(FoundObject&)
{
    // A hook for more work on each listed object; none is done yet.
    return 0;
}

FoundObject* CVolume::AddAnalysedObject(const FoundObject& object)
{
    CApp* application = app();
    MainWindowTarget window(application);
    FoundObject* stored = store.Add(object, &window);
    // An object the store refuses is neither counted nor logged.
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
    // The flag belongs to the application, so it tells that a run is going, not which volume it
    // works on.
    return application && application->Analysis().running.load() != 0;
}

std::uint64_t CVolume::Bytes() const
{
    const std::uint64_t bytes = size.load();
    // The sector count stands in only while the size is unknown and only if the product fits 64
    // bits: 2048 sectors give 1,048,576 bytes. Otherwise the answer stays 0, meaning unknown.
    if (bytes == 0 && totalSectors <= UINT64_MAX / kSectorSize) return totalSectors * kSectorSize;
    return bytes;
}

std::uint64_t CVolume::ReadBootSector()
{
    std::array<std::uint8_t, 1024> sectors{};
    const std::uint64_t read = ReadBootSectors(device_, Bytes(), sectors, [this] { return GetDisplayName(); });
    // After a failed read the earlier sectors stay, and GetFileSystemName can still detect a type
    // from them.
    if (read != 0) bootSector = sectors;
    return read;
}

// The order matters: the reader's type is settled before the facts are read with it, and the
// sector count before the size and cluster count that derive from it. Returns 1, or kAnalyseFailed
// when nothing could be read.
std::int32_t CVolume::AnalyseBootSector()
{
    if (ReadBootSector() == 0) return kAnalyseFailed;
    const std::span<const std::uint8_t> boot(bootSector);
    // Bytes 3 to 10 hold the OEM name; the array is 16 zeroed bytes, so the 8 copied ones stay
    // terminated.
    std::memcpy(oemName.data(), boot.data() + 3, 8);
    const auto reader = FileSystem();
    const std::int32_t detected = CFileSystem::DetectType(boot.first(kSectorSize));
    // A detection of 0 leaves the reader's present type in place, so one set earlier survives a
    // boot sector that is not recognised.
    if (detected != 0 && detected != reader->PartitionType()) reader->SetPartitionType(detected);
    const std::int32_t type = reader->PartitionType();
    const BootSectorFacts facts = recovery::AnalyseBootSector(boot, type);
    if (facts.sectorsPerCluster) sectorsPerCluster = *facts.sectorsPerCluster;
    // Only the read-only bit is carried over, since it tells how the device is mounted, which the
    // boot sector cannot know. The other flags are replaced.
    fileSystemFlags = facts.fileSystemFlags | (fileSystemFlags & kReadOnlyVolumeFlag);
    // An image is measured by its own length, whatever its boot sector claims. Set before the
    // switch, this keeps the FAT and NTFS cases from using their figure: 1,474,560 bytes give 2880
    // sectors.
    if (kind == kImageVolume && size > 0) totalSectors = size / kSectorSize;

    if (facts.serial) serial = *facts.serial;
    bootHolds_ = facts.holds;
    switch (facts.holds) {
    case BootSectorFacts::Holds::PartitionTable:
        ReadPartitionTable(0);
        break;
    case BootSectorFacts::Holds::Fat:
        // A label that is already known is kept.
        if (Label().empty()) SetLabel(facts.label);
        if (totalSectors != 0) break;
        if (facts.sectors != 0) totalSectors = facts.sectors;
        else LogCurrent("boot_fat16->BPB.Large_Sectors == 0 && boot_fat16->BPB.Small_Sectors == 0", LogLevel::Error);
        break;
    case BootSectorFacts::Holds::Ntfs:
        // A found NTFS volume has no other source of its size.
        if (totalSectors == 0) totalSectors = facts.sectors;
        break;
    case BootSectorFacts::Holds::Other:
        break;
    }
    if (totalSectors == 0 && size > 0) totalSectors = size / kSectorSize;
    // With the line above, this derives whichever of sector count and size is missing from the
    // other. When both are 0, both stay unknown.
    if (size == 0 && totalSectors != 0 && totalSectors <= UINT64_MAX / kSectorSize) size = totalSectors * kSectorSize;
    // A cluster count already set is kept. A partial last cluster is dropped: 2050 sectors at 8
    // per cluster give 256.
    if (totalClusters == 0 && totalSectors != 0 && sectorsPerCluster != 0)
        totalClusters = totalSectors / sectorsPerCluster;
    bytesPerCluster = sectorsPerCluster * bytesPerSector;
    // A FAT32 boot sector's FSInfo sector keeps the free-cluster count:
    // taken when nothing better is known yet.
    if (!freeSpaceKnown.load())
        if (const auto free = FsInfoFreeBytes(device_, boot, type, size.load())) SetFreeBytes(*free);
    return 1;
}

void CVolume::SetFreeBytes(std::uint64_t bytes)
{
    // The figure is stored before the flag, so a thread that sees the flag set finds a figure in
    // place.
    freeBytes = bytes;
    freeSpaceKnown = true;
}

void CVolume::ReadPartitionTable(std::uint64_t firstSector)
{
    // A found volume knows its size before its boot sector names its sectors.
    const std::uint64_t limit = totalSectors ? totalSectors : size / kSectorSize;
    // The limit must be known by now: with sector count and size both 0, every partition would
    // count as past the end and be left out.
    PartitionWalk(device_, limit, kMaxExtendedBootRecords,
                  [this](std::uint64_t start, const PartitionEntry& entry, std::uint32_t number) {
                      addPartition(start, entry, number);
                  })
        .Run(firstSector);
}

bool CVolume::IsCut() const
{
    // The first layout entry is taken as the volume's own table entry, and a length of 0 means it
    // has none. An entry of 1,048,576 bytes on a volume with 524,288 readable ones is cut.
    const std::int64_t length = layout.partitions[0].partitionLength;
    return (kind == kFoundVolume || kind == kPartitionVolume) && length > 0 &&
           size.load() < static_cast<std::uint64_t>(length);
}

void CVolume::addPartition(std::uint64_t start, const PartitionEntry& entry, std::uint32_t number)
{
    const auto known = Children();
    // Children are matched by their start sector alone, so walking the same table again adds no
    // partition twice.
    const bool already = std::ranges::any_of(known, [&](const auto& child) {
        return static_cast<std::uint64_t>(child->layout.partitions[0].startingOffset) / kSectorSize == start;
    });
    if (already) return;
    // A found volume knows its size before its boot sector names its sectors.
    const std::uint64_t limit = totalSectors ? totalSectors : size / kSectorSize;
    if (entry.count > limit) LogCurrent("pPartition->NumberSectors > TotalSectors", LogLevel::Trace);
    // Nothing of it on the disk: Linux leaves it out too (its number stays taken).
    if (start >= limit) {
        LogCurrent(Format("ReadPartitionTable: partition %u starts at sector %I64d, past the disk's end",
                        number, static_cast<std::int64_t>(start)), LogLevel::Trace);
        return;
    }
    // The start is below the limit here, so the subtraction cannot wrap. A partition at 2048 with
    // 8192 sectors on a disk of 4096 keeps 2048 readable ones.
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
    // Widened before multiplying: 8,388,608 sectors are 4 GiB, which no longer fits 32 bits. The
    // length stays as the table gives it even when cut, which is what IsCut compares against.
    information.partitionLength = static_cast<std::int64_t>(std::uint64_t{entry.count} * kSectorSize);
    information.partitionNumber = number;
    information.partitionType = entry.type;
    information.bootIndicator = entry.boot;
    if (VolumeHost* c = computer()) c->AddFoundVolume(find, information);
}

std::string CVolume::GetDisplayName() const
{
    std::lock_guard lock(mutex_);
    switch (kind) {
    case kPhysicalDrive:
        return description_;
    case kLogicalDrive: {
        // Reads the field directly, because Label() would lock the mutex this method already
        // holds.
        const std::string text = TrimmedLabel(label_);
        return text.empty() ? deviceName : deviceName + " (" + text + ")";
    }
    case kPartitionVolume:
    case kFoundVolume:
        return Format("Volume at: %I64d", static_cast<std::int64_t>(baseOffset));
    case kImageVolume:
        return std::filesystem::path(device_.Path()).filename().string();
    default:
        return {};
    }
}

std::string CVolume::GetSystemPath() const
{
    return device_.Path();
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
    // Only a reader that reports no known name gets a second try, from its partition type or, when
    // that is 0, from the boot sector last read.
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
    // Held for the whole climb, since the parent pointers followed lead into the store.
    auto lock = store.LockShared();
    std::string path;
    std::unordered_set<const FoundObject*> seen{&object};
    const FoundObject* current = &object;
    while (true) {
        const std::int32_t parentId = current->parentId;
        if (parentId < 0) return path;  // a group folder or no parent at all: no root text
        const FoundObject* parent = nullptr;
        // Several objects may share an id, so the search goes on from its last position until it
        // finds one other than the current object.
        for (std::int64_t position = -1; FoundObject* candidate = store.FindByIdWhileLocked(parentId, &position);)
            if (candidate != current) {
                parent = candidate;
                break;
            }
        // A parent that is missing or was already met, as in a loop of damaged references, ends
        // the climb. The path found so far is returned without the leading "/".
        if (!parent || !seen.insert(parent).second) return path;
        // A folder that is its own parent counts as a root too. The root's name is left out: a
        // file in folder c, inside b under the root, gives "/b/c/".
        if (parent->id == rootId || parent->parentId == parent->id) return rootText + path;
        path = SafeFileName(parent->name) + "/" + path;
        current = parent;
    }
}

void CVolume::ClearObjects()
{
    // Both point into the store, so they are cleared before its objects go.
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
        // A length of UINT64_MAX marks an extent without a known end.
        return std::vector<StorageExtent>{StorageExtent{{}, std::filesystem::path(device_.Path()), 0, UINT64_MAX}};
    case kPartitionVolume:
    case kFoundVolume: {
        const auto parent = GetParentVolume();
        // Each level shifts and trims what its parent returns, so a nested volume ends up with
        // positions on the outermost storage.
        auto extents = parent ? parent->Storage(sources) : std::nullopt;
        if (!extents) return std::nullopt;
        for (auto& e : *extents) {
            e.start = e.start + baseOffset;
            // An open end stays open until the size below caps it. A parent extent of 10,000,000
            // bytes from 0 and a base offset of 1,048,576 give start 1,048,576 and length
            // 8,951,424; a size of 524,288 then trims it to that.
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
    // Bounds the climb, as damaged parent references may form a loop.
    constexpr int kMaxDepth = 8;
    const auto reader = volume.FileSystem();
    if (!reader || reader->PartitionType() != 7) return false;
    const auto ownRecord = [&](const FoundObject& o) {
        return !o.Is(found_flags::kDeleted) && !o.Is(found_flags::kRawFind) && o.id >= 0 && o.id < kNtfsReservedRecords &&
               o.id != kNtfsRoot;
    };
    if (ownRecord(object)) return true;
    // Past the reserved records, only a live object from the file system whose name starts with
    // "$" can still qualify.
    if (object.Is(found_flags::kDeleted) || object.Is(found_flags::kRawFind) || !object.name.starts_with('$')) return false;
    const FoundObject* current = &object;
    for (int depth = 0; depth < kMaxDepth && current->parentId != current->id; ++depth) {
        // $Repair in $RmMetadata in $Extend takes two rounds: its parent is not 11, but that
        // parent's is.
        if (current->parentId == kNtfsExtend) return true;
        std::int64_t position = -1;
        const FoundObject* parent = volume.store.FindByIdWhileLocked(current->parentId, &position);
        // A folder with an ordinary name on the way up rules the object out, so a user's "$notes"
        // in "Work" is not taken for metadata.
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
