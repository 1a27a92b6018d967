// The FTP storage's operations: each file judged and uploaded (within the
// task's retries), the worker's temporary files, and the index files. The
// session with the server and the versions and obsolete files have files
// of their own beside this one.

#include "backup/runner/storage/ftp/FtpStorage.h"

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>

#include "backup/model/IniFile.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/UtilsFtpPath.h"
#include "backup/runner/files/PathHelpers.h"
#include "backup/runner/files/RootGuard.h"
#include "backup/runner/files/FolderListing.h"
#include "platform/files/ThrottledCopy.h"

using namespace localstorage;
using namespace std::chrono_literals;
namespace net = platform::net;

namespace {

// How long QUIT may take when the storage ends (on the thread that ends the run).
constexpr std::chrono::milliseconds kQuitWait{1000};

// A server's reply (or what went wrong) as one line of the log.
std::string oneLine(std::string_view text)
{
    std::string line(trimText(text));
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return line;
}

// A store that failed: with the system's error number when the system gave
// one, else with the reason alone (a server's reply carries its own code).
std::string copyErrorLine(const std::string& from, const std::string& to, const std::string& reason, int systemError)
{
    if (systemError > 0)
        return Message(kCopyTexts.failure, kCopyTexts.failureKey, {from, to, reason, Number(systemError)});
    return Message("Can't copy file \"%s\" to \"%s\"!", "strBackupFileCopyErrorNoDesc", {from, to}) + " (Description: "
           + reason + ").";
}

}  // namespace

TFtpStorage::TFtpStorage(TTask& task, TRunContext& run) : TCustomStorage(task, run), flow_(task, run, Indexes(), *this, *this)
{
    Client.setTrafficHook([this](net::FtpDirection direction, std::string_view block) { LogTraffic(direction, block); });
}

TFtpStorage::~TFtpStorage()
{
    destroying_ = true;
    // The run has ended and its log with it: the farewell goes unlogged.
    Client.setTrafficHook({});
    try {
        Client.quit(kQuitWait);
    } catch (...) {
    }
    ConnectAttempts = 0;
}

int TFtpStorage::Report(TLogType type, TAlertKind kind, const std::string& text, const std::string& buttons)
{
    Run.Log(type, text);
    return Run.Alert(kind, buttons, text);
}

// ---- Uploads within the task's retries ----

bool TFtpStorage::Retryable(const net::FtpResult& result)
{
    // A lost connection is made again; a 4xx reply is the server's own "not now".
    return result.outcome == net::FtpOutcome::Lost || result.outcome == net::FtpOutcome::NotConnected
           || (result.code >= 400 && result.code < 500);
}

bool TFtpStorage::PutFileWithRetries(const std::string& localFile, const std::string& remoteName,
                                     const std::string& shownFrom, const std::string& shownTo, std::int64_t writeTime,
                                     const std::function<bool()>& placing)
{
    const std::string folder = serverFolder_;
    Run.ResetRetryErrors();
    const int retries = Run.GetRetriesLeft();
    for (int failures = 1;; ++failures) {
        const net::FtpResult result = PutFile(localFile, remoteName, writeTime, placing);
        if (result) return true;
        if (Run.IsTerminated() || result.outcome == net::FtpOutcome::Stopped) return false;
        const int answer =
            Report(ltError, akError, copyErrorLine(shownFrom, shownTo, oneLine(result.reply), result.systemError));
        // The connect loop that a drop started has its own attempts: its
        // lines use up the run's error budget, not this file's retries.
        Run.ResetRetryErrors();
        const int left = std::min(retries - failures, Run.GetRetriesLeft());
        if (answer == mrAbort || Run.IsTerminated() || !Retryable(result) || left <= 0) return false;
        const int pause = Run.GetPauseBeforeRetry();
        if (pause > 0 && !PauseBeforeRetry(pause)) return false;
        // The drop itself has run the connect loop; here only what it left undone.
        if (!Client.connected() && !Connect()) return false;
        if (folder.empty() || (serverFolder_ != folder && !ChangeRemoteDir(folder))) return false;
    }
}

// ---- Storage operations ----

bool TFtpStorage::Open()
{
    if (Connect()) return true;
    Run.Terminate();
    return false;
}

void TFtpStorage::Close()
{
    if (Client.connected()) RemoveLeftTemporaries();
}

bool TFtpStorage::PrepareFolderForward(const std::string& folder)
{
    try {
        const std::string remote = Task.SourceToFtpDestination(folder);
        if (ChangeRemoteDir(remote)) return true;
        if (!ForceRemoteDir(remote)) {
            if (const std::string reason = FolderNameRefusal(remote); !reason.empty()) {
                Run.Log(ltError, Fixed("Can't create directory %s: %s.", {remote, reason}));
                return false;
            }
        }
        return serverFolder_ == FtpPathAsFolder(remote) || EnterRemoteDir(remote);
    } catch (...) {
        return false;
    }
}

