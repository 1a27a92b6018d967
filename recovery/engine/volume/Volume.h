#pragma once

// One readable unit of storage: a physical drive, a partition or logical
// drive of one, a volume found inside another (by a partition table or a
// boot sector), or a drive image file. It reads its sectors through its
// device (VolumeDevice), learns its file system from its boot sector
// (BootSectorAnalysis) and its partitions from its tables (PartitionWalk),
// and holds what the engine learns about the unit: its file-system reader,
// its found objects and cluster bitmap.
//
// Volumes are shared: the drive list, their parent's children, the views
// and posted messages hold them. A child holds its parent weakly and keeps
// its own way to the device, so it reads on when its parent is gone.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/files/BlockDevices.h"
#include "recovery/engine/volume/AnalysisThread.h"
#include "recovery/engine/common/BitArray.h"
#include "recovery/engine/volume/BootSectorAnalysis.h"
#include "recovery/engine/filesystem/FileSystem.h"
#include "recovery/engine/found/FoundObjectStore.h"
#include "recovery/engine/filesystem/MetadataLosses.h"
#include "recovery/engine/image/UnreadableSectors.h"
#include "recovery/engine/image/VolumeDevice.h"

namespace recovery {

enum VolumeKind : std::int32_t {
    kPhysicalDrive = 1,
    kLogicalDrive = 2,
    kPartitionVolume = 4,
    kImageVolume = 8,
    kFoundVolume = 16,
    kComputerVolume = 32,    // the My Computer item's built-in volume
    kRecycleBinVolume = 64,
};

enum VolumeState : std::int32_t { kStateQuerying = -1, kStateNotAvailable = 0, kStateReady = 1, kStateAnalysing = 2 };

// Beside the file-system flags (BootSectorAnalysis.h) when the device is mounted read-only.
inline constexpr std::uint32_t kReadOnlyVolumeFlag = 0x00080000;
inline constexpr std::int32_t kAnalyseFailed = static_cast<std::int32_t>(0x80004005);
// Nesting of found volumes inside found volumes, and extended boot records
// of one walk, beyond which a damaged or crafted disk is not followed.
inline constexpr int kMaxFoundVolumeDepth = 8;
inline constexpr int kMaxExtendedBootRecords = 256;

struct DriveGeometry {
    std::uint64_t cylinders = 0;
    std::uint32_t mediaType = 0;  // 11 removable, 12 fixed
    std::uint32_t tracksPerCylinder = 0;
    std::uint32_t sectorsPerTrack = 0;
    std::uint32_t bytesPerSector = 0;
};

struct PartitionInformation {
    std::int64_t startingOffset = 0;  // bytes
    std::int64_t partitionLength = 0;
    std::uint32_t partitionNumber = 0;
    std::uint8_t partitionType = 0;
    bool bootIndicator = false;
};

struct DriveLayout {
    std::uint32_t partitionCount = 0;
    std::uint32_t signature = 0;
    std::array<PartitionInformation, 4> partitions{};
};

struct DeviceNumber {
    std::int64_t deviceType = -1;      // the whole disk's dev_t
    std::int64_t deviceNumber = -1;
    std::int64_t partitionNumber = -1;
    bool operator==(const DeviceNumber&) const = default;
};

class CApp;
class VolumeHost;
struct PartitionEntry;

class CVolume : public std::enable_shared_from_this<CVolume> {
public:
    using SourceOpener = VolumeDevice::SourceOpener;
    using Sleeper = VolumeDevice::Sleeper;

    CVolume();
    virtual ~CVolume();
    CVolume(const CVolume&) = delete;
    CVolume& operator=(const CVolume&) = delete;

    // A volume over bytes in memory (tests, fuzzing).
    static std::shared_ptr<CVolume> FromMemory(std::vector<std::uint8_t> bytes, std::int32_t kind = kImageVolume);
    // A volume over a file or device node read-only (opened on first use).
    static std::shared_ptr<CVolume> FromPath(const std::filesystem::path& path, std::int32_t kind);

