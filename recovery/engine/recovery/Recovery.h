#pragma once

// Copies the found objects the user selected out of the volume being
// analysed into files of a destination folder, recreating their folder paths
// and file times; "Try to open" recovers into a private temporary folder and
// opens the last file with the desktop's opener. Each run has a thread of
// its own at the lowest priority; the progress dialog polls the counters.
//
// Finds of the sector search have no size of their own: a size rule chosen
// once per file, per type or for all files gives them one.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "recovery/engine/common/FileHandle.h"
#include "recovery/engine/filesystem/FileSystem.h"
#include "recovery/engine/common/FoundObject.h"
#include "recovery/engine/recovery/LiveFileNames.h"
#include "recovery/engine/recovery/RecoveryFileInfo.h"
#include "recovery/engine/recovery/RecoveryFolders.h"
#include "recovery/engine/recovery/RecoveryRunBound.h"
#include "recovery/engine/common/SizeRule.h"
#include "recovery/engine/image/UnreadableSectors.h"
#include "recovery/engine/recovery/RecoveryHost.h"

namespace recovery {

class CVolume;

inline constexpr std::size_t kRecoveryChunkSize = 2 * 1024 * 1024;

// What the progress dialog shows of a listed object.
struct RecoveryItemText {
    std::string name;
    std::int64_t size = -1;
};

// What the copy of one file came to.
struct FileCopyResult {
    std::uint64_t position = 0;  // bytes position reached; 0 when the file was not kept
    bool complete = false;       // copied to its end (short reads included)
    bool stopped = false;        // a stop cut it short: the file was taken back
    bool writeFailed = false;    // the destination refused its bytes: the file was taken back
    // Bytes of the data that could not be read, sorted: zeros in the file,
    // or past its end where the data could not be read on.
    std::vector<ByteRange> unreadable;
};

class CRecovery {
public:
    explicit CRecovery(RecoveryHost& computer);
    virtual ~CRecovery();  // stops and waits for a run
    CRecovery(const CRecovery&) = delete;
    CRecovery& operator=(const CRecovery&) = delete;

    // The objects of the current volume to recover; the user interface
    // fills them before each run (not while one runs).
    void SetItems(std::vector<FoundObject*> items);
    const std::vector<FoundObject*>& Items() const { return items_; }

    // Starts a run into the settings' destination folder on the current
    // volume; false when a run is still going or there is no volume. An
    // unattended run asks no size: a find that no remembered rule sizes
    // gets its type's default size. The run takes the live files of its
    // list first, then the deleted files and finds, each group in order.
    bool StartRecovery(bool unattended = false);
    // Clears the recovery flag; the run ends after the chunk it copies.
    void Stop();
    // The user's abort: a stop after which the last run counts as stopped
    // even when its last file was done before it came.
    void Abort();
    // While held, the run waits before its next file (a question about
    // stopping it is open); a stop ends the wait too.
    void Hold();
    void Resume();
    // Whether the run is waiting for Resume before its next file.
    bool WaitingWhileHeld() const;
    // True until the run's thread has ended (the dialog polls it).
    bool Running() const { return running_.load(); }
    // Waits for the run's thread to end.
    void Wait();

    // 1 when `path` may take recovered files: it does not lie on the storage
    // of the volume being recovered, or the user chose another folder (which
    // then is in `path`); 0 when the user declined.
    bool CheckDestinationDrive(std::string& path);
    // Makes every missing folder of the path, top first; whether it is then
    // an existing folder.
    bool CreateFolderPath(const std::string& path);
    // Sizes and copies one object into `folder` (or the settings'
    // destination folder), followed by its folder path when the run keeps
    // the folder structure; true when the file was copied to its end.
    // Nothing already there is replaced: a name in use gets the next free
    // numbered name.
    bool RecoverItem(FoundObject& object, const std::optional<std::string>& folder);
    // Copies the first `size` bytes of the current file's object into
    // `output`, the new file `name` inside the open folder (its temporary
    // name). A file a stop cuts short is removed: no part of a file is left
    // as if it were whole.
    FileCopyResult FileRecovery(RecoveryFileInfo& file, CFileHandle& output, int folder, const std::string& name,
                                std::uint64_t size);

