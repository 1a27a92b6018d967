/*
 * Keeps the program's settings as one fixed-size block of 32-bit words in memory and loads it from
 * and saves it to a single registry value. Fields are byte offsets into the block, and the first
 * word holds the checksum of the rest. Single integers are read and written as atomics without a
 * lock, while texts, times and the window placement span several words and go through mutex_. Load
 * takes a stored block only when size and checksum agree and otherwise falls back to defaults.
 * SaveIfChanged compares the checksum of the live words with the stored one to decide whether to
 * write.
 */
#include "recovery/engine/common/ProgramSettingsBlock.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "platform/core/DateTime.h"
#include "platform/core/ProgramFolder.h"
#include "platform/core/TextEncoding.h"
#include "platform/registry/RegistryKey.h"
#include "recovery/engine/common/ByteRecord.h"
#include "recovery/engine/common/SignatureFileAssociation.h"

namespace recovery {
namespace {
namespace fs = std::filesystem;

// One row per integer that has a default; applyDefaults leaves integers without a row, such as
// PendingStartAction, at their present value.
struct IntDefault {
    SettingsInt field;
    std::int32_t value;
};

constexpr IntDefault kIntDefaults[] = {
    {SettingsInt::Unused40, 1},
    {SettingsInt::Unused44, 1},
    {SettingsInt::LanguageIndex, 0},
    {SettingsInt::Unused52, 0},
    {SettingsInt::Unused56, 1},
    {SettingsInt::MainFrameCommand32794, 1},
    {SettingsInt::MainFrameCommand32776, 1},
    {SettingsInt::StatusBarShown, 1},
    {SettingsInt::ToolBarShown, 1},
    {SettingsInt::ShowSplash, 1},
    {SettingsInt::Unused80, 1},
    {SettingsInt::ConfirmExit, 1},
    {SettingsInt::ConfirmScanAbort, 1},
    {SettingsInt::ConfirmRecoveryAbort, 1},
    {SettingsInt::ConfirmOverwrite, 1},
    {SettingsInt::NoTryOpenWarning, 0},
    {SettingsInt::Unused104, 5400},
    {SettingsInt::UseCustomTempFolder, 0},
    {SettingsInt::SaveLogInFile, 0},
    {SettingsInt::ClearLogOnStart, 1},
    {SettingsInt::LogToDebugOutput, 1},
    {SettingsInt::MaxLogSizeKb, 10240},
    {SettingsInt::UpdateCheckIntervalDays, 30},
    {SettingsInt::AutoRecoverFoundFiles, 0},
    {SettingsInt::KeepFolderStructure, 0},
    {SettingsInt::EndProcessOnQuit, 0},
    {SettingsInt::LogEachFoundFile, 0},
    {SettingsInt::SectorSearchAfterAnalysis, 0},
    {SettingsInt::AnalyseQueuedVolumes, 1},
    {SettingsInt::ScanFreeSpaceOnly, 1},
    {SettingsInt::SearchStepSectors, 0},
    {SettingsInt::SearchThreads, 1},
    {SettingsInt::ReadRetries, 10},
    {SettingsInt::RetryPauseMs, 0},
    {SettingsInt::SearchBlockSize, 0},
    {SettingsInt::ExtraObjectProcessing, 1},
    {SettingsInt::CurrentMode, 0},
};

// Checks at compile time that each field in the table is a whole aligned word, lies between byte
// 36 and the window placement, and touches neither half of the 8-byte next update check. A field
// at kNextUpdateCheck + 4, for example, would overwrite the high half of that time.
constexpr bool intFieldsInPlace()
{
    for (const auto& d : kIntDefaults) {
        const auto offset = static_cast<std::size_t>(d.field);
        if (offset % 4 != 0 || offset < 36 || offset + 4 > settings_layout::kWindowPlacement) return false;
        if (offset >= settings_layout::kNextUpdateCheck && offset < settings_layout::kNextUpdateCheck + 8) return false;
    }
    return true;
}
static_assert(intFieldsInPlace(), "integer fields lie between the reserved word and the window placement");
// These offsets are part of the stored format: a field that moves would read another field's value
// from blocks saved earlier.
static_assert(static_cast<std::size_t>(SettingsInt::ExtraObjectProcessing) == 188);
static_assert(static_cast<std::size_t>(SettingsInt::CurrentMode) == 17604);

// Splits the time into whole seconds and the remaining nanoseconds, as unixToFileTime takes them:
// 1.5 s becomes 1 and 500000000.
std::uint64_t systemFileTimeNow()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds);
    return platform::unixToFileTime(seconds.count(), static_cast<std::uint32_t>(nanos.count()));
}

