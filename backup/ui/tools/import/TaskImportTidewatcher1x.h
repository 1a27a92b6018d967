#pragma once

// The projects of the old product's version 1.x, read from its projects
// file and turned into new tasks. The file is outside input: every length
// and count is checked against what is left before it is used, and a
// damaged file leaves the reader without projects.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "backup/model/TaskTypes.h"
#include "backup/ui/tools/import/ImportReader.h"
#include "backup/ui/tools/import/OldTaskParts.h"

class MemIniFile;

inline constexpr std::string_view kTidewatcher1xSignature = "Hollin Forge Tidewatcher v. 1\x1b";
inline constexpr std::int32_t kTidewatcher1xMaxCount = 1000;

enum TTidewatcher1xKind : std::uint8_t {
    btSimpleCopy, btExactCopy, btMove, btCompress, btExactCompress, btSynchronize,
};
enum TTidewatcher1xStartMode : std::uint8_t { shManual, shShellNotify, shInternalScheduleList, shMsSchedule };
enum TTidewatcher1xDeleteKind : std::uint8_t { pdkDelete, pdkRecycle, pdkArchive };

// A record that runs past the end of the file, or a length that cannot be.
class TProjectsFileDamaged : public std::runtime_error {
public:
    TProjectsFileDamaged() : std::runtime_error("projects file damaged") {}
};

// A list longer than the limit: its line is in the log, nothing more is read.
class TProjectsReadingStopped : public std::runtime_error {
public:
    TProjectsReadingStopped() : std::runtime_error("projects file reading stopped") {}
};

// Reads the file's records from bytes in memory; every read checks what is
// left and throws TProjectsFileDamaged when it is not there.
class TTidewatcherStream {
public:
    explicit TTidewatcherStream(std::string_view bytes) : bytes_(bytes) {}
    std::size_t Position() const { return position_; }
    std::size_t Left() const { return bytes_.size() - position_; }
    std::string_view ReadBytes(std::size_t count);
    std::int32_t ReadInt32();
    bool ReadBool8();
    // An int32 length and that many Windows-1252 bytes, as UTF-8.
    std::string ReadString();

private:
    std::string_view bytes_;
    std::size_t position_ = 0;
};

// How the reader knows the reading time and the locale of dates and times.
struct TTidewatcher1xContext {
    platform::TDateTime Now = 0;
    std::string LocaleName;  // empty: the system's
};

class TTidewatcherFilterItem {
public:
    explicit TTidewatcherFilterItem(const TTidewatcher1xContext& context);
    TTaskFilterItem Settings;
    void LoadFromStream(TTidewatcherStream& stream, const TTidewatcher1xContext& context);
};

class TTidewatcherScheduleItem {
public:
    explicit TTidewatcherScheduleItem(const TTidewatcher1xContext& context);
    TTaskScheduleItem Settings;
    void LoadFromStream(TTidewatcherStream& stream, const TTidewatcher1xContext& context);
};

class TImportItemTidewatcher1x : public TImportItem {
public:
    using TTidewatcherFiltersList = std::vector<TTidewatcherFilterItem>;
    using TTidewatcherScheduleList = std::vector<TTidewatcherScheduleItem>;

    std::string Name;
    std::string ID;
    TTidewatcher1xKind Kind = btSimpleCopy;
    std::string Source;
    bool IncludeSubfolders = true;
    std::string Destination;
    TTidewatcherFiltersList Filters;
    TTidewatcher1xStartMode StartMode = shManual;
    TTidewatcherScheduleList Schedule;

    // "FoldersMonitorOptions": file and folder names, size and last write
    // watched, 30 seconds of wait.
    TOldFoldersMonitor FoldersMonitor{true, true, false, true, true, false, 30};
    bool DoWait = true;

    // "Options"
    TOldTaskOptions Options;
    bool VersionsKeep = false;
    std::string VersionsFolder = "%destination%File Versions Archive";
    std::int32_t VersionsFilesNum = 0;
    TTidewatcher1xDeleteKind ArchiveDeleteKind = pdkRecycle;
    std::string ArchiveFolder = "%destination%Deleted Files Archive";
    std::int32_t ArchiveKeepDeletedFilesNum = 0;
    std::int32_t ZipCompression = 7;
    std::string ZipPsw;

    // One record from the stream's position. Unknown kinds and start modes
    // add a line and keep their defaults. A list count above the limit adds
    // its line and throws TProjectsReadingStopped.
    void LoadFromStream(TTidewatcherStream& stream, std::vector<std::string>& log,
                        const TTidewatcher1xContext& context);

    int GetSourceFoldersCount() const;
    // With a trailing separator ("\" for a path in Windows form, else "/").
    std::string GetSourceFolder(int index) const;
    bool GetSourceIncludeSubfolders(int index) const;
    std::string GetStrType() const;
    std::string GetStrCompress() const;

    std::string TaskName() const override { return Name; }
    TImportPreview Preview() const override;
    std::unique_ptr<TTask> CreateTaskForImport() const override;
};

class TImportDataTidewatcher1x : public TImportReader {
public:
    using TTidewatcherProjectsList = std::vector<std::unique_ptr<TImportItemTidewatcher1x>>;
    using Clock = std::function<platform::TDateTime()>;

    // Reading time from the clock (the system's by default); dates and times
    // in the named locale (the system's when empty).
    explicit TImportDataTidewatcher1x(Clock clock = nullptr, std::string localeName = {});

    TTidewatcherProjectsList Items;

    // Reads the file's projects, reporting problems as log lines. Only a
    // regular file is read; one that exists but cannot be opened or read
    // throws std::runtime_error.
    void LoadProjectsFile(const std::string& fileName, std::vector<std::string>& log);
    // The same on the file's bytes; the name is for the log lines.
    void LoadProjectsFromBytes(std::string_view bytes, const std::string& fileName, std::vector<std::string>& log);

    void Read(const std::string& fileName, std::vector<std::string>& logLines) override;
    std::size_t ItemCount() const override { return Items.size(); }
    const TImportItem& Item(std::size_t index) const override { return *Items.at(index); }

private:
    Clock clock_;
    std::string localeName_;
};

// INI text as the projects file stores it: the lines in comma-text form.
MemIniFile ParseTidewatcherIniText(std::string_view text);
// Integers as the file writes them: decimal, or hexadecimal after "$" or
// "0x"; nothing when the text is not one that fits 32 bits.
std::optional<std::int32_t> ParseTidewatcherInteger(std::string_view text);
