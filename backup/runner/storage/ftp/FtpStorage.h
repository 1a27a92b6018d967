#pragma once

// The storage of a task whose destination is a folder on an FTP server: one
// connection for the whole run (connected again when it drops), remote
// folders like the source folders, a per-file decision whether to upload,
// uploads of files, archives and the index file, the index download, the
// traffic log, and the dated versions and obsolete files on the server.
//
// An upload goes to a temporary name beside its target and is renamed into
// place only once it is whole, so a cut transfer never replaces a stored
// file. Deletes and renames stay inside the destination root or the
// versions or archive folder the task names.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backup/model/FileUtils.h"
#include "backup/runner/storage/DatedNames.h"
#include "backup/runner/flow/StoreDecision.h"
#include "backup/runner/flow/StoreFlow.h"
#include "backup/runner/flow/StoreTarget.h"
#include "backup/runner/storage/Storage.h"
#include "platform/net/FtpClient.h"

// A block the control connection sends, with the argument of every PASS and
// ACCT command line (up to its CR LF) replaced by twelve asterisks; nothing
// else changes.
std::string MaskFtpCommands(std::string_view block);

// What a run connects with: the task's server, log-in, mode and proxy.
platform::net::FtpConnectSettings FtpConnectSettingsOf(const TTask& task);

class TFtpStorage : public TCustomStorage, private TStoreTarget {
public:
    TFtpStorage(TTask& task, TRunContext& run);
    // Ends the session with QUIT; a drop from then on starts no connect loop.
    ~TFtpStorage() override;

    bool Open() override;
    void Close() override;
    bool PrepareFolderForward(const std::string& folder) override;
    bool PrepareFolderBackward(const std::string&) override { return false; }
    bool ProcessFileForward(const std::string& file) override;
    bool ProcessFileBackward(const std::string&) override { return false; }
    bool StoreFileEncrypted(const std::string& file, std::string& temporary) override;
    bool StoreIndexFile(const std::string& indexFile, TIndexSide side) override;
    bool StoreSingleArchive(std::string& temporary) override;
    bool StoreFileArchive(const std::string& file, std::string& temporary) override;
    bool StoreSingleArchiveEncrypted(std::string& temporary) override;
    bool FetchReplacedArchive(bool encrypted, std::string& path, bool& copied) override;
    bool KeepReplacedArchive(bool encrypted) override;
    void GetSingleArchivePath(std::string& path) override;
    void GetFileArchivePath(const std::string& file, std::string& path) override;
    bool FetchIndexFile(const std::string& name, std::string& path, TIndexSide side) override;
    bool PrepareIndexUpload(const std::string& name, std::string& path, TIndexSide side) override;
    bool DeleteIndexFile(TIndexSide side) override;
    bool SaveFileVersion(const std::string& file, int& errorCode) override;
    // A dated copy about to be made: its path (empty when none), its
    // folder, and the file's copies there before it (when that folder's
    // listing was had), for the quota once the copy is in place.
    struct TRemoteDated {
        std::string path;
        std::string base;
        std::vector<std::string> copies;
        bool listed = false;
        // Copies of files of several folders lie there side by side.
        bool shared = false;
    };
    // SaveFileVersion without the quota, telling the version in `setAside`
    // (an empty path when none was made), so that a file not replaced after
    // all can be put back, and the quota kept once it is replaced.
    bool SetVersionAside(const std::string& file, int& errorCode, TRemoteDated& setAside);
    void TrimRemoteVersions(const TRemoteDated& version);
    void DeleteObsoleteFiles(TIndexSide side) override;
    std::string DestinationPath(const std::string& sourceFile) override;
    // Whether the server holds the file, and its size where the listing gives one (no date).
    TFileFacts DestinationFileFacts(const std::string& path) override;
    // The dated paths on the server; empty when their folder cannot be made
    // (the run then stops).
    virtual std::string MakeRemoteObsoletePath(const std::string& path, const std::string& root);
    virtual std::string MakeRemoteVersionPath(const std::string& path);

    // ---- Connection ----

    bool TryConnect();
    // The connect loop; true when connected at its end.
    bool Connect();
    bool IsConnected() const { return Client.connected(); }
    void FtpDisconnected();

