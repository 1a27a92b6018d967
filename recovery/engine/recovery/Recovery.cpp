#include "recovery/engine/recovery/Recovery.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <system_error>

#include "platform/core/DateTime.h"
#include "platform/shell/Shell.h"
#include "recovery/engine/common/App.h"
#include "recovery/engine/filetypes/FileTypeDB.h"
#include "recovery/engine/common/MessageFormat.h"
#include "recovery/engine/common/ProgramLog.h"
#include "recovery/engine/carving/ProbableSize.h"
#include "recovery/engine/recovery/RecoveryDestination.h"
#include "recovery/engine/common/SafeName.h"
#include "recovery/engine/common/ThreadPriority.h"
#include "recovery/engine/volume/Volume.h"

namespace recovery {
namespace {

namespace fs = std::filesystem;

constexpr int kCreateFileFailedId = 196;
constexpr int kReadErrorId = 197;
constexpr int kWriteErrorId = 198;
constexpr int kRecoveringFileId = 201;
constexpr int kSkippedId = 202;
constexpr int kCancelledId = 203;
constexpr int kCantCreateFolderId = 210;
constexpr int kWriteSystemErrorId = 211;
constexpr int kAbortedId = 213;
constexpr int kCompletedId = 214;
constexpr int kEmptyFileId = 215;

constexpr const char* kSameDriveWarning =
    "The destination folder is on the same drive with the source. You should change the destination location for "
    "recovered files.\nSelect another destination folder for recovered files?";
constexpr const char* kSelectFolderTitle = "Select destination folder for recovered files";
constexpr const char* kDeleteTempFilesText = "Delete temporary files?";
constexpr const char* kOpenedText = "File '%s'  opened successfully";
constexpr const char* kNoApplicationText = "Opening file: \"%s\" failed! No application associated with this file";
constexpr const char* kOpenFailedText = "Opening file: \"%s\" failed! System error code: %d";
// "fernwright-open-<pid>-XXXXXX": whose it is, so a later process can tell a dead one's leftovers.
constexpr std::string_view kPrivateFolderPrefix = "fernwright-open-";
constexpr const char* kEncryptedText =
    "FileRecovery: File '%s' is encrypted (EFS): its content opens only with its owner's key; not recovered";
constexpr const char* kClaimedSizeText =
    "FileRecovery: File '%s' claims %I64d bytes; its volume holds at most %I64d of them";
constexpr const char* kNoMoreDataText =
    "CRecovery::FileRecovery: nothing more could be read of '%s' after %I64d bytes; the file ends there";

constexpr const char* kRunBoundText =
    "FileRecovery: File '%s' holds %I64d bytes of data; with the %I64d bytes this run wrote before, that is more "
    "than a run writes from its volume (%I64d bytes, twice what it holds); not recovered";

constexpr const char* kNoRoomText =
    "FileRecovery: File '%s' needs %I64d bytes; the destination has %I64d bytes free; not recovered";

constexpr const char* kRecoveredCountText = "%d file(s) recovered.";
constexpr const char* kStoppedFileText =
    "FileRecovery: recovery was stopped while '%s' was copied; the incomplete file was removed";
constexpr const char* kWriteFailedFileText =
    "FileRecovery: '%s' could not be written whole (%s); the incomplete file was removed";
constexpr const char* kIncompleteText = "Recovery did not complete: %d file(s) could not be written to the destination.";
constexpr const char* kLeftOutText = "Recovery ended: %d file(s) were not recovered; the lines above say why.";
constexpr const char* kDamagedEndText =
    "Recovery ended: %d file(s) hold unreadable bytes and were not recovered whole; the lines above name them.";
constexpr const char* kDamagedText =
    "FileRecovery: '%s' holds unreadable bytes %s, written as zeros; kept, but not recovered whole";
constexpr const char* kDamagedCutText =
    "FileRecovery: '%s' holds unreadable bytes %s; the file ends where reading stopped (%I64d of %I64d bytes "
    "kept), and the rest before it is written as zeros; kept, but not recovered whole";

constexpr const char* kForeignObjectText =
    "CRecovery: an object in the recovery list is not one of the drive %s; it was not recovered";

// Chunks in a row that give nothing before a file is ended: a bad area of
// the disk is passed over, an end of data is not read on for ever.
constexpr int kEmptyReadsToEnd = 4;

// A FILETIME as the time futimens takes; 0 leaves that time as it is.
timespec fileTimeToTimespec(std::uint64_t fileTime)
{
    if (fileTime == 0) return {0, UTIME_OMIT};
    constexpr std::int64_t kTicksPerSecond = 10'000'000;
    const std::int64_t ticks = static_cast<std::int64_t>(fileTime - platform::kFileTimeUnixOffset);
    std::int64_t seconds = ticks / kTicksPerSecond;
    std::int64_t rest = ticks % kTicksPerSecond;
    if (rest < 0) {
        --seconds;
        rest += kTicksPerSecond;
    }
    return {static_cast<time_t>(seconds), static_cast<long>(rest * 100)};
}

// A file the volume's file system lists as in use: the user's data, as
// against a deleted file's or a find's guess at it.
bool isLive(const FoundObject& object)
{
    return !object.Is(found_flags::kDeleted) && !object.Is(found_flags::kRawFind);
}

// The folder below the destination root that the files of a source folder go to.
std::string destinationFolderOf(const std::string& sourcePath)
{
    return sourcePath.starts_with('/') ? sourcePath.substr(1) : sourcePath;
}

// "0-4095, 8192-12287": each range's first and last byte.
std::string rangesText(const std::vector<ByteRange>& ranges)
{
    std::string text;
    for (const ByteRange& range : ranges) {
        if (!text.empty()) text += ", ";
        text += std::to_string(range.from) + "-" + std::to_string(range.to - 1);
    }
    return text;
}

std::int32_t asInt32(std::uint64_t value)
{
    return static_cast<std::int32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

CRecovery::CRecovery(RecoveryHost& computer) : computer_(computer), buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kRecoveryChunkSize)) {}

CRecovery::~CRecovery()
{
    if (running_) Stop();
    Wait();
}

void CRecovery::SetItems(std::vector<FoundObject*> items)
{
    if (!running_) items_ = std::move(items);
}

template <class Body>
bool CRecovery::start(Body body, bool clearCount)
{
    if (running_) return false;
    Wait();
    auto volume = computer_.CurrentVolume();
    if (!volume) return false;
    volume_ = volume;
    refuseForeignItems();
    std::uint64_t total = 0;
    for (const FoundObject* item : items_) {
        if (!item) break;
        if (item->size > 0) total += static_cast<std::uint64_t>(item->size);
    }
    totalSize_ = total;
    currentIndex_ = 0;
    if (clearCount) recoveredCount_ = 0;
    currentFile_.destinationPath.clear();
    currentFile_.object = nullptr;
    currentFile_.percentDone = 0;
    nextNumber_.clear();
    liveNames_.clear();
    liveNamesMade_ = false;
    takenThisRun_.clear();
    sweptFolders_.clear();
    destinationFailures_ = 0;
    lastRunStopped_ = false;
    {
        std::lock_guard lock(holdMutex_);
        held_ = false;
    }
    folders_.Clear();
    notRecoveredAtStart_ = NotRecoveredTotal();
    damagedAtStart_ = DamagedTotal();
    // Live files hold at most what the volume holds; twice that leaves
    // room, and beyond it records claim the same clusters again.
    const std::uint64_t volumeBytes = volume->Bytes();
    runBound_ = volumeBytes > UINT64_MAX / 2 ? UINT64_MAX : 2 * volumeBytes;
    runWritten_ = 0;
    runRecords_.clear();
    running_ = true;
    try {
        // The thread keeps the volume alive while it runs, whatever the
        // drive list does meanwhile.
        thread_ = std::thread([this, body, volume] {
            LowerThreadPriority();
            {
                // File after file: the reader may read ahead of them while the run lasts.
                const ReadAheadHold readAhead(volume->FileSystem());
                body();
            }
            // No folder of the destination stays held once the run is over.
            folders_.Clear();
            computer_.App().Analysis().recoveryRunning = 0;
            running_ = false;
        });
    } catch (const std::system_error&) {
        running_ = false;
        return false;
    }
    return true;
}

bool CRecovery::StartRecovery(bool unattended)
{
    if (running_) return false;
    unattended_ = unattended;
    keepFolders_ = computer_.App().Settings().Get(SettingsInt::KeepFolderStructure) != 0;
    // Live files first: no deleted file or find takes the room or the name one of them needs.
    std::stable_partition(items_.begin(), items_.end(), [](const FoundObject* item) { return item && isLive(*item); });
    return start([this] { RecoverToFolderThread(); }, true);
}

void CRecovery::refuseForeignItems()
{
    // A list made before the user turned to another drive names objects of
    // that drive: read here they would give this drive's bytes at their offsets.
    const std::vector<bool> held = volume_->store.Holds(items_);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (!items_[i] || held[i]) {
            items_[kept++] = items_[i];
            continue;
        }
        computer_.Log().Log(Format(kForeignObjectText, volume_->GetDisplayName()), LogLevel::Error);
    }
    items_.resize(kept);
}