// An unset and an empty HOME both give the root folder.
fs::path homeFolder()
{
    const char* home = std::getenv("HOME");
    return home && *home ? fs::path(home) : fs::path("/");
}

// The room of a text field in UTF-16 units, including the zero that writeTextLocked keeps at its
// end.
constexpr std::size_t textUnits(SettingsText field)
{
    switch (field) {
    case SettingsText::DestinationFolder:
        return settings_layout::kDestinationFolderUnits;
    case SettingsText::CustomTempFolder:
        return settings_layout::kCustomTempFolderUnits;
    case SettingsText::LogFileName:
        return settings_layout::kLogFileNameUnits;
    case SettingsText::NameMask:
        return settings_layout::kNameMaskUnits;
    }
    return 0;
}

}  // namespace

// Falls back to /tmp when the system names no usable temporary folder, instead of throwing.
std::filesystem::path SystemTempFolder()
{
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : temp;
}

// The words start at zero except for the window placement's length; the defaults come only with
// Load or SetDefaults. The stored checksum is 0 while the words add up to 44, so the block already
// counts as changed.
ProgramSettingsBlock::ProgramSettingsBlock(std::string keyPath)
    : words_(std::make_unique<std::atomic<std::uint32_t>[]>(kWordCount)), keyPath_(std::move(keyPath)),
      clock_(systemFileTimeNow)
{
    setWord(settings_layout::kWindowPlacement, settings_layout::kWindowPlacementSize);
}

void ProgramSettingsBlock::SetKeyPath(std::string keyPath)
{
    std::lock_guard lock(mutex_);
    keyPath_ = std::move(keyPath);
}