    // ---- Folders ----

    // CWD and LIST; the folder becomes CurrentFolder.
    bool ChangeRemoteDir(const std::string& folder);
    bool MakeRemoteDirs(const std::string& folder);
    // Creates the folder (ending inside it), with retries; a final failure stops the run.
    bool ForceRemoteDir(const std::string& folder);
    // Enters the folder, creating it when needed; false when it could not be entered.
    bool EnterRemoteDir(const std::string& folder);
    std::string GetRemoteCurrentDir();
    // Why the server cannot be given the folder's path as it is (empty when
    // it can): a line break, a name that is not UTF-8 where the server takes
    // UTF-8 only, a backslash where the server was found to separate by it.
    std::string FolderNameRefusal(const std::string& folder) const;
    std::string FolderLeftOutReason(const std::string& folder) override;
    const std::string& GetCurrentFolder() const { return CurrentFolder; }

    // ---- Files ----

    // Uploads the local file into the current remote folder under the name;
    // what went wrong otherwise. A write time other than 0 is the copy's date
    // on the server from the moment it has its name. `placing` is asked
    // once the upload is whole, before it takes the name; where it answers
    // false the upload goes (outcome Stopped) and the name keeps what it had.
    platform::net::FtpResult PutFile(const std::string& localFile, const std::string& remoteName,
                                     std::int64_t writeTime = 0, const std::function<bool()>& placing = {});
    // PutFile within the task's retries: a store cut by a lost connection
    // (or put off by a 4xx reply) is sent again once the connection is back.
    // Each failure is one error line with the reason, shown with the names
    // given; an upload `placing` refused is none.
    bool PutFileWithRetries(const std::string& localFile, const std::string& remoteName, const std::string& shownFrom,
                            const std::string& shownTo, std::int64_t writeTime = 0,
                            const std::function<bool()>& placing = {});
    bool GetFile(const std::string& remoteName, const std::string& localPath);
    // Whether what lies under the name (in the current remote folder, or a
    // whole path) is what the store saw there (by its size: one SIZE
    // question); true where the server cannot say.
    bool TargetAsSeen(const std::string& remoteName, const TFileFacts& seen);
    bool DeleteRemoteFile(const std::string& path);
    // The same; `reason` says why it was not deleted.
    bool DeleteRemoteFile(const std::string& path, std::string& reason);
    bool RemoveRemoteDir(const std::string& folder);
    bool RenameRemote(const std::string& from, const std::string& to);
    const platform::net::FtpListItem* FindListingItem(const std::string& name) const;
    // -1 when the listing gives no size, also when the name is missing.
    std::int64_t GetRemoteFileSize(const std::string& name) const;
    // Whether the server gives a file's date and takes one (MDTM and MFMT):
    // only then does a stored copy's date stand for its source's, as the
    // upload set it. Asked once per connection.
    bool ServerKeepsDates();
    // A file's date in the current folder, in seconds since 1970; none where
    // the server does not give it.
    std::optional<std::int64_t> RemoteFileTime(const std::string& name);
    // Gives the file just stored in the current folder its source's date
    // (`writeTime`: nanoseconds since 1970).
    void SetRemoteFileTime(const std::string& name, std::int64_t writeTime);
    bool RemoteFileExists(const std::string& path);
    // A move's run archive gets a free name where the wanted one is taken
    // (the work file is renamed to it); false, with a line, when it cannot.
    bool TakeOwnArchiveName(std::string& temporary, std::string& shown);
    // Where the run's one encrypted archive is uploaded to.
    std::string EncryptedArchivePath() const;
    // Where the run's one archive, encrypted or not, lies on the server.
    std::string RunArchivePath(bool encrypted);

    // ---- Versions and obsolete files ----

    bool ProcessObsoleteFile(const std::string& path, TIndexSide side);
    bool DeleteEmptyObsoleteDirs(const std::string& folder);
    bool IsRemoteDirEmpty(const std::string& folder);

    // The remote destination root, a "/" path ending in "/".
    std::string RemoteRoot() const;

protected:
    platform::net::FtpClient Client;
    std::int32_t ConnectAttempts = 0;
    bool Connecting = true;
    std::string CurrentFolder;

private:
    enum class TExistence { No, Yes, Unknown };