std::optional<RecoveryItemText> CRecovery::DescribeItem(std::int32_t index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size() || !items_[index]) return std::nullopt;
    const FoundObject& object = *items_[index];
    if (!volume_) return RecoveryItemText{object.name, object.size};
    auto lock = volume_->store.LockShared();
    return RecoveryItemText{object.name, object.size};
}

void CRecovery::Stop()
{
    computer_.App().Analysis().recoveryRunning = 0;
    // Taken before the wake, so a run about to wait sees the cleared flag.
    { std::lock_guard lock(holdMutex_); }
    holdChanged_.notify_all();
}

void CRecovery::Abort()
{
    Stop();
    // Set only, never cleared by the run's end: the run may have ended
    // while the user was asked.
    lastRunStopped_ = true;
    ++abortedTotal_;
    Resume();
}

void CRecovery::Hold()
{
    std::lock_guard lock(holdMutex_);
    held_ = true;
}

void CRecovery::Resume()
{
    {
        std::lock_guard lock(holdMutex_);
        held_ = false;
    }
    holdChanged_.notify_all();
}

bool CRecovery::waitWhileHeld()
{
    const auto& state = computer_.App().Analysis();
    std::unique_lock lock(holdMutex_);
    waitingWhileHeld_ = true;
    holdChanged_.wait(lock, [&] { return !held_ || !state.recoveryRunning; });
    waitingWhileHeld_ = false;
    return state.recoveryRunning != 0;
}