std::string TFtpStorage::FolderLeftOutReason(const std::string& folder)
{
    // The run's one archive holds the folder by its name: no folder is made.
    if (Task.IsCompressed() && !Task.GetCompressSeparate()) return {};
    return FolderNameRefusal(Task.SourceToFtpDestination(localstorage::WithTrailingSlash(folder)));
}

std::string TFtpStorage::DestinationPath(const std::string& sourceFile)
{
    return Task.SourceToFtpDestination(sourceFile);
}

bool TFtpStorage::ProcessFileForward(const std::string& file)
{
    TakeLeftAlone();  // of the step before
    const TStoreOutcome outcome = flow_.StoreFile({.from = file,
                                                   .to = Task.SourceToFtpDestination(file),
                                                   .source = GetFileFacts(file),
                                                   .logUnchanged = Task.TaskAction != taSynchronize});
    return Stepped(outcome).result == TStoreResult::Stored;
}

// ---- The store flow's steps ----

void TFtpStorage::UploadFailed(const TStorePlace& place, const std::string& reason)
{
    Report(ltError, akError, copyErrorLine(place.from, place.to, reason, 0));
}

std::optional<TFileFacts> TFtpStorage::LookAtCopy(const TStorePlace& place, const TFileFacts*)
{
    const std::string folder = FtpPathFolder(place.to);
    const std::string name = FtpPathName(place.to);
    // A line break in a name would become a second command.
    if (!net::isSafeFtpArgument(place.to)) {
        UploadFailed(place, "the name holds a line break");
        return std::nullopt;
    }
    if (Run.IsTerminated()) return std::nullopt;
    // A folder the server cannot hold under its name is not tried again for each of its files.
    if (folder != serverFolder_ && !ChangeRemoteDir(folder) && FolderNameRefusal(folder).empty())
        ForceRemoteDir(folder);
    if (Run.IsTerminated()) return std::nullopt;
    if (folder != serverFolder_) {
        const std::string refusal = FolderNameRefusal(folder);
        UploadFailed(place, refusal.empty() ? "the remote folder could not be entered" : refusal);
        return std::nullopt;
    }
    // Stored or not, the file's copies that a killed run left go.
    RemoveUploadLeftovers(name);
    const net::FtpListItem* item = FindListingItem(name);
    // A folder is nobody's copy of the file: neither replaced nor kept as a version.
    if (item && item->folder) {
        UploadFailed(place, SysErrorMessage(EISDIR));
        return std::nullopt;
    }
    return TFileFacts{item != nullptr, GetRemoteFileSize(name), 0, 0};
}

bool TFtpStorage::CopyThere(const TStorePlace& place)
{
    return RemoteFileExists(place.to);
}

// Without the index the server's date of the copy, its source's as the
// upload set it; where the server gives none, the source counts as newer.
bool TFtpStorage::CompleteLook(const TStorePlace& place, TStoredCopy& copy, bool recorded)
{
    if (copy.exists && !recorded)
        if (const std::optional<std::int64_t> time = RemoteFileTime(FtpPathName(place.to)))
            copy.date = FileDateOfUnixSeconds(*time);
    if (FtpPathFolder(place.to) == serverFolder_) return true;
    UploadFailed(place, "the remote folder could not be entered");
    return false;
}

bool TFtpStorage::SetAside(const TStorePlace& place, bool exists, bool, TSetAside& aside)
{
    if (!exists || !Task.CanKeepVersions() || Task.VersionsKeepType == vkNone) return true;
    int error = 0;
    TRemoteDated version;
    // Overwriting the version that could not be kept would lose it.
    if (!SetVersionAside(place.to, error, version)) {
        if (!Run.IsTerminated()) UploadFailed(place, "the version of the stored file was not kept");
        return false;
    }
    aside.path = version.path;
    aside.detail = std::move(version);
    return !Run.IsTerminated() && EnterRemoteDir(FtpPathFolder(place.to));
}

// Not replaced after all (a full server, a stop): the stored copy goes
// back under its name rather than lie only under a version's.
void TFtpStorage::PutBack(const TStorePlace& place, TSetAside& aside)
{
    if (aside.path.empty() || !Client.connected()) return;
    // Never over a file that took the name meanwhile: the version then stays under its own.
    if (TargetAsSeen(place.to, TFileFacts{})) RenameRemote(aside.path, place.to);
}

void TFtpStorage::TrimVersions(const TStorePlace&, bool, const TSetAside& aside)
{
    if (!aside.path.empty()) TrimRemoteVersions(std::any_cast<const TRemoteDated&>(aside.detail));
}

