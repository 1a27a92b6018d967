// The FTP storage's session with the server: connecting (again after a
// drop), the traffic log, remote folders, the listing it answers questions
// from, and the server operations, each kept inside the task's roots.

#include "backup/runner/storage/ftp/FtpStorage.h"

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <ctime>
#include <optional>
#include <string_view>

#include "backup/model/TaskTypes.h"
#include "backup/model/UtilsFtpPath.h"
#include "backup/runner/files/PathHelpers.h"
#include "backup/runner/files/RootGuard.h"
#include "platform/core/TextEncoding.h"
#include "platform/files/ThrottledCopy.h"

using namespace localstorage;
using namespace std::chrono_literals;
namespace net = platform::net;

namespace {

constexpr std::string_view kMask = "************";
constexpr const char* kBackslashRefused = "the server does not take a backslash in a name";

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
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
        serverDates_.reset();
        backslashNames_.reset();
        return static_cast<bool>(Client.connect(ConnectSettings()));
    } catch (...) {
        return false;
    }
}

bool TFtpStorage::PauseBeforeRetry(int seconds)
{
    Run.Log(ltWarning, Fixed("Pause before next retry: %d seconds.", {Number(seconds)}));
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
                Fixed("Connecting to FTP server at '%s:%d'...", {host, Number(Task.GetFtpPort())});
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
                    Fixed("Can't connect to %s. Retry attempts remained: %d.", {host, Number(std::max(left, 0))}));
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

std::string TFtpStorage::RemoteRoot() const
{
    const std::string root = ToFtpFolder(Task.GetFtpDestinationFolder(-1));
    return root.empty() ? "/" : root;
}

bool TFtpStorage::ChangeRemoteDir(const std::string& folder)
{
    std::string target = FtpPathAsFolder(folder);
    if (target.empty()) target = "/";
    serverFolder_.clear();
    const net::FtpResult entered = Call([&] { return Client.changeDir(target); });
    folderRefused_ = entered.outcome == net::FtpOutcome::Refused;
    if (!entered) return false;
    // A server that reads a backslash as a separator entered another folder.
    if (target.find('\\') != std::string::npos && !EnteredAsNamed(target)) {
        folderRefused_ = true;
        return false;
    }
    CurrentFolder = target;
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
    const std::string whole = FtpPathAsFolder(folder);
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
            if (!entered) {
                const net::FtpResult made = Call([&] { return Client.makeDir(prefix); });
                // Refused, or made elsewhere as a folder inside another: the
                // name is not one this server holds.
                if (!made && !made.lost() && prefix.find('\\') != std::string::npos) backslashNames_ = false;
                if (!made) return false;
            }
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
        // A name the server cannot hold is no reason to end the run: the
        // caller leaves the folder's files out, with its line.
        if (!FolderNameRefusal(folder).empty()) return false;
        // The line itself uses up one retry.
        const int left = std::max(Run.GetRetriesLeft() - 1, 0);
        Run.Log(ltError, Fixed("Can't create directory %s. Retry attempts remained: %d.", {folder, Number(left)}));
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
    while (!entered && Run.GetRetriesLeft() > 0 && !Run.IsTerminated()) {
        entered = ChangeRemoteDir(folder) || ForceRemoteDir(folder);
        if (!entered && !FolderNameRefusal(folder).empty()) return false;
    }
    if (!entered)
        Run.Log(ltFile, Fixed("Can't change to directory '%s' (Retry apptemts count: %d)",
                              {folder, Number(Run.GetRetriesLeft())}));
    return entered;
}

std::string TFtpStorage::FolderNameRefusal(const std::string& folder) const
{
    if (!net::isSafeFtpArgument(folder)) return "the name holds a line break";
    if (Client.utf8Names() && !platform::isValidUtf8(folder))
        return "the name is not UTF-8, and the server takes UTF-8 names only";
    if (backslashNames_ == false && folder.find('\\') != std::string::npos) return kBackslashRefused;
    return {};
}

bool TFtpStorage::EnteredAsNamed(const std::string& folder)
{
    std::string current;
    if (!Call([&] { return Client.currentDir(current); })) return false;
    const bool same = ExcludeTrailingSlash(current) == ExcludeTrailingSlash(folder);
    if (!same) backslashNames_ = false;
    return same;
}

