// The FTP storage's operations: each file judged and uploaded (within the
// task's retries), the worker's temporary files, and the index files. The
// session with the server and the versions and obsolete files have files
// of their own beside this one.

#include "backup/runner/TaskThreadStorageFtp.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>

#include "backup/model/IniFile.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/UtilsFtpPath.h"
#include "backup/runner/LocalStorageSupport.h"
#include "backup/runner/RootGuard.h"
#include "backup/runner/TaskThreadScan.h"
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

TFtpStorage::TFtpStorage(TTask& task, TRunContext& run) : TCustomStorage(task, run), decision_(task)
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
                                     const std::string& shownFrom, const std::string& shownTo, std::int64_t writeTime)
{
    const std::string folder = serverFolder_;
    Run.ResetRetryErrors();
    const int retries = Run.GetRetriesLeft();
    for (int failures = 1;; ++failures) {
        const net::FtpResult result = PutFile(localFile, remoteName, writeTime);
        if (result) return true;
        if (Run.IsTerminated()) return false;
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

void TFtpStorage::Open()
{
    if (!Connect()) Run.Terminate();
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
        ForceRemoteDir(remote);
        return serverFolder_ == ToFtpFolder(remote) || EnterRemoteDir(remote);
    } catch (...) {
        return false;
    }
}

std::string TFtpStorage::DestinationPath(const std::string& sourceFile)
{
    return Task.SourceToFtpDestination(sourceFile);
}

bool TFtpStorage::ProcessFileForward(const std::string& file)
{
    try {
        if (!ShouldProcessFile(file, TIndexSide::Forward)) return false;
        const std::string remote = Task.SourceToFtpDestination(file);
        const TFileFacts source = GetFileFacts(file);

        std::optional<TIndexRecord> indexAfter;
        const TStoreResult result = UploadWithCompare(file, remote, source, &indexAfter);
        Run.AddProgress(static_cast<std::uint64_t>(std::max<std::int64_t>(source.Size, 0)));

        // A file that was not stored keeps its old date and still counts as
        // seen, so the next run tries again and nothing takes it for obsolete.
        if (IndexEnabled()) {
            if (result == TStoreResult::Failed) {
                GetIndexDate(remote, TIndexSide::Forward);
            } else {
                SettleIndex(remote, TIndexSide::Forward, indexAfter);
                // Only a file on both sides was synchronised.
                if (Task.TaskAction == taSynchronize) RecordIndex(file, TIndexSide::Backward, source);
            }
        }
        if (result == TStoreResult::Failed)
            Run.FileNotStored(file);
        if (result == TStoreResult::Stored) SourceStored(file, source);
        return result == TStoreResult::Stored;
    } catch (...) {
        Run.FileNotStored(file);
        return false;
    }
}

TStoreResult TFtpStorage::UploadWithCompare(const std::string& localFile, const std::string& remotePath,
                                            const TFileFacts& source, std::optional<TIndexRecord>* indexAfter)
{
    const std::string folder = FtpExtractFilePath(remotePath);
    const std::string name = FtpExtractFileName(remotePath);
    const auto failed = [&](const std::string& reason) {
        Report(ltError, akError, copyErrorLine(localFile, remotePath, reason, 0));
        return TStoreResult::Failed;
    };
    // A line break in a name would become a second command.
    if (!net::isSafeFtpArgument(remotePath)) return failed("the name holds a line break");

    if (Run.IsTerminated()) return TStoreResult::Failed;
    if (folder != serverFolder_ && !ChangeRemoteDir(folder)) ForceRemoteDir(folder);
    if (Run.IsTerminated()) return TStoreResult::Failed;
    if (folder != serverFolder_) return failed("the remote folder could not be entered");
    // Stored or not, the file's copies that a killed run left go.
    RemoveUploadLeftovers(name);

    const std::int64_t remoteSize = GetRemoteFileSize(name);
    const bool exists = FindListingItem(name) != nullptr;
    std::optional<TIndexRecord> recorded;
    if (exists && IndexLoaded(TIndexSide::Forward)) recorded = IndexRecord(remotePath, TIndexSide::Forward);
    // Without the index the server's date of the copy, its source's as the
    // upload set it; where the server gives none, the source counts as newer.
    TStoredCopy copy{exists, remoteSize, 0};
    if (exists && !recorded)
        if (const std::optional<std::int64_t> time = RemoteFileTime(name)) copy.date = FileDateOfUnixSeconds(*time);
    if (folder != serverFolder_) return failed("the remote folder could not be entered");
    const TStoreVerdict verdict = decision_.Judge(source, copy, recorded);
    // Unchanged files of a synchronise run go unlogged here.
    decision_.Tell(verdict, localFile, remotePath, Run, Task.TaskAction != taSynchronize);
    if (indexAfter)
        *indexAfter = TStoreDecision::IndexAfter(verdict, source, copy, recorded && recorded->FileDate != 0);
    if (verdict == TStoreVerdict::SkipQuietly) LeaveAlone();
    if (!TStoreDecision::Stores(verdict)) return TStoreResult::Skipped;
    if (Run.IsTerminated()) return TStoreResult::Failed;

    TRemoteDated version;  // the stored copy set aside, put back when it is not replaced
    const bool keepsVersion = exists && Task.CanKeepVersions() && Task.VersionsKeepType != vkNone;
    if (keepsVersion) {
        int error = 0;
        // Overwriting the version that could not be kept would lose it.
        if (!SetVersionAside(remotePath, error, version))
            return Run.IsTerminated() ? TStoreResult::Failed : failed("the version of the stored file was not kept");
    }
    const TStoreResult result = [&] {
        if (keepsVersion && (Run.IsTerminated() || !EnterRemoteDir(folder))) return TStoreResult::Failed;
        if (Run.IsTerminated()) return TStoreResult::Failed;
        Report(ltFile, akFile, Message("Copying \"%s\" to \"%s\".", "strBackupFileCopy", {localFile, remotePath}));
        if (Run.IsTerminated()) return TStoreResult::Failed;
        if (!PutFileWithRetries(localFile, name, localFile, remotePath, source.WriteTime))
            return TStoreResult::Failed;
        return TStoreResult::Stored;
    }();
    // Not replaced after all (a full server, a stop): the stored copy goes
    // back under its name rather than lie only under a version's.
    if (result != TStoreResult::Stored && !version.path.empty() && Client.connected())
        RenameRemote(version.path, remotePath);
    // Only now, with the new copy in place, may the oldest version go.
    if (result == TStoreResult::Stored && !version.path.empty()) TrimRemoteVersions(version);
    return result;
}

// ---- Temporary files of the worker ----

bool TFtpStorage::StoreTemporary(std::string& temporary, const std::string& shownTarget, const std::string& folder)
{
    bool stored = false;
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
                stored = PutFileWithRetries(temporary, NameOf(temporary), temporary, shownTarget);
            else
                Report(ltError, akError,
                       copyErrorLine(temporary, shownTarget, "the remote folder could not be entered", 0));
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
    const std::string folder = FtpExtractFilePath(Task.SourceToFtpDestination(file));
    // No program ran: the work is named as it was done.
    if (std::exchange(encryptedInProcess_, false))
        Run.Log(ltFile, Fixed("Encrypted \"%s\" to \"%s\".", {file, temporary}));
    return StoreTemporary(temporary, folder + NameOf(temporary), folder);
}

bool TFtpStorage::StoreFileArchive(const std::string& file, std::string& temporary)
{
    const std::string folder = FtpExtractFilePath(Task.SourceToFtpDestination(file));
    return StoreTemporary(temporary, folder + NameOf(temporary), folder);
}

bool TFtpStorage::StoreSingleArchive(std::string& temporary)
{
    std::string shown;
    GetSingleArchivePath(shown);
    if (!TakeOwnArchiveName(temporary, shown)) return false;
    return StoreTemporary(temporary, shown, {});
}

// The archive of an earlier move holds the only copy of what that run
// moved: a move's archive is uploaded under a free name beside it.
bool TFtpStorage::TakeOwnArchiveName(std::string& temporary, std::string& shown)
{
    if (Task.TaskAction != taMove) return true;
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
    Run.Log(ltSummary, OwnArchiveText(wanted, target));
    temporary = FolderOf(temporary) + NameOf(target);
    shown = target;
    return true;
}

bool TFtpStorage::StoreSingleArchiveEncrypted(std::string& temporary)
{
    const std::string archive = NameOf(Task.GetCompressFilename());
    const std::string extension = FtpExtractFileExt(archive);
    std::string shown =
        CurrentFolder + archive.substr(0, archive.size() - extension.size()) + "." + Task.GetEncryptorExtension();
    if (!TakeOwnArchiveName(temporary, shown)) return false;
    return StoreTemporary(temporary, shown, {});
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
