#include "backup/runner/TaskThreadStorageFtp.h"

#include <algorithm>
#include <chrono>
#include <optional>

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

constexpr std::string_view kMask = "************";
// How long QUIT may take when the storage ends (on the thread that ends the run).
constexpr std::chrono::milliseconds kQuitWait{1000};

std::string number(std::int64_t value)
{
    return std::to_string(value);
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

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
        return Message(kCopyTexts.failure, kCopyTexts.failureKey, {from, to, reason, number(systemError)});
    return Message("Can't copy file \"%s\" to \"%s\"!", "strBackupFileCopyErrorNoDesc", {from, to}) + " (Description: "
           + reason + ").";
}

}  // namespace

std::string MaskFtpCommands(std::string_view block)
{
    // Each command line of the block on its own: "PASS a;b\r\n" hides "a;b".
    std::string masked;
    masked.reserve(block.size());
    while (!block.empty()) {
        const std::size_t end = block.find("\r\n");
        const std::string_view line = block.substr(0, end);
        bool secret = false;
        for (std::string_view command : {"PASS ", "ACCT "}) secret = secret || startsWithNoCase(line, command);
        masked += secret ? std::string(line.substr(0, 5)) + std::string(kMask) : std::string(line);
        if (end == std::string_view::npos) break;
        masked += "\r\n";
        block.remove_prefix(end + 2);
    }
    return masked;
}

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

// ---- Connection ----

net::FtpConnectSettings FtpConnectSettingsOf(const TTask& task)
{
    const TFtpServerConnection& ftp = task.FtpServer;
    net::FtpConnectSettings settings;
    settings.host = task.GetFtpHost();
    settings.port = task.GetFtpPort();
    settings.user = task.GetFtpLogin();
    settings.password = task.GetFtpPassword();
    settings.passive = ftp.PassiveMode;
    settings.proxyUse = ftp.ProxyUse;
    settings.proxyHost = ftp.ProxyAddress;
    settings.proxyPort = ftp.ProxyPort;
    settings.proxyUser = ftp.ProxyAuthLogin;
    settings.proxyPassword = ftp.ProxyAuthPassword;
    // A silent server must not hold the run for ever.
    settings.timeout = std::chrono::seconds(ftp.TimeOut > 0 ? ftp.TimeOut : 60);
    return settings;
}

net::FtpConnectSettings TFtpStorage::ConnectSettings() const
{
    return FtpConnectSettingsOf(Task);
}

bool TFtpStorage::TryConnect()
{
    if (Client.connected()) return true;
    try {
        serverFolder_.clear();
        listing_.clear();
        return static_cast<bool>(Client.connect(ConnectSettings()));
    } catch (...) {
        return false;
    }
}

bool TFtpStorage::PauseBeforeRetry(int seconds)
{
    Run.Log(ltWarning, Fixed("Pause before next retry: %d seconds.", {number(seconds)}));
    for (int i = 0; i < 2 * seconds + 1; ++i) {
        if (Run.IsTerminated()) return false;
        Run.Sleep(500ms);
    }
    return !Run.IsTerminated();
}

bool TFtpStorage::Connect()
{
    Connecting = true;
    const std::string host = Task.GetFtpHost();
    const int retries = Task.FtpServer.ReconnectRetries;
    const int pause = Task.FtpServer.PauseBeforeRetry;
    for (;;) {
        if (!Client.connected()) {
            const std::string text =
                Fixed("Connecting to FTP server at '%s:%d'...", {host, number(Task.GetFtpPort())});
            Run.SetProgress(text, 100);
            Run.Log(ltSummary, text);
            TryConnect();
        }
        if (Client.connected()) {
            for (const std::string& line : Client.loginMessage()) Run.Log(ltSummary, "Login message: " + line);
        } else {
            ++ConnectAttempts;
            const int left = retries - ConnectAttempts;
            Run.Log(ltError,
                    Fixed("Can't connect to %s. Retry attempts remained: %d.", {host, number(std::max(left, 0))}));
            // A stop leaves Connecting set: nothing starts another loop.
            if (left > 0 && pause > 0 && !PauseBeforeRetry(pause)) return false;
            if (Run.IsTerminated()) return false;
        }
        if (ConnectAttempts >= retries || Client.connected()) break;
    }
    ConnectAttempts = 0;
    Connecting = false;
    if (Client.connected()) RemoveLeftTemporaries();
    return Client.connected();
}