std::string TFtpStorage::GetRemoteCurrentDir()
{
    std::string folder;
    if (!Call([&] { return Client.currentDir(folder); })) return {};
    return folder;
}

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
    const std::string folder = FtpPathFolder(path);
    // A folder the server refuses holds nothing for us; a failed listing
    // says nothing at all.
    if (folder != serverFolder_ && !ChangeRemoteDir(folder))
        return folderRefused_ ? TExistence::No : TExistence::Unknown;
    return FindListingItem(FtpPathName(path)) ? TExistence::Yes : TExistence::No;
}

bool TFtpStorage::RemoteFileExists(const std::string& path)
{
    return RemoteExistence(path) == TExistence::Yes;
}

TFileFacts TFtpStorage::DestinationFileFacts(const std::string& path)
{
    TFileFacts facts;
    if (!RemoteFileExists(path)) return facts;
    facts.Exists = true;
    facts.Size = GetRemoteFileSize(FtpPathName(path));
    return facts;
}

// ---- Dates of stored files ----

namespace {

// "YYYYMMDDHHMMSS" (UTC) in a reply, as seconds since 1970.
std::optional<std::int64_t> replyTime(std::string_view reply)
{
    // The reply's code comes first; the stamp is the first run of 14 digits after it.
    for (std::size_t at = reply.find(' '); at != std::string_view::npos && at < reply.size(); ++at) {
        if (reply.size() - at < 14) break;
        const std::string_view digits = reply.substr(at, 14);
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        const auto number = [&](std::size_t from, std::size_t length) {
            return std::stoi(std::string(digits.substr(from, length)));
        };
        std::tm parts{};
        parts.tm_year = number(0, 4) - 1900;
        parts.tm_mon = number(4, 2) - 1;
        parts.tm_mday = number(6, 2);
        parts.tm_hour = number(8, 2);
        parts.tm_min = number(10, 2);
        parts.tm_sec = number(12, 2);
        if (parts.tm_mon < 0 || parts.tm_mon > 11 || parts.tm_mday < 1 || parts.tm_mday > 31 || parts.tm_hour > 23
            || parts.tm_min > 59 || parts.tm_sec > 60)
            return std::nullopt;
        return static_cast<std::int64_t>(::timegm(&parts));
    }
    return std::nullopt;
}

bool offers(std::string_view features, std::string_view command)
{
    for (std::size_t at = 0; (at = features.find(command, at)) != std::string_view::npos; ++at) {
        const bool starts = at == 0 || features[at - 1] == ' ' || features[at - 1] == '\n';
        const std::size_t end = at + command.size();
        const bool ends = end == features.size() || features[end] == ' ' || features[end] == '\r'
                          || features[end] == '\n';
        if (starts && ends) return true;
    }
    return false;
}

}  // namespace

bool TFtpStorage::ServerKeepsDates()
{
    if (serverDates_) return *serverDates_;
    if (!Client.connected()) return false;
    const net::FtpResult features = Call([&] { return Client.command("FEAT"); });
    if (features.lost()) return false;
    serverDates_ = features && offers(features.reply, "MDTM") && offers(features.reply, "MFMT");
    return *serverDates_;
}

std::optional<std::int64_t> TFtpStorage::RemoteFileTime(const std::string& name)
{
    if (!ServerKeepsDates()) return std::nullopt;
    const net::FtpResult result = Call([&] { return Client.command("MDTM", name); });
    if (!result || result.code != 213) return std::nullopt;
    return replyTime(result.reply);
}

void TFtpStorage::SetRemoteFileTime(const std::string& name, std::int64_t writeTime)
{
    if (writeTime == 0 || !ServerKeepsDates()) return;
    constexpr std::int64_t kSecond = 1'000'000'000;
    const std::int64_t seconds = writeTime >= 0 ? writeTime / kSecond : (writeTime - kSecond + 1) / kSecond;
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if (!::gmtime_r(&time, &parts)) return;
    char stamp[32];
    if (std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &parts) != 14) return;
    // A server that refuses it keeps the upload's date.
    Call([&] { return Client.command("MFMT", std::string(stamp) + " " + name); });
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

bool TFtpStorage::DeleteRemoteFile(const std::string& path)
{
    if (!InsideRoots(path)) return false;
    return static_cast<bool>(Call([&] { return Client.deleteFile(path); }));
}