// applyDefaults calls the clock while it holds mutex_, so the clock should not call this block's
// locking methods.
void ProgramSettingsBlock::SetClock(FileTimeClock clock)
{
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

// Takes a byte offset, which should be a multiple of 4, as the division drops the remainder.
// Relaxed order is enough for one word; values of several words get their consistency from mutex_.
std::uint32_t ProgramSettingsBlock::word(std::size_t offset) const
{
    return words_[offset / 4].load(std::memory_order_relaxed);
}

void ProgramSettingsBlock::setWord(std::size_t offset, std::uint32_t value)
{
    words_[offset / 4].store(value, std::memory_order_relaxed);
}

std::int32_t ProgramSettingsBlock::Get(SettingsInt field) const
{
    return static_cast<std::int32_t>(word(static_cast<std::size_t>(field)));
}

// Takes no lock, which lets applyDefaults call it while holding mutex_. The checksum word is left
// alone, and that difference is what SaveIfChanged looks for.
void ProgramSettingsBlock::Set(SettingsInt field, std::int32_t value)
{
    setWord(static_cast<std::size_t>(field), static_cast<std::uint32_t>(value));
}

// The caller holds mutex_. Reading stops at the first zero unit or at the end of the field, so a
// field without a zero is still bounded.
std::string ProgramSettingsBlock::readTextLocked(std::size_t offset, std::size_t units) const
{
    std::u16string text;
    for (std::size_t i = 0; i < units; ++i) {
        const std::size_t at = offset + 2 * i;
        // Two units share a word, the first in the low half. Unit 3 lies at byte 6 of the field,
        // so it is the high half of the word at byte 4.
        const std::uint32_t w = word(at & ~std::size_t{3});
        const auto unit = static_cast<char16_t>((at % 4) ? (w >> 16) : (w & 0xFFFF));
        if (unit == 0) break;
        text.push_back(unit);
    }
    return platform::utf16ToUtf8(text);
}

// The caller holds mutex_. Units are written in pairs, so a field must start on a word and have an
// even number of units, or the last pair would reach past its end. "abc" is stored as 0x00620061
// and 0x00000063.
void ProgramSettingsBlock::writeTextLocked(std::size_t offset, std::size_t units, std::string_view text)
{
    // One unit is held back for the closing zero.
    const std::u16string value = utf16Truncated(text, units - 1);
    // Runs over the whole field, so nothing of a longer earlier text stays behind in the block or
    // its checksum.
    for (std::size_t i = 0; i < units; i += 2) {
        const std::uint32_t low = i < value.size() ? value[i] : 0;
        const std::uint32_t high = i + 1 < value.size() ? value[i + 1] : 0;
        setWord(offset + 2 * i, low | (high << 16));
    }
}

std::string ProgramSettingsBlock::GetText(SettingsText field) const
{
    std::lock_guard lock(mutex_);
    return readTextLocked(static_cast<std::size_t>(field), textUnits(field));
}

void ProgramSettingsBlock::SetText(SettingsText field, std::string_view text)
{
    std::lock_guard lock(mutex_);
    writeTextLocked(static_cast<std::size_t>(field), textUnits(field), text);
}

// The time lies in two words, low half first; the lock keeps a reader from joining the halves of
// two different times.
std::uint64_t ProgramSettingsBlock::NextUpdateCheck() const
{
    std::lock_guard lock(mutex_);
    return word(settings_layout::kNextUpdateCheck) | (std::uint64_t{word(settings_layout::kNextUpdateCheck + 4)} << 32);
}

void ProgramSettingsBlock::SetNextUpdateCheck(std::uint64_t fileTime)
{
    std::lock_guard lock(mutex_);
    setWord(settings_layout::kNextUpdateCheck, static_cast<std::uint32_t>(fileTime));
    setWord(settings_layout::kNextUpdateCheck + 4, static_cast<std::uint32_t>(fileTime >> 32));
}

// Reads eleven consecutive words; the order must stay the same as in SetWindowPlacement.
WindowPlacement ProgramSettingsBlock::GetWindowPlacement() const
{
    std::lock_guard lock(mutex_);
    const std::size_t o = settings_layout::kWindowPlacement;
    // Coordinates can be negative, so the word is turned back into a signed value: 0xFFFFFFF8 is
    // -8.
    auto i32 = [&](std::size_t at) { return static_cast<std::int32_t>(word(o + at)); };
    WindowPlacement p;
    p.length = word(o);
    p.flags = word(o + 4);
    p.showCommand = word(o + 8);
    p.minX = i32(12);
    p.minY = i32(16);
    p.maxX = i32(20);
    p.maxY = i32(24);
    p.left = i32(28);
    p.top = i32(32);
    p.right = i32(36);
    p.bottom = i32(40);
    return p;
}

void ProgramSettingsBlock::SetWindowPlacement(const WindowPlacement& p)
{
    std::lock_guard lock(mutex_);
    const std::size_t o = settings_layout::kWindowPlacement;
    const std::uint32_t values[] = {p.length,
                                    p.flags,
                                    p.showCommand,
                                    static_cast<std::uint32_t>(p.minX),
                                    static_cast<std::uint32_t>(p.minY),
                                    static_cast<std::uint32_t>(p.maxX),
                                    static_cast<std::uint32_t>(p.maxY),
                                    static_cast<std::uint32_t>(p.left),
                                    static_cast<std::uint32_t>(p.top),
                                    static_cast<std::uint32_t>(p.right),
                                    static_cast<std::uint32_t>(p.bottom)};
    // Eleven words make 44 bytes; a value added to the list without enlarging the field fails
    // here.
    static_assert(sizeof values == settings_layout::kWindowPlacementSize);
    for (std::size_t i = 0; i < std::size(values); ++i) setWord(o + 4 * i, values[i]);
}

// A stored 0, which is also the default, stands for kDefaultSearchBlockSize, so callers should use
// this rather than Get.
std::uint32_t ProgramSettingsBlock::EffectiveSearchBlockSize() const
{
    const auto size = static_cast<std::uint32_t>(Get(SettingsInt::SearchBlockSize));
    return size == 0 ? kDefaultSearchBlockSize : size;
}

// Each word is read whole, but Set takes no lock and may change an integer between two reads even
// when the caller holds mutex_.
ProgramSettingsBlock::Words ProgramSettingsBlock::snapshot() const
{
    Words words;
    for (std::size_t i = 0; i < kWordCount; ++i) words[i] = words_[i].load(std::memory_order_relaxed);
    return words;
}

// The caller holds mutex_ and has checked that the block has kSize bytes. The checksum word is
// copied too, so a block just taken counts as unchanged.
void ProgramSettingsBlock::assign(std::span<const std::uint8_t> block)
{
    for (std::size_t i = 0; i < kWordCount; ++i) words_[i].store(loadLe<std::uint32_t>(block.data() + 4 * i));
}

// The checksum of the block last loaded or successfully saved, not of the present words.
std::uint32_t ProgramSettingsBlock::StoredChecksum() const
{
    return word(settings_layout::kChecksum);
}

// Adds all words after the first, modulo 2^32: 0xFFFFFFFF and 2 give 1. The checksum's own word is
// left out, since it could not include itself.
std::uint32_t ProgramSettingsBlock::ComputeChecksum(std::span<const std::uint8_t> block)
{
    if (block.size() != kSize) throw std::invalid_argument("a settings block is 112004 bytes");
    std::uint32_t sum = 0;
    for (std::size_t offset = 4; offset < kSize; offset += 4) sum += loadLe<std::uint32_t>(block.data() + offset);
    return sum;
}

std::uint32_t ProgramSettingsBlock::ComputeChecksum() const
{
    std::uint32_t sum = 0;
    for (std::size_t i = 1; i < kWordCount; ++i) sum += words_[i].load(std::memory_order_relaxed);
    return sum;
}

// The first four bytes are the stored checksum, which does not match the rest while there are
// unsaved changes.
std::vector<std::uint8_t> ProgramSettingsBlock::Bytes() const
{
    const Words words = snapshot();
    std::vector<std::uint8_t> bytes(kSize);
    for (std::size_t i = 0; i < kWordCount; ++i) storeLe<std::uint32_t>(bytes.data() + 4 * i, words[i]);
    return bytes;
}

// Returns true only when a stored block was taken; false means that the defaults are in use.
bool ProgramSettingsBlock::Load()
{
    std::vector<std::uint8_t> stored;
    {
        // The path is copied so that the registry is read without holding mutex_.
        std::string keyPath;
        {
            std::lock_guard lock(mutex_);
            keyPath = keyPath_;
        }
        std::string failure;
        try {
            platform::registry::RegistryKey key;
            if (key.openKey(keyPath, false)) {
                if (auto value = key.readValue(kValueName)) stored = std::move(value->data);
            }
        } catch (const platform::registry::DatabaseError& error) {
            // Only a database error is remembered as a failure. A missing key or value, or another
            // exception, leaves the failure empty and so leads to SetDefaults.
            failure = error.what();
        } catch (const std::exception&) {
            stored.clear();
        }
        std::lock_guard lock(mutex_);
        loadFailure_ = failure;
    }
    // The size is tested first, because loadLe needs four bytes and ComputeChecksum throws on any
    // other size.
    const bool taken = stored.size() == kSize && loadLe<std::uint32_t>(stored.data()) == ComputeChecksum(stored);
    if (taken) {
        std::lock_guard lock(mutex_);
        assign(stored);
    } else if (!LoadFailure().empty()) {
        // The registry could not be read, so the defaults stay in memory and nothing is written
        // over what it may hold.
        applyDefaults();
    } else {
        SetDefaults();
    }
    // Set on every path, after any save made by SetDefaults. In a new block this changes the word
    // from 0 to 1, so the next SaveIfChanged writes again.
    Set(SettingsInt::PendingStartAction, 1);
    return taken;
}

std::string ProgramSettingsBlock::LoadFailure() const
{
    std::lock_guard lock(mutex_);
    return loadFailure_;
}

// Applies the defaults, registers the file type and saves. Neither result is returned; SaveFailure
// tells whether the save worked.
void ProgramSettingsBlock::SetDefaults()
{
    applyDefaults();
    RegisterSignatureFileType();
    Save();
}

// Changes memory only and leaves the checksum word as it was, so the new values count as unsaved
// until a write succeeds.
void ProgramSettingsBlock::applyDefaults()
{
    {
        std::lock_guard lock(mutex_);
        for (const auto& d : kIntDefaults) Set(d.field, d.value);
        const std::uint64_t now = clock_();
        setWord(settings_layout::kNextUpdateCheck, static_cast<std::uint32_t>(now));
        setWord(settings_layout::kNextUpdateCheck + 4, static_cast<std::uint32_t>(now >> 32));
        setWord(settings_layout::kWindowPlacement, settings_layout::kWindowPlacementSize);
        writeTextLocked(settings_layout::kDestinationFolder, settings_layout::kDestinationFolderUnits,
                        (homeFolder() / "Recovered Files").string());
        writeTextLocked(settings_layout::kCustomTempFolder, settings_layout::kCustomTempFolderUnits, SystemTempFolder().string());
        writeTextLocked(settings_layout::kLogFileName, settings_layout::kLogFileNameUnits, "Fernwright Pro.log");
        writeTextLocked(settings_layout::kNameMask, settings_layout::kNameMaskUnits, "*");
    }
}

// Both registrations are tried even if the first fails; the desktop databases are refreshed only
// when there is a new entry to find.
bool ProgramSettingsBlock::RegisterSignatureFileType()
{
    const fs::path program = platform::programFile();
    const fs::path dataHome = platform::userDataHome();
    const bool classes = RegisterSignatureFileClasses(program);
    const bool desktop = WriteSignatureFileDesktopEntry(program, dataHome);
    if (desktop) RefreshDesktopTypeDatabases(dataHome);
    return classes && desktop;
}

// The caller holds mutex_, also during the registry write, so other locking methods wait until it
// ends.
bool ProgramSettingsBlock::writeLocked()
{
    // Sum and bytes come from the same copy, so the stored block always agrees with its checksum.
    // An integer set during the write is missing from both, and the next SaveIfChanged sees the
    // difference.
    const Words words = snapshot();
    std::uint32_t sum = 0;
    for (std::size_t i = 1; i < kWordCount; ++i) sum += words[i];
    std::vector<std::uint8_t> bytes(kSize);
    storeLe<std::uint32_t>(bytes.data(), sum);
    for (std::size_t i = 1; i < kWordCount; ++i) storeLe<std::uint32_t>(bytes.data() + 4 * i, words[i]);
    // An empty text means success below, so the reason of an earlier failure has to go first.
    saveFailure_.clear();
    try {
        platform::registry::RegistryKey key;
        const std::string file = key.database().file().string();
        if (!key.openKey(keyPath_, true))
            saveFailure_ = "registry database " + file + ": the key " + keyPath_ + " cannot be opened for writing";
        else if (!key.writeBinary(kValueName, bytes.data(), bytes.size()))
            saveFailure_ = "registry database " + file + ": the value " + std::string(kValueName) + " of " + keyPath_ +
                           " cannot be written";
    } catch (const std::exception& error) {
        saveFailure_ = error.what();
    }
    const bool ok = saveFailure_.empty();
    // Only a block that reached the registry counts as saved, so a failed
    // write is tried again at the next idle moment.
    if (ok) setWord(settings_layout::kChecksum, sum);
    return ok;
}

// The reason the last write failed; empty after a successful one. A SaveIfChanged that finds
// nothing to write leaves it as it was.
std::string ProgramSettingsBlock::SaveFailure() const
{
    std::lock_guard lock(mutex_);
    return saveFailure_;
}

bool ProgramSettingsBlock::Save()
{
    std::lock_guard lock(mutex_);
    return writeLocked();
}

// Returns true without touching the registry when the checksums agree, so true means that nothing
// is left to save, not that something was written.
bool ProgramSettingsBlock::SaveIfChanged()
{
    std::lock_guard lock(mutex_);
    if (ComputeChecksum() == StoredChecksum()) return true;
    return writeLocked();
}

}  // namespace recovery