void TFtpStorage::FtpDisconnected()
{
    if (Connecting || destroying_ || reentering_) return;
    serverFolder_.clear();
    listing_.clear();
    Run.Log(ltError, Fixed("Connection to %s failed!", {Task.GetFtpHost()}));
    if (!Connect() || CurrentFolder.empty()) return;
    // Later stores land where they would have without the drop.
    reentering_ = true;
    ChangeRemoteDir(CurrentFolder);
    reentering_ = false;
}

template <class Operation>
net::FtpResult TFtpStorage::Call(Operation&& operation)
{
    net::FtpResult result = operation();
    if (result.lost()) FtpDisconnected();
    return result;
}

// ---- Traffic log ----

void TFtpStorage::LogTraffic(net::FtpDirection direction, std::string_view block)
{
    const bool sent = direction == net::FtpDirection::Sent;
    // Masked before any character is turned into another, so the password
    // ends where its command line does.
    const std::string raw = sent ? MaskFtpCommands(block) : std::string(block);
    std::string text = sent ? "\u00BB " : "\u00AB ";
    text.reserve(text.size() + raw.size());
    for (char c : raw) text += c == '\n' ? ' ' : c == '\r' ? ';' : c;
    Run.Log(ltFtp, std::move(text));
}

int TFtpStorage::Report(TLogType type, TAlertKind kind, const std::string& text, const std::string& buttons)
{
    Run.Log(type, text);
    return Run.Alert(kind, buttons, text);
}

// ---- Folders ----

std::string TFtpStorage::RemoteRoot() const
{
    const std::string root = ToFtpFolder(Task.GetFtpDestinationFolder(-1));
    return root.empty() ? "/" : root;
}

bool TFtpStorage::ChangeRemoteDir(const std::string& folder)
{
    std::string target(trimText(folder));
    if (target.empty()) target = "/";
    serverFolder_.clear();
    const net::FtpResult entered = Call([&] { return Client.changeDir(target); });
    folderRefused_ = entered.outcome == net::FtpOutcome::Refused;
    if (!entered) return false;
    CurrentFolder = ToFtpFolder(target);
    // A folder whose listing failed is not known to be empty.
    if (!Call([&] { return Client.list(listing_); })) {
        listing_.clear();
        return false;
    }
    serverFolder_ = CurrentFolder;
    // Few or none: a file's leftovers are looked for among these alone.
    listedTemporaries_.clear();
    for (const net::FtpListItem& item : listing_)
        if (platform::files::isCopyTemporaryName(item.name)) listedTemporaries_.push_back(item.name);
    return true;
}

bool TFtpStorage::MakeRemoteDirs(const std::string& folder)
{
    const std::string whole = ToFtpFolder(folder);
    if (whole.empty()) return false;
    // "/a/b/c/": "/a", "/a/b" and "/a/b/c" are each made when missing, then
    // the whole path is entered.
    std::string prefix;
    for (std::size_t start = 1; start < whole.size();) {
        const std::size_t slash = whole.find('/', start);
        const std::size_t end = slash == std::string::npos ? whole.size() : slash;
        if (end > start) {
            prefix += "/" + whole.substr(start, end - start);
            serverFolder_.clear();
            const net::FtpResult entered = Call([&] { return Client.changeDir(prefix); });
            if (entered.lost() || Run.IsTerminated()) return false;
            if (!entered && !Call([&] { return Client.makeDir(prefix); })) return false;
        }
        start = end + 1;
    }
    return ChangeRemoteDir(whole);
}

