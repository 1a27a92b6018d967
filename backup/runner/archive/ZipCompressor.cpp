#include "backup/runner/archive/ZipCompressor.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <sys/stat.h>

#include "backup/model/TaskTypes.h"
#include "backup/model/UtilsText.h"
#include "backup/model/language.h"
#include "backup/runner/flow/SourceRead.h"
#include "platform/files/MountTable.h"
#include "platform/files/SourceSeen.h"

namespace fs = std::filesystem;

namespace {

// Why the writer left a file out; `error` is the system's error of then.
std::string SkipReasonText(TSkipReason reason, int error)
{
    switch (reason) {
    case TSkipReason::srFileOpenError:
        return error != 0 ? SysErrorMessage(error) : "it could not be read whole";
    case TSkipReason::srNoOverwrite: return "the archive holds another file of the same name";
    case TSkipReason::srSkippedInStartZip: return "the run stopped";
    default: return "the archive writer left it out";
    }
}

}  // namespace

TZipCompressor::TZipCompressor(TTask& task, TRunContext& run)
    : TCustomCompressor(&task, &run), task_(task), run_(run), zipWriter_(std::make_unique<TVCLZip>())
{
    try {
        SetUp();
    } catch (const std::exception& error) {
        run_.Log(ltError, error.what());
        run_.Terminate();
    }
}

TZipCompressor::~TZipCompressor() = default;

bool TZipCompressor::Stopping()
{
    // Waits here while the run is paused, so a pause holds inside a large file too.
    return run_.IsTerminated();
}

void TZipCompressor::SetUp()
{
    TVCLZip& zip = *zipWriter_;
    zip.DoProcessMessages = true;
    zip.SetStorePaths(true);
    zip.SetRelativePaths(true);
    zip.SetStoreVolumes(false);
    zip.SetRootDir("");
    zip.IncludeHiddenFiles = zip.IncludeSysFiles = zip.IncludeReadOnlyFiles = zip.IncludeArchiveFiles = true;
    zip.PackLevel = std::clamp(task_.GetCompressLevel(), 0, 9);
    zip.Password = task_.GetCompressPassword();
    zip.ZipAction = task_.BackupOverwriteNeverDestination ? TZipAction::zaReplace : TZipAction::zaUpdate;
    zip.AddDirEntriesOnRecurse = task_.Filters.IncludeEmptyFolders();
    zip.ResetArchiveBitOnZip = task_.ClearSourceArchiveBit;
    zip.RootFor = [this](const std::string& path) { return GetRootFor(path); };
    // The archive is written once the scan is done, so its helpers are free to deflate ahead.
    zip.DeflateThreads = run_.Workers();

    zip.OnStartZipInfo = [this](int, std::uint64_t, TEndCentral&, bool& stopNow) {
        if (Stopping()) stopNow = true;
    };
    zip.OnStartZip = [this](const std::string& name, TZipHeaderInfo&, bool&) {
        run_.Log(ltFile, FormatLangText("Compressing \"%s\".", "strBackupFileCompressing", {name}) + " ("
                             + GetRootFor(name) + ")");
        const TFileFacts opened = GetFileFacts(name);
        const std::optional<TFileFacts> looked = lookedAt_ ? lookedAt_(name) : std::nullopt;
        reading_ = looked ? *looked : opened;
        if (zipWriter_->ResetArchiveBitOnZip) cleared_[name].first = opened;
        if (Stopping()) zipWriter_->CancelOperation();
    };
    // What the writer read is one state of the file only while it is
    // unchanged since the run looked at it (or since it was opened).
    // A file that opens as the run looked at it is read no further than
    // then: one that only grows is stored as looked at.
    zip.ReadLimit = [this](const std::string&, const struct stat& opened) {
        const platform::files::SourceSeen seen{reading_.Size, reading_.WriteTime, reading_.ChangeTime};
        return reading_.Exists && reading_.Inode == opened.st_ino && platform::files::openedAsSeen(opened, seen)
                   ? static_cast<std::uint64_t>(reading_.Size)
                   : std::numeric_limits<std::uint64_t>::max();
    };
    zip.OnFileRead = [this](const std::string& name, std::uint64_t read, std::uint32_t crc) {
        const TReadTaken taken{static_cast<std::int64_t>(read), crc};
        if (!SourceReadWhole(run_, name, reading_, taken.bytes, StillStartsWith(name, taken))) {
            changedLines_.insert(name);
            return false;
        }
        // Stored as it was before it grew: judged here, once.
        if (GetFileFacts(name).Size > taken.bytes) grownLines_.insert(name);
        return true;
    };
    zip.OnZipComplete = [this](int count) {
        run_.Log(ltFile, FormatText("Compression done %s: %d file(s) added/updated.",
                                    {zipWriter_->ZipName(), std::to_string(count)}));
    };
    zip.OnTotalPercentDone = [this](int percent) {
        run_.SetProgressDone(static_cast<std::uint64_t>(percent));
        if (Stopping()) zipWriter_->CancelOperation();
    };
    zip.OnFilePercentDone = [this](int) {
        if (Stopping()) zipWriter_->CancelOperation();
    };
    zip.OnEndZip = [this](const std::string& name, std::uint64_t, std::uint64_t, std::uint64_t) {
        zippedLines_.insert(name);
        if (const auto at = cleared_.find(name); at != cleared_.end()) at->second.second = GetFileFacts(name);
    };
    zip.OnSkippingFile = [this](TSkipReason reason, const std::string& name, int, bool&) {
        const int error = errno;
        leftOutLines_.emplace(name, SkipReasonText(reason, error));
    };
    zip.OnNoSuchFile = [this](const std::string& name) { leftOutLines_.emplace(name, SysErrorMessage(ENOENT)); };
    zip.OnHandleMessage = [this](int, const std::string& msg1, const std::string& msg2, unsigned, int&) {
        run_.Log(ltWarning, FormatLangText("Compressor message: \"%s %s\".", "strBackupFileCompresMessage", {msg1, msg2}));
    };
}

