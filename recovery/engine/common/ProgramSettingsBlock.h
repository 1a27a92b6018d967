#pragma once

// The recovery program's persisted configuration: one flat block of 112,004
// bytes stored whole as the binary registry value "Settings", guarded by an
// additive checksum in its first 32 bits.
//
// The block is read by every engine thread and written by the user
// interface (and by the sector search for two of its fields), so integer
// fields are atomic words and texts and whole-block operations take a lock.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace recovery {

inline constexpr std::string_view kProgramRegistryKey = "Software\\Fern Wright\\Digital Fernwright Professional\\5.0";

namespace settings_layout {
inline constexpr std::size_t kSize = 112004;
inline constexpr std::size_t kChecksum = 0;
inline constexpr std::size_t kReserved28 = 28;
inline constexpr std::size_t kNextUpdateCheck = 132;  // FILETIME
inline constexpr std::size_t kWindowPlacement = 17744;
inline constexpr std::size_t kWindowPlacementSize = 44;
inline constexpr std::size_t kDestinationFolder = 17788;
inline constexpr std::size_t kDestinationFolderUnits = 4096;
inline constexpr std::size_t kCustomTempFolder = 25980;
inline constexpr std::size_t kCustomTempFolderUnits = 4096;
inline constexpr std::size_t kLogFileName = 34172;
inline constexpr std::size_t kLogFileNameUnits = 1024;
inline constexpr std::size_t kNameMask = 36220;
inline constexpr std::size_t kNameMaskUnits = 260;
inline constexpr std::size_t kReserved99708 = 99708;
inline constexpr std::size_t kReserved99708Size = 10248;

static_assert(kSize % 4 == 0 && (kSize - 4) / 4 == 28000, "the checksum covers 28,000 words");
static_assert(kWindowPlacement + kWindowPlacementSize == kDestinationFolder);
static_assert(kDestinationFolder + 2 * kDestinationFolderUnits == kCustomTempFolder);
static_assert(kCustomTempFolder + 2 * kCustomTempFolderUnits == kLogFileName);
static_assert(kLogFileName + 2 * kLogFileNameUnits == kNameMask);
static_assert(kNameMask + 2 * kNameMaskUnits <= kReserved99708);
static_assert(kReserved99708 + kReserved99708Size <= kSize);
static_assert(kNextUpdateCheck % 4 == 0 && kWindowPlacement % 4 == 0 && kDestinationFolder % 4 == 0 &&
              kCustomTempFolder % 4 == 0 && kLogFileName % 4 == 0 && kNameMask % 4 == 0,
              "every field starts on a word");
}  // namespace settings_layout

// Integer fields, named by their byte offset in the block.
enum class SettingsInt : std::uint32_t {
    PendingStartAction = 36,
    Unused40 = 40,
    Unused44 = 44,
    LanguageIndex = 48,
    Unused52 = 52,
    Unused56 = 56,
    MainFrameCommand32794 = 60,  // check state of the bottom-pane command
    MainFrameCommand32776 = 64,
    StatusBarShown = 68,
    ToolBarShown = 72,
    ShowSplash = 76,
    Unused80 = 80,
    ConfirmExit = 84,
    ConfirmScanAbort = 88,
    ConfirmRecoveryAbort = 92,
    ConfirmOverwrite = 96,
    NoTryOpenWarning = 100,
    Unused104 = 104,
    UseCustomTempFolder = 108,
    SaveLogInFile = 112,
    ClearLogOnStart = 116,
    LogToDebugOutput = 120,
    MaxLogSizeKb = 124,
    UpdateCheckIntervalDays = 128,  // negative: no automatic check
    AutoRecoverFoundFiles = 140,
    KeepFolderStructure = 144,
    EndProcessOnQuit = 148,
    LogEachFoundFile = 152,
    SectorSearchAfterAnalysis = 156,
    AnalyseQueuedVolumes = 160,
    ScanFreeSpaceOnly = 164,
    SearchStepSectors = 168,  // 1: steps of 512 bytes, else steps of one cluster
    SearchThreads = 172,
    ReadRetries = 176,
    RetryPauseMs = 180,
    SearchBlockSize = 184,  // 0 means kDefaultSearchBlockSize
    ExtraObjectProcessing = 188,
    CurrentMode = 17604,
};

