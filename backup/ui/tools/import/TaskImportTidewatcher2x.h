#pragma once

// The tasks of the old product's version 2.x, read from the current user's
// registry (read-only, its own "\Tasks" only) and turned into new tasks.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backup/ui/tools/import/ImportCommon.h"
#include "backup/ui/tools/import/ImportReader.h"
#include "backup/ui/tools/import/ImportSourceText.h"
#include "backup/ui/tools/import/OldTaskParts.h"
#include "backup/ui/tools/import/TaskImportTidewatcher3x.h"

inline constexpr std::string_view kTidewatcher2xRoot = "\\Software\\Fern Wright\\Tidewatcher";

enum TTidewatcher2xTaskType : std::uint8_t { ttSimpleCopy, ttExactCopy, ttMove, ttSynchronize };
// What an exact copy does with files gone from the source.
enum TTidewatcher2xDeleteKind : std::uint8_t { odkDelete, odkRecycle, odkArchive };

// Read exactly as the 3.x ones.
struct TTidewatcher2xFilterItem : TTidewatcher3xFilterItem {};
struct TTidewatcher2xScheduleItem : TTidewatcher3xScheduleItem {};

class TImportItemTidewatcher2x : public TImportItem {
public:
    using TTaskFiltersList = std::vector<TTidewatcher2xFilterItem>;
    using TTidewatcherScheduleList = std::vector<TTidewatcher2xScheduleItem>;

    std::string Name;
    std::string ID;
    TTidewatcher2xTaskType TaskType = ttSimpleCopy;

    bool CompressUse = false;
    std::string CompressFilename;
    std::string CompressPassword;
    std::int32_t CompressLevel = 0;

    std::string Source;  // one path, or "!" and a comma list
    bool SourceIncludeSubfolders = false;
    std::string DestLocal;

    TTaskFiltersList Filters;
    TOldFoldersMonitor FoldersMonitor;
    TTidewatcherScheduleList Schedule;

    bool VersionsKeep = false;
    std::string VersionsFolder;
    std::int32_t VersionsFilesNum = 0;

    TTidewatcher2xDeleteKind DeleteKind = odkArchive;
    std::string ArchiveFolder;
    std::int32_t KeepDeletedFilesNum = 0;

    TOldTaskOptions Options;

    void LoadFromRegistry(TSafeRegistry& reg, std::string_view keyPath);

    int GetSourceFoldersCount() const;
    std::string GetSourceFolder(int index) const;
    bool GetSourceIncludeSubfolders(int index) const;
    std::string GetStrType() const;
    std::string GetStrCompress() const;

    std::string TaskName() const override { return Name; }
    TImportPreview Preview() const override;
    std::unique_ptr<TTask> CreateTaskForImport() const override;
};

class TImportDataTidewatcher2x : public TOldRegistryTasks<TImportItemTidewatcher2x> {
public:
    // On the per-user registry, or on the given database.
    explicit TImportDataTidewatcher2x(std::shared_ptr<platform::registry::Database> database = nullptr)
        : TOldRegistryTasks(kTidewatcher2xRoot, std::move(database))
    {
    }
};