    // Device access (VolumeDevice). OpenDrive logs a failure with the system's text.
    VolumeDevice& Device() { return device_; }
    bool OpenDrive() { return device_.Open(); }
    // The errno value of the last failed open (0: none failed).
    int OpenError() const { return device_.OpenError(); }
    void Close() { device_.Close(); }
    void SetSourceOpener(SourceOpener opener, std::string devicePath);
    // Reads through the same device as another volume (a found volume through its parent's).
    void UseDeviceOf(const CVolume& other) { device_.UseDeviceOf(other.device_); }
    // Where the volume starts on the device it is read through, in bytes.
    std::uint64_t DeviceOffset() const { return device_.Offset(); }
    void SetDeviceOffset(std::uint64_t bytes) { device_.SetOffset(bytes); }
    std::shared_ptr<CVolume> GetParentVolume() const;
    void SetParentVolume(const std::shared_ptr<CVolume>& parent);

    // The device's reads (VolumeDevice::ReadSectors and the rest).
    std::uint64_t ReadSectors(std::span<std::uint8_t> buffer, std::uint64_t first, std::uint64_t count)
    {
        return device_.ReadSectors(buffer, first, count);
    }
    SalvagedRead ReadSectorsSalvaging(std::span<std::uint8_t> buffer, std::uint64_t first, std::uint64_t count)
    {
        return device_.ReadSectorsSalvaging(buffer, first, count);
    }
    std::optional<std::uint64_t> TryReadSectors(std::span<std::uint8_t> buffer, std::uint64_t first,
                                                std::uint64_t count)
    {
        return device_.TryReadSectors(buffer, first, count);
    }
    // The unreadable stretches of the device found so far, as offsets into
    // this volume.
    std::vector<ByteRange> UnreadableStretches() { return device_.UnreadableStretches(Bytes()); }
    // Lets the next read of the sectors try the device again (the user
    // looks at them anew).
    void ForgetUnreadable(std::uint64_t first, std::uint64_t count) { device_.ForgetUnreadable(first, count); }
    // Raw read of an object's data, from `offset` bytes into it; the buffer
    // holds `size` rounded up to whole sectors.
    std::uint32_t FileRead(const FoundObject& object, std::span<std::uint8_t> buffer, std::uint64_t offset,
                           std::uint32_t size);
    // Through the file-system reader for FAT and NTFS types, else raw.
    std::uint32_t ReadObjectData(const FoundObject& object, std::span<std::uint8_t> buffer, std::uint64_t offset,
                                 std::uint32_t size);
    // The same read, going on past unreadable sectors down to the sector:
    // every readable byte is kept; what cannot be read is zeros in the
    // buffer, named as offsets into the object's data. Short only where
    // the data ends.
    SalvagedRead ReadObjectDataSalvaging(const FoundObject& object, std::span<std::uint8_t> buffer,
                                         std::uint64_t offset, std::uint32_t size);
    // How much of an object's data can lie on this volume: what its reader
    // can follow, and, for data without holes, never more than the volume
    // holds from its start.
    ObjectDataLimit DataLimitOf(const FoundObject& object);
    // The stretch of an object's data at `offset` (holes only where the
    // file-system reader knows them; raw finds have none).
    DataExtent ExtentOf(const FoundObject& object, std::uint64_t offset);
    // The file-system record the object's data is read from; none for raw
    // finds and for readers whose objects each hold their own data.
    std::optional<DataRecord> DataRecordOf(const FoundObject& object);
    // The bytes of the volume the first `size` of an object's data take:
    // the clusters its reader counts, else the bytes that are no hole.
    std::uint64_t StoredBytesOf(const FoundObject& object, std::uint64_t size);
    // The bytes a copy of the first `size` of an object's data writes: all
    // but its holes (compressed data as many as it reads as).
    std::uint64_t WrittenBytesOf(const FoundObject& object, std::uint64_t size);
    // The volume's size in bytes; 0 when not known.
    std::uint64_t Bytes() const;