bool TFtpStorage::DeleteRemoteFile(const std::string& path, std::string& reason)
{
    if (!InsideRoots(path)) {
        reason = "it lies outside the destination";
        return false;
    }
    const net::FtpResult result = Call([&] { return Client.deleteFile(path); });
    if (!result) reason = result.reply.empty() ? "the server refused it" : result.reply;
    return static_cast<bool>(result);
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

bool TFtpStorage::ListedAsSent(const std::string& name)
{
    std::vector<net::FtpListItem> items;
    if (!Call([&] { return Client.list(items); })) return false;
    return std::any_of(items.begin(), items.end(), [&](const net::FtpListItem& item) { return item.name == name; });
}

bool TFtpStorage::TargetAsSeen(const std::string& remoteName, const TFileFacts& seen)
{
    const net::FtpResult sized = Call([&] { return Client.command("SIZE", remoteName); });
    // Not there (a version set aside took the seen one away), or a server that cannot say.
    if (!sized || sized.code != 213) return true;
    if (!seen.Exists) return false;
    const std::size_t digits = sized.reply.find_first_of("0123456789", sized.reply.find(' '));
    if (digits == std::string::npos) return true;
    return std::strtoll(sized.reply.c_str() + digits, nullptr, 10) == seen.Size;
}

net::FtpResult TFtpStorage::PutFile(const std::string& localFile, const std::string& remoteName, std::int64_t writeTime,
                                    const std::function<bool()>& placing)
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
        // The index of a stopped run is still stored.
        return storingIndex_ || !Run.TerminatedRef().load();
    };

    // Whole or not at all: the upload goes to a name beside the target.
    const std::string temporary = folder + platform::files::makeCopyTemporaryName(remoteName);
    // The source of the store under way is sent as it was looked at.
    std::optional<platform::files::SourceSeen> seen;
    if (putSource_ && putSource_->Exists && putSource_->Inode != 0)
        seen = platform::files::SourceSeen{putSource_->Size, putSource_->WriteTime, putSource_->ChangeTime};
    net::FtpClient::Sent sent;
    net::FtpResult result =
        Call([&] { return Client.upload(localFile, temporary, progress, seen ? &*seen : nullptr, &sent); });
    if (seen) putSent_ = TReadTaken{static_cast<std::int64_t>(sent.bytes), sent.crc};
    if (result && remoteName.find('\\') != std::string::npos && !ListedAsSent(FtpPathName(temporary))) {
        // Gone to another path: deleted there by the same name.
        RemoveTemporary(temporary);
        backslashNames_ = false;
        return {net::FtpOutcome::Refused, 0, kBackslashRefused};
    }
    if (result && placing && !placing()) result = {net::FtpOutcome::Stopped, 0, "not placed"};
    if (result && putSeen_ && !TargetAsSeen(remoteName, *putSeen_))
        result = {net::FtpOutcome::Refused, 0, "another file took its place while the copy was made; it is left as it is"};
    if (result) {
        // Dated before it takes the name: a run ended between the two would
        // leave a whole copy dated by its upload, newer than the source, so
        // that later contents dated before that upload were skipped as older.
        SetRemoteFileTime(temporary, writeTime);
        result = Call([&] { return Client.rename(temporary, target); });
        // Servers that refuse to rename over a file: the old copy is set
        // aside, not deleted, so that a whole copy is on the server at every
        // moment. Put back when the new one cannot take its place; left
        // set aside (for a later run to find) only when even that fails.
        if (!result && !result.lost() && Client.connected() && FindListingItem(remoteName)) {
            const std::string aside = folder + platform::files::makeCopyTemporaryName(remoteName);
            if (Call([&] { return Client.rename(target, aside); })) {
                result = Call([&] { return Client.rename(temporary, target); });
                if (!result) {
                    if (!Call([&] { return Client.rename(aside, target); }))
                        return result;  // the upload stays too: either is whole
                } else if (!Call([&] { return Client.deleteFile(aside); })) {
                    // Not a file that can go (a folder of that name): all back as it was.
                    if (Call([&] { return Client.rename(target, temporary); }))
                        Call([&] { return Client.rename(aside, target); });
                    result = {net::FtpOutcome::Refused, 0, "the stored file could not be replaced"};
                }
            }
        }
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