bool CRecovery::WaitingWhileHeld() const
{
    std::lock_guard lock(holdMutex_);
    return waitingWhileHeld_ && held_;
}

void CRecovery::Wait()
{
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool CRecovery::recoverItems(const std::string& folder)
{
    stoppedInFile_ = false;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (!waitWhileHeld()) {
            listUntried(i);
            return false;
        }
        currentIndex_ = static_cast<std::int32_t>(i);
        if (items_[i]) RecoverItem(*items_[i], folder);
        if (stoppedInFile_) {
            listUntried(i + 1);
            return false;
        }
    }
    return true;
}

void CRecovery::listUntried(std::size_t first)
{
    for (std::size_t i = first; i < items_.size(); ++i) {
        const FoundObject* item = items_[i];
        // Folder rows are no files, and an object listed twice was taken once.
        if (item && !item->IsFolder() && !takenThisRun_.contains(item))
            notRecovered(*item, "the recovery was stopped before it was tried", LeftOutBy::Stop);
    }
}

void CRecovery::logEnd(bool stopped)
{
    auto& log = computer_.Log();
    // An abort that came first keeps the run stopped.
    if (stopped) lastRunStopped_ = true;
    // A run that left files out says so: only a run that took every file completed.
    const auto leftOut = static_cast<std::int32_t>(NotRecoveredTotal() - notRecoveredAtStart_);
    const auto damaged = static_cast<std::int32_t>(DamagedTotal() - damagedAtStart_);
    if (stopped) log.InfoRes(kAbortedId);
    else if (destinationFailures_ > 0) log.Log(Format(kIncompleteText, destinationFailures_), LogLevel::Error);
    else if (leftOut > 0) log.Log(Format(kLeftOutText, leftOut), LogLevel::Error);
    else if (damaged == 0) log.InfoRes(kCompletedId);
    if (!stopped && damaged > 0) log.Log(Format(kDamagedEndText, damaged), LogLevel::Error);
    log.Info(Format(kRecoveredCountText, recoveredCount_.load()));
}

void CRecovery::RecoverToFolderThread()
{
    auto& app = computer_.App();
    auto& settings = app.Settings();
    std::string destination = settings.GetText(SettingsText::DestinationFolder);
    const std::string configured = destination;
    // A relative folder would lie wherever the program was started.
    if (!IsFullPath(destination)) {
        computer_.Log().Log(RelativeFolderText(destination), LogLevel::Error);
        computer_.Log().Info(Format(kRecoveredCountText, 0));
        return;
    }
    bool stopped = false;
    if (CheckDestinationDrive(destination)) {
        if (destination != configured) settings.SetText(SettingsText::DestinationFolder, destination);
        app.Analysis().recoveryRunning = 1;
        stopped = !recoverItems(destination);
    }
    logEnd(stopped);
}

bool CRecovery::CheckDestinationDrive(std::string& path)
{
    const auto volume = volume_ ? volume_ : computer_.CurrentVolume();
    if (!volume || volume->kind < kPhysicalDrive || volume->kind > kFoundVolume) return true;
    const auto prompt = computer_.App().Prompt();
    while (computer_.WritesOntoVolume(*volume, path)) {
        const auto answer = prompt->ShowMessageBox({.caption = "Warning!",
                                                    .text = kSameDriveWarning,
                                                    .icon = platform::ui::MessageIcon::Error,
                                                    .buttons = platform::ui::MessageButtons::OkCancel});
        if (answer != platform::ui::MessageAnswer::Ok) return false;
        if (auto chosen = prompt->BrowseForFolder({kSelectFolderTitle, path})) path = *chosen;
    }
    return true;
}

bool CRecovery::CreateFolderPath(const std::string& path)
{
    std::error_code ec;
    for (std::size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && !fs::is_directory(prefix, ec) && ::mkdir(prefix.c_str(), 0777) != 0 &&
            errno != EEXIST) {
            computer_.Log().Log(CantCreateFolderText(prefix, errno), LogLevel::Error);
            return false;
        }
        if (slash == std::string::npos) break;
    }
    return fs::is_directory(path, ec);
}

void CRecovery::notRecovered(const FoundObject& object, std::string reason, LeftOutBy by)
{
    if (by == LeftOutBy::Destination) ++destinationFailures_;
    std::lock_guard lock(listsMutex_);
    notRecovered_.push_back({object.name, std::move(reason), by});
}

std::vector<CRecovery::NotRecovered> CRecovery::NotRecoveredSince(std::size_t first) const
{
    std::lock_guard lock(listsMutex_);
    if (first >= notRecovered_.size()) return {};
    return {notRecovered_.begin() + static_cast<std::ptrdiff_t>(first), notRecovered_.end()};
}