    // The readers' sink: stores a listed file or folder (copied) and counts
    // it; the stored object, or null when its type is excluded.
    FoundObject* AddAnalysedObject(const FoundObject& object);
    // A reader's mended parent reference of an object it added.
    void ReparentAnalysedObject(FoundObject& object, std::int32_t parentId);
    // The run's running flag: readers end their walk once it is cleared.
    bool AnalysisRunning() const;

    // Analysis runs (VolumeAnalysis.cpp). The wizard's runs: each sets the
    // running flag and the progress, then starts its thread; false when no
    // thread could be started. Callers start them only while no run goes.
    bool StartFileSystemAnalysis();
    bool StartSectorAnalysis(bool volumesOnly);
    // The drivers the threads run. Analyse: the full analysis (boot sector,
    // file system, then the search when the settings ask for it).
    std::int32_t Analyse();
    void AnalyseFileSystem();
    void AnalyseSectors();
    // The search's sink: a find becomes a found volume, goes to the reader,
    // or is stored as a found file, by its type.
    void AddFoundObject(const FoundObject& find);
    // Waits for every analysis thread the volume holds.
    void JoinAnalysisThreads();

    std::uint64_t ReadBootSector();
    // An NTFS volume's label is the NTFS reader's to read (TakeNtfsLabel).
    std::int32_t AnalyseBootSector();
    // What the last boot-sector analysis found the volume to hold.
    BootSectorFacts::Holds BootSectorHolds() const { return bootHolds_.load(); }
    // Hands every partition of the MBR at `firstSector` and of its chain of
    // extended boot records to the computer, each with its table entry,
    // numbered and bounded as Linux does it: 1-4 the master's slots, 5 on
    // the logicals in chain order. A partition that reaches past the disk's
    // end keeps its table size and is logged as cut.
    void ReadPartitionTable(std::uint64_t firstSector);
    // A partition whose table entry reaches past the end of the disk or
    // image it lies on: fewer bytes can be read than its entry gives.
    bool IsCut() const;

    // The name views show; read while the drive query may still set the
    // description and label, so those two are kept under the volume's lock.
    std::string GetDisplayName() const;
    // The device node or image file the volume is read through.
    std::string GetSystemPath() const;
    std::string Description() const;
    void SetDescription(std::string text);
    std::string Label() const;
    void SetLabel(std::string text);
    std::string GetFileSystemName();
    std::int32_t GetFileSystemKind() const;  // 0 FAT, 1 NTFS, 2 other
    // The folder path of a found object: "/" then its ancestors, each
    // followed by "/"; every name made safe as one path component.
    std::string GetObjectPath(const FoundObject& object) const;
    void ClearObjects();

    // Where writes would land if they went onto this volume's storage;
    // nothing when it is not known (memory volumes).
    std::optional<std::vector<platform::files::StorageExtent>> Storage(
        const platform::files::DeviceSources& sources) const;