bool TFtpStorage::ForceRemoteDir(const std::string& folder)
{
    Run.ResetRetryErrors();
    for (;;) {
        if (Run.IsTerminated()) return false;
        if (!Client.connected()) Connect();
        Run.Log(ltFile, Fixed("Creating directory '%s'", {folder}));
        if (MakeRemoteDirs(folder)) return true;
        if (Run.IsTerminated()) return false;
        // The line itself uses up one retry.
        const int left = std::max(Run.GetRetriesLeft() - 1, 0);
        Run.Log(ltError, Fixed("Can't create directory %s. Retry attempts remained: %d.", {folder, number(left)}));
        if (Run.GetRetriesLeft() <= 0) break;
        const int pause = Run.GetPauseBeforeRetry();
        if (pause > 0 && !PauseBeforeRetry(pause)) return false;
    }
    Run.Log(ltError, Fixed("Error creating directory '%s'", {folder}));
    Run.Terminate();
    return false;
}

bool TFtpStorage::EnterRemoteDir(const std::string& folder)
{
    Run.ResetRetryErrors();
    bool entered = false;
    while (!entered && Run.GetRetriesLeft() > 0 && !Run.IsTerminated())
        entered = ChangeRemoteDir(folder) || ForceRemoteDir(folder);
    if (!entered)
        Run.Log(ltFile, Fixed("Can't change to directory '%s' (Retry apptemts count: %d)",
                              {folder, number(Run.GetRetriesLeft())}));
    return entered;
}

std::string TFtpStorage::GetRemoteCurrentDir()
{
    std::string folder;
    if (!Call([&] { return Client.currentDir(folder); })) return {};
    return folder;
}

// ---- Listing questions ----

const net::FtpListItem* TFtpStorage::FindListingItem(const std::string& name) const
{
    // Names compare byte for byte; the last of several wins.
    const auto found = std::find_if(listing_.rbegin(), listing_.rend(),
                                    [&](const net::FtpListItem& item) { return item.name == name; });
    return found == listing_.rend() ? nullptr : &*found;
}

std::int64_t TFtpStorage::GetRemoteFileSize(const std::string& name) const
{
    const net::FtpListItem* item = FindListingItem(name);
    return item && item->sizeKnown ? item->size : -1;
}

TFtpStorage::TExistence TFtpStorage::RemoteExistence(const std::string& path)
{
    const std::string folder = FtpExtractFilePath(path);
    // A folder the server refuses holds nothing for us; a failed listing
    // says nothing at all.
    if (folder != serverFolder_ && !ChangeRemoteDir(folder))
        return folderRefused_ ? TExistence::No : TExistence::Unknown;
    return FindListingItem(FtpExtractFileName(path)) ? TExistence::Yes : TExistence::No;
}

bool TFtpStorage::RemoteFileExists(const std::string& path)
{
    return RemoteExistence(path) == TExistence::Yes;
}

bool TFtpStorage::InsideRoots(const std::string& path) const
{
    if (IsLexicallyBelow(path, RemoteRoot())) return true;
    if (Task.VersionsKeepType == vkArcFolder) {
        const std::string versions = ToFtpFolder(Task.GetVersionsArchiveFolder());
        if (!versions.empty() && IsLexicallyBelow(path, versions)) return true;
    }
    if (Task.DeleteKind == adkMoveArcFolder) {
        const std::string archive = ToFtpFolder(Task.GetObsoleteArchiveFolder());
        if (!archive.empty() && IsLexicallyBelow(path, archive)) return true;
    }
    return false;
}

// ---- Server operations ----

bool TFtpStorage::DeleteRemoteFile(const std::string& path)
{
    if (!InsideRoots(path)) return false;
    return static_cast<bool>(Call([&] { return Client.deleteFile(path); }));
}

bool TFtpStorage::RemoveRemoteDir(const std::string& folder)
{
    if (!InsideRoots(ExcludeTrailingSlash(folder))) return false;
    return static_cast<bool>(Call([&] { return Client.removeDir(folder); }));
}

bool TFtpStorage::RenameRemote(const std::string& from, const std::string& to)
{
    if (!InsideRoots(from) || !InsideRoots(to)) return false;
    return static_cast<bool>(Call([&] { return Client.rename(from, to); }));
}

void TFtpStorage::RemoveTemporary(const std::string& path)
{
    if (Client.connected() && Call([&] { return Client.deleteFile(path); })) return;
    if (Client.connected()) return;  // refused: most likely never made
    leftTemporaries_.push_back(path);
}