std::vector<std::string> CRecovery::RecoveredPathsSince(std::size_t first) const
{
    std::lock_guard lock(listsMutex_);
    if (first >= recoveredPaths_.size()) return {};
    return {recoveredPaths_.begin() + static_cast<std::ptrdiff_t>(first), recoveredPaths_.end()};
}

std::size_t CRecovery::NotRecoveredTotal() const
{
    std::lock_guard lock(listsMutex_);
    return notRecovered_.size();
}

std::vector<CRecovery::Damaged> CRecovery::DamagedSince(std::size_t first) const
{
    std::lock_guard lock(listsMutex_);
    if (first >= damaged_.size()) return {};
    return {damaged_.begin() + static_cast<std::ptrdiff_t>(first), damaged_.end()};
}

std::size_t CRecovery::DamagedTotal() const
{
    std::lock_guard lock(listsMutex_);
    return damaged_.size();
}

std::optional<CRecovery::PendingFile> CRecovery::createFile(const FoundObject& object, int folder,
                                                            const std::string& relative, const std::string& folderPath,
                                                            CFileHandle& output)
{
    // What a run that never ended left here goes before this run writes beside it.
    if (sweptFolders_.insert(folderPath).second) RemoveLeftoverTemporaries(folder);
    PendingFile file;
    file.name = SafeFileName(object.name);
    const int next = nextNumber_[folderPath].try_emplace(file.name, 1).first->second;
    // A live file keeps its name, in this run or a later one: a deleted one
    // that would take it goes beside it, and the name stays free for the live one.
    file.besideLive = next == 1 && object.Is(found_flags::kDeleted) && liveNameAt(relative, file.name);
    int error = 0;
    auto temporary = CreateTemporaryFile(folder, file.name, output, error);
    if (!temporary) {
        computer_.Log().Log(FormatTranslated(kCreateFileFailedId, folderPath + file.name), LogLevel::Error);
        notRecovered(object, "the file could not be made: " + std::string(std::strerror(error)),
                     LeftOutBy::Destination);
        return std::nullopt;
    }
    file.temporary = std::move(*temporary);
    file.planned = FirstFreeName(folder, file.name, file.besideLive ? 2 : next);
    return file;
}

std::optional<std::string> CRecovery::nameFile(const FoundObject& object, int folder, const std::string& folderPath,
                                               const PendingFile& file)
{
    int& next = nextNumber_[folderPath].try_emplace(file.name, 1).first->second;
    int from = file.besideLive ? 2 : next;
    int error = 0;
    auto named = NameTemporaryFile(folder, file.temporary, file.name, error, from);
    if (!file.besideLive) next = from;
    if (named) return named;
    ::unlinkat(folder, file.temporary.c_str(), 0);
    computer_.Log().Log(FormatTranslated(kCreateFileFailedId, folderPath + file.name), LogLevel::Error);
    notRecovered(object, "the file could not be given its name: " + std::string(std::strerror(error)),
                 LeftOutBy::Destination);
    return std::nullopt;
}

bool CRecovery::liveNameAt(const std::string& relative, const std::string& name)
{
    if (!liveNamesMade_) {
        liveNamesMade_ = true;
        // A folder made again over a deleted one of its name, or every
        // folder when the structure is not kept, shares its destination:
        // the names are gathered by where the files go, not by source folder.
        std::map<std::int32_t, std::pair<const FoundObject*, std::vector<std::string>>> byParent;
        {
            auto lock = volume_->store.LockShared();
            for (std::size_t i = 0; i < volume_->store.CountWhileLocked(); ++i) {
                const FoundObject* object = volume_->store.AtWhileLocked(i);
                if (!object || object->IsFolder() || object->Is(found_flags::kVolumeItem) || !isLive(*object)) continue;
                auto& [first, names] = byParent[object->parentId];
                if (!first) first = object;
                names.push_back(SafeFileName(object->name));
            }
        }
        for (auto& [parent, files] : byParent) {
            const std::string folder = keepFolders_ ? destinationFolderOf(volume_->GetObjectPath(*files.first)) : "";
            liveNames_[folder].insert(files.second.begin(), files.second.end());
        }
    }
    const auto names = liveNames_.find(relative);
    return names != liveNames_.end() && names->second.contains(name);
}

bool CRecovery::roomFor(const FoundObject& object, int folder, std::uint64_t written)
{
    const std::optional<std::uint64_t> free = FreeBytesOf(folder);
    if (!free || written <= *free) return true;
    computer_.Log().Log(Format(kNoRoomText, object.name, static_cast<std::int64_t>(written),
                               static_cast<std::int64_t>(*free)),
                        LogLevel::Error);
    notRecovered(object, "its " + std::to_string(written) + " bytes did not fit in the " + std::to_string(*free) +
                             " bytes the destination had free", LeftOutBy::Destination);
    return false;
}