bool TFtpStorage::Put(const TStorePlace& place, const TFileFacts& source, const TFileFacts& seen,
                      const TBeforeNamed& placing, bool& sourceLeft)
{
    sourceLeft = true;
    // A server's upload has no temporary name of ours to record.
    const std::function<bool()> mayPlace = [&placing] { return !placing || placing({}); };
    putSeen_ = seen;
    putSource_ = source;
    const bool put = PutFileWithRetries(place.from, FtpPathName(place.to), place.from, place.to, source.WriteTime,
                                        mayPlace);
    putSeen_.reset();
    putSource_.reset();
    putSent_.reset();
    return put;
}

// ---- Temporary files of the worker ----

bool TFtpStorage::StoreTemporary(std::string& temporary, const std::string& shownTarget, const std::string& folder,
                                 const std::string& source)
{
    bool stored = false;
    const std::string& shownFrom = source.empty() ? temporary : source;
    try {
        const std::string wanted = folder.empty() ? (CurrentFolder.empty() ? RemoteRoot() : CurrentFolder) : folder;
        if (wanted != serverFolder_ && !ChangeRemoteDir(wanted)) {
            if (folder.empty())
                EnterRemoteDir(wanted);
            else
                ForceRemoteDir(wanted);
        }
        const int answer =
            Report(ltFile, akFile,
                   Message("Uploading temporary file from \"%s\" to \"%s\".", "strBackupFtpTmpFileUpload",
                           {temporary, shownTarget}));
        if (answer != mrAbort && !Run.IsTerminated()) {
            if (serverFolder_ == wanted)
                stored = PutFileWithRetries(temporary, NameOf(temporary), shownFrom, shownTarget);
            else
                Report(ltError, akError,
                       copyErrorLine(shownFrom, shownTarget, "the remote folder could not be entered", 0));
        }
    } catch (...) {
        stored = false;
    }
    ForceDeleteFile(temporary);
    return stored;
}

// The file is stored under the temporary file's name: the file's own name
// with the encryptor's or the compressor's extension.
bool TFtpStorage::StoreFileEncrypted(const std::string& file, std::string& temporary)
{
    // Its copy keeps no journal here.
    nextPlacing_ = nullptr;
    nextSeen_.reset();
    const std::string folder = FtpPathFolder(Task.SourceToFtpDestination(file));
    // No program ran: the work is named as it was done.
    if (std::exchange(encryptedInProcess_, false))
        Run.Log(ltFile, Fixed("Encrypted \"%s\" to \"%s\".", {file, temporary}));
    return StoreTemporary(temporary, folder + NameOf(temporary), folder, file);
}

bool TFtpStorage::StoreFileArchive(const std::string& file, std::string& temporary)
{
    // Its copy keeps no journal here.
    nextPlacing_ = nullptr;
    nextSeen_.reset();
    const std::string folder = FtpPathFolder(Task.SourceToFtpDestination(file));
    return StoreTemporary(temporary, folder + NameOf(temporary), folder, file);
}

bool TFtpStorage::StoreSingleArchive(std::string& temporary)
{
    std::string shown;
    GetSingleArchivePath(shown);
    if (!TakeOwnArchiveName(temporary, shown)) return false;
    return StoreTemporary(temporary, shown, {});
}

// The archive of an earlier move holds the only copy of what that run
// moved, and a kept one the only copy of what this run left out: the run's
// archive is uploaded under a free name beside it.
bool TFtpStorage::TakeOwnArchiveName(std::string& temporary, std::string& shown)
{
    if (Task.TaskAction != taMove && !keepReplacedArchive_) return true;
    const std::string folder = CurrentFolder.empty() ? RemoteRoot() : CurrentFolder;
    const std::string wanted = folder + NameOf(temporary);
    // A folder that cannot be listed tells nothing: nothing is put there.
    const std::string target = RemoteExistence(wanted) == TExistence::Unknown
                                   ? std::string()
                                   : FreeNumberedPath(wanted, [this](const std::string& path) {
                                         return RemoteExistence(path) != TExistence::No;
                                     });
    std::error_code ec;
    if (target != wanted && !target.empty())
        std::filesystem::rename(temporary, FolderOf(temporary) + NameOf(target), ec);
    if (target.empty() || ec) {
        Report(ltError, akError, copyErrorLine(temporary, wanted, "no free name for the run's archive", 0));
        ForceDeleteFile(temporary);
        return false;
    }
    if (target == wanted) return true;
    Run.Log(ltSummary, OwnArchiveText(wanted, target, Task.TaskAction == taMove));
    temporary = FolderOf(temporary) + NameOf(target);
    shown = target;
    return true;
}