    template <class Operation>
    platform::net::FtpResult Call(Operation&& operation);
    platform::net::FtpConnectSettings ConnectSettings() const;
    void LogTraffic(platform::net::FtpDirection direction, std::string_view block);
    int Report(TLogType type, TAlertKind kind, const std::string& text, const std::string& buttons = "CS");
    bool PauseBeforeRetry(int seconds);
    static bool Retryable(const platform::net::FtpResult& result);
    TExistence RemoteExistence(const std::string& path);
    bool InsideRoots(const std::string& path) const;
    // After a CWD to a path holding a backslash: whether the server's
    // current folder is that path, not one it split at the backslash.
    bool EnteredAsNamed(const std::string& folder);
    // Whether the current folder's listing holds the name as it was sent.
    bool ListedAsSent(const std::string& name);
    std::string BackwardIndexPath() const;
    // `source`: the file the work file was made of, which its lines name;
    // empty for the run's one archive.
    bool StoreTemporary(std::string& temporary, const std::string& shownTarget, const std::string& folder,
                        const std::string& source = {});
    void RemoveTemporary(const std::string& path);
    // Uploads of the name to its temporaries that a killed run left in the
    // folder held (those the listing shows and the index does not hold).
    void RemoveUploadLeftovers(const std::string& remoteName);
    void RemoveLeftTemporaries();
    void DatedFolderFailed(const std::string& base, bool version);
    std::string DatedRemotePath(const std::string& base, const std::string& path, std::string_view word);
    TRemoteDated RemoteVersionTarget(const std::string& path);
    TRemoteDated RemoteObsoleteTarget(const std::string& path, const std::string& root);
    TRemoteDated PlaceRemoteDated(const std::string& base, const std::string& path, std::string_view word);
    // The quota of the copy's file, the copy now in place among them.
    void TrimRemoteDated(const TRemoteDated& dated, int keep, const std::string& line);

    // The store flow's steps (TStoreTarget).
    std::optional<TFileFacts> LookAtCopy(const TStorePlace& place, const TFileFacts* known) override;
    bool CopyThere(const TStorePlace& place) override;
    bool CompleteLook(const TStorePlace& place, TStoredCopy& copy, bool recorded) override;
    bool SetAside(const TStorePlace& place, bool exists, bool conflict, TSetAside& aside) override;
    void PutBack(const TStorePlace& place, TSetAside& aside) override;
    void TrimVersions(const TStorePlace& place, bool existed, const TSetAside& aside) override;
    std::optional<TReadTaken> ReadTaken(const TStorePlace&) override { return putSent_; }
    bool Put(const TStorePlace& place, const TFileFacts& source, const TFileFacts& seen, const TBeforeNamed& placing,
             bool& sourceLeft) override;
    void UploadFailed(const TStorePlace& place, const std::string& reason);

    TStoreFlow flow_;
    // The folder the session is in and whose listing is held; empty when unknown.
    std::string serverFolder_;
    std::vector<platform::net::FtpListItem> listing_;
    std::vector<std::string> listedTemporaries_;  // the names of copies in progress in listing_
    std::vector<std::string> leftTemporaries_;  // to delete once the connection allows
    bool storingIndex_ = false;  // the index is being uploaded (also for a stopped run)
    std::set<std::string> unmarkedSaid_;  // shared folders whose quota was said to hold no more
    TDatedSerials datedSerials_;
    std::optional<bool> serverDates_;  // ServerKeepsDates, once asked on this connection
    std::optional<bool> backslashNames_;  // false once the server split a name at a backslash
    bool folderRefused_ = false;  // the last CWD of ChangeRemoteDir got a negative reply
    std::optional<TFileFacts> putSeen_;  // what the store under way saw under its name
    std::optional<TFileFacts> putSource_;  // and its source as looked at: sent no further
    std::optional<TReadTaken> putSent_;  // what its upload sent
    bool destroying_ = false;
    bool keepReplacedArchive_ = false;  // the run's archive goes beside the stored one (KeepReplacedArchive)
    bool reentering_ = false;
};