bool CRecovery::sizeRawFind(FoundObject& object)
{
    auto& types = computer_.FileTypes();
    auto& store = volume_->store;
    auto& log = computer_.Log();
    CFileType* type = types.TypeOf(object);

    SizeRule rule = globalRule_;
    std::int64_t custom = std::int64_t{globalCustomKb_} * 1024;
    if (rule == SizeRule::None && type) {
        auto lock = types.LockShared();
        rule = type->RememberedSizeRule();
        custom = std::int64_t{type->DefaultSizeKb()} * 1024;
    }
    // What OK on the question's first choice gives, for this file only.
    if (rule == SizeRule::None && unattended_) rule = SizeRule::TypeDefault;
    if (rule == SizeRule::None) {
        const ProbableSizeAnswer answer =
            computer_.App().Prompt()->AskProbableSize(MakeProbableSizeQuestion(object, store, types));
        if (answer.result == ProbableSizeAnswer::kSkipFile) {
            log.Log(FormatTranslated(kSkippedId, object.name), LogLevel::Error);
            notRecovered(object, "skipped when its size was asked");
            return false;
        }
        if (answer.result != ProbableSizeAnswer::kOk) {
            log.Log(FormatTranslated(kCancelledId, object.name), LogLevel::Error);
            notRecovered(object, "cancelled when its size was asked");
            return false;
        }
        rule = answer.rule;
        custom = static_cast<std::int64_t>(
            std::min<std::uint64_t>(answer.customSize, std::numeric_limits<std::int64_t>::max()));
        if (answer.scope == SizeRuleScope::ThisType && type) {
            types.Edit([&] {
                type->SetRememberedSizeRule(rule);
                if (rule == SizeRule::Custom) type->SetDefaultSizeKb(CustomSizeKb(answer.customSize));
            });
        } else if (answer.scope == SizeRuleScope::AllFiles) {
            if (rule == SizeRule::Custom) globalCustomKb_ = CustomSizeKb(answer.customSize);
            globalRule_ = rule;
        }
    }
    std::optional<std::int64_t> typeDefault;
    if (type) {
        auto lock = types.LockShared();
        typeDefault = DefaultSizeBytes(*type);
    }
    // The store is asked with no lock of the type database held.
    store.SetSize(object, SizeByRule(rule, object, store, typeDefault, custom).value_or(-1));
    return true;
}

bool CRecovery::RecoverItem(FoundObject& object, const std::optional<std::string>& folder)
{
    auto& log = computer_.Log();
    if (!volume_) volume_ = computer_.CurrentVolume();
    if (!volume_) return false;
    if (!takenThisRun_.insert(&object).second) return false;
    std::string root = folder ? *folder : computer_.App().Settings().GetText(SettingsText::DestinationFolder);
    if (!IsFullPath(root)) {
        log.Log(RelativeFolderText(root), LogLevel::Error);
        notRecovered(object, "its destination folder is not a full path");
        return false;
    }
    if (root.back() != '/') root += '/';
    const std::string sourcePath = volume_->GetObjectPath(object);
    std::string relative;
    if (keepFolders_) {
        relative = destinationFolderOf(sourcePath);
        // A folder row makes its own folder; its contents, listed ahead of it, may have made it already.
        if (object.IsFolder()) relative += SafeFileName(object.name) + "/";
    } else if (object.IsFolder()) {
        // Without the structure a folder row has nothing of its own to make.
        return true;
    }
    const auto target = openFolder(root, relative);
    if (!target) {
        log.InfoRes(kCantCreateFolderId, root + relative);
        notRecovered(object, "its folder could not be made", LeftOutBy::Destination);
        return false;
    }
    if (object.IsFolder()) return true;
    const std::string& destinationFolder = target->path;

    currentFile_.destinationPath.clear();
    currentFile_.object = &object;
    currentFile_.percentDone = 0;

    if (object.Is(found_flags::kRawFind) && !sizeRawFind(object)) return false;
    if (object.size < 0) {
        log.Log(FormatTranslated(kSkippedId, object.name), LogLevel::Error);
        notRecovered(object, "its size is not known");
        return false;
    }
    // The entry's size is only a claim: the data cannot outgrow what holds it.
    const ObjectDataLimit limit = volume_->DataLimitOf(object);
    if (limit.encrypted) {
        log.Log(Format(kEncryptedText, object.name), LogLevel::Error);
        notRecovered(object, "encrypted (EFS): its content opens only with its owner's key");
        return false;
    }
    std::uint64_t size = static_cast<std::uint64_t>(object.size);
    if (limit.bytes < size) {
        log.Log(Format(kClaimedSizeText, object.name, object.size, static_cast<std::int64_t>(limit.bytes)),
                LogLevel::Error);
        // A find's size is the rule's guess, not a claim: ending with the volume is its end.
        // A file's beginning is no file: nothing is left under its name, unless
        // the rest lies past the end of an image cut short (its beginning is all there is).
        if (!object.Is(found_flags::kRawFind) && !(limit.pastEnd && limit.bytes > 0)) {
            notRecovered(object, "only " + std::to_string(limit.bytes) + " of its " + std::to_string(object.size) +
                                     (limit.why.empty() ? " bytes lie on the volume" : " bytes can be read: " + limit.why));
            return false;
        }
        size = limit.bytes;
    }
    const std::uint64_t stored = volume_->StoredBytesOf(object, size);
    if (!withinRunBound(object, stored)) return false;
    // A deleted file or a find that cannot fit is not begun: written only
    // to be taken back, it would cost its whole read for nothing.
    // The room is what the copy writes: compressed data takes more there than on the volume.
    if (!isLive(object) && !roomFor(object, target->fd, volume_->WrittenBytesOf(object, size))) return false;
    CFileHandle output;
    const auto pending = createFile(object, target->fd, relative, destinationFolder, output);
    if (!pending) return false;
    currentFile_.destinationPath = destinationFolder + pending->planned;
    // The line names the file written, which may have a numbered name.
    log.InfoRes(kRecoveringFileId, object.name, sourcePath, currentFile_.destinationPath);
    const FileCopyResult result = FileRecovery(currentFile_, output, target->fd, pending->temporary, size);
    stoppedInFile_ = result.stopped;
    // What FileRecovery kept takes its name now that it is written.
    if (result.complete || result.position > 0) {
        const auto named = nameFile(object, target->fd, destinationFolder, *pending);
        if (!named) return false;
        currentFile_.destinationPath = destinationFolder + *named;
    }
    // A file with unreadable bytes is kept, named with them, and counted apart.
    if (result.position > 0 && !result.unreadable.empty()) {
        std::lock_guard lock(listsMutex_);
        damaged_.push_back({object.name, currentFile_.destinationPath, result.unreadable});
        return false;
    }
    if (result.complete && size < static_cast<std::uint64_t>(object.size) && !object.Is(found_flags::kRawFind)) {
        // Kept as far as the image goes, and named: it is not whole.
        notRecovered(object, "only the first " + std::to_string(size) + " of its " + std::to_string(object.size) +
                                 " bytes were recovered: " + limit.why);
        return false;
    }
    if (result.complete) {
        {
            std::lock_guard lock(listsMutex_);
            recoveredPaths_.push_back(currentFile_.destinationPath);
        }
        ++recoveredCount_;
        ++recoveredTotal_;
    }
    return result.complete;
}