std::string TFtpStorage::EncryptedArchivePath() const
{
    const std::string archive = NameOf(Task.GetCompressFilename());
    const std::string extension = FtpExtractFileExt(archive);
    return CurrentFolder + archive.substr(0, archive.size() - extension.size()) + "." + Task.GetEncryptorExtension();
}

bool TFtpStorage::StoreSingleArchiveEncrypted(std::string& temporary)
{
    std::string shown = EncryptedArchivePath();
    if (!TakeOwnArchiveName(temporary, shown)) return false;
    return StoreTemporary(temporary, shown, {});
}

std::string TFtpStorage::RunArchivePath(bool encrypted)
{
    if (encrypted) return EncryptedArchivePath();
    std::string path;
    GetSingleArchivePath(path);
    return path;
}

bool TFtpStorage::FetchReplacedArchive(bool encrypted, std::string& path, bool& copied)
{
    if (Task.TaskAction == taMove || Run.WorkFolder().empty()) return false;
    const std::string remote = RunArchivePath(encrypted);
    try {
        if (RemoteExistence(remote) != TExistence::Yes) return false;
        path = Run.WorkFolder() + "replaced-" + NameOf(remote);
        copied = true;
        if (GetFile(FtpPathName(remote), path)) return true;
        ForceDeleteFile(path);
    } catch (...) {
    }
    return false;
}

bool TFtpStorage::KeepReplacedArchive(bool encrypted)
{
    // A move's archive replaces none.
    if (Task.TaskAction == taMove) return false;
    const std::string remote = RunArchivePath(encrypted);
    // Where the server cannot tell, it may be there.
    try {
        if (RemoteExistence(remote) == TExistence::No) return false;
    } catch (...) {
    }
    keepReplacedArchive_ = true;
    return true;
}

void TFtpStorage::GetSingleArchivePath(std::string& path)
{
    path = CurrentFolder + NameOf(Task.GetCompressFilename());
}

void TFtpStorage::GetFileArchivePath(const std::string& file, std::string& path)
{
    path = CurrentFolder + NameOf(file);
}

// ---- Index file ----

// The backward index of a synchronise run holds source paths and lives in
// the first source folder, as with a local destination; only the forward one
// is on the server.
std::string TFtpStorage::BackwardIndexPath() const
{
    const std::string source = Task.GetSourceFolder(0);
    return source.empty() ? std::string() : WithTrailingSlash(source) + Task.GetIndexFileName();
}

bool TFtpStorage::FetchIndexFile(const std::string& name, std::string& path, TIndexSide side)
{
    try {
        if (side == TIndexSide::Backward) {
            path = BackwardIndexPath();
            return !path.empty();
        }
        const std::string root = RemoteRoot();
        if (root != serverFolder_ && !EnterRemoteDir(root)) return false;
        // Half uploads of the index by a killed run go while the root's
        // listing is at hand (no run of this task uploads it meanwhile).
        RemoveUploadLeftovers(name);
        if (!FindListingItem(name)) return false;
        return GetFile(name, path);
    } catch (...) {
        return false;
    }
}

bool TFtpStorage::PrepareIndexUpload(const std::string&, std::string&, TIndexSide side)
{
    if (side == TIndexSide::Backward) return !BackwardIndexPath().empty();
    const std::string root = RemoteRoot();
    // A stopped run makes no retries, but still records what it stored.
    return root == serverFolder_ || (Run.IsTerminated() ? ChangeRemoteDir(root) : EnterRemoteDir(root));
}

bool TFtpStorage::StoreIndexFile(const std::string& indexFile, TIndexSide side)
{
    try {
        bool stored = false;
        std::string target = CurrentFolder + NameOf(indexFile);
        if (side == TIndexSide::Backward) {
            target = BackwardIndexPath();
            stored = !target.empty() && platform::files::copyFileThrottled(indexFile, target) == 0;
            if (stored) Task.NoteOwnChange(target);
        } else {
            storingIndex_ = true;
            stored = serverFolder_ == RemoteRoot() && PutFile(indexFile, NameOf(indexFile));
            storingIndex_ = false;
        }
        ForceDeleteFile(indexFile);
        if (!stored)
            Run.Log(ltError,
                    Message("Can't copy file \"%s\" to \"%s\"!", "strBackupFileCopyErrorNoDesc", {indexFile, target}));
        return stored;
    } catch (...) {
        return false;
    }
}

bool TFtpStorage::DeleteIndexFile(TIndexSide side)
{
    if (side == TIndexSide::Backward) {
        const std::string path = BackwardIndexPath();
        if (path.empty()) return false;
        const bool deleted = ForceDeleteFile(path);
        Task.NoteOwnChange(path);
        return deleted;
    }
    return DeleteRemoteFile(RemoteRoot() + Task.GetIndexFileName());
}