    // What the progress dialog reads.
    std::uint64_t TotalSize() const { return totalSize_.load(); }
    std::int32_t CurrentIndex() const { return currentIndex_.load(); }
    std::int32_t RecoveredCount() const { return recoveredCount_.load(); }
    // Files copied to their end by every run of this object (the process's
    // total: the program keeps one object).
    std::int32_t RecoveredTotal() const { return recoveredTotal_.load(); }
    // Where those files were written, in the order written: the one at
    // index n is the (n + 1)-th of RecoveredTotal.
    std::vector<std::string> RecoveredPathsSince(std::size_t first) const;
    const RecoveryFileInfo& CurrentFile() const { return currentFile_; }
    // The files every run of this object left out, each with the reason
    // in words, in the order met (the log has a line for each as well).
    enum class LeftOutBy {
        Source,       // what the disk holds or what the user answered
        Destination,  // the destination folder could not take it (a full disk, say)
        Stop,         // a stop cut it short or came before it was tried
    };
    struct NotRecovered {
        std::string name;
        std::string reason;
        LeftOutBy by = LeftOutBy::Source;
    };
    std::vector<NotRecovered> NotRecoveredSince(std::size_t first) const;
    std::size_t NotRecoveredTotal() const;
    // The files every run of this object kept with unreadable parts, in the
    // order written: neither recovered whole nor left out, they are counted
    // apart, and a run that writes one ends as failed.
    struct Damaged {
        std::string name;
        std::string path;                   // where it was written
        std::vector<ByteRange> unreadable;  // bytes of its data
    };
    std::vector<Damaged> DamagedSince(std::size_t first) const;
    std::size_t DamagedTotal() const;
    // Name and size of the listed object at `index`, read under its store's
    // lock while the last run's volume is held; nothing for an index outside
    // the list or an empty entry.
    std::optional<RecoveryItemText> DescribeItem(std::int32_t index) const;

    // Whether the last run was stopped before its end, or aborted by the user.
    bool LastRunStopped() const { return lastRunStopped_.load(); }
    // Runs the user aborted, over the object's life.
    std::int32_t AbortedTotal() const { return abortedTotal_.load(); }

    // The rule chosen for all files, kept for the process.
    SizeRule GlobalSizeRule() const { return globalRule_.load(); }
    std::int32_t GlobalCustomSizeKb() const { return globalCustomKb_.load(); }

protected:
    // Takes the current volume and the total and starts `body`.
    bool start(std::function<void()> body, bool clearCount);
    void RecoverToFolderThread();
    // Recovers the items in order while the recovery flag stays set; false
    // when a stop ended the run before every item was done.
    bool recoverItems(const std::string& folder);
    // Waits while the run is held; false when a stop came.
    bool waitWhileHeld();
    // The run's last lines: stopped, not completed (files the destination
    // could not take), ended with files left out, or completed; and the
    // files recovered.
    void logEnd(bool stopped);
    RecoveryHost& computer() { return computer_; }
    const std::shared_ptr<CVolume>& sourceVolume() const { return volume_; }

private:
    // Drops, each with an error, the listed objects the run's volume does not hold.
    void refuseForeignItems();
    bool sizeRawFind(FoundObject& object);
    // The destination folder of the source folder `relative` below `root`,
    // made where missing; nothing (and a log line) when it cannot be made.
    std::optional<RecoveryFolders::Folder> openFolder(const std::string& root, const std::string& relative);
    // A file being written: under its temporary name until whole.
    struct PendingFile {
        std::string name;       // the object's name made safe
        std::string temporary;  // what it is written under
        std::string planned;    // the free name it would take now
        bool besideLive = false;  // a deleted file that leaves the name to a live one
    };
    // Creates the object's file in the open folder (`relative` below the
    // root) under a temporary name.
    std::optional<PendingFile> createFile(const FoundObject& object, int folder, const std::string& relative,
                                          const std::string& folderPath, CFileHandle& output);
    // Gives the whole file its name or the next free numbered one (never
    // replacing anything); the name it got, or nothing (the file removed,
    // logged, and the object named as not recovered).
    std::optional<std::string> nameFile(const FoundObject& object, int folder, const std::string& folderPath,
                                        const PendingFile& file);
    // Whether the destination folder has room for the `written` bytes of a
    // file that is not live; false (logged, and the object named as not
    // recovered) when it has not.
    bool roomFor(const FoundObject& object, int folder, std::uint64_t written);
    void notRecovered(const FoundObject& object, std::string reason, LeftOutBy by = LeftOutBy::Source);
    // Lists the items from `first` on that the run did not reach.
    void listUntried(std::size_t first);
    // Takes `stored` bytes of a live file's data from what the run may still
    // write (those of a record the run counted before only past what it
    // counted); false (logged, and the object named as not recovered) when
    // they pass it. Deleted files pass.
    bool withinRunBound(const FoundObject& object, std::uint64_t stored);

