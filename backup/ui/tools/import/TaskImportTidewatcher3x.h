#pragma once

// The tasks of the old product's version 3.x, read from the current user's
// registry (read-only) and turned into new tasks. Its layout is the task
// layout of this program, so filters, schedule entries and source folders
// are read by the task model's own loads.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backup/model/TaskTypes.h"
#include "backup/ui/tools/import/ImportReader.h"
#include "backup/ui/tools/import/OldTaskParts.h"


inline constexpr std::string_view kTidewatcher3xRoot = "\\Software\\Fern Wright\\Tidewatcher\\3.0";

struct TTidewatcher3xSourceFolder {
    std::string Folder;
    bool IncludeSubfolders = true;
    void LoadFromRegistry(TSafeRegistry& reg, std::string_view keyPath);
};

struct TTidewatcher3xFilterItem {
    TTaskFilterItem Settings;
    void LoadFromRegistry(TSafeRegistry& reg, std::string_view keyPath);
};

struct TTidewatcher3xScheduleItem {
    TTaskScheduleItem Settings;
    void LoadFromRegistry(TSafeRegistry& reg, std::string_view keyPath);
};

using TTidewatcher3xSourceFoldersList = std::vector<TTidewatcher3xSourceFolder>;
using TTidewatcher3xFiltersList = std::vector<TTidewatcher3xFilterItem>;
using TTidewatcher3xScheduleList = std::vector<TTidewatcher3xScheduleItem>;

class TImportItemTidewatcher3x : public TImportItem {
public:
    std::string Name;
    std::string ID;
    std::string AuthUser;
    std::string AuthPassword;
    TTaskAction TaskAction = taBackup;

    bool CompressUse = false;
    std::string CompressFilename;
    std::string CompressPassword;
    std::int32_t CompressLevel = 0;
    bool CryptUse = false;

    TTidewatcher3xSourceFoldersList SourceFolders;

    std::uint8_t DestType = 0;  // 0 local, 1 FTP, 2 CD/DVD, 3 e-mail
    std::string DestLocal;
    TFtpServerConnection DestFTP;  // FolderExpanded unused

    TTidewatcher3xFiltersList Filters;

    TOldFoldersMonitor FoldersMonitor;

    TTidewatcher3xScheduleList Schedule;

    TVersionsKeepType VersionsKeepType = vkNone;
    std::string VersionsKeepArcFolder;
    bool VersionsKeepArcFolderKeepStruct = false;
    std::int32_t VersionsKeepFilesNum = 0;

    TDeleteKind DeleteKind = adkMoveArcFolder;
    std::string ArchiveFolder;
    bool ArchiveFolderKeepStruct = false;
    std::int32_t KeepDeletedFilesNum = 0;

    TOldTaskOptions Options;

    // Reads one task key (a path from the hive's root).
    void LoadFromRegistry(TSafeRegistry& reg, std::string_view keyPath);

    std::string GetStrType() const;
    std::string GetSourceFolder(int index) const;
    // Throws nothing: a port that is 0 with no number in the address shows
    // the default FTP port.
    std::string GetStrDestination() const;
    std::string GetStrCompress() const;
    std::string GetStrEncrypt() const;

    std::string TaskName() const override { return Name; }
    TImportPreview Preview() const override;
    std::unique_ptr<TTask> CreateTaskForImport() const override;
};

class TImportDataTidewatcher3x : public TOldRegistryTasks<TImportItemTidewatcher3x> {
public:
    // On the per-user registry, or on the given database.
    explicit TImportDataTidewatcher3x(std::shared_ptr<platform::registry::Database> database = nullptr)
        : TOldRegistryTasks(kTidewatcher3xRoot, std::move(database))
    {
    }
};