bool CRecovery::withinRunBound(const FoundObject& object, std::uint64_t stored)
{
    // However many live files a volume's records claim, they cannot hold
    // more data than the volume: a run writes no more of theirs than its
    // bound. A deleted file's clusters were freed and may have been taken
    // since, by live files and by files deleted later in turn, so deleted
    // files may each read the same clusters however sound the volume is:
    // each is held to what the volume holds (DataLimitOf), none refused here.
    if (runBound_ == 0 || (object.Is(found_flags::kDeleted) && !object.Is(found_flags::kRawFind))) return true;
    // Every name of a file reads its record's data: what the volume holds
    // for the record counts once, however many of its names the run writes.
    const std::optional<DataRecord> record = volume_->DataRecordOf(object);
    const std::uint64_t counted = record && runRecords_.contains(*record) ? runRecords_[*record] : 0;
    const std::uint64_t more = stored > counted ? stored - counted : 0;
    if (more <= runBound_ - runWritten_) {
        runWritten_ += more;
        if (record) runRecords_[*record] = counted + more;
        return true;
    }
    computer_.Log().Log(Format(kRunBoundText, object.name, static_cast<std::int64_t>(stored),
                               static_cast<std::int64_t>(runWritten_), static_cast<std::int64_t>(runBound_)),
                        LogLevel::Error);
    notRecovered(object, "its " + std::to_string(stored) + " bytes of data would take this run past the " +
                             std::to_string(runBound_) + " bytes it writes at most (twice what its volume holds)");
    return false;
}

std::optional<RecoveryFolders::Folder> CRecovery::openFolder(const std::string& root, const std::string& relative)
{
    int error = 0;
    auto folder = folders_.Open(root, relative, error);
    if (!folder && error == ENOENT) {
        // The root itself is missing: made top first, as the user named it.
        if (!CreateFolderPath(root)) return std::nullopt;
        folder = folders_.Open(root, relative, error);
    }
    if (!folder) computer_.Log().Log(CantCreateFolderText(root + relative, error), LogLevel::Error);
    return folder;
}