void TFtpStorage::RemoveLeftTemporaries()
{
    std::vector<std::string> left;
    left.swap(leftTemporaries_);
    for (const std::string& path : left) {
        const net::FtpResult result = Client.deleteFile(path);
        if (result.lost()) leftTemporaries_.push_back(path);
    }
}

void TFtpStorage::RemoveUploadLeftovers(const std::string& remoteName)
{
    const std::string folder = serverFolder_;
    if (folder.empty() || listedTemporaries_.empty()) return;
    std::vector<std::string> leftovers;
    for (const std::string& name : listedTemporaries_) {
        // A name of that shape that the index holds was stored as a file of its own.
        if (platform::files::isCopyTemporaryNameOf(name, remoteName) && !FindIndexItem(folder + name, TIndexSide::Forward))
            leftovers.push_back(name);
    }
    for (const std::string& name : leftovers) {
        if (!DeleteRemoteFile(folder + name) || serverFolder_ != folder) continue;
        std::erase_if(listing_, [&](const net::FtpListItem& item) { return item.name == name; });
        std::erase(listedTemporaries_, name);
    }
}

net::FtpResult TFtpStorage::PutFile(const std::string& localFile, const std::string& remoteName)
{
    const std::string folder = serverFolder_;
    if (!Client.connected()) return {net::FtpOutcome::NotConnected, 0, "not connected"};
    if (folder.empty()) return {net::FtpOutcome::Refused, 0, "the remote folder could not be entered"};
    if (!net::isSafeFtpArgument(remoteName)) return {net::FtpOutcome::Refused, 0, "the name holds a line break"};
    const std::string target = folder + remoteName;
    if (!InsideRoots(target)) return {net::FtpOutcome::Refused, 0, "the target lies outside the destination"};

    const std::int64_t size = FileSizeByName(localFile);
    Run.SetProgress("Upload", static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0)));
    const auto progress = [this](std::uint64_t done) {
        Run.WaitWhilePaused();
        Run.SetProgressDone(done);
        return !Run.TerminatedRef().load();
    };

    // Whole or not at all: the upload goes to a name beside the target.
    const std::string temporary = folder + platform::files::makeCopyTemporaryName(remoteName);
    net::FtpResult result = Call([&] { return Client.upload(localFile, temporary, progress); });
    if (result) {
        result = Call([&] { return Client.rename(temporary, target); });
        // Servers that refuse to rename over a file get it out of the way first.
        if (!result && !result.lost() && Client.connected() && FindListingItem(remoteName)
            && Call([&] { return Client.deleteFile(target); }))
            result = Call([&] { return Client.rename(temporary, target); });
    }
    if (!result) {
        RemoveTemporary(temporary);
        return result;
    }

    // Later questions about this folder see the stored file.
    if (serverFolder_ == folder) {
        auto found = std::find_if(listing_.begin(), listing_.end(),
                                  [&](const net::FtpListItem& item) { return item.name == remoteName; });
        if (found == listing_.end()) found = listing_.insert(listing_.end(), net::FtpListItem{remoteName});
        found->size = size;
        found->sizeKnown = size >= 0;
        RemoveUploadLeftovers(remoteName);
    }
    return result;
}

bool TFtpStorage::Retryable(const net::FtpResult& result)
{
    // A lost connection is made again; a 4xx reply is the server's own "not now".
    return result.outcome == net::FtpOutcome::Lost || result.outcome == net::FtpOutcome::NotConnected
           || (result.code >= 400 && result.code < 500);
}

