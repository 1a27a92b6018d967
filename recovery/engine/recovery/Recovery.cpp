#include "recovery/engine/recovery/Recovery.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "recovery/engine/common/ProgramLog.h"
#include "recovery/engine/common/App.h"
#include "recovery/engine/filetypes/FileTypeDB.h"
#include "recovery/engine/recovery/LiveFileNames.h"
#include "recovery/engine/common/MessageFormat.h"
#include "recovery/engine/carving/ProbableSize.h"
#include "recovery/engine/recovery/RecoveryDestination.h"
#include "recovery/engine/common/SafeName.h"
#include "recovery/engine/common/ThreadPriority.h"
#include "recovery/engine/volume/Volume.h"

namespace recovery {
namespace {

constexpr int kRecoveringFileId = 201;
constexpr int kSkippedId = 202;
constexpr int kCancelledId = 203;
constexpr int kCantCreateFolderId = 210;
constexpr int kAbortedId = 213;
constexpr int kCompletedId = 214;

constexpr const char* kEncryptedText =
    "FileRecovery: File '%s' is encrypted (EFS): its content opens only with its owner's key; not recovered";
constexpr const char* kClaimedSizeText =
    "FileRecovery: File '%s' claims %I64d bytes; its volume holds at most %I64d of them";

constexpr const char* kRunBoundText =
    "FileRecovery: File '%s' holds %I64d bytes of data; with the %I64d bytes this run wrote before, that is more "
    "than a run writes from its volume (%I64d bytes, twice what it holds); not recovered";

constexpr const char* kRecoveredCountText = "%d file(s) recovered.";
constexpr const char* kIncompleteText = "Recovery did not complete: %d file(s) could not be written to the destination.";
constexpr const char* kLeftOutText = "Recovery ended: %d file(s) were not recovered; the lines above say why.";
constexpr const char* kDamagedEndText =
    "Recovery ended: %d file(s) hold unreadable bytes and were not recovered whole; the lines above name them.";

constexpr const char* kForeignObjectText =
    "CRecovery: an object in the recovery list is not one of the drive %s; it was not recovered";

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

bool CRecovery::start(std::function<void()> body, bool clearCount)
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
    liveNames_.Clear();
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
    runBound_.Reset(volume->Bytes());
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
    std::stable_partition(items_.begin(), items_.end(),
                          [](const FoundObject* item) { return item && IsLiveFile(*item); });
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
        relative = DestinationFolderOf(sourcePath);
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
    if (!IsLiveFile(object) && !roomFor(object, target->fd, volume_->WrittenBytesOf(object, size))) return false;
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
    // A deleted file's clusters were freed and may have been taken since, by
    // live files and by files deleted later in turn, so deleted files may
    // each read the same clusters however sound the volume is: each is held
    // to what the volume holds (DataLimitOf), none refused here.
    if (!runBound_.Bounded() || (object.Is(found_flags::kDeleted) && !object.Is(found_flags::kRawFind))) return true;
    if (runBound_.Take(volume_->DataRecordOf(object), stored)) return true;
    computer_.Log().Log(Format(kRunBoundText, object.name, static_cast<std::int64_t>(stored),
                               static_cast<std::int64_t>(runBound_.Written()),
                               static_cast<std::int64_t>(runBound_.Bound())),
                        LogLevel::Error);
    notRecovered(object, "its " + std::to_string(stored) + " bytes of data would take this run past the " +
                             std::to_string(runBound_.Bound()) +
                             " bytes it writes at most (twice what its volume holds)");
    return false;
}

}  // namespace recovery
