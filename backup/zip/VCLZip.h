#pragma once

// The archive writer: packs a list of files and folders into a new archive,
// or updates an existing one through a temporary file beside it that
// replaces it with one rename. Deflate through zlib, traditional encryption
// with the component's password, ZIP64 where a value needs it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "backup/model/VolumeProbe.h"
#include "backup/zip/VCLUnZip.h"
#include "backup/zip/ZipDeflateAhead.h"

enum class TZipAction { zaUpdate, zaReplace, zaFreshen };
enum class TUpdateAction { uaReplacing, uaKeeping };

struct TMultiZipInfo {
    std::int64_t BlockSize = 1457600;
    std::int64_t FirstBlockSize = 0;
    std::int64_t SaveOnFirstDisk = 0;
    bool SaveZipInfoOnFirstDisk = false;
    TMultiMode MultiMode = TMultiMode::mmNone;
    bool CheckDiskLabels = true;
    bool WriteDiskLabels = true;
};

using TStartZipInfo = std::function<void(int numFiles, std::uint64_t totalBytes, TEndCentral& endCentral, bool& stopNow)>;
using TStartZipEvent = std::function<void(const std::string& name, TZipHeaderInfo& header, bool& skip)>;
using TEndZipFileEvent = std::function<void(const std::string& name, std::uint64_t uncompressedSize,
                                            std::uint64_t compressedSize, std::uint64_t currentZipSize)>;
using TNoSuchFileEvent = std::function<void(const std::string& name)>;
using TOnRecursingFile = std::function<void(const std::string& name)>;
using TDisposeEvent = std::function<void(const std::string& name, bool& skip)>;
using TUpdateEvent = std::function<void(TUpdateAction action, long long fileIndex)>;
using TZipComplete = std::function<void(int fileCount)>;
using TPrepareNextDisk = std::function<void(int disk)>;
using TStartSpanCopy = std::function<void(const std::string& name, std::uint64_t size)>;

// Whether a new entry of `size` bytes gets its local ZIP64 block before the
// data: when the stored size, or zlib's bound for the deflated size, plus the
// 12-byte encryption header reaches 4 GiB - 1.
bool ReservesLocalZip64(std::uint64_t size, int level, bool store);

class TVCLZip : public TVCLUnZip {
public:
    explicit TVCLZip(TZipServices services = {});
    ~TVCLZip() override;

    // Settings, the multi-part settings and the event handlers of another writer.
    void Assign(const TVCLZip& source);
    void SetZipName(const std::string& name) override;

    // --- properties
    int PackLevel = 6;  // 0 stores every file
    bool Recurse = false;
    bool Dispose = false;
    bool StorePaths() const { return storePaths_; }
    bool RelativePaths() const { return relativePaths_; }
    bool StoreVolumes() const { return storeVolumes_; }
    void SetStorePaths(bool value);      // off also clears RelativePaths and StoreVolumes
    void SetRelativePaths(bool value);   // on also sets StorePaths and Recurse
    void SetStoreVolumes(bool value);    // on also sets StorePaths
    TZipAction ZipAction = TZipAction::zaUpdate;
    TMultiZipInfo MultiZipInfo;
    bool Store83Names = false;  // no short names on Linux: no effect
    std::string TempPath;
    bool SkipIfArchiveBitNotSet = false;
    bool ResetArchiveBitOnZip = false;
    std::vector<std::string> ExcludeList;
    std::vector<std::string> NoCompressList;
    bool AddDirEntriesOnRecurse = false;
    bool IncludeHiddenFiles = false;
    bool IncludeSysFiles = false;
    bool IncludeReadOnlyFiles = true;
    bool IncludeArchiveFiles = true;
    // The folder a path's stored name is made relative to (with RelativePaths);
    // empty: the first RelativePathList line that is a prefix of the path.
    std::function<std::string(const std::string& path)> RootFor;
    // Threads that read and deflate new entries ahead of the writer; 1 or
    // less: the writer does it itself. Encrypted archives are always
    // written by the writer alone.
    int DeflateThreads = 1;
    // How files to zip are read (pread when empty); called from those threads too.
    TZipReadAt ReadAt;

    // Free space and cluster size of the file system a spanned part goes to.
    TVolumeProbe VolumeProbe = TVolumeProbe::system();

    bool GetCheckDiskLabels() const override { return MultiZipInfo.CheckDiskLabels; }
    void SetCheckDiskLabels(bool value) override { MultiZipInfo.CheckDiskLabels = value; }
    TMultiMode GetMultiMode() const override { return MultiZipInfo.MultiMode; }
    void SetMultiMode(TMultiMode value) override { MultiZipInfo.MultiMode = value; }

    // --- events
    TStartZipInfo OnStartZipInfo;
    TStartZipEvent OnStartZip;
    TEndZipFileEvent OnEndZip;
    TNoSuchFileEvent OnNoSuchFile;
    TOnRecursingFile OnRecursingFile;
    TDisposeEvent OnDisposeFile;
    TUpdateEvent OnUpdate;
    TZipComplete OnZipComplete;
    TEncryptEvent OnEncrypt;
    TPrepareNextDisk OnPrepareNextDisk;
    TStartSpanCopy OnStartSpanCopy;
    // Asked once a file's data is written, before its entry is final:
    // false leaves the file out (its entry goes again, and an entry of an
    // archive being updated stays), as for a file that changed while read.
    // `read`: the bytes the entry took of it, `crc` their CRC-32.
    std::function<bool(const std::string& line, std::uint64_t read, std::uint32_t crc)> OnFileRead;
    // How many bytes of a file, as opened, its entry takes (all by default):
    // a caller that looked at it before may stop at the size it saw.
    std::function<std::uint64_t(const std::string& line, const struct stat& opened)> ReadLimit;

    // Packs FilesList into ZipName; the count of files added or replaced.
    // FilesList is empty afterwards. Any exception leaves the archive as it was.
    int Zip();
    // Copies the entries of the archive `from` stored under `names` into
    // ZipName (which exists) beside its own, as they are: a file this run
    // could not read keeps the copy an earlier archive holds. The names
    // copied; an entry ZipName holds already is not, nor one whose data does
    // not read back to its CRC under Password (named in `damaged`). Throws as
    // Zip does.
    std::vector<std::string> CarryEntries(const std::string& from, std::set<std::string> names,
                                          std::vector<std::string>* damaged = nullptr);
    // TempPath when that folder exists, else the system's temporary folder.
    std::string GetTempFolder() const;

    // The name `path` is stored under, with the current settings (no leading "/").
    std::string StoredNameOf(const std::string& path) const;

private:
    struct Operation;
    friend struct Operation;

    struct CarryFrom {
        std::string from;
        std::set<std::string> names;
        std::vector<std::string> carried;
        std::vector<std::string> damaged;
    };
    std::optional<CarryFrom> carry_;  // during CarryEntries

    bool storePaths_ = false;
    bool relativePaths_ = false;
    bool storeVolumes_ = false;
};