FileCopyResult CRecovery::FileRecovery(RecoveryFileInfo& file, CFileHandle& output, int folder,
                                       const std::string& name, std::uint64_t size)
{
    auto& log = computer_.Log();
    auto& app = computer_.App();
    const FoundObject& object = *file.object;

    std::uint64_t position = 0;
    std::uint64_t reached = 0;
    std::uint64_t written = 0;
    std::vector<ByteRange> unreadable;
    bool complete = false;
    bool stopped = false;
    int writeError = 0;
    try {
        bool cut = false;
        // Chunks in a row that gave nothing, and their bytes: one line for
        // the whole run, when it ends.
        int emptyReads = 0;
        std::uint64_t emptyBytes = 0;
        const auto reportEmptyRun = [&] {
            if (emptyReads > 0)
                log.Log(FormatTranslated(kReadErrorId, 0, asInt32(emptyBytes)), LogLevel::Error);
            emptyReads = 0;
            emptyBytes = 0;
        };
        // Where a hole at the end has the file reach.
        std::uint64_t holeEnd = 0;
        while (position < size) {
            const DataExtent extent = volume_->ExtentOf(object, position);
            // A hole stays one: nothing is written, the file gets its length at the end.
            if (extent.hole && extent.end > position) {
                position = holeEnd = std::min(extent.end, size);
                continue;
            }
            const std::uint64_t dataEnd = extent.end > position ? std::min(extent.end, size) : size;
            const auto want =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(kRecoveryChunkSize, dataEnd - position));
            // A read that fails goes on past what cannot be read, down to
            // the sector: those bytes are zeros in the buffer and named.
            const SalvagedRead read =
                volume_->ReadObjectDataSalvaging(object, std::span(buffer_.get(), kRecoveryChunkSize), position, want);
            const auto got = static_cast<std::uint32_t>(std::min<std::uint64_t>(want, read.bytes));
            std::uint64_t unreadableBytes = 0;
            for (const ByteRange& range : read.unreadable) {
                unreadableBytes += range.Length();
                AppendRange(unreadable, range.from, range.to);
            }
            const bool nothingRead = got <= unreadableBytes;
            if (nothingRead) {
                emptyBytes += want;
                if (++emptyReads == kEmptyReadsToEnd) {
                    const auto readUpTo = static_cast<std::int64_t>(position + want - emptyBytes);
                    log.Log(Format(kNoMoreDataText, object.name, readUpTo), LogLevel::Error);
                    // What was not read is named with the rest.
                    AppendRange(unreadable, static_cast<std::uint64_t>(readUpTo), size);
                    cut = true;
                    break;
                }
            } else {
                reportEmptyRun();
                if (got < want) log.Log(FormatTranslated(kReadErrorId, asInt32(got), asInt32(want)), LogLevel::Error);
            }
            if (!nothingRead) {
                // Each chunk at its own place: bytes a short read left out
                // stay a gap of zeros instead of shifting what follows.
                const std::size_t put = output.WriteAt(std::span(buffer_.get(), got), position);
                written += put;
                if (put > 0) reached = position + put;
                if (put < got) {
                    if (put > 0)
                        log.Log(FormatTranslated(kWriteErrorId, asInt32(put), asInt32(got)), LogLevel::Error);
                    writeError = output.LastError() != 0 ? output.LastError() : EIO;
                    log.Log(FormatTranslated(kWriteSystemErrorId, writeError), LogLevel::Error);
                    cut = true;
                    break;
                }
            }
            // In floating point: a size with holes may come near 2^63.
            const auto percent =
                static_cast<std::int32_t>(static_cast<double>(position) * 100 / static_cast<double>(size));
            file.percentDone = percent;
            app.PostToMainWindow({.id = kMsgRecoveryProgress, .wParam = 0, .lParam = percent});
            position += want;
            if (!app.Analysis().recoveryRunning && position < size) {
                cut = stopped = true;
                break;
            }
        }
        if (!cut) reportEmptyRun();
        // Unreadable bytes at the end are zeros too: the file keeps its length.
        if (!cut && written > 0 && !unreadable.empty() && unreadable.back().to >= size)
            holeEnd = std::max(holeEnd, size);
        if (!cut && holeEnd > reached) {
            if (::ftruncate(output.Get(), static_cast<off_t>(holeEnd)) == 0) {
                reached = holeEnd;
            } else {
                // The destination cannot take the file's length: as a failed write.
                writeError = errno != 0 ? errno : EIO;
                log.Log(FormatTranslated(kWriteSystemErrorId, writeError), LogLevel::Error);
                cut = true;
            }
        }
        complete = !cut;
    } catch (const std::exception&) {
        log.Log("Recovery_Thread.RecoveryCycle.except1", LogLevel::Error);
    }
    file.percentDone = 100;

    // What a stop cut short is no file of the disk's: only its beginning.
    if (stopped) {
        RemoveOwnFile(folder, name, output.Get());
        output.Close();
        log.Log(Format(kStoppedFileText, file.destinationPath), LogLevel::Error);
        notRecovered(object, "the recovery was stopped before its end", LeftOutBy::Stop);
        return {0, false, true};
    }
    // Nor is what the destination refused to take whole (a full disk, say).
    if (writeError != 0) {
        RemoveOwnFile(folder, name, output.Get());
        output.Close();
        const std::string why = std::strerror(writeError);
        log.Log(Format(kWriteFailedFileText, file.destinationPath, why), LogLevel::Error);
        notRecovered(object, "the destination could not take it whole: " + why, LeftOutBy::Destination);
        return {.writeFailed = true};
    }
    // The creation time cannot be set here; access and modification can.
    if (object.created != 0 || object.modified != 0 || object.accessed != 0) {
        const timespec times[2] = {fileTimeToTimespec(object.accessed), fileTimeToTimespec(object.modified)};
        ::futimens(output.Get(), times);
    }
    // An empty file is a file, and so is one of holes alone: only one that
    // should have held bytes and got none is taken back.
    if (written == 0 && reached == size && complete && unreadable.empty()) {
        output.Close();
        return {reached, true};
    }
    if (written == 0) {
        log.Log(FormatTranslated(kEmptyFileId, object.name), LogLevel::Error);
        notRecovered(object, "none of its bytes could be read");
        RemoveOwnFile(folder, name, output.Get());
        output.Close();
        return {};
    }
    output.Close();
    if (!unreadable.empty()) {
        if (reached < size)
            log.Log(Format(kDamagedCutText, file.destinationPath, rangesText(unreadable),
                           static_cast<std::int64_t>(reached), static_cast<std::int64_t>(size)),
                    LogLevel::Error);
        else
            log.Log(Format(kDamagedText, file.destinationPath, rangesText(unreadable)), LogLevel::Error);
    }
    return {.position = reached, .complete = complete, .unreadable = std::move(unreadable)};
}