    // Fields. Those that other threads change while views read them are atomic.
    std::array<std::uint8_t, 1024> bootSector{};
    std::string rootPath;      // mount point of a mounted logical drive
    std::string deviceName;    // kernel name ("sdb1"); a logical drive's drive-letter role
    std::int32_t driveNumber = -1;  // physical drives
    FoundObjectStore store;
    CBitArray clusterBitmap;
    FoundObject root;
    std::int32_t driveType = 0;
    std::int32_t kind = 0;
    std::atomic<std::uint64_t> size{0};
    std::atomic<std::uint64_t> freeBytes{0};
    // Whether freeBytes holds a figure (the mount's, the boot sector's or an
    // analysis's): until then the free space is unknown, not 0.
    std::atomic<bool> freeSpaceKnown{false};
    void SetFreeBytes(std::uint64_t bytes);
    std::atomic<std::int32_t> state{kStateNotAvailable};
    // What Windows would report for the file system the boot sector names,
    // with kReadOnlyVolumeFlag when the device is mounted read-only.
    std::atomic<std::uint32_t> fileSystemFlags{0};
    std::array<char, 16> oemName{};
    std::uint64_t serial = 0;
    std::uint32_t sectorsPerCluster = 1;
    std::uint32_t bytesPerSector = 512;
    std::uint32_t bytesPerCluster = 512;
    std::uint64_t totalSectors = 0;
    std::uint64_t totalClusters = 0;
    std::uint64_t unused = 0;
    std::uint64_t baseOffset = 0;  // within the parent (0 for top-level units)
    DriveGeometry geometry;
    DriveLayout layout;
    DeviceNumber deviceNumber;
    int foundVolumeDepth = 0;
    std::atomic<std::int32_t> foldersByFileSystem{0}, filesByFileSystem{0};
    std::atomic<std::int32_t> foldersBySearch{0}, filesBySearch{0};
    // Reads of the device that failed since the present run started.
    std::atomic<std::int32_t> readErrors{0};
    // What the present file-system analysis could not read of the file
    // system's own records (folders, files, records it could not list).
    MetadataLosses metadataLosses;
    // The views' "Lost folders" and "Lost files" objects (in the store).
    FoundObject* lostFolders = nullptr;
    FoundObject* lostFiles = nullptr;

    // The threads of the full, file-system and sector analyses.
    AnalysisThread analyseThread, fileSystemThread, sectorThread;
    // The sector analysis only looks for volumes.
    std::atomic<bool> volumesOnly{false};
    // Set by a run once its work is done (before it announces its end), so
    // a stop after that asks nothing; cleared when a run starts.
    std::atomic<bool> runFinished{true};
    // "Analysis of %s completed" was logged for the present run.
    std::atomic<bool> completionLogged{false};

    std::shared_ptr<CFileSystem> FileSystem() const;
    void SetFileSystem(std::shared_ptr<CFileSystem> reader);
    std::vector<std::shared_ptr<CVolume>> Children() const;
    void AddChild(const std::shared_ptr<CVolume>& child);

    void SetRetrySleep(Sleeper sleeper) { device_.SetRetrySleep(std::move(sleeper)); }
    // The computer that receives found volumes (null: VolumeHost::Current()).
    void SetComputer(VolumeHost* computer) { computer_ = computer; }
    VolumeHost* computer() const;

private:
    void addPartition(std::uint64_t start, const PartitionEntry& entry, std::uint32_t number);
    CApp* app() const;
    void beginRun();
    void finishRun(std::uint32_t message);
    std::int32_t ExtraObjectProcessing(FoundObject& object);
    // One line per file found, when the settings ask for it.
    void LogFoundFile(const FoundObject& file) const;

    mutable std::mutex mutex_;  // reader, parent, children, description, label
    std::shared_ptr<CFileSystem> fileSystem_;
    std::weak_ptr<CVolume> parent_;
    std::vector<std::shared_ptr<CVolume>> children_;
    std::string description_;
    std::string label_;
    VolumeHost* computer_ = nullptr;
    std::atomic<BootSectorFacts::Holds> bootHolds_{BootSectorFacts::Holds::Other};
    bool searchFollows_ = false;  // the full analysis's search comes after its file-system part
    // After readErrors, which it counts into.
    VolumeDevice device_;
};

// The thread bodies of the runs; each catches what its run throws and logs it.
void AnalyseThread(const std::shared_ptr<CVolume>& volume);
void AnalyseFileSystemThread(const std::shared_ptr<CVolume>& volume);
void AnalyseSectorsThread(const std::shared_ptr<CVolume>& volume);

// Whether the object is one of the files a file system keeps its own
// metadata in (NTFS: $MFT, $Bitmap, ..., and what lies in $Extend), which a
// recovery of a folder leaves out unless the user picks them themselves.
// For a caller that holds the volume's store lock shared.
bool IsFileSystemMetadataWhileLocked(const CVolume& volume, const FoundObject& object);

// The folder path of an object of the volume (CVolume::GetObjectPath).
std::string GetFoundObjectPath(const CVolume& volume, const FoundObject& object);

}  // namespace recovery