std::string TZipCompressor::GetRootFor(const std::string& path) const
{
    std::string root;
    if (task_.KeepStructureFromRoot) {
        const platform::files::MountTable mounts = platform::files::MountTable::current();
        if (const auto* entry = mounts.find(fs::path(path).lexically_normal())) root = entry->mountPoint.string();
        if (root.empty()) root = "/";
    } else {
        const int index = task_.FindSourceFolderIndex(path);
        if (index >= 0) root = task_.GetSourceFolder(index);
    }
    if (!root.empty() && root.back() != '/') root += '/';
    return root;
}

bool TZipCompressor::CompressFiles(const TFilesList& files, const std::string& archive, std::vector<bool>& stored)
{
    TVCLZip& zip = *zipWriter_;
    stored.assign(files.Count(), false);
    zippedLines_.clear();
    leftOutLines_.clear();
    changedLines_.clear();
    grownLines_.clear();
    cleared_.clear();
    zip.FilesList.assign(files.begin(), files.end());
    if (!zip.FilesList.empty()) zip.SetRootDir(GetRootFor(zip.FilesList.front()));
    try {
        zip.SetZipName(archive);
        zip.SetArchiveComment(kZipArchiveComment);
        zip.SetDestDir(fs::path(archive).parent_path().string());
        zip.TempPath = run_.WorkFolder();
        run_.SetProgress(GetLangString("Compressing", "strBackupProgressCompressing"), 100);
        run_.Log(ltFile, FormatText("Creating archive file \"%s\"...", {zip.ZipName()}));
        zip.Zip();
    } catch (const std::exception&) {
        // The worker writes its own line for a failed archive.
        zip.FilesList.clear();
        return false;
    }
    // Every list entry the archive holds now: added or replaced, or kept as
    // not older (the writer reports those neither zipped nor left out, and
    // their entry is in the archive).
    std::vector<std::string> names;
    for (std::size_t i = 0; i < zip.EntryCount(); ++i) names.push_back(zip.Entry(static_cast<long long>(i)).FullName());
    std::sort(names.begin(), names.end());
    for (std::size_t i = 0; i < files.Count(); ++i) {
        if (zippedLines_.count(files[i])) {
            stored[i] = true;
            continue;
        }
        if (leftOutLines_.contains(files[i]) || changedLines_.contains(files[i])) continue;
        const std::string name = zip.StorePaths() ? zip.StoredNameOf(files[i]) : fs::path(files[i]).filename().string();
        stored[i] = std::binary_search(names.begin(), names.end(), name);
    }
    return true;
}

TFileFacts TZipCompressor::AsLeft(const std::string& file, const TFileFacts& asRead) const
{
    const auto at = cleared_.find(file);
    if (at == cleared_.end()) return asRead;
    const auto& [opened, left] = at->second;
    // Clearing the attribute changes the change time alone; anything else
    // between the read and now is somebody else's.
    if (!SameUnchangedFile(asRead, opened)) return asRead;
    TFileFacts asCleared = opened;
    asCleared.ChangeTime = left.ChangeTime;
    return SameUnchangedFile(asCleared, left) ? left : asRead;
}

std::string TZipCompressor::LeftOutReason(const std::string& file) const
{
    const auto at = leftOutLines_.find(file);
    return at == leftOutLines_.end() ? std::string() : at->second;
}

TCustomCompressor::TCarried TZipCompressor::CarryOver(const std::string& archive, const std::string& earlier,
                                                      const std::vector<std::string>& files)
{
    TVCLZip& zip = *zipWriter_;
    // Named as CompressFiles named them.
    std::map<std::string, std::string> byName;
    for (const std::string& file : files)
        byName.emplace(zip.StorePaths() ? zip.StoredNameOf(file) : fs::path(file).filename().string(), file);
    std::set<std::string> names;
    for (const auto& [name, file] : byName) names.insert(name);
    TCarried carried;
    std::vector<std::string> damaged;
    try {
        zip.SetZipName(archive);
        for (const std::string& name : zip.CarryEntries(earlier, std::move(names), &damaged))
            carried.files.push_back(byName[name]);
    } catch (const std::exception& error) {
        // The archive stays as this run made it.
        run_.Log(ltWarning, FormatText("The earlier copies of the files left out could not be taken over from "
                                       "\"%s\": %s.",
                                       {earlier, error.what()}));
        return {.earlierRead = false};
    }
    for (const std::string& name : damaged)
        run_.Log(ltWarning, FormatText("The earlier copy of \"%s\" in \"%s\" does not match its CRC: it is not "
                                       "taken over.",
                                       {byName[name], earlier}));
    carried.earlierRead = damaged.empty();
    return carried;
}

bool TZipCompressor::CompressFile(const std::string& file, const std::string& archive)
{
    zipWriter_->SetStorePaths(false);
    TFilesList one;
    one.Add(file);
    std::vector<bool> stored;
    const bool ok = CompressFiles(one, archive, stored) && !stored.empty() && stored.front();
    // A file that changed while read has had its line.
    if (!ok && !changedLines_.contains(file))
        run_.Log(ltError, FormatText("Compression failed (%s)!", {fs::path(archive).filename().string()}));
    return ok;
}
