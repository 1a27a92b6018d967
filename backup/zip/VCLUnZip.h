#pragma once

// The archive component: names an archive, reads its central directory into
// entries, serves the comments, finds the parts of multi-part archives and
// carries the cancel and progress machinery that the writer builds on.
// One instance serves one thread, the one that calls it; only the cancel
// request may come from another.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backup/zip/ZipCrypt.h"
#include "backup/zip/kpZipObj.h"
#include "platform/files/Drives.h"

namespace platform::ui {
class MessageBoxes;
class FileChooser;
}  // namespace platform::ui

enum class TIncompleteZipMode { izAssumeMulti, izAssumeBad, izAssumeNotAZip };
enum class TBlockMode { bmStandard, bmClassic };
enum class TMultiMode { mmNone, mmSpan, mmBlocks };
enum class TSplitPartType { spFirst, spMiddle, spLast };
enum class TSkipReason {
    srBadPassword = 0,
    srNoOverwrite = 1,
    srFileOpenError = 2,
    srCreateError = 3,
    srExcludeList = 4,
    srArchiveBitNotSet = 5,
    srNoFileToFreshen = 6,
    srSkippedInStartZip = 7,
};
enum class TOverwriteMode { Prompt, Always, Never };

// Message-box styles of HandleMessage (the Windows values).
inline constexpr unsigned kMbOk = 0x00, kMbOkCancel = 0x01, kMbYesNo = 0x04, kMbIconError = 0x10,
                          kMbIconQuestion = 0x20, kMbIconWarning = 0x30, kMbIconInformation = 0x40;
// Answers of HandleMessage.
inline constexpr int kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7;

using TFilePercentDone = std::function<void(int percent)>;
using TTotalPercentDone = std::function<void(int percent)>;
using TSkippingFile = std::function<void(TSkipReason reason, const std::string& name, int fileIndex, bool& retry)>;
using TIncompleteZip = std::function<void(TIncompleteZipMode& mode)>;
using TGetNextDisk = std::function<void(int nextDisk, std::string& name)>;
using TFileNameForSplitPartEvent = std::function<void(std::string& name, int partNumber, TSplitPartType type)>;
using THandleMessageEvent =
    std::function<void(int messageId, const std::string& msg1, const std::string& msg2, unsigned flags, int& answer)>;

// What the component may show. Without them a "?" name and HandleMessage answer
// Cancel, so a worker thread never opens a window.
struct TZipServices {
    std::shared_ptr<platform::ui::MessageBoxes> messageBoxes;
    std::shared_ptr<platform::ui::FileChooser> fileChooser;
    // The kind of drive that holds a path (span mode for removable drives); empty: the mount table.
    std::function<platform::files::DriveKind(const std::string& path)> driveKindOf;
};

class TVCLUnZip {
public:
    explicit TVCLUnZip(TZipServices services = {});
    virtual ~TVCLUnZip();
    TVCLUnZip(const TVCLUnZip&) = delete;
    TVCLUnZip& operator=(const TVCLUnZip&) = delete;

    // Settings and event handlers of another component.
    void Assign(const TVCLUnZip& source);