    RecoveryHost& computer_;
    std::vector<FoundObject*> items_;
    std::shared_ptr<CVolume> volume_;
    std::atomic<std::uint64_t> totalSize_{0};
    std::atomic<std::int32_t> currentIndex_{0};
    std::atomic<std::int32_t> recoveredCount_{0};
    std::atomic<std::int32_t> recoveredTotal_{0};
    std::atomic<bool> unattended_{false};
    std::atomic<SizeRule> globalRule_{SizeRule::None};
    std::atomic<std::int32_t> globalCustomKb_{0};
    RecoveryFileInfo currentFile_;
    // Per destination folder and name, the number its next file of that
    // name tries first (1: the name itself), so many files of one name cost
    // no search. By folder, so that a short name needs no copy of the path.
    std::map<std::string, std::map<std::string, int>> nextNumber_;
    // Made once a run, at its first deleted file.
    LiveFileNames liveNames_;
    // The file being copied was cut short by a stop (recovery thread only).
    bool stoppedInFile_ = false;
    // Files of this run the destination could not take.
    std::int32_t destinationFailures_ = 0;
    // The files left out and kept damaged before this run, so its end counts its own.
    std::size_t notRecoveredAtStart_ = 0;
    std::size_t damagedAtStart_ = 0;
    std::atomic<bool> lastRunStopped_{false};
    std::atomic<std::int32_t> abortedTotal_{0};
    // Recovered files go below their source folder's path (the setting, read as a run starts).
    bool keepFolders_ = true;
    mutable std::mutex holdMutex_;
    std::condition_variable holdChanged_;
    bool held_ = false;
    bool waitingWhileHeld_ = false;
    RecoveryFolders folders_;
    RecoveryRunBound runBound_;
    // Destination folders this run cleared of a killed run's temporary files.
    std::set<std::string> sweptFolders_;
    // Objects this run took: one listed twice is written once.
    std::set<const FoundObject*> takenThisRun_;
    // The files left out and those written, which the windows read while a run adds to them.
    mutable std::mutex listsMutex_;
    std::vector<NotRecovered> notRecovered_;
    std::vector<Damaged> damaged_;
    std::vector<std::string> recoveredPaths_;
    std::unique_ptr<std::uint8_t[]> buffer_;  // kRecoveryChunkSize; filled before it is read
    std::atomic<bool> running_{false};
    std::thread thread_;
};

// "Try to open": recovers into one private folder per process inside the
// temporary folder and opens the last recovered file.
class CTryOpenRecovery final : public CRecovery {
public:
    explicit CTryOpenRecovery(RecoveryHost& computer);
    ~CTryOpenRecovery() override;

    bool StartTryOpen();
    // Asks whether to delete the files "Try to open" made and on Yes removes
    // them and their folder; true.
    bool DeleteTempFiles();
    // Removes them without asking (the session ends: nobody is left to ask).
    void RemoveTempFiles();

    std::vector<std::string> TempFiles() const;
    std::filesystem::path PrivateFolder() const;

private:
    void TryOpenThread();
    // The temporary folder of the settings, or the system's.
    std::string temporaryFolder();
    std::optional<std::filesystem::path> privateFolderIn(const std::string& temporary);
    // Removes the private folders that processes of this user which have
    // ended (killed, crashed) left in the temporary folder.
    static void RemoveDeadProcessesFolders(const std::string& temporary);

    mutable std::mutex mutex_;  // temp files and private folder
    std::vector<std::string> tempFiles_;
    std::filesystem::path privateFolder_;
    std::vector<std::filesystem::path> privateFolders_;
};

}  // namespace recovery