// --- "Try to open" ---

CTryOpenRecovery::CTryOpenRecovery(RecoveryHost& computer) : CRecovery(computer) {}

CTryOpenRecovery::~CTryOpenRecovery()
{
    // The base waits too, but this object's members must outlive the run.
    if (Running()) Stop();
    Wait();
}

bool CTryOpenRecovery::StartTryOpen()
{
    return start([this] { TryOpenThread(); }, false);
}

std::string CTryOpenRecovery::temporaryFolder()
{
    auto& settings = computer().App().Settings();
    if (settings.Get(SettingsInt::UseCustomTempFolder) == 1) {
        std::string custom = settings.GetText(SettingsText::CustomTempFolder);
        if (!custom.empty()) return custom;
    }
    return SystemTempFolder().string();
}

std::optional<fs::path> CTryOpenRecovery::privateFolderIn(const std::string& temporary)
{
    std::error_code ec;
    {
        std::lock_guard lock(mutex_);
        if (!privateFolder_.empty() && fs::equivalent(privateFolder_.parent_path(), temporary, ec) &&
            fs::is_directory(fs::symlink_status(privateFolder_, ec)))
            return privateFolder_;
    }
    if (!CreateFolderPath(temporary)) return std::nullopt;
    RemoveDeadProcessesFolders(temporary);
    std::string pattern =
        (fs::path(temporary) / (std::string(kPrivateFolderPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return std::nullopt;
    std::lock_guard lock(mutex_);
    privateFolders_.push_back(pattern);
    privateFolder_ = pattern;
    return privateFolder_;
}

void CTryOpenRecovery::TryOpenThread()
{
    auto& app = computer().App();
    auto& log = computer().Log();
    auto& settings = app.Settings();
    std::string temporary = temporaryFolder();
    const std::string configured = temporary;
    if (!IsFullPath(temporary)) {
        log.Log(RelativeFolderText(temporary), LogLevel::Error);
        return;
    }
    if (!CheckDestinationDrive(temporary)) return;
    if (temporary != configured && settings.Get(SettingsInt::UseCustomTempFolder) == 1)
        settings.SetText(SettingsText::CustomTempFolder, temporary);
    const auto folder = privateFolderIn(temporary);
    if (!folder) {
        log.Log(GetTranslatedString(ProgramLog::kCantCreateTempFileId), LogLevel::Error);
        return;
    }

    app.Analysis().recoveryRunning = 1;
    if (!recoverItems(folder->string())) {
        logEnd(true);
        return;
    }
    const std::string path = CurrentFile().destinationPath;
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    {
        std::lock_guard lock(mutex_);
        if (std::ranges::find(tempFiles_, path) == tempFiles_.end()) tempFiles_.push_back(path);
    }
    const platform::shell::OpenResult result = platform::shell::currentShell()->open(path);
    if (result) log.Info(Format(kOpenedText, path));
    else if (result.noApplication) log.Log(Format(kNoApplicationText, path), LogLevel::Error);
    else log.Log(Format(kOpenFailedText, path, result.error), LogLevel::Error);
}

bool CTryOpenRecovery::DeleteTempFiles()
{
    {
        std::lock_guard lock(mutex_);
        if (tempFiles_.empty()) return true;
    }
    const auto answer = computer().App().Prompt()->ShowMessageBox({.caption = "Confirmation",
                                                                   .text = kDeleteTempFilesText,
                                                                   .icon = platform::ui::MessageIcon::Question,
                                                                   .buttons = platform::ui::MessageButtons::YesNo});
    if (answer != platform::ui::MessageAnswer::Yes) return true;
    RemoveTempFiles();
    return true;
}

void CTryOpenRecovery::RemoveTempFiles()
{
    std::lock_guard lock(mutex_);
    std::error_code ec;
    for (const std::string& file : tempFiles_) ::unlink(file.c_str());
    // The folders are private to this process: whatever else a run left in
    // them goes with them.
    for (const fs::path& folder : privateFolders_) fs::remove_all(folder, ec);
    tempFiles_.clear();
    privateFolders_.clear();
    privateFolder_.clear();
}

void CTryOpenRecovery::RemoveDeadProcessesFolders(const std::string& temporary)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(temporary, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(kPrivateFolderPrefix)) continue;
        const std::string rest = name.substr(kPrivateFolderPrefix.size());
        const std::size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos || rest.size() - dash - 1 != 6 ||
            !std::ranges::all_of(rest.substr(0, dash), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const auto pid = static_cast<pid_t>(std::stol(rest.substr(0, dash)));
        // The folder of a process that still runs, or of another user, stays.
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        fs::remove_all(entry.path(), ec);
    }
}

std::vector<std::string> CTryOpenRecovery::TempFiles() const
{
    std::lock_guard lock(mutex_);
    return tempFiles_;
}

std::filesystem::path CTryOpenRecovery::PrivateFolder() const
{
    std::lock_guard lock(mutex_);
    return privateFolder_;
}

}  // namespace recovery