    // --- properties
    const std::string& ZipName() const { return zipName_; }
    // "...?" asks for the archive; another name forgets the old archive's directory and comment.
    virtual void SetZipName(const std::string& name);
    const std::string& DestDir() const { return destDir_; }
    void SetDestDir(const std::string& folder);
    const std::string& RootDir() const { return rootDir_; }
    void SetRootDir(const std::string& folder);
    std::vector<std::string> RelativePathList;
    TZipSortMode SortMode = TZipSortMode::ByNone;
    std::vector<std::string> FilesList;
    void SetFilesList(const std::vector<std::string>& files) { FilesList = files; }
    TIncompleteZipMode IncompleteZipMode = TIncompleteZipMode::izAssumeMulti;
    bool KeepZipOpen = false;
    // Gates the cancel checks of long loops (nothing is pumped: a worker has no message queue).
    bool DoProcessMessages = true;
    bool FlushFilesOnClose = false;
    TBlockMode BlockMode = TBlockMode::bmStandard;
    TOEMConvert OEMConvert = TOEMConvert::oemAlways;
    int ThisVersion() const { return 306; }
    int ThisBuild() const { return 1; }
    void SetThisVersion(int) {}
    void SetThisBuild(int) {}
    virtual bool GetCheckDiskLabels() const { return checkDiskLabels_; }
    virtual void SetCheckDiskLabels(bool value) { checkDiskLabels_ = value; }
    virtual TMultiMode GetMultiMode() const { return multiMode_; }
    virtual void SetMultiMode(TMultiMode value) { multiMode_ = value; }
    // Extraction settings: kept and copied only (nothing here extracts).
    bool RecreateDirs = false;
    TOverwriteMode OverwriteMode = TOverwriteMode::Prompt;
    bool DoAll = false;
    bool RetainAttributes = true;
    bool ReplaceReadOnly = false;
    // Non-empty: the writer encrypts with it.
    std::string Password;

    // --- events
    TFilePercentDone OnFilePercentDone;
    TTotalPercentDone OnTotalPercentDone;
    TSkippingFile OnSkippingFile;
    TIncompleteZip OnInCompleteZip;
    TGetNextDisk OnGetNextDisk;
    TFileNameForSplitPartEvent OnFileNameForSplitPart;
    THandleMessageEvent OnHandleMessage;

    // --- operations
    void OpenArchive();
    void CloseArchive();
    void ClearArchive();
    std::size_t EntryCount() const { return directory_ ? directory_->Count() : 0; }
    // The entry at `index` of the entry view (SortMode order); reads the directory when none is held.
    const TZipHeaderInfo& Entry(long long index);
    platform::TDateTime GetFileDateTime(long long index);
    std::string GetFileComment(long long index);
    void SetFileComment(long long index, const std::string& text);
    std::string GetArchiveComment();
    void SetArchiveComment(const std::string& text);
    void SortEntries(TZipSortMode mode);
    // May be called from any thread; the running operation stops at its next check.
    void CancelOperation() { cancel_ = true; }
    int HandleMessage(int messageId, const std::string& msg1, const std::string& msg2, unsigned flags);

    // --- state for the writer and for tests
    const TEndCentral& EndCentral() const { return endCentral_; }
    int CurrentPart() const { return currentPart_; }
    int NumberOfParts() const { return numberOfParts_; }
    bool DirectoryRebuilt() const { return rebuilt_; }
    // The name of part `number` (1-based) of a block-split archive, before any handler.
    std::string DefaultPartName(int number, bool last) const;
    // The name earlier versions gave a part that is not the last ("m.zip.z01").
    std::string FormerPartName(int number) const;

protected:
    // Raises EUserCanceled "User Aborted Operation" when a cancel was asked for.
    void CheckCancel();
    void ReadDirectory();
    // Rebuilds the directory from the local headers; false when none is found.
    bool RebuildFromLocalHeaders();
    void OpenPart(int number);
    void BuildEntryView();
    std::string PartBaseName() const { return partBaseName_; }
    std::optional<std::int64_t> ArchiveFileDate(const std::string& path) const;

    TZipServices services_;
    std::string zipName_;
    std::string destDir_;
    std::string rootDir_;
    std::string partBaseName_;
    bool checkDiskLabels_ = true;
    TMultiMode multiMode_ = TMultiMode::mmNone;

    TZipCrypt crypt_;
    std::unique_ptr<TZipSwitchStream> archive_;
    std::shared_ptr<TSortedZip> directory_;
    std::shared_ptr<TSortedZip> view_;
    TEndCentral endCentral_;
    std::optional<std::int64_t> fileDate_;  // nanoseconds since 1970 of the archive read
    int currentPart_ = 0;
    int numberOfParts_ = 1;
    std::atomic<bool> cancel_{false};
    bool busy_ = false;
    bool readingDirectory_ = false;
    bool rebuilt_ = false;
};