enum class SettingsText : std::uint32_t {
    DestinationFolder = settings_layout::kDestinationFolder,
    CustomTempFolder = settings_layout::kCustomTempFolder,
    LogFileName = settings_layout::kLogFileName,
    NameMask = settings_layout::kNameMask,
};

// The system's temporary folder ($TMPDIR and its kin, else "/tmp"): the
// default of the custom one.
std::filesystem::path SystemTempFolder();

// The window-placement record of the wizard sheet, field for field.
struct WindowPlacement {
    std::uint32_t length = settings_layout::kWindowPlacementSize;
    std::uint32_t flags = 0;
    std::uint32_t showCommand = 0;
    std::int32_t minX = 0, minY = 0;
    std::int32_t maxX = 0, maxY = 0;
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const WindowPlacement&) const = default;
};

class ProgramSettingsBlock {
public:
    static constexpr std::size_t kSize = settings_layout::kSize;
    static constexpr std::size_t kWordCount = kSize / 4;
    static constexpr std::uint32_t kDefaultSearchBlockSize = 2097152;
    static constexpr std::string_view kValueName = "Settings";

    // Current time as FILETIME (100 ns ticks since 1601, UTC).
    using FileTimeClock = std::function<std::uint64_t()>;

    // Zeroed, with the window-placement length set.
    explicit ProgramSettingsBlock(std::string keyPath = std::string(kProgramRegistryKey));
    ProgramSettingsBlock(const ProgramSettingsBlock&) = delete;
    ProgramSettingsBlock& operator=(const ProgramSettingsBlock&) = delete;

    void SetKeyPath(std::string keyPath);
    void SetClock(FileTimeClock clock);

    std::int32_t Get(SettingsInt field) const;
    void Set(SettingsInt field, std::int32_t value);
    std::string GetText(SettingsText field) const;
    void SetText(SettingsText field, std::string_view text);  // cut to the field's width
    std::uint64_t NextUpdateCheck() const;
    void SetNextUpdateCheck(std::uint64_t fileTime);
    WindowPlacement GetWindowPlacement() const;
    void SetWindowPlacement(const WindowPlacement& placement);
    // The sector search's block size in bytes (a stored 0 means the default).
    std::uint32_t EffectiveSearchBlockSize() const;

    // Takes the stored block when it is whole and its checksum holds, else
    // sets the defaults; then marks the start action pending. True when the
    // stored block was taken. A registry that cannot be read gives the
    // defaults in memory only (nothing is saved over it) and LoadFailure().
    bool Load();
    // Why the last Load could not read the registry; empty when it could.
    std::string LoadFailure() const;
    // The defaults over their fields (other bytes keep their values), the
    // signature-file association, and a save.
    void SetDefaults();
    // Writes the block with its current checksum; true on success.
    bool Save();
    // Writes only when the checksum differs from the one last saved; the
    // checksum counts as saved only once the write succeeded.
    bool SaveIfChanged();
    // Why the last write failed (naming the database file); empty when it succeeded.
    std::string SaveFailure() const;
    bool RegisterSignatureFileType();

    std::uint32_t StoredChecksum() const;
    std::uint32_t ComputeChecksum() const;
    static std::uint32_t ComputeChecksum(std::span<const std::uint8_t> block);
    // The block as it would be stored (little-endian bytes).
    std::vector<std::uint8_t> Bytes() const;

private:
    using Words = std::array<std::uint32_t, kWordCount>;
    Words snapshot() const;
    void assign(std::span<const std::uint8_t> block);
    bool writeLocked();
    std::string readTextLocked(std::size_t offset, std::size_t units) const;
    void writeTextLocked(std::size_t offset, std::size_t units, std::string_view text);
    void setWord(std::size_t offset, std::uint32_t value);
    std::uint32_t word(std::size_t offset) const;
    void applyDefaults();

    std::unique_ptr<std::atomic<std::uint32_t>[]> words_;
    mutable std::mutex mutex_;  // texts and whole-block operations
    std::string keyPath_;
    std::string loadFailure_;
    std::string saveFailure_;
    FileTimeClock clock_;
};

}  // namespace recovery