bool TFtpStorage::PutFileWithRetries(const std::string& localFile, const std::string& remoteName,
                                     const std::string& shownFrom, const std::string& shownTo)
{
    const std::string folder = serverFolder_;
    Run.ResetRetryErrors();
    const int retries = Run.GetRetriesLeft();
    for (int failures = 1;; ++failures) {
        const net::FtpResult result = PutFile(localFile, remoteName);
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

bool TFtpStorage::GetFile(const std::string& remoteName, const std::string& localPath)
{
    Run.SetProgress("Download", static_cast<std::uint64_t>(std::max<std::int64_t>(GetRemoteFileSize(remoteName), 0)));
    const auto progress = [this](std::uint64_t done) {
        Run.WaitWhilePaused();
        Run.SetProgressDone(done);
        return !Run.TerminatedRef().load();
    };
    return static_cast<bool>(Call([&] { return Client.download(remoteName, localPath, progress); }));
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
        if (Task.TaskAction == taSynchronize && IndexEnabled())
            SetIndexDate(file, TIndexSide::Backward, source.DateTime);

        const TStoreResult result = UploadWithCompare(file, remote, source);
        Run.AddProgress(static_cast<std::uint64_t>(std::max<std::int64_t>(source.Size, 0)));

        // A file that was not stored keeps its old date and still counts as
        // seen, so the next run tries again and nothing takes it for obsolete.
        if (IndexEnabled()) {
            if (result == TStoreResult::Failed)
                GetIndexDate(remote, TIndexSide::Forward);
            else
                SetIndexDate(remote, TIndexSide::Forward, source.DateTime);
        }
        if (result == TStoreResult::Failed)
            Run.FileNotStored();
        if (result == TStoreResult::Stored) DeleteStoredSource(Task, Run, file);
        return result == TStoreResult::Stored;
    } catch (...) {
        Run.FileNotStored();
        return false;
    }
}

TStoreResult TFtpStorage::UploadWithCompare(const std::string& localFile, const std::string& remotePath,
                                            const TFileFacts& source)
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
    // The server gives no dates: without the index the source counts as newer.
    std::optional<platform::TDateTime> recorded;
    if (exists && IndexLoaded(TIndexSide::Forward)) recorded = GetIndexDate(remotePath, TIndexSide::Forward);
    const TStoreVerdict verdict = decision_.Judge(source, {exists, remoteSize, 0}, recorded);
    // Unchanged files of a synchronise run go unlogged here.
    decision_.Tell(verdict, localFile, remotePath, Run, Task.TaskAction != taSynchronize);
    if (!TStoreDecision::Stores(verdict)) return TStoreResult::Skipped;
    if (Run.IsTerminated()) return TStoreResult::Failed;

    std::int64_t copySize = remoteSize;
    if (exists && Task.CanKeepVersions() && Task.VersionsKeepType != vkNone) {
        int error = 0;
        // Overwriting the version that could not be kept would lose it.
        if (!SaveFileVersion(remotePath, error))
            return Run.IsTerminated() ? TStoreResult::Failed : failed("the version of the stored file was not kept");
        if (Run.IsTerminated() || !EnterRemoteDir(folder)) return TStoreResult::Failed;
        copySize = GetRemoteFileSize(name);
    }
    if (!decision_.EmptySourceGoesOn(source.Size, copySize, localFile, remotePath, kCopyTexts, Run))
        return TStoreResult::Skipped;
    if (Run.IsTerminated()) return TStoreResult::Failed;

    Report(ltFile, akFile, Message("Copying \"%s\" to \"%s\".", "strBackupFileCopy", {localFile, remotePath}));
    if (Run.IsTerminated()) return TStoreResult::Failed;
    return PutFileWithRetries(localFile, name, localFile, remotePath) ? TStoreResult::Stored : TStoreResult::Failed;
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

bool TFtpStorage::StoreFileEncrypted(const std::string& file, std::string& temporary)
{
    const std::string folder = FtpExtractFilePath(Task.SourceToFtpDestination(file));
    return StoreTemporary(temporary, folder + NameOf(file), folder);
}

bool TFtpStorage::StoreFileArchive(const std::string& file, std::string& temporary)
{
    return StoreTemporary(temporary, file, FtpExtractFilePath(Task.SourceToFtpDestination(file)));
}

bool TFtpStorage::StoreSingleArchive(std::string& temporary)
{
    std::string shown;
    GetSingleArchivePath(shown);
    return StoreTemporary(temporary, shown, {});
}

bool TFtpStorage::StoreSingleArchiveEncrypted(std::string& temporary)
{
    const std::string archive = NameOf(Task.GetCompressFilename());
    const std::string extension = FtpExtractFileExt(archive);
    const std::string shown =
        CurrentFolder + archive.substr(0, archive.size() - extension.size()) + "." + Task.GetEncryptorExtension();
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
    return root == serverFolder_ || EnterRemoteDir(root);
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
            stored = serverFolder_ == RemoteRoot() && PutFile(indexFile, NameOf(indexFile));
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
